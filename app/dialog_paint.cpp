// Painting into the cell grid: the grid itself, dialog windows with their
// controls, open menus and icons (see dialog_paint.hpp).
#include "app/dialog_paint.hpp"

#include <cstdio>
#include <cstring>

namespace korvane {

namespace {

// The blank that reset() fills the grid with: a space in the desktop role, so any cell no dialog,
// menu or icon paints over shows the terminal's own background.
const Cell BLANK = {U' ', CellRole::Desktop, COLOUR_DESKTOP, COLOUR_DESKTOP, false};

// Appends one code point as UTF-8.
void pututf8(std::string& out, char32_t c) {
    // Picks the byte count from the size of the code point; for example GLYPH_HLINE (0x2500) takes
    // the three-byte branch and becomes 0xE2, 0x80 | 0x14 = 0x94, 0x80 | 0x00 = 0x80.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The palette colour of pixel (x, y) of an image, or -1 when transparent.
std::int16_t pixelat(const IconImage& image, std::int32_t x, std::int32_t y) {
    // Coordinates outside the image count as transparent, so the sampler in painticon can never
    // read beyond the image's rows.
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) {
        return -1;
    }
    return iconpixel(image.rows[y][x]);
}

// Paints the top row of the window; the positions the layout gives for the control and close boxes
// are relative to the window, so win.col is added to each. Without WS_SYSMENU the caption starts
// at column 1 and may run to the window's right edge.
void painttitlebar(CellBuffer& buf, const DialogTemplate& tmpl, const DialogLayout& layout, const CellRect& win,
                   bool active) {
    CellRole role = active ? CellRole::Title : CellRole::TitleInactive;
    buf.fill(CellRect{win.col, win.row, win.width, 1}, role);
    std::int16_t textcol = 1;
    std::int16_t limit = win.width;
    if ((tmpl.style & WS_SYSMENU) != 0) {
        CellRect box = controlboxrect(layout);
        CellRect close = closeboxrect(layout);
        buf.text(static_cast<std::int16_t>(win.col + box.col), win.row, "[-]", 3, role,
                 static_cast<std::int16_t>(win.col + win.width));
        // The close box is drawn only when it starts at least one column past the end of the
        // control box; with the control box at column 1 and width 3, close.col must be 5 or more,
        // so the two never overlap.
        if (close.col > box.col + box.width) {
            buf.text(static_cast<std::int16_t>(win.col + close.col), win.row, "[x]", 3, role,
                     static_cast<std::int16_t>(win.col + win.width));
        }
        // Window-relative column range for the caption: from one blank after the control box to
        // one column before the close box, the latter passed on as an exclusive limit.
        textcol = static_cast<std::int16_t>(box.col + box.width + 1);
        limit = static_cast<std::int16_t>(close.col - 1);
    }
    if (tmpl.caption != nullptr) {
        buf.text(static_cast<std::int16_t>(win.col + textcol), win.row, tmpl.caption,
                 static_cast<std::int16_t>(std::strlen(tmpl.caption)), role,
                 static_cast<std::int16_t>(win.col + limit));
    }
}

// There is no top border: the title bar serves as the top edge. Side lines run only on rows
// strictly between the title and the bottom, and a window one row high gets no bottom line at all.
void paintframe(CellBuffer& buf, const CellRect& win) {
    std::int16_t right = static_cast<std::int16_t>(win.col + win.width - 1);
    std::int16_t bottom = static_cast<std::int16_t>(win.row + win.height - 1);
    buf.fill(CellRect{win.col, static_cast<std::int16_t>(win.row + 1), win.width,
                      static_cast<std::int16_t>(win.height - 1)},
             CellRole::Face);
    for (std::int16_t r = static_cast<std::int16_t>(win.row + 1); r < bottom; ++r) {
        buf.put(win.col, r, GLYPH_VLINE, CellRole::Frame);
        buf.put(right, r, GLYPH_VLINE, CellRole::Frame);
    }
    if (bottom > win.row) {
        buf.put(win.col, bottom, GLYPH_LLCORNER, CellRole::Frame);
        buf.put(right, bottom, GLYPH_LRCORNER, CellRole::Frame);
        for (std::int16_t c = static_cast<std::int16_t>(win.col + 1); c < right; ++c) {
            buf.put(c, bottom, GLYPH_HLINE, CellRole::Frame);
        }
    }
}

// A button uses only its label row. Text is centred between the brackets: width 10 gives inner 8,
// and a two-character label starts at rect.col + 1 + 3. A label longer than inner starts right
// after '['.
void paintbutton(CellBuffer& buf, const DialogControl& c, const CellRect& rect, std::int16_t limit, bool lit) {
    CellRole role = lit ? CellRole::ButtonFocus : CellRole::Button;
    std::int16_t row = labelrow(rect);
    std::int16_t right = static_cast<std::int16_t>(rect.col + rect.width - 1);
    buf.fill(CellRect{rect.col, row, rect.width, 1}, role);
    buf.put(rect.col, row, U'[', role);
    if (right > rect.col) {
        buf.put(right, row, U']', role);
    }
    LabelLine line;
    labelline(c.text, 0, false, line);
    std::int16_t inner = static_cast<std::int16_t>(rect.width - 2);
    std::int16_t start = static_cast<std::int16_t>(rect.col + 1 + (inner > line.length ? (inner - line.length) / 2 : 0));
    // The text stops before the ']' column or the interior limit, whichever comes first, so it can
    // neither overwrite the bracket nor spill past the dialog interior.
    std::int16_t stop = right < limit ? right : limit;
    buf.text(start, row, line.text, line.length, role, stop, line.accesspos);
}

void paintstatictext(CellBuffer& buf, const DialogControl& c, const CellRect& rect, std::int16_t limit) {
    bool noprefix = (c.style & SS_NOPREFIX) != 0;
    std::int16_t n = labellines(c.text);
    // Lines beyond the control's height are dropped; each line is clipped at the interior limit,
    // not at the control's own width.
    for (std::int16_t i = 0; i < n && i < rect.height; ++i) {
        LabelLine line;
        labelline(c.text, i, noprefix, line);
        buf.text(rect.col, static_cast<std::int16_t>(rect.row + i), line.text, line.length, CellRole::Face, limit,
                 line.accesspos);
    }
}

}  // namespace

void CellBuffer::reset(CellSize size) {
    // Negative sizes become 0, which leaves an empty grid that every put() then ignores.
    size_.cols = size.cols > 0 ? size.cols : 0;
    size_.rows = size.rows > 0 ? size.rows : 0;
    cells_.assign(static_cast<std::size_t>(size_.cols) * static_cast<std::size_t>(size_.rows), BLANK);
}

// No bounds check here; callers such as rowtext and present keep col and row inside size().
const Cell& CellBuffer::at(std::int16_t col, std::int16_t row) const {
    return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(size_.cols) +
                  static_cast<std::size_t>(col)];
}

void CellBuffer::put(std::int16_t col, std::int16_t row, char32_t ch, CellRole role, bool underline) {
    if (col < 0 || row < 0 || col >= size_.cols || row >= size_.rows) {
        return;
    }
    Cell& cell = cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(size_.cols) +
                        static_cast<std::size_t>(col)];
    // fg and bg mean something only for the Pixels role, so ordinary cells just carry
    // COLOUR_DESKTOP in both.
    cell = Cell{ch, role, COLOUR_DESKTOP, COLOUR_DESKTOP, underline};
}

void CellBuffer::putpixels(std::int16_t col, std::int16_t row, char32_t ch, std::uint8_t fg, std::uint8_t bg) {
    if (col < 0 || row < 0 || col >= size_.cols || row >= size_.rows) {
        return;
    }
    Cell& cell = cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(size_.cols) +
                        static_cast<std::size_t>(col)];
    cell = Cell{ch, CellRole::Pixels, fg, bg, false};
}

void CellBuffer::fill(const CellRect& rect, CellRole role) {
    // Clipping comes from put(), so a rectangle partly or wholly off the grid is safe to pass.
    for (std::int16_t r = rect.row; r < rect.row + rect.height; ++r) {
        for (std::int16_t c = rect.col; c < rect.col + rect.width; ++c) {
            put(c, r, U' ', role);
        }
    }
}

void CellBuffer::text(std::int16_t col, std::int16_t row, const char* text, std::int16_t n, CellRole role,
                      std::int16_t limit, std::int16_t underline) {
    for (std::int16_t i = 0; i < n && col + i < limit; ++i) {
        // Each byte becomes one cell; it is cast to unsigned char first so bytes of 0x80 and above
        // become code points 0x80..0xFF rather than negative values. With underline -1, no index
        // matches.
        put(static_cast<std::int16_t>(col + i), row, static_cast<unsigned char>(text[i]), role, i == underline);
    }
}

std::string CellBuffer::rowtext(std::int16_t row) const {
    std::string out;
    // A row off the buffer yields an empty string; otherwise there is exactly one code point per
    // column.
    if (row < 0 || row >= size_.rows) {
        return out;
    }
    for (std::int16_t c = 0; c < size_.cols; ++c) {
        pututf8(out, at(c, row).ch);
    }
    return out;
}

void paintdialog(CellBuffer& buf, const DialogTemplate& tmpl, const DialogLayout& layout, const DialogView& view) {
    const CellRect& win = view.window;
    // Order matters: title and frame first, then the controls over the face that paintframe
    // filled.
    painttitlebar(buf, tmpl, layout, win, view.active);
    paintframe(buf, win);
    CellRect inner = interiorrect(layout);
    // Absolute column just right of the interior, used as the exclusive clip for every button and
    // static text.
    std::int16_t limit = static_cast<std::int16_t>(win.col + inner.col + inner.width);
    for (std::int16_t i = 0; i < layout.ncontrols; ++i) {
        const DialogControl& c = tmpl.controls[i];
        if ((c.style & WS_VISIBLE) == 0) {
            continue;
        }
        CellRect rect = layout.controls[i];
        rect.col = static_cast<std::int16_t>(rect.col + win.col);
        rect.row = static_cast<std::int16_t>(rect.row + win.row);
        if (c.cls == ControlClass::Button) {
            // A button is lit while it has the focus or while it is held down by the mouse.
            paintbutton(buf, c, rect, limit, i == view.focus || i == view.pressed);
        } else if ((c.style & SS_TYPEMASK) == SS_ICON) {
            const IconResource* icon = loadicon(c.imageid);
            // The image is chosen by the control's width in cells, since one cell column is one
            // icon pixel across.
            const IconImage* image = icon != nullptr ? iconimage(*icon, rect.width) : nullptr;
            if (image != nullptr) {
                painticon(buf, *image, rect, COLOUR_FACE);
            }
        } else {
            paintstatictext(buf, c, rect, limit);
        }
    }
}

void paintsizehint(CellBuffer& buf, CellSize need) {
    CellSize screen = buf.size();
    if (screen.rows <= 0) {
        return;
    }
    char head[48];
    char tail[48];
    // The text is split around the multiplication sign so it can be put as a single non-ASCII
    // cell. For need 80 by 24, head is 29 characters and tail 16, so length is 46; on a 100-column
    // screen it starts at column 27 with the sign at 56.
    int nhead = std::snprintf(head, sizeof head, "Make the terminal at least %d", static_cast<int>(need.cols));
    int ntail = std::snprintf(tail, sizeof tail, "%d, or press Esc", static_cast<int>(need.rows));
    if (nhead < 0 || ntail < 0) {
        return;
    }
    std::int16_t length = static_cast<std::int16_t>(nhead + 1 + ntail);
    // On a screen no wider than the text, it starts at column 0 and both halves are clipped at the
    // screen edge.
    std::int16_t col = static_cast<std::int16_t>(screen.cols > length ? (screen.cols - length) / 2 : 0);
    std::int16_t row = static_cast<std::int16_t>(screen.rows - 1);
    buf.text(col, row, head, static_cast<std::int16_t>(nhead), CellRole::Desktop, screen.cols);
    std::int16_t times = static_cast<std::int16_t>(col + nhead);
    buf.put(times, row, GLYPH_TIMES, CellRole::Desktop);
    buf.text(static_cast<std::int16_t>(times + 1), row, tail, static_cast<std::int16_t>(ntail), CellRole::Desktop,
             screen.cols);
}

// Entry i sits on row box.row + 1 + i, below the top frame line. The frame and separators always
// use the Menu role; only the inside of a text row takes the highlight or disabled role.
void paintmenu(CellBuffer& buf, const CMenu& menu, const CellRect& box, std::int16_t selected) {
    std::int16_t right = static_cast<std::int16_t>(box.col + box.width - 1);
    std::int16_t bottom = static_cast<std::int16_t>(box.row + box.height - 1);
    buf.fill(box, CellRole::Menu);
    buf.put(box.col, box.row, GLYPH_ULCORNER, CellRole::Menu);
    buf.put(right, box.row, GLYPH_URCORNER, CellRole::Menu);
    buf.put(box.col, bottom, GLYPH_LLCORNER, CellRole::Menu);
    buf.put(right, bottom, GLYPH_LRCORNER, CellRole::Menu);
    for (std::int16_t c = static_cast<std::int16_t>(box.col + 1); c < right; ++c) {
        buf.put(c, box.row, GLYPH_HLINE, CellRole::Menu);
        buf.put(c, bottom, GLYPH_HLINE, CellRole::Menu);
    }
    for (std::int16_t i = 0; i < menu.count(); ++i) {
        std::int16_t row = static_cast<std::int16_t>(box.row + 1 + i);
        const MenuItem& it = menu.item(i);
        if ((it.flags & MF_SEPARATOR) != 0) {
            buf.put(box.col, row, GLYPH_LTEE, CellRole::Menu);
            buf.put(right, row, GLYPH_RTEE, CellRole::Menu);
            for (std::int16_t c = static_cast<std::int16_t>(box.col + 1); c < right; ++c) {
                buf.put(c, row, GLYPH_HLINE, CellRole::Menu);
            }
            continue;
        }
        bool grayed = (it.flags & MF_GRAYED) != 0;
        // A grayed entry can still be highlighted, and it then gets its own role rather than
        // MenuSelected.
        CellRole role = grayed ? (i == selected ? CellRole::MenuSelectedDisabled : CellRole::MenuDisabled)
                               : (i == selected ? CellRole::MenuSelected : CellRole::Menu);
        buf.put(box.col, row, GLYPH_VLINE, CellRole::Menu);
        buf.put(right, row, GLYPH_VLINE, CellRole::Menu);
        buf.fill(CellRect{static_cast<std::int16_t>(box.col + 1), row, static_cast<std::int16_t>(box.width - 2), 1},
                 role);
        LabelLine line;
        labelline(it.text, 0, false, line);
        // The text starts one blank inside the left border and is clipped before the right border
        // column.
        buf.text(static_cast<std::int16_t>(box.col + 2), row, line.text, line.length, role, right, line.accesspos);
    }
}

void painticon(CellBuffer& buf, const IconImage& image, const CellRect& rect, std::uint8_t background) {
    if (rect.width <= 0 || rect.height <= 0) {
        return;
    }
    std::int32_t w = image.width;
    std::int32_t h = image.height;
    std::int32_t tw = rect.width;        // target pixels across
    // Each cell holds two target pixels down, so the target grid is rect.width by twice
    // rect.height.
    std::int32_t th = rect.height * 2;   // target pixels down
    for (std::int32_t r = 0; r < rect.height; ++r) {
        for (std::int32_t c = 0; c < tw; ++c) {
            // Samples at the centre of each target pixel: a 32-pixel image drawn 16 cells wide and
            // 8 rows high gives sx = 1 for c = 0, and sy0 = 1, sy1 = 3 for r = 0.
            std::int32_t sx = ((2 * c + 1) * w) / (2 * tw);
            std::int32_t sy0 = ((2 * (2 * r) + 1) * h) / (2 * th);
            std::int32_t sy1 = ((2 * (2 * r + 1) + 1) * h) / (2 * th);
            std::int16_t top = pixelat(image, sx, sy0);
            std::int16_t low = pixelat(image, sx, sy1);
            std::int16_t col = static_cast<std::int16_t>(rect.col + c);
            std::int16_t row = static_cast<std::int16_t>(rect.row + r);
            // An opaque upper pixel gives an upper half block over the lower pixel or the
            // background; an opaque lower pixel alone gives a lower half block; a cell with both
            // pixels transparent is left untouched.
            if (top >= 0) {
                buf.putpixels(col, row, GLYPH_UPPERHALF, static_cast<std::uint8_t>(top),
                              low >= 0 ? static_cast<std::uint8_t>(low) : background);
            } else if (low >= 0) {
                buf.putpixels(col, row, GLYPH_LOWERHALF, static_cast<std::uint8_t>(low), background);
            }
        }
    }
}

// The first exact width wins. Otherwise, with widths 16, 32 and 48, asking for 24 gives 32 and
// asking for 64 gives 48. The result is null only when the icon has no images.
const IconImage* iconimage(const IconResource& icon, std::int16_t width) {
    const IconImage* best = nullptr;
    for (std::int16_t i = 0; i < icon.nimages; ++i) {
        const IconImage& img = icon.images[i];
        if (img.width == width) {
            return &img;
        }
        if (img.width >= width && (best == nullptr || img.width < best->width)) {
            best = &img;
        }
    }
    if (best != nullptr) {
        return best;
    }
    for (std::int16_t i = 0; i < icon.nimages; ++i) {
        if (best == nullptr || icon.images[i].width > best->width) {
            best = &icon.images[i];
        }
    }
    return best;
}

}  // namespace korvane
