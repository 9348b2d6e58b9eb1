// How the usage dialog and the About box answer the keyboard, the mouse and
// system commands: OK, Enter and Esc end the dialog; the system menu holds the
// usual entries and, after a separator, the About entry; OnSysCommand opens
// the About box for commands 16 to 31 only and leaves every other command to
// the default handling; the minimised dialog ignores Alt+Space and the mouse.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/dialog.hpp"
#include "app/dialog_menu.hpp"
#include "app/dialog_usage.hpp"
#include "app/res/resources.hpp"
#include "fake_desktop.hpp"

namespace korvane {
namespace {

using testing::dump;
using testing::FakeDesktop;
using testing::framehas;

// Every coordinate in this file assumes this desktop size: the usage template maps to exactly 80
// by 25 cells, so the window's cells and the screen's cells coincide.
constexpr CellSize FIT = {80, 25};  // the usage dialog exactly: its window at (0, 0)

// Screen cells on a FIT desktop.
constexpr std::int16_t OK_COL = 70, OK_ROW = 1;            // usage dialog's OK label
constexpr std::int16_t ABOUT_OK_COL = 60, ABOUT_OK_ROW = 10;  // About box's OK label
constexpr std::int16_t MENU_COL = 3;                        // inside the open system menu
// Entry i of the seven-entry system menu sits on row 2 + i: Restore is entry 0, Close entry 4, the
// second separator entry 5 and About entry 6.
constexpr std::int16_t MENU_RESTORE = 2, MENU_CLOSE = 6, MENU_SEPARATOR = 7, MENU_ABOUT = 8;  // its rows

// Only the About box holds this version label, so finding it in a frame shows that the box was
// drawn; neither the menu entry nor the caption "About Korvane32" contains it.
const char* const ABOUT_BODY = "Korvane32 Version 1.0";

// Each run first feeds 'x', Tab, Backtab and Down, none of which may end the dialog or move the
// focus, then the ending key; an unread count of zero shows that the one DoModal consumed all
// five.
TEST(UsageDialogInput, EndingKeysAndTheirResults) {
    struct Case {
        const char* name;
        std::int32_t key;
        std::int32_t result;
    };
    const Case cases[] = {
        {"Enter presses the default button OK", VKEY_ENTER, IDOK},
        {"Space presses the focused OK", ' ', IDOK},
        {"Esc cancels without a visible Cancel", VKEY_ESCAPE, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desk(FIT);
        UsageDialog dlg;
        desk.key('x').key(VKEY_TAB).key(VKEY_BACKTAB).key(VKEY_DOWN).key(c.key);
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_EQ(desk.unread(), 0u);
        EXPECT_EQ(dlg.focus(), 0) << "Tab and arrows stay on OK: the only visible tab stop";
    }
}

// Three ways lead to the result -1: no FakeDesktop exists, a Quit event arrives, or a dialog
// starts on a desktop that has already seen Quit.
TEST(UsageDialogInput, WithoutDesktopOrWhenAbandonedTheRunReturnsMinusOne) {
    {
        UsageDialog dlg;
        EXPECT_EQ(dlg.DoModal(), -1);
    }
    FakeDesktop desk(FIT);
    UsageDialog dlg;
    desk.then(plainevent(EventKind::Quit)).key(VKEY_ENTER);
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_EQ(desk.unread(), 1u) << "nothing is read after Quit";
    UsageDialog again;
    EXPECT_EQ(again.DoModal(), -1) << "an abandoned desktop runs no further dialog";
}

// OnInitDialog builds the system menu: the five usual entries come first, with the first three
// greyed, then a separator and the entry for IDM_ABOUTBOX.
TEST(UsageDialogMenu, SystemMenuEndsWithSeparatorAndAboutEntry) {
    UsageDialog dlg;
    ASSERT_EQ(dlg.OnInitDialog(), 1);
    CMenu* menu = dlg.GetSystemMenu(false);
    ASSERT_NE(menu, nullptr);
    struct Entry {
        std::uint16_t flags;
        std::uint32_t id;
        const char* text;
    };
    const Entry want[] = {
        {MF_STRING | MF_GRAYED, SC_RESTORE, "&Restore"}, {MF_STRING | MF_GRAYED, SC_MOVE, "&Move"},
        {MF_STRING | MF_GRAYED, SC_MINIMIZE, "Mi&nimize"}, {MF_SEPARATOR, 0, ""},
        {MF_STRING, SC_CLOSE, "&Close"},                   {MF_SEPARATOR, 0, ""},
        {MF_STRING, IDM_ABOUTBOX, "&About Korvane32..."},
    };
    ASSERT_EQ(menu->count(), 7);
    for (std::int16_t i = 0; i < 7; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_EQ(menu->item(i).flags, want[i].flags);
        EXPECT_EQ(menu->item(i).id, want[i].id);
        EXPECT_STREQ(menu->item(i).text, want[i].text);
    }
    // The entry's command, 16, lies in the range 16 to 31 that the SysCommand tests below answer
    // with the About box.
    EXPECT_EQ(IDM_ABOUTBOX, 16u);
    // findaccess gives the index of the entry whose access key matches, here "&About Korvane32..."
    // at index 6; the menu-key tests show that lowercase 'a' chooses it too.
    EXPECT_EQ(menu->findaccess('A'), 6);
    EXPECT_EQ(menu->findaccess('r'), -1) << "a disabled entry cannot be chosen";
    // The dialog's icons: icon 128, big and small, also while dragged.
    const IconResource* icon = loadicon(IDR_MAINFRAME);
    // One IconResource pointer serves as the big, the small and the drag icon; its two images are
    // checked in the layout tests.
    EXPECT_EQ(dlg.GetIcon(ICON_BIG), icon);
    EXPECT_EQ(dlg.GetIcon(ICON_SMALL), icon);
    EXPECT_EQ(dlg.OnQueryDragIcon(), icon);
    // The About box has the usual menu only.
    AboutDialog about;
    ASSERT_EQ(about.OnInitDialog(), 1);
    ASSERT_NE(about.GetSystemMenu(false), nullptr);
    EXPECT_EQ(about.GetSystemMenu(false)->count(), 5);
}

// Two DoModal runs on one dialog object, each ended by Esc, must leave seven entries, not nine:
// the separator and the About entry are added only once.
TEST(UsageDialogMenu, EachRunAddsTheAboutEntryOnce) {
    FakeDesktop desk(FIT);
    UsageDialog dlg;
    desk.key(VKEY_ESCAPE);
    dlg.DoModal();
    desk.key(VKEY_ESCAPE);
    dlg.DoModal();
    EXPECT_EQ(dlg.GetSystemMenu(false)->count(), 7);
}

TEST(UsageDialogMenu, EmptyOrMissingMenuAddsNothing) {
    // GetSystemMenu(true) gives the usual entries back.
    UsageDialog dlg;
    dlg.OnInitDialog();
    EXPECT_EQ(dlg.GetSystemMenu(true)->count(), 5);
    // A full menu takes no more entries and is not overrun.
    CMenu menu;
    for (std::int16_t i = 0; i < MAX_MENU_ITEMS; ++i) {
        ASSERT_TRUE(menu.AppendMenu(MF_STRING, static_cast<std::uint32_t>(i + 1), "x"));
    }
    EXPECT_FALSE(menu.AppendMenu(MF_STRING, 99, "y"));
    EXPECT_EQ(menu.count(), MAX_MENU_ITEMS);
}

// The Esc is queued before OnSysCommand, which runs the About box modally and returns only after
// that box has read the Esc; the single frame is the About box as drawn before that event.
TEST(UsageDialogSysCommand, CommandsSixteenToThirtyOneOpenTheAboutBox) {
    for (std::uint32_t id = 16; id <= 31; ++id) {
        SCOPED_TRACE("command " + std::to_string(id));
        FakeDesktop desk(FIT);
        UsageDialog dlg;
        dlg.OnInitDialog();
        desk.key(VKEY_ESCAPE);
        dlg.OnSysCommand(id, 0);
        ASSERT_EQ(desk.frames().size(), 1u);
        EXPECT_TRUE(framehas(desk.last(), ABOUT_BODY)) << dump(desk.last());
        EXPECT_TRUE(framehas(desk.last(), "About Korvane32"));
        EXPECT_EQ(desk.unread(), 0u) << "the About box ran until Esc";
        EXPECT_FALSE(dlg.ended()) << "the usage dialog goes on";
    }
}

TEST(UsageDialogSysCommand, OtherCommandsGoToTheDefaultHandling) {
    // Commands that change nothing in a terminal.
    const std::uint32_t inert[] = {0, 1, 15, 32, 33, 47, 0x100, 0x0F10, SC_MOVE, SC_MINIMIZE, SC_RESTORE, 0xF0F0};
    for (std::uint32_t id : inert) {
        SCOPED_TRACE("command " + std::to_string(id));
        FakeDesktop desk(FIT);
        UsageDialog dlg;
        dlg.OnInitDialog();
        desk.key(VKEY_ESCAPE);
        dlg.OnSysCommand(id, 0);
        EXPECT_TRUE(desk.frames().empty());
        EXPECT_EQ(desk.unread(), 1u);
        EXPECT_FALSE(dlg.ended());
    }
    // Close ends the dialog as Cancel does; its low bits do not matter.
    for (std::uint32_t id : {SC_CLOSE, SC_CLOSE + 3}) {
        FakeDesktop desk(FIT);
        UsageDialog dlg;
        dlg.OnInitDialog();
        dlg.OnSysCommand(id, 0);
        EXPECT_TRUE(dlg.ended());
        EXPECT_EQ(dlg.result(), IDCANCEL);
    }
}

// Alt+Space (the true argument) opens the system menu: frame 0 is the plain dialog, frame 1 the
// open menu before Esc, and frame 2 the dialog once more, drawn before Enter.
TEST(UsageDialogSysCommand, KeyMenuOpensTheMenuAndNotTheAboutBox) {
    FakeDesktop desk(FIT);
    UsageDialog dlg;
    desk.key(' ', true).key(VKEY_ESCAPE).key(VKEY_ENTER);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    ASSERT_EQ(desk.frames().size(), 3u);
    EXPECT_TRUE(framehas(desk.frames()[1], "About Korvane32..."));
    EXPECT_TRUE(framehas(desk.frames()[1], "Restore"));
    EXPECT_FALSE(desk.anyframehas(ABOUT_BODY));
    EXPECT_FALSE(framehas(desk.frames()[2], "Restore")) << "Esc closed the menu";
}

// The four frames come one before each key: the dialog, the open menu before 'a', the About box
// before Enter, and the usage dialog again before the Esc that ends it with IDCANCEL.
TEST(UsageDialogMenu, AltSpaceThenAOpensAboutAndEnterReturns) {
    FakeDesktop desk(FIT);
    UsageDialog dlg;
    desk.key(' ', true).key('a').key(VKEY_ENTER).key(VKEY_ESCAPE);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_EQ(desk.frames().size(), 4u);
    EXPECT_FALSE(framehas(desk.frames()[0], "Restore"));
    EXPECT_TRUE(framehas(desk.frames()[1], "About Korvane32..."));
    EXPECT_TRUE(framehas(desk.frames()[2], ABOUT_BODY));
    EXPECT_FALSE(framehas(desk.frames()[2], "Restore")) << "the menu closed before the About box opened";
    EXPECT_FALSE(framehas(desk.frames()[3], ABOUT_BODY));
    EXPECT_TRUE(framehas(desk.frames()[3], "Command Line Format:"));
}

// Greying makes Close the first enabled entry, so Enter at once chooses it; Down from Close skips
// the separator to About, and Up from Close wraps round to About. The trailing Enter and Esc keys
// end the About box and then the usage dialog, and every key must be read.
TEST(UsageDialogMenu, MenuKeys) {
    struct Case {
        const char* name;
        std::vector<InputEvent> keys;  // after Alt+Space
        std::int32_t result;           // of the usage dialog
        bool about;                    // the About box was shown
    };
    auto k = [](std::int32_t key) { return keyevent(key); };
    const std::vector<Case> cases = {
        {"uppercase access key", {k('A'), k(VKEY_ESCAPE), k(VKEY_ESCAPE)}, IDCANCEL, true},
        {"c chooses Close", {k('c')}, IDCANCEL, false},
        {"Enter on the first enabled entry, Close", {k(VKEY_ENTER)}, IDCANCEL, false},
        {"Down to About and Enter", {k(VKEY_DOWN), k(VKEY_ENTER), k(VKEY_ENTER), k(VKEY_ENTER)}, IDOK, true},
        {"Up wraps to About", {k(VKEY_UP), k(VKEY_ENTER), k(VKEY_ESCAPE), k(VKEY_ENTER)}, IDOK, true},
        {"End, then Home is Close", {k(VKEY_END), k(VKEY_HOME), k(VKEY_ENTER)}, IDCANCEL, false},
        {"disabled and unknown keys keep it open",
         {k('r'), k('m'), k('n'), k('z'), k('1'), k(VKEY_ESCAPE), k(VKEY_ENTER)}, IDOK, false},
        {"Alt+Space again closes it", {keyevent(' ', true), k(VKEY_ENTER)}, IDOK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desk(FIT);
        UsageDialog dlg;
        desk.key(' ', true);
        for (const InputEvent& ev : c.keys) {
            desk.then(ev);
        }
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_EQ(desk.unread(), 0u);
        EXPECT_EQ(desk.anyframehas(ABOUT_BODY), c.about);
    }
}

// OK covers columns 65 to 77 and rows 1 to 2, so a press and a release anywhere inside it count,
// even on different cells; Cancel's cells on rows 3 and 4 answer nothing because it is not
// visible. Row 0 holds the control box at its left end and the close box at its right end.
TEST(UsageDialogMouse, ClicksOnButtonsMenuEntriesAndBoxes) {
    struct Case {
        const char* name;
        std::vector<InputEvent> events;
        std::int32_t result;
        bool about;
    };
    auto press = [](std::int16_t c, std::int16_t r) { return mouseevent(MouseAction::Press, c, r); };
    auto release = [](std::int16_t c, std::int16_t r) { return mouseevent(MouseAction::Release, c, r); };
    auto click = [](std::int16_t c, std::int16_t r) { return mouseevent(MouseAction::Click, c, r); };
    const InputEvent esc = keyevent(VKEY_ESCAPE);
    const InputEvent enter = keyevent(VKEY_ENTER);
    const std::vector<Case> cases = {
        {"press and release on OK", {press(OK_COL, OK_ROW), release(OK_COL, OK_ROW)}, IDOK, false},
        {"OK's lower row and edges count", {press(65, 2), release(77, 1)}, IDOK, false},
        {"a click event on OK", {click(66, 1)}, IDOK, false},
        {"release away from OK does nothing", {press(OK_COL, OK_ROW), release(40, 12), esc}, IDCANCEL, false},
        {"hidden Cancel does nothing", {press(70, 3), release(70, 3), click(70, 4), enter}, IDOK, false},
        {"close box", {press(78, 0), release(78, 0)}, IDCANCEL, false},
        {"close box by click", {click(77, 0)}, IDCANCEL, false},
        {"control box, then the About entry, then About's OK",
         {press(1, 0), release(1, 0), press(MENU_COL, MENU_ABOUT), release(MENU_COL, MENU_ABOUT),
          press(ABOUT_OK_COL, ABOUT_OK_ROW), release(ABOUT_OK_COL, ABOUT_OK_ROW), enter},
         IDOK, true},
        {"menu Close entry", {click(0, 0), click(MENU_COL, MENU_CLOSE)}, IDCANCEL, false},
        {"disabled entry and separator are not chosen",
         {click(2, 0), click(MENU_COL, MENU_RESTORE), click(MENU_COL, MENU_SEPARATOR), esc, enter}, IDOK, false},
        {"press outside the menu closes it", {click(2, 0), press(40, 20), release(40, 20), enter}, IDOK, false},
        {"About box: its close box returns", {click(1, 0), click(MENU_COL, MENU_ABOUT), click(67, 9), enter},
         IDOK, true},
        {"About box is modal: clicks on the usage dialog do nothing",
         {click(1, 0), click(MENU_COL, MENU_ABOUT), click(OK_COL, OK_ROW), click(78, 0), esc, esc}, IDCANCEL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desk(FIT);
        UsageDialog dlg;
        for (const InputEvent& ev : c.events) {
            desk.then(ev);
        }
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_EQ(desk.unread(), 0u);
        EXPECT_EQ(desk.anyframehas(ABOUT_BODY), c.about);
    }
}

// A 60 by 20 screen is smaller than the usage dialog's smallest window of 79 by 22, so the dialog
// is shown minimised: no frame shows the caption text or a menu entry, and of these events only
// Esc has an effect.
TEST(UsageDialogMinimised, AltSpaceAndMouseDoNothingEscStillEnds) {
    FakeDesktop desk(CellSize{60, 20});
    UsageDialog dlg;
    desk.key(' ', true).click(1, 0).click(OK_COL, OK_ROW).key(VKEY_ESCAPE);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_EQ(desk.frames().size(), 6u) << "one frame before each event";
    for (const CellBuffer& f : desk.frames()) {
        EXPECT_FALSE(framehas(f, "Restore"));
        EXPECT_FALSE(framehas(f, "Korvane32"));
    }
}

// The first resize takes the desktop below the smallest window and the second restores it; Enter
// then presses OK, so the menu did not come back.
TEST(UsageDialogMinimised, ShrinkingWhileTheMenuIsOpenClosesIt) {
    FakeDesktop desk(FIT);
    UsageDialog dlg;
    desk.key(' ', true).resize(CellSize{60, 20}).key('a').resize(FIT).key(VKEY_ENTER);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_FALSE(desk.anyframehas(ABOUT_BODY)) << "the 'a' went to the minimised dialog, not to a menu";
    EXPECT_FALSE(framehas(desk.last(), "Restore"));
}

// The Quit read by the About box's inner run must also stop the usage dialog's outer run, which
// then returns -1 and leaves the trailing Enter unread.
TEST(UsageDialogQuit, QuitInsideTheAboutBoxEndsBothRuns) {
    FakeDesktop desk(FIT);
    UsageDialog dlg;
    desk.key(' ', true).key('a').then(plainevent(EventKind::Quit)).key(VKEY_ENTER);
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_FALSE(dlg.running());
    EXPECT_EQ(desk.unread(), 1u);
    EXPECT_TRUE(desk.anyframehas(ABOUT_BODY));
}

TEST(UsageDialogQuit, QuitInsideTheMenuEndsTheRun) {
    FakeDesktop desk(FIT);
    UsageDialog dlg;
    desk.key(' ', true).then(plainevent(EventKind::Quit)).key(VKEY_ENTER);
    EXPECT_EQ(dlg.DoModal(), -1);
    EXPECT_EQ(desk.unread(), 1u);
}

}  // namespace
}  // namespace korvane
