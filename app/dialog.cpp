// Modal dialogs: the run loop, input handling, the system menu loop and the
// painting of all running dialogs onto the desktop (see dialog.hpp).
//
// Module state: the desktop, the stack of running dialogs (lowest = main
// window), the screen buffer that every frame is painted into, the open menu
// if any, and the abandon flag set by a Quit event, after which every modal
// loop returns at once.
#include "app/dialog.hpp"

#include "app/dialog_paint.hpp"

namespace korvane {

namespace {

// A null desktop makes DoModal return -1 and paint do nothing.
Desktop* g_desktop = nullptr;         // where dialogs run; null: none
// Entries [0, g_depth) are the running dialogs. DoModal pushes each one and pops it in reverse
// order, because a nested DoModal returns before the outer loop goes on.
CDialog* g_stack[MAX_MODAL] = {};     // running dialogs, lowest first
std::int16_t g_depth = 0;             // entries of g_stack in use
// Only setdesktop clears this flag. Until then every DoModal returns -1 at once.
bool g_abandon = false;               // a Quit event arrived; every run ends
CellBuffer g_screen;                  // the frame being painted

// The menu open over the top dialog, if any.
struct OpenMenu {
    const CMenu* menu;     // the menu shown, or null when none is open
    CellRect box;          // its cells on the screen
    // -1 when no entry is highlighted.
    std::int16_t selected; // highlighted entry, or -1
};
// The value that means no menu is open. tracksystemmenu restores it before it returns.
OpenMenu g_menu = {nullptr, {0, 0, 0, 0}, -1};

// A zero size when no desktop is set.
CellSize desktopsize() {
    return g_desktop != nullptr ? g_desktop->size() : CellSize{0, 0};
}

bool isbutton(const DialogControl& c) { return c.cls == ControlClass::Button; }

bool visible(const DialogControl& c) { return (c.style & WS_VISIBLE) != 0; }

}  // namespace

// The painting of all running dialogs and the open menu: one frame.
struct ModalRun {
    // Rebuilds the whole frame every time. When the main window does not fit the desktop, only it
    // is painted, plus a hint with its minimum size. Otherwise the dialogs are painted lowest
    // first, so upper ones cover lower ones, and the open menu is painted last. The frame is
    // presented even when no dialog is running.
    static void paint() {
        if (g_desktop == nullptr) {
            return;
        }
        g_screen.reset(g_desktop->size());
        if (g_depth > 0) {
            if (g_stack[0]->IsIconic()) {
                g_stack[0]->OnPaint();
                const DialogLayout& main = g_stack[0]->layout_;
                paintsizehint(g_screen, CellSize{main.minwidth, main.minheight});
            } else {
                for (std::int16_t i = 0; i < g_depth; ++i) {
                    g_stack[i]->OnPaint();
                }
                if (g_menu.menu != nullptr) {
                    paintmenu(g_screen, *g_menu.menu, g_menu.box, g_menu.selected);
                }
            }
        }
        g_desktop->present(g_screen);
    }

    // True only while a dialog runs and the lowest one does not fit the desktop.
    static bool mainiconic() { return g_depth > 0 && g_stack[0]->IsIconic(); }
};

// Clearing the abandon flag lets dialogs run again after a Quit.
void setdesktop(Desktop* desktop) {
    g_desktop = desktop;
    g_abandon = false;
}

Desktop* getdesktop() { return g_desktop; }

// Icon size in cells depends on the desktop. At least 32 columns and 16 rows gives 32×16, so an
// 80×25 desktop gives 32 wide and 16 high. A smaller desktop gives 16×8. Any other index, or no
// desktop, gives 0.
std::int16_t getsystemmetrics(std::int16_t index) {
    if (g_desktop == nullptr) {
        return 0;
    }
    CellSize s = g_desktop->size();
    bool large = s.cols >= 32 && s.rows >= 16;
    if (index == SM_CXICON) {
        return large ? 32 : 16;
    }
    if (index == SM_CYICON) {
        return large ? 16 : 8;
    }
    return 0;
}

CDialog::CDialog(std::int16_t templateid, CDialog* parent)
    : tmpl_(finddialog(templateid)), parent_(parent), hassysmenu_(tmpl_ != nullptr && (tmpl_->style & WS_SYSMENU) != 0) {
    // With no template the layout is left as it is, and DoModal refuses to run.
    if (tmpl_ != nullptr) {
        layoutdialog(*tmpl_, layout_);
    }
    if (hassysmenu_) {
        makesystemmenu(sysmenu_);
    }
}

CDialog::~CDialog() = default;

std::int32_t CDialog::DoModal() {
    // Returns -1 without running when there is no template or desktop, when this dialog is already
    // running (no re-entry), when the stack is full, or after a Quit.
    if (tmpl_ == nullptr || g_desktop == nullptr || running_ || g_depth >= MAX_MODAL || g_abandon) {
        return -1;
    }
    // A fresh window each run: the usual system menu, nothing focused or held.
    if (hassysmenu_) {
        makesystemmenu(sysmenu_);
    }
    focus_ = -1;
    pressed_ = -1;
    closepressed_ = false;
    ended_ = false;
    result_ = -1;
    running_ = true;
    g_stack[g_depth++] = this;
    // A zero from OnInitDialog keeps the focus as OnInitDialog left it, not the first tab stop.
    if (OnInitDialog() != 0) {
        focus_ = firsttabstop();
    }
    while (!ended_ && !g_abandon) {
        ModalRun::paint();
        InputEvent ev = g_desktop->nextevent();
        switch (ev.kind) {
        case EventKind::Quit:
            // Ends this loop and every enclosing one. Each returns -1 because none was ended.
            g_abandon = true;
            break;
        // Nothing to do here: the next paint refits every layout to the new size.
        case EventKind::Resize:
            break;
        case EventKind::Key:
            // Keys still work while the main window is iconic, but the hidden flag keeps the
            // system menu shut. Mouse events are then ignored.
            handlekey(ev, ModalRun::mainiconic());
            break;
        case EventKind::Mouse:
            if (!ModalRun::mainiconic()) {
                handlemouse(ev);
            }
            break;
        }
    }
    --g_depth;
    g_stack[g_depth] = nullptr;
    running_ = false;
    // Returns -1 unless EndDialog was called during this run.
    if (!ended_) {
        result_ = -1;
    }
    return result_;
}

// Only sets flags. The run loop ends after the current event's handling returns.
void CDialog::EndDialog(std::int32_t result) {
    ended_ = true;
    result_ = result;
}

CMenu* CDialog::GetSystemMenu(bool revert) {
    if (!hassysmenu_) {
        return nullptr;
    }
    if (revert) {
        // Reverting rebuilds the default menu and drops any changes made to it.
        makesystemmenu(sysmenu_);
    }
    return &sysmenu_;
}

void CDialog::SetIcon(const IconResource* icon, std::int16_t which) {
    // Any value other than ICON_BIG selects the small slot.
    icons_[which == ICON_BIG ? 1 : 0] = icon;
}

const IconResource* CDialog::GetIcon(std::int16_t which) const {
    return icons_[which == ICON_BIG ? 1 : 0];
}

// Only the lowest running dialog can be iconic, and only when its layout does not fit the desktop.
bool CDialog::IsIconic() const {
    if (!running_ || g_depth == 0 || g_stack[0] != this) {
        return false;
    }
    return !layoutfits(layout_, desktopsize());
}

CellRect CDialog::GetClientRect() const {
    if (IsIconic()) {
        CellSize s = desktopsize();
        return CellRect{0, 0, s.cols, s.rows};
    }
    DialogLayout shown = fitted();
    return CellRect{0, 0, shown.width, shown.height};
}

CellRect CDialog::GetWindowRect() const { return placewindow(fitted(), desktopsize()); }

DialogLayout CDialog::fitted() const { return fitlayout(layout_, desktopsize()); }

void CDialog::DoDataExchange() {}

std::int32_t CDialog::OnInitDialog() {
    DoDataExchange();
    return 1;
}

void CDialog::OnSysCommand(std::uint32_t id, std::int32_t lparam) { DefSysCommand(id, lparam); }

void CDialog::OnPaint() {
    if (tmpl_ == nullptr || !running_) {
        return;
    }
    DialogView view;
    view.window = GetWindowRect();
    // Only the top dialog is active.
    view.active = g_depth > 0 && g_stack[g_depth - 1] == this;
    // A dialog under a modal one shows no focus: its keys go elsewhere.
    view.focus = view.active ? focus_ : static_cast<std::int16_t>(-1);
    view.pressed = view.active ? pressed_ : static_cast<std::int16_t>(-1);
    paintdialog(g_screen, *tmpl_, fitted(), view);
}

const IconResource* CDialog::OnQueryDragIcon() { return nullptr; }

void CDialog::OnOK() { EndDialog(IDOK); }

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::DefSysCommand(std::uint32_t id, std::int32_t lparam) {
    (void)lparam;
    // The low four bits of the command are ignored when choosing the case.
    switch (id & 0xFFF0u) {
    case SC_KEYMENU:
    case SC_MOUSEMENU: {
        // The chosen entry goes back through OnSysCommand, so an override sees it as well.
        std::uint32_t chosen = tracksystemmenu((id & 0xFFF0u) == SC_KEYMENU);
        if (chosen != 0) {
            OnSysCommand(chosen, 0);
        }
        break;
    }
    case SC_CLOSE:
        OnCancel();
        break;
    default:
        // Moving, minimising and restoring are the terminal's business.
        break;
    }
}

// The client area is filled in the desktop role. When iconic it sits at the screen origin;
// otherwise it is moved to the window's position.
void CDialog::EraseBackground() {
    CellRect client = GetClientRect();
    CellRect at = client;
    if (!IsIconic()) {
        CellRect win = GetWindowRect();
        at.col = win.col;
        at.row = win.row;
    }
    g_screen.fill(at, CellRole::Desktop);
}

// x and y are relative to the window, or are screen cells while iconic. Nothing is drawn when the
// icon has no image at the current icon width.
void CDialog::DrawIcon(std::int16_t x, std::int16_t y, const IconResource* icon) {
    if (icon == nullptr) {
        return;
    }
    std::int16_t cx = getsystemmetrics(SM_CXICON);
    std::int16_t cy = getsystemmetrics(SM_CYICON);
    const IconImage* image = iconimage(*icon, cx);
    if (image == nullptr) {
        return;
    }
    CellRect at{x, y, cx, cy};
    if (!IsIconic()) {
        CellRect win = GetWindowRect();
        at.col = static_cast<std::int16_t>(at.col + win.col);
        at.row = static_cast<std::int16_t>(at.row + win.row);
    }
    painticon(g_screen, *image, at, IsIconic() ? COLOUR_DESKTOP : COLOUR_FACE);
}

// Only IDOK and IDCANCEL have a default action. Other ids are ignored.
void CDialog::command(std::int16_t id) {
    if (id == IDOK) {
        OnOK();
    } else if (id == IDCANCEL) {
        OnCancel();
    }
}

// The first visible tab-stop control in template order, or -1 when there is none.
std::int16_t CDialog::firsttabstop() const {
    for (std::int16_t i = 0; i < layout_.ncontrols; ++i) {
        const DialogControl& c = tmpl_->controls[i];
        if (visible(c) && (c.style & WS_TABSTOP) != 0) {
            return i;
        }
    }
    return -1;
}

std::int16_t CDialog::defaultbutton() const {
    for (std::int16_t i = 0; i < layout_.ncontrols; ++i) {
        const DialogControl& c = tmpl_->controls[i];
        // The low four style bits hold the button kind.
        if (isbutton(c) && visible(c) && (c.style & 0x000Fu) == BS_DEFPUSHBUTTON) {
            return i;
        }
    }
    return -1;
}

// Steps with wraparound and tries each control at most once. From -1 forward it starts at 0;
// backward it wraps to n - 1. For example, with n = 4, focus 3 and step 1, it checks 0 first. If
// no control qualifies, the focus is unchanged.
void CDialog::movefocus(std::int16_t step) {
    std::int16_t n = layout_.ncontrols;
    if (n == 0) {
        return;
    }
    std::int16_t i = focus_;
    for (std::int16_t k = 0; k < n; ++k) {
        i = static_cast<std::int16_t>(i + step);
        if (i < 0) {
            i = static_cast<std::int16_t>(n - 1);
        } else if (i >= n) {
            i = 0;
        }
        const DialogControl& c = tmpl_->controls[i];
        if (visible(c) && (c.style & WS_TABSTOP) != 0) {
            focus_ = i;
            return;
        }
    }
}

void CDialog::handlekey(const InputEvent& ev, bool hidden) {
    // Every Alt key is swallowed. Only Alt+Space does anything, opening the system menu when it is
    // shown.
    if (ev.alt) {
        if (ev.key == ' ' && !hidden && hassysmenu_) {
            OnSysCommand(SC_KEYMENU, ' ');
        }
        return;
    }
    switch (ev.key) {
    case VKEY_ESCAPE:
        OnCancel();
        return;
    case VKEY_ENTER: {
        std::int16_t target = -1;
        if (focus_ >= 0 && isbutton(tmpl_->controls[focus_])) {
            target = focus_;
        } else {
            target = defaultbutton();
        }
        // Enter goes to the focused button, else the default button, else IDOK, so a dialog
        // without buttons still ends with OK.
        command(target >= 0 ? tmpl_->controls[target].id : IDOK);
        return;
    }
    case ' ':
        if (focus_ >= 0 && isbutton(tmpl_->controls[focus_])) {
            command(tmpl_->controls[focus_].id);
        }
        return;
    case VKEY_TAB:
    case VKEY_RIGHT:
    case VKEY_DOWN:
        movefocus(1);
        return;
    case VKEY_BACKTAB:
    case VKEY_LEFT:
    case VKEY_UP:
        movefocus(-1);
        return;
    default:
        return;
    }
}

// Takes screen cells and converts them to window-relative ones. When buttons overlap, the first in
// template order wins.
std::int16_t CDialog::buttonat(std::int16_t col, std::int16_t row) const {
    CellRect win = GetWindowRect();
    for (std::int16_t i = 0; i < layout_.ncontrols; ++i) {
        const DialogControl& c = tmpl_->controls[i];
        if (isbutton(c) && visible(c) &&
            layout_.controls[i].contains(static_cast<std::int16_t>(col - win.col),
                                         static_cast<std::int16_t>(row - win.row))) {
            return i;
        }
    }
    return -1;
}

// A press records the button and the close box under it. A release acts only when it lands on the
// same button, or on the close box that was pressed. A click acts at once.
void CDialog::handlemouse(const InputEvent& ev) {
    CellRect win = GetWindowRect();
    std::int16_t c = static_cast<std::int16_t>(ev.col - win.col);
    std::int16_t r = static_cast<std::int16_t>(ev.row - win.row);
    DialogLayout shown = fitted();
    bool oncontrolbox = hassysmenu_ && controlboxrect(shown).contains(c, r);
    bool onclosebox = hassysmenu_ && closeboxrect(shown).contains(c, r);
    std::int16_t button = buttonat(ev.col, ev.row);
    switch (ev.action) {
    case MouseAction::Press:
        pressed_ = button;
        closepressed_ = onclosebox;
        if (button >= 0) {
            focus_ = button;
        }
        // The menu opens on the press, so its release arrives inside tracksystemmenu.
        if (oncontrolbox) {
            OnSysCommand(SC_MOUSEMENU, 0);
        }
        return;
    case MouseAction::Release: {
        std::int16_t was = pressed_;
        bool wasclose = closepressed_;
        pressed_ = -1;
        closepressed_ = false;
        if (wasclose && onclosebox) {
            OnSysCommand(SC_CLOSE, 0);
        } else if (was >= 0 && was == button) {
            command(tmpl_->controls[button].id);
        }
        return;
    }
    case MouseAction::Click:
        pressed_ = -1;
        closepressed_ = false;
        if (oncontrolbox) {
            OnSysCommand(SC_MOUSEMENU, 0);
        } else if (onclosebox) {
            OnSysCommand(SC_CLOSE, 0);
        } else if (button >= 0) {
            focus_ = button;
            command(tmpl_->controls[button].id);
        }
        return;
    }
}

std::uint32_t CDialog::tracksystemmenu(bool bykeyboard) {
    // No nested menus, and no menu while the main window is iconic: these return 0 without opening
    // one.
    if (!hassysmenu_ || !running_ || g_desktop == nullptr || g_menu.menu != nullptr || ModalRun::mainiconic()) {
        return 0;
    }
    pressed_ = -1;
    closepressed_ = false;
    g_menu.menu = &sysmenu_;
    // Opened by keyboard, the first enabled entry is highlighted; opened by mouse, none is.
    g_menu.selected = bykeyboard ? sysmenu_.nextenabled(-1, 1) : -1;
    std::uint32_t chosen = 0;
    bool open = true;
    while (open && !g_abandon) {
        CellRect win = GetWindowRect();
        // Recomputed every pass, so a resize moves the menu. It sits one row below the window's
        // top.
        g_menu.box = menurect(sysmenu_, desktopsize(), win.col, static_cast<std::int16_t>(win.row + 1));
        ModalRun::paint();
        InputEvent ev = g_desktop->nextevent();
        switch (ev.kind) {
        case EventKind::Quit:
            g_abandon = true;
            open = false;
            break;
        case EventKind::Resize:
            // A resize closes the menu only when the main window becomes iconic.
            if (ModalRun::mainiconic()) {
                open = false;
            }
            break;
        case EventKind::Key:
            if (ev.alt && ev.key == ' ') {
                open = false;
            } else if (ev.key == VKEY_ESCAPE) {
                open = false;
            } else if (ev.key == VKEY_DOWN || ev.key == VKEY_TAB) {
                g_menu.selected = sysmenu_.nextenabled(g_menu.selected, 1);
            } else if (ev.key == VKEY_UP || ev.key == VKEY_BACKTAB) {
                g_menu.selected = sysmenu_.nextenabled(g_menu.selected, -1);
            } else if (ev.key == VKEY_HOME) {
                g_menu.selected = sysmenu_.nextenabled(-1, 1);
            } else if (ev.key == VKEY_END) {
                g_menu.selected = sysmenu_.nextenabled(-1, -1);
            } else if (ev.key == VKEY_ENTER) {
                if (sysmenu_.enabled(g_menu.selected)) {
                    chosen = sysmenu_.item(g_menu.selected).id;
                    open = false;
                }
            } else if (ev.key > ' ' && ev.key < 0x7F) {
                std::int16_t i = sysmenu_.findaccess(static_cast<char>(ev.key));
                if (i >= 0) {
                    chosen = sysmenu_.item(i).id;
                    open = false;
                }
            }
            break;
        case EventKind::Mouse: {
            std::int16_t i = menuhit(sysmenu_, g_menu.box, ev.col, ev.row);
            if (!g_menu.box.contains(ev.col, ev.row)) {
                // The release of the press that opened the menu lands
                // outside it and must not close it.
                if (ev.action != MouseAction::Release) {
                    open = false;
                }
            } else if (!sysmenu_.enabled(i)) {
                // Frame, separator or disabled entry: nothing to choose.
            } else if (ev.action == MouseAction::Press) {
                g_menu.selected = i;
            } else {
                chosen = sysmenu_.item(i).id;
                open = false;
            }
            break;
        }
        }
    }
    // Clearing the menu lets paint drop it and lets a later call open a menu again.
    g_menu = OpenMenu{nullptr, {0, 0, 0, 0}, -1};
    return chosen;
}

}  // namespace korvane
