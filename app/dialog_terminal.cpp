// The terminal desktop: ncurses set-up and tear-down, signals, input
// translation and the showing of painted frames (see dialog_terminal.hpp).
#include "app/dialog_terminal.hpp"

#include <clocale>
#include <csignal>
#include <cstring>
#include <cwchar>

#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include "app/dialog_paint.hpp"
#include "app/res/resources.hpp"

// Wide-character ncurses without its pseudo-function macros, which would
// rewrite ordinary member names such as clear() or refresh().
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <curses.h>

namespace korvane {

namespace {

// Whether the terminal named by TERM is known and can address the cursor
// (defined at the end of the file, after <term.h>, whose capability macros
// would clash with ordinary names).
bool terminalusable();

// Milliseconds one wait for input lasts before signals are looked at again.
constexpr int INPUT_WAIT_MS = 250;

// Milliseconds after Esc within which a following key makes it an Alt key.
constexpr int ESCAPE_DELAY_MS = 50;

// The signals that end a run, and what they did before start().
constexpr int CAUGHT[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int NCAUGHT = static_cast<int>(sizeof CAUGHT / sizeof CAUGHT[0]);
struct sigaction g_saved[NCAUGHT];   // dispositions before start()
bool g_installed[NCAUGHT] = {};      // whether ours replaced g_saved[i]

volatile std::sig_atomic_t g_signal = 0;  // first caught signal, 0 for none

extern "C" void notesignal(int sig) {
    if (g_signal == 0) {
        g_signal = sig;
    }
}

void installsignals() {
    for (int i = 0; i < NCAUGHT; ++i) {
        g_installed[i] = false;
        struct sigaction old {};
        if (sigaction(CAUGHT[i], nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
            continue;  // left ignored: the program runs detached from the keyboard
        }
        struct sigaction act {};
        act.sa_handler = notesignal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = 0;  // no SA_RESTART: a wait for input returns at once
        if (sigaction(CAUGHT[i], &act, &g_saved[i]) == 0) {
            g_installed[i] = true;
        }
    }
}

void restoresignals() {
    for (int i = 0; i < NCAUGHT; ++i) {
        if (g_installed[i]) {
            sigaction(CAUGHT[i], &g_saved[i], nullptr);
            g_installed[i] = false;
        }
    }
}

// Colours and attributes of a role on a terminal with colours.
struct RoleColours {
    std::int16_t fg;    // palette colour 0..15 or COLOUR_DESKTOP
    std::int16_t bg;    // palette colour 0..15 or COLOUR_DESKTOP
    attr_t colour;      // attributes with colours
    attr_t mono;        // attributes without colours
};

RoleColours rolecolours(CellRole role) {
    switch (role) {
    case CellRole::Desktop:
        return {COLOUR_DESKTOP, COLOUR_DESKTOP, A_NORMAL, A_NORMAL};
    case CellRole::Face:
    case CellRole::Frame:
    case CellRole::Menu:
        return {0, COLOUR_FACE, A_NORMAL, A_NORMAL};
    case CellRole::Title:
        return {15, 4, A_BOLD, A_REVERSE | A_BOLD};
    case CellRole::TitleInactive:
        return {7, 8, A_NORMAL, A_REVERSE};
    case CellRole::Button:
        return {0, 6, A_NORMAL, A_NORMAL};
    case CellRole::ButtonFocus:
        return {15, 4, A_BOLD, A_REVERSE};
    case CellRole::MenuSelected:
        return {15, 4, A_NORMAL, A_REVERSE};
    case CellRole::MenuDisabled:
        return {8, COLOUR_FACE, A_NORMAL, A_DIM};
    case CellRole::MenuSelectedDisabled:
        return {7, 4, A_NORMAL, A_REVERSE | A_DIM};
    case CellRole::Pixels:
        break;
    }
    return {COLOUR_DESKTOP, COLOUR_DESKTOP, A_NORMAL, A_NORMAL};
}

// Whether a palette colour counts as ink where there are no colours.
bool ink(std::uint8_t colour) {
    if (colour >= ICON_COLOURS) {
        return false;
    }
    const PaletteColour& p = ICON_PALETTE[colour];
    return 299 * p.r + 587 * p.g + 114 * p.b < 160 * 1000;
}

// The line-drawing character of the terminal for a line glyph, or 0.
chtype acsglyph(char32_t ch) {
    switch (ch) {
    case GLYPH_HLINE:
        return ACS_HLINE;
    case GLYPH_VLINE:
        return ACS_VLINE;
    case GLYPH_ULCORNER:
        return ACS_ULCORNER;
    case GLYPH_URCORNER:
        return ACS_URCORNER;
    case GLYPH_LLCORNER:
        return ACS_LLCORNER;
    case GLYPH_LRCORNER:
        return ACS_LRCORNER;
    case GLYPH_LTEE:
        return ACS_LTEE;
    case GLYPH_RTEE:
        return ACS_RTEE;
    default:
        return 0;
    }
}

}  // namespace

TerminalDesktop::~TerminalDesktop() { stop(); }

bool TerminalDesktop::start() {
    if (screen_ != nullptr) {
        return true;
    }
    std::setlocale(LC_ALL, "");
    g_signal = 0;
    // newterm() would leave memory behind for a terminal it does not know, so
    // the terminal description is looked at first.
    if (!terminalusable()) {
        return false;
    }
    installsignals();
    SCREEN* scr = newterm(nullptr, stdout, stdin);
    if (scr == nullptr) {
        restoresignals();
        return false;
    }
    screen_ = scr;
    if (getmaxx(stdscr) <= 0 || getmaxy(stdscr) <= 0) {
        stop();
        return false;
    }
    unicode_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    curs_set(0);
    set_escdelay(ESCAPE_DELAY_MS);
    wtimeout(stdscr, INPUT_WAIT_MS);
    mouseinterval(0);
    mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | BUTTON1_CLICKED, nullptr);
    colours_ = false;
    if (has_colors() && start_color() == OK && COLORS >= 8) {
        colours_ = true;
        defaultcolours_ = use_default_colors() == OK;
        ncolours_ = static_cast<std::int16_t>(COLORS >= 16 ? 16 : 8);
        maxpairs_ = static_cast<std::int16_t>(COLOR_PAIRS > 32767 ? 32767 : COLOR_PAIRS);
        nextpair_ = 1;
        std::memset(pairs_, 0, sizeof pairs_);
    }
    return true;
}

std::int32_t TerminalDesktop::stop() {
    if (screen_ != nullptr) {
        endwin();
        delscreen(static_cast<SCREEN*>(screen_));
        screen_ = nullptr;
        restoresignals();
    }
    std::int32_t sig = g_signal;
    g_signal = 0;
    return sig;
}

CellSize TerminalDesktop::size() const {
    if (screen_ == nullptr) {
        return CellSize{0, 0};
    }
    int cols = getmaxx(stdscr);
    int rows = getmaxy(stdscr);
    return CellSize{static_cast<std::int16_t>(cols > 32767 ? 32767 : cols),
                    static_cast<std::int16_t>(rows > 32767 ? 32767 : rows)};
}

std::int16_t TerminalDesktop::pair(std::int16_t fg, std::int16_t bg) {
    if (!colours_ || fg < 0 || fg > 16 || bg < 0 || bg > 16) {
        return 0;
    }
    if (pairs_[fg][bg] != 0) {
        return pairs_[fg][bg];
    }
    auto resolve = [this](std::int16_t c, bool forfg) -> short {
        if (c == COLOUR_DESKTOP) {
            return static_cast<short>(defaultcolours_ ? -1 : (forfg ? COLOR_WHITE : COLOR_BLACK));
        }
        if (c < ncolours_) {
            return c;
        }
        // Eight colours: a bright foreground is its normal colour in bold; a
        // dark grey background comes nearest to light grey, not to black.
        return static_cast<short>(!forfg && c == 8 ? 7 : c - 8);
    };
    short f = resolve(fg, true);
    short b = resolve(bg, false);
    if (f == -1 && b == -1) {
        return 0;
    }
    if (nextpair_ >= maxpairs_ || init_pair(nextpair_, f, b) != OK) {
        return 0;
    }
    pairs_[fg][bg] = nextpair_;
    return nextpair_++;
}

void TerminalDesktop::present(const CellBuffer& screen) {
    if (screen_ == nullptr) {
        return;
    }
    CellSize here = size();
    CellSize s = screen.size();
    std::int16_t cols = s.cols < here.cols ? s.cols : here.cols;
    std::int16_t rows = s.rows < here.rows ? s.rows : here.rows;
    for (std::int16_t r = 0; r < rows; ++r) {
        for (std::int16_t c = 0; c < cols; ++c) {
            const Cell& cell = screen.at(c, r);
            char32_t ch = cell.ch;
            attr_t attrs = A_NORMAL;
            std::int16_t p = 0;
            if (cell.role == CellRole::Pixels) {
                if (colours_) {
                    std::int16_t fg = cell.fg;
                    std::int16_t bg = cell.bg;
                    if (!unicode_) {
                        // One colour a cell: the upper pixel, or the lower one
                        // under a transparent upper pixel; both are in fg.
                        bg = fg;
                        ch = U' ';
                    }
                    if (fg >= ncolours_ && fg < 16) {
                        attrs |= A_BOLD;
                    }
                    p = pair(fg, bg);
                } else {
                    bool top = ch == GLYPH_UPPERHALF ? ink(cell.fg) : ink(cell.bg);
                    bool low = ch == GLYPH_UPPERHALF ? ink(cell.bg) : ink(cell.fg);
                    if (!unicode_) {
                        ch = top || low ? U'#' : U' ';
                    } else {
                        ch = top && low ? char32_t{0x2588} : top ? GLYPH_UPPERHALF : low ? GLYPH_LOWERHALF : U' ';
                    }
                }
            } else {
                RoleColours rc = rolecolours(cell.role);
                if (colours_) {
                    attrs = rc.colour;
                    if (rc.fg >= ncolours_ && rc.fg < 16) {
                        attrs |= A_BOLD;
                    }
                    p = pair(rc.fg, rc.bg);
                } else {
                    attrs = rc.mono;
                }
            }
            if (cell.underline) {
                attrs |= A_UNDERLINE;
            }
            if (unicode_) {
                wchar_t text[2] = {static_cast<wchar_t>(ch), L'\0'};
                cchar_t cc;
                setcchar(&cc, text, attrs, p, nullptr);
                mvwadd_wch(stdscr, r, c, &cc);
            } else {
                wattr_set(stdscr, attrs, p, nullptr);
                chtype glyph = acsglyph(ch);
                if (glyph == 0 && ch == GLYPH_TIMES) {
                    glyph = static_cast<chtype>('x');
                } else if (glyph == 0) {
                    glyph = ch < 0x7F ? static_cast<chtype>(ch) : static_cast<chtype>('?');
                }
                mvwaddch(stdscr, r, c, glyph);
            }
        }
    }
    wattr_set(stdscr, A_NORMAL, 0, nullptr);
    wrefresh(stdscr);
}

InputEvent TerminalDesktop::nextevent() {
    for (;;) {
        if (g_signal != 0 || screen_ == nullptr) {
            return plainevent(EventKind::Quit);
        }
        int ch = wgetch(stdscr);
        if (ch == ERR) {
            struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
            if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                return plainevent(EventKind::Quit);
            }
            continue;
        }
        switch (ch) {
        case KEY_RESIZE:
            return plainevent(EventKind::Resize);
        case KEY_MOUSE: {
            MEVENT me;
            if (getmouse(&me) != OK) {
                continue;
            }
            std::int16_t col = static_cast<std::int16_t>(me.x);
            std::int16_t row = static_cast<std::int16_t>(me.y);
            if ((me.bstate & BUTTON1_PRESSED) != 0) {
                return mouseevent(MouseAction::Press, col, row);
            }
            if ((me.bstate & BUTTON1_RELEASED) != 0) {
                return mouseevent(MouseAction::Release, col, row);
            }
            if ((me.bstate & BUTTON1_CLICKED) != 0) {
                return mouseevent(MouseAction::Click, col, row);
            }
            continue;
        }
        case 27: {
            // Esc alone, or the first half of an Alt key.
            nodelay(stdscr, TRUE);
            int next = wgetch(stdscr);
            nodelay(stdscr, FALSE);
            wtimeout(stdscr, INPUT_WAIT_MS);
            if (next != ERR && next >= ' ' && next < 0x7F) {
                return keyevent(next, true);
            }
            if (next != ERR) {
                ungetch(next);
            }
            return keyevent(VKEY_ESCAPE);
        }
        case '\r':
        case '\n':
        case KEY_ENTER:
            return keyevent(VKEY_ENTER);
        case '\t':
            return keyevent(VKEY_TAB);
        case KEY_BTAB:
            return keyevent(VKEY_BACKTAB);
        case KEY_UP:
            return keyevent(VKEY_UP);
        case KEY_DOWN:
            return keyevent(VKEY_DOWN);
        case KEY_LEFT:
            return keyevent(VKEY_LEFT);
        case KEY_RIGHT:
            return keyevent(VKEY_RIGHT);
        case KEY_HOME:
            return keyevent(VKEY_HOME);
        case KEY_END:
            return keyevent(VKEY_END);
        default:
            if (ch >= ' ' && ch < 0x7F) {
                return keyevent(ch);
            }
            continue;
        }
    }
}

}  // namespace korvane

// Last in the file: <term.h> defines its capability names (lines, columns,
// bell, ...) as macros.
#include <term.h>

namespace korvane {

namespace {

bool terminalusable() {
    int err = 0;
    if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
        return false;  // unknown or hard-copy terminal, or no terminal database
    }
    const char* cup = tigetstr("cup");
    bool usable = cup != nullptr && cup != reinterpret_cast<const char*>(-1);
    del_curterm(cur_term);
    return usable;
}

}  // namespace

}  // namespace korvane
