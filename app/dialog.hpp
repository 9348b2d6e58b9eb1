// Modal dialogs built from templates, on a terminal desktop.
//
// CDialog is the base of the application's dialogs. DoModal lays the
// template out, builds the window's system menu, calls OnInitDialog, and then
// paints and handles input until EndDialog is called; it returns the value
// given to EndDialog. A dialog run from inside another's handler (the About
// box from the usage dialog's system menu) goes on top of it: the screen shows
// every running dialog, the lowest first, and only the top one takes input.
//
// A dialog window takes its template's size where the desktop holds it, and
// on a smaller desktop gives up the empty columns and rows beyond its
// controls (dialog_layout.hpp); the About box over the usage dialog the same.
//
// The lowest running dialog is the main window. When the desktop is too small
// even for its smallest window, it is minimised: the screen shows what its
// OnPaint draws for a minimised window (by default nothing but the empty
// desktop) and, centred on the bottom row, the line "Make the terminal at
// least W×H, or press Esc" with the size of its smallest window; the dialogs
// over it are hidden, Alt+Space and the mouse do nothing, and Enter and Esc
// still act on the top dialog. It is restored as soon as the desktop is large
// enough again.
//
// Input of the top dialog:
//   Enter        the focused push button, or else the default button
//   Space        the focused push button
//   Tab, arrows  move the focus among visible controls marked WS_TABSTOP
//   Esc          OnCancel (ends with IDCANCEL; the dialog need not have a
//                visible Cancel button)
//   Alt+Space    OnSysCommand(SC_KEYMENU, ' ')
//   mouse        a press on the control box "[-]" sends SC_MOUSEMENU; press
//                and release on a button or on the close box "[x]" sends the
//                button's command or SC_CLOSE
// The default handling of SC_KEYMENU and SC_MOUSEMENU opens the system menu
// under the control box and waits for a choice; the chosen command goes to
// OnSysCommand, as its own system command. In the open menu: Up and Down
// step over the enabled entries, Enter chooses, a letter chooses the entry
// with that access key, Esc, Alt+Space or a press outside the menu close it,
// and a release on an enabled entry chooses it. SC_CLOSE by default calls
// OnCancel; other system commands have no effect in a terminal.
//
// Coordinates: the client area of a dialog that is not minimised is its
// window, with (0, 0) at the window's top-left cell, which is also where
// dialog unit (0, 0) lies; the client area of a minimised one is the whole
// desktop.
#pragma once

#include <cstdint>

#include "app/dialog_desktop.hpp"
#include "app/dialog_layout.hpp"
#include "app/dialog_menu.hpp"
#include "app/res/resources.hpp"

namespace korvane {

// System metrics, in cells.
inline constexpr std::int16_t SM_CXICON = 11;  // width of a minimised window's icon
inline constexpr std::int16_t SM_CYICON = 12;  // height of a minimised window's icon

// Which of a window's two icons SetIcon sets.
inline constexpr std::int16_t ICON_SMALL = 0;  // title bar and task list
inline constexpr std::int16_t ICON_BIG = 1;    // minimised window and task switching

inline constexpr std::int16_t MAX_MODAL = 8;   // dialogs that may run one over another

// The value of a system metric: the icon is drawn one pixel to a column and
// two to a row, so SM_CXICON is 32 and SM_CYICON 16 where the desktop holds
// that, and 16 and 8 (the small image) where it does not. 0 for any other
// index, and for a desktop that is not set.
std::int16_t getsystemmetrics(std::int16_t index);

class CDialog {
public:
    // Sets the dialog up from template `templateid`; `parent` is the owner
    // window, or null. A template that does not exist makes DoModal return -1.
    explicit CDialog(std::int16_t templateid, CDialog* parent = nullptr);
    virtual ~CDialog();

    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Runs the dialog until EndDialog; returns its result, or -1 when there is
    // no desktop or template, too many dialogs run already, or the run was
    // abandoned (Quit).
    std::int32_t DoModal();

    // Ends the modal run with `result` once the current handler returns.
    void EndDialog(std::int32_t result);

    // The window's system menu, or null when the template has no WS_SYSMENU.
    // With `revert` the menu is first set back to the usual entries.
    CMenu* GetSystemMenu(bool revert);

    // WM_SETICON: sets the big or small icon (ICON_BIG, ICON_SMALL).
    void SetIcon(const IconResource* icon, std::int16_t which);
    const IconResource* GetIcon(std::int16_t which) const;

    // Minimised: the main window while the desktop is too small for its
    // smallest window.
    bool IsIconic() const;

    // The client area (see the file comment); col and row are 0.
    CellRect GetClientRect() const;

    // Where the window stands on the desktop.
    CellRect GetWindowRect() const;

    CDialog* GetParent() const { return parent_; }
    const DialogTemplate* dlgtemplate() const { return tmpl_; }
    std::int16_t focus() const { return focus_; }
    bool running() const { return running_; }
    bool ended() const { return ended_; }
    std::int32_t result() const { return result_; }

    // Handlers; a derived dialog overrides what it handles itself.
    virtual void DoDataExchange();
    virtual std::int32_t OnInitDialog();
    virtual void OnSysCommand(std::uint32_t id, std::int32_t lparam);
    virtual void OnPaint();
    virtual const IconResource* OnQueryDragIcon();
    virtual void OnOK();
    virtual void OnCancel();

protected:
    // The default handling of a system command (see the file comment).
    void DefSysCommand(std::uint32_t id, std::int32_t lparam);

    // WM_ICONERASEBKGND: blanks the client area with the desktop's background.
    void EraseBackground();

    // Draws `icon` at client cell (x, y), at the size of SM_CXICON and
    // SM_CYICON, clipped to the desktop.
    void DrawIcon(std::int16_t x, std::int16_t y, const IconResource* icon);

private:
    friend struct ModalRun;

    void command(std::int16_t id);
    void handlekey(const InputEvent& ev, bool hidden);
    void handlemouse(const InputEvent& ev);
    void movefocus(std::int16_t step);
    std::int16_t firsttabstop() const;
    std::int16_t defaultbutton() const;
    std::int16_t buttonat(std::int16_t col, std::int16_t row) const;
    std::uint32_t tracksystemmenu(bool bykeyboard);
    DialogLayout fitted() const;  // the layout at the desktop's present size

    const DialogTemplate* tmpl_;         // the template, or null
    CDialog* parent_;                    // owner window given to the constructor, or null
    DialogLayout layout_ = {};           // the template in cells, at its full size
    CMenu sysmenu_;                      // the system menu (WS_SYSMENU only)
    bool hassysmenu_;                    // the template has WS_SYSMENU
    const IconResource* icons_[2] = {nullptr, nullptr};  // ICON_SMALL, ICON_BIG
    std::int16_t focus_ = -1;            // control with the focus, or -1
    std::int16_t pressed_ = -1;          // button held down by the mouse, or -1
    bool closepressed_ = false;          // the close box is held down
    bool running_ = false;               // inside DoModal
    bool ended_ = false;                 // EndDialog was called
    std::int32_t result_ = 0;            // the value given to EndDialog
};

}  // namespace korvane
