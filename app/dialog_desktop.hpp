// The desktop that dialogs run on: where their input comes from and where the
// painted screen goes.
//
// The real desktop is the terminal (dialog_terminal.hpp); checks use a
// scripted one. A desktop hands out one input event at a time, waiting for
// it, and shows a painted CellBuffer. An event of kind Quit means the run must
// end at once (a signal, or the terminal went away): every modal run returns
// and nothing more is read.
#pragma once

#include <cstdint>

#include "app/dialog_layout.hpp"

namespace korvane {

class CellBuffer;

// Keys that are not characters; characters are their own code points.
inline constexpr std::int32_t VKEY_ENTER = 0x110001;
inline constexpr std::int32_t VKEY_ESCAPE = 0x110002;
inline constexpr std::int32_t VKEY_TAB = 0x110003;
inline constexpr std::int32_t VKEY_BACKTAB = 0x110004;
inline constexpr std::int32_t VKEY_UP = 0x110005;
inline constexpr std::int32_t VKEY_DOWN = 0x110006;
inline constexpr std::int32_t VKEY_LEFT = 0x110007;
inline constexpr std::int32_t VKEY_RIGHT = 0x110008;
inline constexpr std::int32_t VKEY_HOME = 0x110009;
inline constexpr std::int32_t VKEY_END = 0x11000A;

enum class EventKind : std::uint8_t {
    Key,     // a key; `key` and `alt`
    Mouse,   // the first mouse button; `action`, `col`, `row`
    Resize,  // the desktop changed its size
    Quit,    // the run must end now
};

enum class MouseAction : std::uint8_t {
    Press,    // button went down
    Release,  // button went up
    Click,    // down and up at one place, reported as one
};

struct InputEvent {
    EventKind kind;       // what happened
    std::int32_t key;     // Key: code point or VKEY_*
    bool alt;             // Key: typed with Alt (or after Esc)
    MouseAction action;   // Mouse: what the button did
    std::int16_t col;     // Mouse: screen column
    std::int16_t row;     // Mouse: screen row
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // The current size in cells.
    virtual CellSize size() const = 0;

    // Waits for and returns the next input event.
    virtual InputEvent nextevent() = 0;

    // Shows a painted screen; the buffer has the current size.
    virtual void present(const CellBuffer& screen) = 0;
};

// The desktop that dialogs run on; null when there is none (DoModal then
// returns -1 at once).
void setdesktop(Desktop* desktop);
Desktop* getdesktop();

// Events built for convenience.
inline InputEvent keyevent(std::int32_t key, bool alt = false) {
    return InputEvent{EventKind::Key, key, alt, MouseAction::Press, 0, 0};
}
inline InputEvent mouseevent(MouseAction action, std::int16_t col, std::int16_t row) {
    return InputEvent{EventKind::Mouse, 0, false, action, col, row};
}
inline InputEvent plainevent(EventKind kind) {
    return InputEvent{kind, 0, false, MouseAction::Press, 0, 0};
}

}  // namespace korvane
