// The resources and the mapping of their dialog units onto terminal cells:
// the templates hold the texts, positions and styles of the two dialogs in
// template order, every control lands on the cells the rounding gives (worked
// out here by hand), the frame ring stays free, also in the smallest window
// that a small screen leaves, and labels split into lines and access keys as
// shown.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/dialog_layout.hpp"
#include "app/res/resources.hpp"

namespace korvane {
namespace {

// A column is 4 dialog units and a row 8, each rounded to the nearest cell with halves going up: x
// = 2 is half a column and gives 1, x = -2 gives 0, y = 12 is 1.5 rows and gives 2, and y = -12
// gives -1.
TEST(DialogUnits, EdgesRoundToTheNearestCellHalvesUp) {
    struct Case {
        std::int32_t dlu;
        std::int16_t col;
        std::int16_t row;
    };
    const Case cases[] = {
        {0, 0, 0},   {1, 0, 0},  {2, 1, 0},  {3, 1, 0},   {4, 1, 1},   {5, 1, 1},    {6, 2, 1},
        {11, 3, 1},  {12, 3, 2}, {13, 3, 2}, {320, 80, 40}, {200, 50, 25}, {-1, 0, 0}, {-2, 0, 0},
        {-3, -1, 0}, {-4, -1, 0}, {-5, -1, -1}, {-12, -3, -1}, {-13, -3, -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dlutocol(c.dlu), c.col) << "x = " << c.dlu;
        EXPECT_EQ(dlutorow(c.dlu), c.row) << "y = " << c.dlu;
    }
}

// x 10 and its right edge 11 both round to column 3, which would leave no cell, and an empty
// rectangle gives none either; maprect raises both sizes to one cell.
TEST(DialogUnits, RectanglesAreAtLeastOneCell) {
    CellRect r = maprect(10, 10, 1, 1);
    EXPECT_EQ(r.width, 1);
    EXPECT_EQ(r.height, 1);
    r = maprect(0, 0, 0, 0);
    EXPECT_EQ(r.width, 1);
    EXPECT_EQ(r.height, 1);
}

// Each expectation pairs the template's values in dialog units with the cell rectangle they must
// map to.
struct Expected {
    ControlClass cls;
    std::int16_t id;
    const char* text;
    std::int16_t x, y, cx, cy;
    std::uint32_t style;
    CellRect cells;
};

// Checks both the template's raw fields and the layout that layoutdialog works out from them,
// including the full and the smallest window size, control by control.
void checktemplate(const DialogTemplate& t, const Expected* want, std::int16_t n, CellSize full, CellSize smallest) {
    ASSERT_EQ(t.ncontrols, n);
    DialogLayout layout;
    layoutdialog(t, layout);
    EXPECT_EQ(layout.width, full.cols);
    EXPECT_EQ(layout.height, full.rows);
    // The smallest size counts the cells up to and including one frame cell past the rightmost and
    // the lowest cell of any control, e.g. last column 77 + 2 = 79.
    EXPECT_EQ(layout.minwidth, smallest.cols);
    EXPECT_EQ(layout.minheight, smallest.rows);
    ASSERT_EQ(layout.ncontrols, n);
    for (std::int16_t i = 0; i < n; ++i) {
        const DialogControl& c = t.controls[i];
        const Expected& e = want[i];
        SCOPED_TRACE("control " + std::to_string(i + 1) + " of template " + std::to_string(t.id));
        EXPECT_EQ(c.cls, e.cls);
        EXPECT_EQ(c.id, e.id);
        EXPECT_STREQ(c.text, e.text);
        EXPECT_EQ(c.x, e.x);
        EXPECT_EQ(c.y, e.y);
        EXPECT_EQ(c.cx, e.cx);
        EXPECT_EQ(c.cy, e.cy);
        EXPECT_EQ(c.style, e.style);
        // Worked by hand for OK: x 260 and right edge 310 give columns 65 and 78 (77.5 rounds up),
        // width 13; y 7 and bottom 21 give rows 1 and 3, height 2, so each edge is rounded before
        // the size is taken.
        EXPECT_EQ(layout.controls[i].col, e.cells.col);
        EXPECT_EQ(layout.controls[i].row, e.cells.row);
        EXPECT_EQ(layout.controls[i].width, e.cells.width);
        EXPECT_EQ(layout.controls[i].height, e.cells.height);
    }
}

// Full size: 320 / 4 = 80 columns and 200 / 8 = 25 rows, the FIT desktop of the behaviour tests.
TEST(DialogTemplates, UsageDialogControlsInOrderOnTheirCells) {
    const DialogTemplate* t = finddialog(IDD_USAGE_DIALOG);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id, 102);
    EXPECT_TRUE(t->extended);
    EXPECT_EQ(t->cx, 320);
    EXPECT_EQ(t->cy, 200);
    EXPECT_STREQ(t->caption, "Korvane32");
    EXPECT_STREQ(t->fontname, "MS Sans Serif");
    EXPECT_EQ(t->pointsize, 8);
    // Only the listed style bits are required and other bits may be set, while the extended style
    // must match exactly.
    EXPECT_EQ(t->style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE),
              WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE);
    EXPECT_EQ(t->exstyle, WS_EX_APPWINDOW);
    const Expected want[] = {
        {ControlClass::Button, 1, "OK", 260, 7, 50, 14, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP, {65, 1, 13, 2}},
        {ControlClass::Button, 2, "Cancel", 260, 23, 50, 14, BS_PUSHBUTTON | WS_TABSTOP, {65, 3, 13, 2}},
        {ControlClass::Static, -1, "Command Line Format:", 17, 38, 200, 8, SS_LEFT | WS_VISIBLE | WS_GROUP,
         {4, 5, 50, 1}},
        {ControlClass::Static, -1, "KORVANE32 <trans file> <output file> [-SP n] [-SS n] [-HIST]", 17, 57, 202, 17,
         SS_LEFT | WS_VISIBLE | WS_GROUP, {4, 7, 51, 2}},
        {ControlClass::Static, -1, " Sort Fields: n =", 18, 79, 62, 13, SS_LEFT | WS_VISIBLE | WS_GROUP,
         {5, 10, 15, 2}},
        {ControlClass::Static, -1,
         "0 = NONE\r1 = SEQ NUMBER\r2 = DAT/TIME\r3 = SEVER NUMBER\r4 = CREDIT CARD NUMBER\r5 = CREDIT CARD TYPE", 57,
         94, 183, 75, SS_LEFT | WS_VISIBLE | WS_GROUP, {14, 12, 46, 9}},
    };
    // Smallest window: the frame right of OK (columns 65 to 77) and below the
    // sort-field list (rows 12 to 20).
    checktemplate(*t, want, 6, CellSize{80, 25}, CellSize{79, 22});
}

// The box is 235 by 55 units: 58.75 columns round to 59 and 6.875 rows to 7.
TEST(DialogTemplates, AboutBoxControlsInOrderOnTheirCells) {
    const DialogTemplate* t = finddialog(IDD_ABOUTBOX);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->id, 100);
    EXPECT_EQ(t->cx, 235);
    EXPECT_EQ(t->cy, 55);
    EXPECT_STREQ(t->caption, "About Korvane32");
    EXPECT_EQ(t->style & (WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME),
              WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME);
    EXPECT_EQ(t->style & WS_VISIBLE, 0u) << "the modal run shows the About box";
    const Expected want[] = {
        {ControlClass::Static, -1, "", 11, 17, 20, 20, SS_ICON | WS_VISIBLE, {3, 2, 5, 3}},
        {ControlClass::Static, -1, "Korvane32 Version 1.0", 40, 10, 119, 8,
         SS_LEFT | SS_NOPREFIX | WS_VISIBLE | WS_GROUP, {10, 1, 30, 1}},
        {ControlClass::Button, 1, "OK", 178, 7, 50, 14, BS_DEFPUSHBUTTON | WS_VISIBLE | WS_TABSTOP | WS_GROUP,
         {45, 1, 12, 2}},
    };
    // Smallest window: the frame right of OK (columns 45 to 56) and below the
    // icon (rows 2 to 4).
    checktemplate(*t, want, 3, CellSize{59, 7}, CellSize{58, 6});
    // The icon control shows IDR_MAINFRAME, the icon the usage dialog also uses as its big and
    // small icon.
    EXPECT_EQ(t->controls[0].imageid, IDR_MAINFRAME);
}

// Every control, and every line of every text, lies inside the frame, in the
// full window and in the smallest one; the caption fits between the boxes.
TEST(DialogTemplates, NoControlOrTextReachesTitleBarOrFrameAtFullOrSmallestSize) {
    for (std::int16_t id : {IDD_ABOUTBOX, IDD_USAGE_DIALOG}) {
        const DialogTemplate* t = finddialog(id);
        ASSERT_NE(t, nullptr);
        DialogLayout full;
        layoutdialog(*t, full);
        // A 1 by 1 screen is smaller than any window, so fitlayout returns the smallest window,
        // checked against minwidth and minheight.
        DialogLayout smallest = fitlayout(full, CellSize{1, 1});
        ASSERT_EQ(smallest.width, full.minwidth);
        ASSERT_EQ(smallest.height, full.minheight);
        for (const DialogLayout* layout : {&full, &smallest}) {
            SCOPED_TRACE("template " + std::to_string(id) + " at " + std::to_string(layout->width) + "x" +
                         std::to_string(layout->height));
            // interiorrect is the area inside the frame ring and below the title bar; each control
            // rectangle must lie wholly within it.
            CellRect inner = interiorrect(*layout);
            for (std::int16_t i = 0; i < layout->ncontrols; ++i) {
                const CellRect& r = layout->controls[i];
                EXPECT_GE(r.col, inner.col) << "control " << i;
                EXPECT_GE(r.row, inner.row) << "control " << i;
                EXPECT_LE(r.col + r.width, inner.col + inner.width) << "control " << i;
                EXPECT_LE(r.row + r.height, inner.row + inner.height) << "control " << i;
                const DialogControl& c = t->controls[i];
                // Each label line is measured as shown, with the '&' taken out unless SS_NOPREFIX
                // is set, and must end inside the frame even where it runs past its own control.
                for (std::int16_t k = 0; k < labellines(c.text); ++k) {
                    LabelLine line;
                    labelline(c.text, k, (c.style & SS_NOPREFIX) != 0, line);
                    EXPECT_LE(r.col + line.length, inner.col + inner.width) << "control " << i << " line " << k;
                }
            }
            // "[-] " caption " [x]" on the title bar.
            EXPECT_LE(static_cast<std::int16_t>(std::strlen(t->caption)) + 8, layout->width);
        }
    }
}

// A screen smaller than the template takes the empty columns and rows off
// the right and the bottom, never more than down to the smallest window,
// and never makes the window larger than its template.
TEST(DialogFit, WindowShrinksToTheScreenDownToItsSmallestSize) {
    // Each axis is clamped on its own between the smallest and the full size: 200 by 23 gives 80
    // by 23, and 78 by 30 gives 79 by 25. layoutfits is true only when the screen holds the
    // smallest window on both axes, which 78 columns or 21 rows do not.
    DialogLayout usage;
    layoutdialog(*finddialog(IDD_USAGE_DIALOG), usage);
    struct Case {
        CellSize screen;
        bool fits;
        CellSize window;
    };
    const Case cases[] = {
        {{100, 30}, true, {80, 25}}, {{80, 25}, true, {80, 25}}, {{80, 24}, true, {80, 24}},
        {{79, 22}, true, {79, 22}},  {{200, 23}, true, {80, 23}}, {{79, 100}, true, {79, 25}},
        {{78, 30}, false, {79, 25}}, {{100, 21}, false, {80, 22}}, {{60, 20}, false, {79, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("screen " + std::to_string(c.screen.cols) + "x" + std::to_string(c.screen.rows));
        EXPECT_EQ(layoutfits(usage, c.screen), c.fits);
        DialogLayout shown = fitlayout(usage, c.screen);
        EXPECT_EQ(shown.width, c.window.cols);
        EXPECT_EQ(shown.height, c.window.rows);
        EXPECT_EQ(shown.minwidth, 79);
        EXPECT_EQ(shown.minheight, 22);
        // Shrinking takes cells only from the right and the bottom, so no control moves.
        for (std::int16_t i = 0; i < usage.ncontrols; ++i) {
            EXPECT_EQ(shown.controls[i].col, usage.controls[i].col);
            EXPECT_EQ(shown.controls[i].row, usage.controls[i].row);
        }
        // placewindow keeps the fitted size even when the screen is smaller than the window, as in
        // the 60 by 20 case.
        CellRect at = placewindow(shown, c.screen);
        EXPECT_EQ(at.width, c.window.cols);
        EXPECT_EQ(at.height, c.window.rows);
    }
    CellRect at = placewindow(fitlayout(usage, CellSize{80, 24}), CellSize{80, 24});
    EXPECT_EQ(at.col, 0);
    EXPECT_EQ(at.row, 0);
    // The close box is placed from the shrunken width: on 79 columns it starts at column 76.
    EXPECT_EQ(closeboxrect(fitlayout(usage, CellSize{79, 22})).col, 76);
}

// 101 and 0 are no dialog ids, 102 is a dialog but no string, and 100 is a dialog but no icon; a
// missing string comes back as "" and not as null.
TEST(DialogTemplates, UnknownIdsFindNothing) {
    EXPECT_EQ(finddialog(101), nullptr);
    EXPECT_EQ(finddialog(0), nullptr);
    EXPECT_STREQ(loadstring(102), "");
    EXPECT_STREQ(loadstring(0), "");
    EXPECT_EQ(loadicon(100), nullptr);
}

// accesskey gives the key in lowercase, 'a', for the "&A" in the text.
TEST(Resources, StringOneHundredOneIsTheAboutEntry) {
    EXPECT_STREQ(loadstring(IDS_ABOUTBOX), "&About Korvane32...");
    EXPECT_EQ(accesskey(loadstring(IDS_ABOUTBOX)), 'a');
}

// Each image row is a string of exactly width characters, one per pixel, each either
// ICON_TRANSPARENT or a character that iconpixel turns into a colour index below ICON_COLOURS.
TEST(Resources, IconHasA32And16PixelImageOfSixteenColours) {
    const IconResource* icon = loadicon(IDR_MAINFRAME);
    ASSERT_NE(icon, nullptr);
    ASSERT_EQ(icon->nimages, 2);
    const std::int16_t sizes[] = {32, 16};
    for (std::int16_t k = 0; k < 2; ++k) {
        const IconImage& img = icon->images[k];
        EXPECT_EQ(img.width, sizes[k]);
        ASSERT_EQ(img.height, sizes[k]);
        std::int32_t opaque = 0;
        std::int32_t transparent = 0;
        for (std::int16_t y = 0; y < img.height; ++y) {
            ASSERT_EQ(std::strlen(img.rows[y]), static_cast<std::size_t>(img.width)) << "image " << k << " row " << y;
            for (std::int16_t x = 0; x < img.width; ++x) {
                char c = img.rows[y][x];
                if (c == ICON_TRANSPARENT) {
                    ++transparent;
                } else {
                    std::int16_t p = iconpixel(c);
                    ASSERT_GE(p, 0) << "image " << k << " row " << y << " column " << x;
                    ASSERT_LT(p, ICON_COLOURS);
                    ++opaque;
                }
            }
        }
        EXPECT_GT(opaque, img.width * img.height / 2) << "a picture, not an empty frame";
        EXPECT_GT(transparent, 0) << "the background shows around the picture";
    }
    // iconpixel returns -1 for characters outside its set, '.', 'G' and lowercase 'a' among them,
    // while '0' and 'F' give the two ends of the sixteen colours.
    EXPECT_EQ(iconpixel('.'), -1);
    EXPECT_EQ(iconpixel('G'), -1);
    EXPECT_EQ(iconpixel('a'), -1);
    EXPECT_EQ(iconpixel('0'), 0);
    EXPECT_EQ(iconpixel('F'), 15);
}

// The list text separates its six lines with a bare carriage return; none of them holds an '&', so
// no line has an access key position.
TEST(Labels, SortFieldListIsSixLinesSplitAtCarriageReturns) {
    const DialogTemplate* t = finddialog(IDD_USAGE_DIALOG);
    ASSERT_NE(t, nullptr);
    const char* list = t->controls[5].text;
    const char* lines[] = {"0 = NONE",         "1 = SEQ NUMBER",         "2 = DAT/TIME",
                           "3 = SEVER NUMBER", "4 = CREDIT CARD NUMBER", "5 = CREDIT CARD TYPE"};
    ASSERT_EQ(labellines(list), 6);
    for (std::int16_t i = 0; i < 6; ++i) {
        LabelLine line;
        ASSERT_TRUE(labelline(list, i, false, line));
        EXPECT_STREQ(line.text, lines[i]);
        EXPECT_EQ(line.length, static_cast<std::int16_t>(std::strlen(lines[i])));
        EXPECT_EQ(line.accesspos, -1);
    }
    // Index 6 is one past the last line, so labelline returns false.
    LabelLine past;
    EXPECT_FALSE(labelline(list, 6, false, past));
}

TEST(Labels, LineEndsAndAccessKeys) {
    struct Case {
        const char* text;
        bool noprefix;
        std::int16_t lines;
        std::int16_t index;
        const char* shown;
        std::int16_t accesspos;
    };
    // "&&" shows as one '&' and is no access key, so "a&&b&c" shows "a&bc" with the key 'c' at
    // position 3, and a trailing '&' is dropped with no key. "\r\n" is one line break, "\r\r"
    // leaves an empty line between, and an empty text is still one line.
    const Case cases[] = {
        {"&About Korvane32...", false, 1, 0, "About Korvane32...", 0},
        {"&About Korvane32...", true, 1, 0, "&About Korvane32...", -1},
        {"Mi&nimize", false, 1, 0, "Minimize", 2},
        {"Fish && Chips", false, 1, 0, "Fish & Chips", -1},
        {"a&&b&c", false, 1, 0, "a&bc", 3},
        {"trailing&", false, 1, 0, "trailing", -1},
        {"one\r\ntwo", false, 2, 1, "two", -1},
        {"one\ntwo\rthree", false, 3, 2, "three", -1},
        {"one\r\rthree", false, 3, 1, "", -1},
        {"", false, 1, 0, "", -1},
        {" Sort Fields: n =", false, 1, 0, " Sort Fields: n =", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(labellines(c.text), c.lines);
        LabelLine line;
        ASSERT_TRUE(labelline(c.text, c.index, c.noprefix, line));
        EXPECT_STREQ(line.text, c.shown);
        EXPECT_EQ(line.accesspos, c.accesspos);
    }
}

// A line longer than the buffer is cut to MAX_LABEL - 1 characters, which leaves room for the
// closing null.
TEST(Labels, OverlongLineIsCutNotOverrun) {
    std::string longtext(300, 'x');
    LabelLine line;
    ASSERT_TRUE(labelline(longtext.c_str(), 0, false, line));
    EXPECT_EQ(line.length, MAX_LABEL - 1);
    EXPECT_EQ(std::strlen(line.text), static_cast<std::size_t>(MAX_LABEL - 1));
}

// Centring drops the remainder: (100 - 80) / 2 = 10 and (30 - 25) / 2 = 2.5 give (10, 2), and an
// 81 by 26 screen gives (0, 0). A screen smaller than the window pins it to the corner at full
// size, because placewindow does not shrink the window; fitlayout does.
TEST(Placement, WindowIsCentredAndPinnedToTheCornerWhenTooLarge) {
    DialogLayout layout;
    layoutdialog(*finddialog(IDD_USAGE_DIALOG), layout);
    CellRect r = placewindow(layout, CellSize{100, 30});
    EXPECT_EQ(r.col, 10);
    EXPECT_EQ(r.row, 2);
    r = placewindow(layout, CellSize{81, 26});
    EXPECT_EQ(r.col, 0);
    EXPECT_EQ(r.row, 0);
    r = placewindow(layout, CellSize{60, 10});
    EXPECT_EQ(r.col, 0);
    EXPECT_EQ(r.row, 0);
    EXPECT_EQ(r.width, 80);
    EXPECT_EQ(r.height, 25);
}

}  // namespace
}  // namespace korvane
