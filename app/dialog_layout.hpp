// Dialog units onto terminal cells.
//
// A terminal cell is one character of the font whose average character width
// and height define the dialog units, so a horizontal dialog unit is a quarter
// of a cell and a vertical one an eighth: a 320 x 200 template is 80 x 25
// cells. Every edge of a rectangle is rounded to the nearest cell, halves up,
// so two controls that touch in dialog units touch in cells too, and a
// rectangle is at least one cell wide and high.
//
// A dialog window takes its template's size in cells where the screen holds
// it. Its outermost ring of cells carries the window's decoration: the title
// bar is the top row (control box "[-]" at the left, the caption, close box
// "[x]" at the right), the frame the other three sides. The controls are
// placed at their mapped cells counted from the window's top-left cell; no
// control of the application's templates reaches into that ring.
//
// On a screen narrower or lower than the template, the window first gives up
// the empty columns right of its controls and the empty rows below them: the
// frame moves in, down to the smallest window that still shows every control
// whole (a static text counts as wide as its longest line, since a line is
// not wrapped but runs on past its rectangle) and the whole caption between
// the two boxes. The controls keep their cells, their order and their texts.
// A screen smaller than that smallest window cannot show the dialog at all.
//
// Texts: CR, LF or CR LF ends a line. In a label that is not marked
// SS_NOPREFIX an '&' makes the next character the access key (underlined) and
// "&&" stands for one '&'.
#pragma once

#include <cstdint>

#include "app/res/resources.hpp"

namespace korvane {

inline constexpr std::int16_t DLU_PER_COL = 4;  // horizontal dialog units per cell
inline constexpr std::int16_t DLU_PER_ROW = 8;  // vertical dialog units per cell
inline constexpr std::int16_t MAX_CONTROLS = 16;  // controls a template may hold
inline constexpr std::int16_t MAX_LABEL = 80;   // characters of one label line, NUL included

// A rectangle of cells. Invariant: width >= 0 and height >= 0.
struct CellRect {
    std::int16_t col;     // leftmost column
    std::int16_t row;     // top row
    std::int16_t width;   // columns
    std::int16_t height;  // rows

    bool contains(std::int16_t c, std::int16_t r) const {
        return c >= col && c < col + width && r >= row && r < row + height;
    }
};

// A size in cells.
struct CellSize {
    std::int16_t cols;  // columns
    std::int16_t rows;  // rows
};

// A dialog laid out in cells, relative to its window's top-left cell.
// Invariant: minwidth <= width and minheight <= height.
struct DialogLayout {
    std::int16_t width;                  // window columns: the template width mapped, or fewer (fitlayout)
    std::int16_t height;                 // window rows: the template height mapped, or fewer (fitlayout)
    std::int16_t minwidth;               // columns of the smallest window that shows every control whole
    std::int16_t minheight;              // rows of that window
    std::int16_t ncontrols;              // controls laid out, in template order
    CellRect controls[MAX_CONTROLS];     // each control's cells
};

// The column of a horizontal position in dialog units (rounded, halves up).
std::int16_t dlutocol(std::int32_t x);

// The row of a vertical position in dialog units (rounded, halves up).
std::int16_t dlutorow(std::int32_t y);

// The cells of a rectangle given in dialog units.
CellRect maprect(std::int16_t x, std::int16_t y, std::int16_t cx, std::int16_t cy);

// Lays out a template at its full size; controls beyond MAX_CONTROLS are left
// out.
void layoutdialog(const DialogTemplate& tmpl, DialogLayout& out);

// Whether a screen of the given size holds the window at its smallest.
bool layoutfits(const DialogLayout& layout, CellSize screen);

// The layout of a window on a screen of the given size: as wide and as high
// as the screen allows, from the full template size down to the smallest
// window; the controls stay where they are.
DialogLayout fitlayout(const DialogLayout& layout, CellSize screen);

// Where a window of the given layout stands on a screen: centred, and at
// column or row 0 where the screen is too small in that direction.
CellRect placewindow(const DialogLayout& layout, CellSize screen);

// The cells of the window's control box and close box (both on the title bar,
// three cells wide), in the window's own coordinates.
CellRect controlboxrect(const DialogLayout& layout);
CellRect closeboxrect(const DialogLayout& layout);

// The interior of the window (inside title bar and frame), window coordinates.
CellRect interiorrect(const DialogLayout& layout);

// The row of a button's rectangle that carries its label: the upper middle row.
std::int16_t labelrow(const CellRect& rect);

// One line of a label after access-key processing.
struct LabelLine {
    char text[MAX_LABEL];     // the characters to show, NUL-terminated
    std::int16_t length;      // characters in `text`
    std::int16_t accesspos;   // index in `text` of the access key, or -1
};

// Takes line `index` (from 0) of `text` into `out`, processing '&' unless
// `noprefix`; characters beyond MAX_LABEL - 1 are dropped. Returns false when
// the text has fewer lines.
bool labelline(const char* text, std::int16_t index, bool noprefix, LabelLine& out);

// The number of lines of `text` (an empty text has one empty line).
std::int16_t labellines(const char* text);

// The access key of a label (lower case), or 0 when it has none.
char accesskey(const char* text);

}  // namespace korvane
