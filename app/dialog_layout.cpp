// Dialog units onto terminal cells: the rounding, the window placement and the
// line and access-key handling of labels (see dialog_layout.hpp).
#include "app/dialog_layout.hpp"

#include <cctype>
#include <cstring>

namespace korvane {

namespace {

// Floor division for a positive divisor.
std::int32_t floordiv(std::int32_t a, std::int32_t b) {
    std::int32_t q = a / b;
    // C++ division truncates toward zero, so a negative dividend with a remainder comes out one
    // too high: -3 / 4 gives 0, which is corrected to -1.
    if ((a % b) != 0 && a < 0) {
        --q;
    }
    return q;
}

// The columns a control takes from the window's left edge up to and
// including its last painted cell: its rectangle, and for a text its longest
// line, which runs on past the rectangle.
std::int16_t controlright(const DialogControl& c, const CellRect& rect) {
    // Starts as the rectangle's right edge, counted in columns from the window's left edge.
    std::int32_t right = rect.col + rect.width;
    // An icon has no text lines. Any other static text may run past its rectangle, so its longest
    // line can widen the control.
    if (c.cls == ControlClass::Static && (c.style & SS_TYPEMASK) != SS_ICON) {
        bool noprefix = (c.style & SS_NOPREFIX) != 0;
        std::int16_t n = labellines(c.text);
        for (std::int16_t i = 0; i < n; ++i) {
            LabelLine line;
            labelline(c.text, i, noprefix, line);
            // The length is taken after '&' processing, so "&&" counts as one column and a lone
            // access-key '&' counts as none.
            if (rect.col + line.length > right) {
                right = rect.col + line.length;
            }
        }
    }
    return static_cast<std::int16_t>(right);
}

std::int16_t clampcells(std::int16_t value, std::int16_t low, std::int16_t high) {
    return value < low ? low : (value > high ? high : value);
}

}  // namespace

std::int16_t dlutocol(std::int32_t x) {
    // Adding half a cell before flooring rounds halves up. For example, x = 2 gives (2 + 2) / 4 =
    // 1, x = 1 gives 0, and x = -3 gives floordiv(-1, 4) = -1.
    return static_cast<std::int16_t>(floordiv(x + DLU_PER_COL / 2, DLU_PER_COL));
}

std::int16_t dlutorow(std::int32_t y) {
    // The same rounding over eight units per row: y = 4 gives row 1 and y = 3 gives row 0.
    return static_cast<std::int16_t>(floordiv(y + DLU_PER_ROW / 2, DLU_PER_ROW));
}

CellRect maprect(std::int16_t x, std::int16_t y, std::int16_t cx, std::int16_t cy) {
    CellRect r;
    r.col = dlutocol(x);
    r.row = dlutorow(y);
    // Both edges are mapped on their own rather than the size, so touching controls share an edge.
    // For example, x = 0, cx = 6 ends at column 2, and a control at x = 6 starts at column 2.
    std::int16_t right = dlutocol(static_cast<std::int32_t>(x) + cx);
    std::int16_t bottom = dlutorow(static_cast<std::int32_t>(y) + cy);
    // A rectangle that rounds to nothing keeps one cell: x = 0, cx = 1 gives right = 0, so the
    // width is 1.
    r.width = static_cast<std::int16_t>(right > r.col ? right - r.col : 1);
    r.height = static_cast<std::int16_t>(bottom > r.row ? bottom - r.row : 1);
    return r;
}

void layoutdialog(const DialogTemplate& tmpl, DialogLayout& out) {
    CellRect window = maprect(0, 0, tmpl.cx, tmpl.cy);
    out.width = window.width;
    out.height = window.height;
    // Only the first MAX_CONTROLS controls get a rectangle; the rest are ignored.
    out.ncontrols = tmpl.ncontrols < MAX_CONTROLS ? tmpl.ncontrols : MAX_CONTROLS;
    // The smallest window: the frame column right of the rightmost painted
    // cell and the frame row below the lowest one, and room on the title bar
    // for the caption between the control box and the close box.
    std::int32_t right = 1;
    // Starting at 1 means a window with no controls still needs two rows and at least two columns.
    std::int32_t bottom = 1;
    for (std::int16_t i = 0; i < out.ncontrols; ++i) {
        const DialogControl& c = tmpl.controls[i];
        out.controls[i] = maprect(c.x, c.y, c.cx, c.cy);
        const CellRect& r = out.controls[i];
        std::int16_t cright = controlright(c, r);
        if (cright > right) {
            right = cright;
        }
        if (r.row + r.height > bottom) {
            bottom = r.row + r.height;
        }
    }
    std::int32_t caption = tmpl.caption != nullptr ? static_cast<std::int32_t>(std::strlen(tmpl.caption)) : 0;
    // With WS_SYSMENU the title bar needs the caption plus 8 columns, so a five-letter caption
    // needs 13; otherwise it needs the caption plus 2.
    std::int32_t title = (tmpl.style & WS_SYSMENU) != 0 ? caption + 8 : caption + 2;
    std::int32_t minwidth = right + 1 > title ? right + 1 : title;
    std::int32_t minheight = bottom + 1;
    // Capping at the full size keeps minwidth <= width and minheight <= height, even when controls
    // or the caption reach past the template.
    out.minwidth = minwidth < out.width ? static_cast<std::int16_t>(minwidth) : out.width;
    out.minheight = minheight < out.height ? static_cast<std::int16_t>(minheight) : out.height;
}

bool layoutfits(const DialogLayout& layout, CellSize screen) {
    return screen.cols >= layout.minwidth && screen.rows >= layout.minheight;
}

DialogLayout fitlayout(const DialogLayout& layout, CellSize screen) {
    DialogLayout out = layout;
    // For example, with minwidth 40 and width 80, a 60-column screen gives 60 and a 30-column
    // screen gives 40. The result can be wider than the screen, and layoutfits is what tells that
    // case apart.
    out.width = clampcells(screen.cols, layout.minwidth, layout.width);
    out.height = clampcells(screen.rows, layout.minheight, layout.height);
    return out;
}

CellRect placewindow(const DialogLayout& layout, CellSize screen) {
    CellRect r;
    r.width = layout.width;
    r.height = layout.height;
    // Leftover space is split with the odd cell going right or below: 82 columns for a width of 80
    // gives column 1, and 81 gives column 0.
    r.col = static_cast<std::int16_t>(screen.cols > layout.width ? (screen.cols - layout.width) / 2 : 0);
    r.row = static_cast<std::int16_t>(screen.rows > layout.height ? (screen.rows - layout.height) / 2 : 0);
    return r;
}

CellRect controlboxrect(const DialogLayout&) { return CellRect{0, 0, 3, 1}; }

CellRect closeboxrect(const DialogLayout& layout) {
    // The close box follows the width, so it moves in when fitlayout narrows the window.
    return CellRect{static_cast<std::int16_t>(layout.width - 3), 0, 3, 1};
}

CellRect interiorrect(const DialogLayout& layout) {
    CellRect r{1, 1, static_cast<std::int16_t>(layout.width - 2), static_cast<std::int16_t>(layout.height - 2)};
    // A layout under two cells wide or high would give a negative size; clamping keeps the
    // CellRect invariant.
    if (r.width < 0) {
        r.width = 0;
    }
    if (r.height < 0) {
        r.height = 0;
    }
    return r;
}

std::int16_t labelrow(const CellRect& rect) {
    // A height of 2 gives the first row, and heights of 3 and 4 both give the second row.
    return static_cast<std::int16_t>(rect.row + (rect.height - 1) / 2);
}

std::int16_t labellines(const char* text) {
    std::int16_t n = 1;
    for (const char* p = text; *p != '\0'; ++p) {
        // An LF right after a CR belongs to the same break. For example, "a\r\nb" has 2 lines and
        // "a\n\nb" has 3.
        if (*p == '\r' || (*p == '\n' && (p == text || p[-1] != '\r'))) {
            ++n;
        }
    }
    return n;
}

bool labelline(const char* text, std::int16_t index, bool noprefix, LabelLine& out) {
    out.length = 0;
    out.accesspos = -1;
    out.text[0] = '\0';
    const char* p = text;
    for (std::int16_t i = 0; i < index; ++i) {
        while (*p != '\0' && *p != '\r' && *p != '\n') {
            ++p;
        }
        // The text ran out before line `index` was reached.
        if (*p == '\0') {
            return false;
        }
        // A CR LF pair is skipped as one break, so it does not start an extra empty line.
        if (*p == '\r' && p[1] == '\n') {
            ++p;
        }
        ++p;
    }
    while (*p != '\0' && *p != '\r' && *p != '\n') {
        char c = *p++;
        if (c == '&' && !noprefix) {
            if (*p == '\0' || *p == '\r' || *p == '\n') {
                break;  // a trailing '&' marks nothing
            }
            c = *p++;
            // Only the first marker counts, and "&&" gives a literal '&' without setting an access
            // key.
            if (c != '&' && out.accesspos < 0) {
                out.accesspos = out.length;
            }
        }
        // Characters past the buffer are dropped but still scanned. A marker that falls there
        // leaves accesspos equal to length, and that is reset below.
        if (out.length < MAX_LABEL - 1) {
            out.text[out.length++] = c;
        }
    }
    if (out.accesspos >= out.length) {
        out.accesspos = -1;
    }
    out.text[out.length] = '\0';
    return true;
}

char accesskey(const char* text) {
    std::int16_t n = labellines(text);
    for (std::int16_t i = 0; i < n; ++i) {
        LabelLine line;
        // The first line that has a marker decides. The key is lowered so that 'N' and 'n' match.
        if (labelline(text, i, false, line) && line.accesspos >= 0) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(line.text[line.accesspos])));
        }
    }
    return 0;
}

}  // namespace korvane
