// The screen as a grid of cells, and the painting of dialogs, menus and icons
// into it.
//
// Dialogs paint into a CellBuffer that covers the whole terminal; the
// terminal layer then shows the buffer. A cell holds one character (a code
// point), the role that decides its colours and attributes, and, for icon
// pixels, the two palette colours to use. Keeping the screen as data lets the
// layout be checked cell by cell without a terminal.
//
// Icons are drawn two pixels to a cell: the upper pixel as the foreground of
// an upper half block, the lower one as its background; a transparent pixel
// shows the background it lies on (the desktop, or the dialog face). An icon
// image drawn into a rectangle of another size is sampled at the centre of
// each target pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/dialog_layout.hpp"
#include "app/dialog_menu.hpp"
#include "app/res/resources.hpp"

namespace korvane {

// What a cell shows; the terminal layer maps each role onto colours or, on a
// terminal without colours, onto attributes.
enum class CellRole : std::uint8_t {
    Desktop,                // the terminal around the dialogs
    Face,                   // dialog interior and static texts
    Frame,                  // dialog frame lines
    Title,                  // title bar of the active dialog
    TitleInactive,          // title bar of a dialog under a modal one
    Button,                 // push button
    ButtonFocus,            // push button with the focus, or held down
    Menu,                   // menu frame and enabled entries
    MenuSelected,           // highlighted enabled entry
    MenuDisabled,           // disabled entry
    MenuSelectedDisabled,   // highlighted disabled entry
    Pixels,                 // two icon pixels: palette colours fg (upper) and bg (lower)
};

inline constexpr std::uint8_t COLOUR_DESKTOP = 16;  // the terminal's own background colour
inline constexpr std::uint8_t COLOUR_FACE = 7;      // palette colour of the dialog face

// Characters other than ASCII that painting uses.
inline constexpr char32_t GLYPH_HLINE = 0x2500;   // horizontal line
inline constexpr char32_t GLYPH_VLINE = 0x2502;   // vertical line
inline constexpr char32_t GLYPH_ULCORNER = 0x250C;
inline constexpr char32_t GLYPH_URCORNER = 0x2510;
inline constexpr char32_t GLYPH_LLCORNER = 0x2514;
inline constexpr char32_t GLYPH_LRCORNER = 0x2518;
inline constexpr char32_t GLYPH_LTEE = 0x251C;    // separator's left end
inline constexpr char32_t GLYPH_RTEE = 0x2524;    // separator's right end
inline constexpr char32_t GLYPH_UPPERHALF = 0x2580;  // upper half block
inline constexpr char32_t GLYPH_LOWERHALF = 0x2584;  // lower half block
inline constexpr char32_t GLYPH_TIMES = 0x00D7;      // multiplication sign of a size such as 79×22

// One cell of the screen.
struct Cell {
    char32_t ch;        // character shown
    CellRole role;      // colours and attributes
    std::uint8_t fg;    // Pixels only: palette colour of the upper pixel, or COLOUR_*
    std::uint8_t bg;    // Pixels only: palette colour of the lower pixel, or COLOUR_*
    bool underline;     // the access key of a label
};

class CellBuffer {
public:
    // Resizes to cols x rows (negative counts as 0) and fills with desktop blanks.
    void reset(CellSize size);

    CellSize size() const { return size_; }

    // The cell at (col, row); the position must lie on the buffer.
    const Cell& at(std::int16_t col, std::int16_t row) const;

    // Sets one cell; positions off the buffer are ignored.
    void put(std::int16_t col, std::int16_t row, char32_t ch, CellRole role, bool underline = false);

    // Sets one cell to two icon pixels; positions off the buffer are ignored.
    void putpixels(std::int16_t col, std::int16_t row, char32_t ch, std::uint8_t fg, std::uint8_t bg);

    // Fills a rectangle with blanks of a role (clipped to the buffer).
    void fill(const CellRect& rect, CellRole role);

    // Writes `n` characters of `text` from (col, row) rightwards, stopping
    // before column `limit`; the character at `underline` (an index into
    // `text`, or -1) is underlined.
    void text(std::int16_t col, std::int16_t row, const char* text, std::int16_t n, CellRole role,
              std::int16_t limit, std::int16_t underline = -1);

    // One row as UTF-8 text, for checks and diagnostics.
    std::string rowtext(std::int16_t row) const;

private:
    CellSize size_ = {0, 0};  // columns and rows
    std::vector<Cell> cells_;  // row after row; size_.cols * size_.rows entries
};

// What a dialog window shows besides its template.
struct DialogView {
    CellRect window;           // where the window stands on the screen
    std::int16_t focus;        // control with the focus, or -1
    std::int16_t pressed;      // button held down by the mouse, or -1
    bool active;               // the dialog takes the input (no modal dialog over it)
};

// Paints a dialog window: title bar, frame, face and its visible controls.
void paintdialog(CellBuffer& buf, const DialogTemplate& tmpl, const DialogLayout& layout, const DialogView& view);

// Paints the line that a minimised main window shows on the bottom row of the
// screen, centred, or from column 0 and cut where the screen is narrower:
// "Make the terminal at least W×H, or press Esc", where W×H is `need`, the
// smallest screen on which the window is shown.
void paintsizehint(CellBuffer& buf, CellSize need);

// Paints an open menu in `box` with entry `selected` (or -1) highlighted.
void paintmenu(CellBuffer& buf, const CMenu& menu, const CellRect& box, std::int16_t selected);

// Draws icon image `image` into `rect` (screen cells), two pixels a cell
// vertically; transparent pixels show `background` (a palette colour or
// COLOUR_DESKTOP). Cells with no opaque pixel are left as they are.
void painticon(CellBuffer& buf, const IconImage& image, const CellRect& rect, std::uint8_t background);

// The image of `icon` that is exactly `width` pixels wide, or else the
// smallest one at least that wide, or else the widest.
const IconImage* iconimage(const IconResource& icon, std::int16_t width);

}  // namespace korvane
