// What the dialogs put on the screen, cell by cell: the usage dialog's texts
// at their mapped cells, centred on a larger desktop and whole, with its frame
// moved in, on a smaller one down to 79 x 22; the About box over it; and the
// minimised usage dialog, drawn as its icon centred on a desktop too small
// for the dialog with the line that names the size it needs, with live
// changes of size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/dialog_paint.hpp"
#include "app/dialog_usage.hpp"
#include "app/res/resources.hpp"
#include "fake_desktop.hpp"

namespace korvane {
namespace {

using testing::cells;
using testing::dump;
using testing::FakeDesktop;
using testing::framehas;

const char* const SORT_LINES[] = {"0 = NONE",         "1 = SEQ NUMBER",         "2 = DAT/TIME",
                                  "3 = SEVER NUMBER", "4 = CREDIT CARD NUMBER", "5 = CREDIT CARD TYPE"};

// The usage dialog's own cells with its window's top-left cell at (x, y),
// its window `w` columns wide and `h` rows high.
void expectusagedialogat(const CellBuffer& f, std::int16_t x, std::int16_t y, std::int16_t w = 80,
                         std::int16_t h = 25) {
    SCOPED_TRACE(dump(f));
    auto at = [&](std::int16_t col, std::int16_t row, std::int16_t n) {
        return cells(f, static_cast<std::int16_t>(x + col), static_cast<std::int16_t>(y + row), n);
    };
    EXPECT_EQ(at(0, 0, 14), "[-] Korvane32 ");
    EXPECT_EQ(at(static_cast<std::int16_t>(w - 3), 0, 3), "[x]");
    EXPECT_EQ(f.at(x, y).role, CellRole::Title);
    EXPECT_EQ(at(65, 1, 13), "[    OK     ]");
    EXPECT_EQ(f.at(static_cast<std::int16_t>(x + 70), static_cast<std::int16_t>(y + 1)).role, CellRole::ButtonFocus);
    EXPECT_EQ(at(65, 2, 13), std::string(13, ' ')) << "the label takes the upper of the button's two rows";
    EXPECT_EQ(at(3, 5, 22), " Command Line Format: ");
    EXPECT_EQ(at(3, 7, 62), " KORVANE32 <trans file> <output file> [-SP n] [-SS n] [-HIST] ");
    EXPECT_EQ(at(4, 10, 19), "  Sort Fields: n = ");
    for (std::int16_t i = 0; i < 6; ++i) {
        std::string want = std::string(" ") + SORT_LINES[i] + " ";
        EXPECT_EQ(at(13, static_cast<std::int16_t>(12 + i), static_cast<std::int16_t>(want.size())), want);
    }
    EXPECT_EQ(at(13, 18, 24), std::string(24, ' ')) << "six lines, no seventh";
    EXPECT_EQ(at(0, 1, 1), "│");
    EXPECT_EQ(at(static_cast<std::int16_t>(w - 1), 1, 1), "│");
    EXPECT_EQ(at(static_cast<std::int16_t>(w - 1), static_cast<std::int16_t>(h - 1), 1), "┘");
    EXPECT_EQ(at(0, static_cast<std::int16_t>(h - 1), 3), "└──");
    EXPECT_EQ(f.at(static_cast<std::int16_t>(x + w - 2), static_cast<std::int16_t>(y + h - 2)).role, CellRole::Face);
    for (std::int16_t r = 0; r < f.size().rows; ++r) {
        EXPECT_EQ(f.rowtext(r).find("Cancel"), std::string::npos) << "Cancel is not visible";
    }
}

// The line on the bottom row of a minimised dialog's screen.
const std::u32string HINT = U"Make the terminal at least 79×22, or press Esc";

// Whether the cells at (x, y) are icon image `img`, two pixel rows a cell,
// clipped to the frame, every other cell above the bottom row is an empty
// desktop cell, and the bottom row holds the hint, centred, or from column 0
// and cut at the right on a narrower desktop.
void expecticonat(const CellBuffer& f, const IconImage& img, std::int16_t x, std::int16_t y) {
    SCOPED_TRACE(dump(f));
    const std::int16_t bottom = static_cast<std::int16_t>(f.size().rows - 1);
    const std::int32_t width = f.size().cols;
    const std::int32_t length = static_cast<std::int32_t>(HINT.size());
    const std::int32_t hintcol = width > length ? (width - length) / 2 : 0;
    for (std::int16_t c = 0; c < width; ++c) {
        const std::int32_t k = c - hintcol;
        const char32_t want = k >= 0 && k < length ? HINT[static_cast<std::size_t>(k)] : U' ';
        EXPECT_EQ(f.at(c, bottom).ch, want) << "hint cell " << c;
        EXPECT_EQ(f.at(c, bottom).role, CellRole::Desktop) << "hint cell " << c;
    }
    std::int32_t drawn = 0;
    for (std::int16_t r = 0; r < bottom; ++r) {
        for (std::int16_t c = 0; c < f.size().cols; ++c) {
            const Cell& cell = f.at(c, r);
            std::int32_t px = c - x;
            std::int32_t py = 2 * (r - y);
            std::int16_t top = -1;
            std::int16_t low = -1;
            if (px >= 0 && px < img.width && py >= 0 && py < img.height) {
                top = iconpixel(img.rows[py][px]);
                low = py + 1 < img.height ? iconpixel(img.rows[py + 1][px]) : -1;
            }
            SCOPED_TRACE("cell " + std::to_string(c) + "," + std::to_string(r));
            if (top < 0 && low < 0) {
                EXPECT_EQ(cell.role, CellRole::Desktop);
                EXPECT_EQ(cell.ch, U' ');
                continue;
            }
            ++drawn;
            ASSERT_EQ(cell.role, CellRole::Pixels);
            if (top >= 0) {
                EXPECT_EQ(cell.ch, GLYPH_UPPERHALF);
                EXPECT_EQ(cell.fg, top);
                EXPECT_EQ(cell.bg, low >= 0 ? low : COLOUR_DESKTOP);
            } else {
                EXPECT_EQ(cell.ch, GLYPH_LOWERHALF);
                EXPECT_EQ(cell.fg, low);
                EXPECT_EQ(cell.bg, COLOUR_DESKTOP);
            }
        }
    }
    EXPECT_GT(drawn, 0);
}

// The one frame that the usage dialog shows on a desktop of the given size
// before Esc ends it.
CellBuffer firstframe(CellSize size) {
    FakeDesktop desk(size);
    UsageDialog dlg;
    desk.key(VKEY_ESCAPE);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(desk.frames().size(), 1u);
    return desk.frames().empty() ? CellBuffer() : desk.frames().front();
}

TEST(UsageDialogScreen, EveryTextStandsOnItsMappedCellsOnAnExactFit) {
    expectusagedialogat(firstframe(CellSize{80, 25}), 0, 0);
}

TEST(UsageDialogScreen, DialogIsCentredOnALargerDesktop) {
    const CellBuffer f = firstframe(CellSize{101, 31});
    expectusagedialogat(f, 10, 3);
    EXPECT_EQ(f.at(9, 3).role, CellRole::Desktop);
    EXPECT_EQ(f.at(90, 27).role, CellRole::Desktop);
}

// Smaller than the template but not than its controls: the dialog is shown
// whole, its right and bottom frame moved in over the empty cells.
TEST(UsageDialogScreen, DialogIsWholeOnADesktopSmallerThanItsTemplate) {
    struct Case {
        CellSize desktop;
        std::int16_t x, y, w, h;
    };
    const Case cases[] = {
        {{80, 24}, 0, 0, 80, 24},
        {{79, 22}, 0, 0, 79, 22},
        {{90, 23}, 5, 0, 80, 23},
        {{79, 40}, 0, 7, 79, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("desktop " + std::to_string(c.desktop.cols) + "x" + std::to_string(c.desktop.rows));
        expectusagedialogat(firstframe(c.desktop), c.x, c.y, c.w, c.h);
    }
}

// On 80 x 24 and on the smallest desktop the About box stands whole and
// centred over the usage dialog, and its OK still ends it.
TEST(UsageDialogScreen, AboutBoxIsWholeOnSmallDesktops) {
    struct Case {
        CellSize desktop;
        std::int16_t x, y;
    };
    const Case cases[] = {{{80, 24}, 10, 8}, {{79, 22}, 10, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE("desktop " + std::to_string(c.desktop.cols) + "x" + std::to_string(c.desktop.rows));
        FakeDesktop desk(c.desktop);
        UsageDialog dlg;
        desk.key(' ', true).key('a').click(static_cast<std::int16_t>(c.x + 50), static_cast<std::int16_t>(c.y + 1));
        desk.key(VKEY_ESCAPE);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(desk.unread(), 0u);
        ASSERT_EQ(desk.frames().size(), 5u) << "usage, menu, About box before press and release, usage";
        const CellBuffer& f = desk.frames()[2];
        SCOPED_TRACE(dump(f));
        EXPECT_EQ(cells(f, c.x, c.y, 20), "[-] About Korvane32 ");
        EXPECT_EQ(cells(f, static_cast<std::int16_t>(c.x + 56), c.y, 3), "[x]");
        EXPECT_EQ(cells(f, static_cast<std::int16_t>(c.x + 10), static_cast<std::int16_t>(c.y + 1), 21),
                  "Korvane32 Version 1.0");
        EXPECT_EQ(cells(f, static_cast<std::int16_t>(c.x + 45), static_cast<std::int16_t>(c.y + 1), 12),
                  "[    OK    ]");
        EXPECT_EQ(cells(f, c.x, static_cast<std::int16_t>(c.y + 6), 2), "└─");
        EXPECT_FALSE(framehas(desk.last(), "Version 1.0")) << "OK ended the About box";
        expectusagedialogat(desk.last(), 0, 0, c.desktop.cols, c.desktop.rows);
    }
}

TEST(UsageDialogScreen, AboutBoxStandsCentredOverTheInactiveUsageDialog) {
    FakeDesktop desk(CellSize{80, 25});
    UsageDialog dlg;
    desk.key(' ', true).key('a').key(VKEY_ESCAPE).key(VKEY_ESCAPE);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_EQ(desk.frames().size(), 4u);
    const CellBuffer& f = desk.frames()[2];
    SCOPED_TRACE(dump(f));
    // About box: 59 x 7 at (10, 9).
    EXPECT_EQ(cells(f, 10, 9, 20), "[-] About Korvane32 ");
    EXPECT_EQ(cells(f, 66, 9, 3), "[x]");
    EXPECT_EQ(f.at(10, 9).role, CellRole::Title);
    EXPECT_EQ(cells(f, 19, 10, 23), " Korvane32 Version 1.0 ");
    EXPECT_EQ(cells(f, 55, 10, 12), "[    OK    ]");
    EXPECT_EQ(f.at(60, 10).role, CellRole::ButtonFocus);
    EXPECT_EQ(cells(f, 10, 15, 59), "└" + [] {
        std::string s;
        for (int i = 0; i < 57; ++i) s += "─";
        return s;
    }() + "┘");
    // The icon, the 16-pixel image sampled into 5 x 3 cells at (13, 11):
    // '.' none, else upper and lower palette colour.
    struct Px {
        std::int16_t fg;
        std::int16_t bg;
    };
    const Px want[3][5] = {
        {{-1, -1}, {-1, -1}, {8, 8}, {15, 8}, {-1, -1}},
        {{12, 12}, {12, 12}, {12, 12}, {12, 12}, {12, 12}},
        {{12, 4}, {12, 4}, {12, 4}, {9, 4}, {12, 4}},
    };
    for (std::int16_t r = 0; r < 3; ++r) {
        for (std::int16_t c = 0; c < 5; ++c) {
            const Cell& cell = f.at(static_cast<std::int16_t>(13 + c), static_cast<std::int16_t>(11 + r));
            SCOPED_TRACE("icon cell " + std::to_string(c) + "," + std::to_string(r));
            if (want[r][c].fg < 0) {
                EXPECT_EQ(cell.role, CellRole::Face);
            } else {
                EXPECT_EQ(cell.role, CellRole::Pixels);
                EXPECT_EQ(cell.ch, GLYPH_UPPERHALF);
                EXPECT_EQ(cell.fg, want[r][c].fg);
                EXPECT_EQ(cell.bg, want[r][c].bg);
            }
        }
    }
    // The usage dialog below: inactive title, no focus shown, texts around.
    EXPECT_EQ(f.at(0, 0).role, CellRole::TitleInactive);
    EXPECT_EQ(cells(f, 65, 1, 13), "[    OK     ]");
    EXPECT_EQ(f.at(70, 1).role, CellRole::Button);
    EXPECT_EQ(cells(f, 4, 5, 20), "Command Line Format:");
    EXPECT_EQ(cells(f, 14, 17, 20), "5 = CREDIT CARD TYPE");
    // Back to the usage dialog alone.
    EXPECT_FALSE(framehas(desk.frames()[3], "Version 1.0"));
    expectusagedialogat(desk.frames()[3], 0, 0);
}

TEST(UsageDialogScreen, DesktopTooSmallShowsOnlyTheCentredIcon) {
    const IconResource* icon = loadicon(IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    const IconImage& big = icon->images[0];
    const IconImage& small = icon->images[1];
    ASSERT_EQ(big.width, 32);
    ASSERT_EQ(small.width, 16);
    struct Case {
        CellSize size;
        const IconImage* image;
        std::int16_t x;  // (width - icon width + 1) / 2, truncated towards zero
        std::int16_t y;  // (height - icon height + 1) / 2, truncated towards zero
    };
    const Case cases[] = {
        {{78, 25}, &big, 23, 5},     // one column short of the smallest window
        {{80, 21}, &big, 24, 3},     // one row short of it
        {{60, 20}, &big, 14, 2},
        {{32, 16}, &big, 0, 0},      // the large icon just fits
        {{40, 15}, &small, 12, 4},   // too low for the large icon
        {{20, 6}, &small, 2, 0},     // (6 - 8 + 1) / 2 is 0, not -1
        {{10, 4}, &small, -2, -1},   // clipped on every side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("desktop " + std::to_string(c.size.cols) + "x" + std::to_string(c.size.rows));
        const CellBuffer f = firstframe(c.size);
        EXPECT_FALSE(framehas(f, "Korvane32"));
        expecticonat(f, *c.image, c.x, c.y);
    }
}

TEST(UsageDialogScreen, ResizingSwitchesBetweenIconAndDialogLive) {
    FakeDesktop desk(CellSize{100, 30});
    UsageDialog dlg;
    desk.resize(CellSize{60, 20}).resize(CellSize{90, 26}).resize(CellSize{80, 25}).resize(CellSize{80, 24});
    desk.resize(CellSize{79, 22}).resize(CellSize{78, 22}).resize(CellSize{79, 21}).resize(CellSize{80, 24});
    desk.key(VKEY_ESCAPE);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    const auto& fr = desk.frames();
    ASSERT_EQ(fr.size(), 9u);
    const IconImage& big = loadicon(IDR_MAINFRAME)->images[0];
    expectusagedialogat(fr[0], 10, 2);
    expecticonat(fr[1], big, 14, 2);
    expectusagedialogat(fr[2], 5, 0);
    expectusagedialogat(fr[3], 0, 0);
    expectusagedialogat(fr[4], 0, 0, 80, 24);
    expectusagedialogat(fr[5], 0, 0, 79, 22);
    expecticonat(fr[6], big, 23, 3);
    expecticonat(fr[7], big, 24, 3);
    expectusagedialogat(fr[8], 0, 0, 80, 24);
}

TEST(UsageDialogScreen, AboutBoxIsHiddenWithTheMinimisedDialogAndComesBack) {
    FakeDesktop desk(CellSize{80, 25});
    UsageDialog dlg;
    desk.key(' ', true).key('a').resize(CellSize{70, 25}).resize(CellSize{80, 25}).key(VKEY_ENTER).key(VKEY_ESCAPE);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    const auto& fr = desk.frames();
    ASSERT_EQ(fr.size(), 6u);
    EXPECT_TRUE(framehas(fr[2], "Korvane32 Version 1.0"));
    EXPECT_FALSE(framehas(fr[3], "Korvane32"));
    expecticonat(fr[3], loadicon(IDR_MAINFRAME)->images[0], 19, 5);
    EXPECT_TRUE(framehas(fr[4], "Korvane32 Version 1.0"));
    EXPECT_FALSE(framehas(fr[5], "Version 1.0"));
}

}  // namespace
}  // namespace korvane
