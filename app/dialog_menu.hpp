// The system menu of a dialog.
//
// A menu is a fixed list of at most MAX_MENU_ITEMS entries, each a text item
// carrying a command id or a separator. A dialog with a system menu starts
// with the usual entries; in a terminal the dialog can neither be moved nor
// minimised nor restored by command, so those are shown disabled and only
// Close can be chosen:
//
//   &Restore    SC_RESTORE   disabled
//   &Move       SC_MOVE      disabled
//   Mi&nimize   SC_MINIMIZE  disabled
//   ---------
//   &Close      SC_CLOSE
//
// Choosing an entry sends its command id to the dialog's OnSysCommand.
//
// On the screen an open menu is a framed box whose top-left corner is the
// given anchor cell (moved left or up where the box would leave the screen):
// the frame, then one row per entry: a separator line, or the text with one
// blank on each side and the access key underlined.
#pragma once

#include <cstdint>

#include "app/dialog_layout.hpp"

namespace korvane {

// System commands. The low four bits of a command are the system's own and
// are cleared before it is compared.
inline constexpr std::uint32_t SC_MOVE = 0xF010;       // move the window
inline constexpr std::uint32_t SC_MINIMIZE = 0xF020;   // minimise the window
inline constexpr std::uint32_t SC_CLOSE = 0xF060;      // close the window
inline constexpr std::uint32_t SC_MOUSEMENU = 0xF090;  // open the system menu by mouse
inline constexpr std::uint32_t SC_KEYMENU = 0xF100;    // open the system menu by keyboard
inline constexpr std::uint32_t SC_RESTORE = 0xF120;    // restore the window

// Menu entry flags.
inline constexpr std::uint16_t MF_STRING = 0x0000;     // a text item
inline constexpr std::uint16_t MF_GRAYED = 0x0001;     // shown disabled, cannot be chosen
inline constexpr std::uint16_t MF_SEPARATOR = 0x0800;  // a separator line

inline constexpr std::int16_t MAX_MENU_ITEMS = 16;     // entries a menu may hold
inline constexpr std::int16_t MAX_MENU_TEXT = 40;      // bytes of an entry's text, NUL included

// One menu entry.
struct MenuItem {
    std::uint16_t flags;          // MF_* flags
    std::uint32_t id;             // command id; 0 for a separator
    char text[MAX_MENU_TEXT];     // label with '&' before the access key; "" for a separator
};

class CMenu {
public:
    // Appends an entry; false (and nothing appended) when the menu is full.
    // A text longer than MAX_MENU_TEXT - 1 bytes is cut.
    bool AppendMenu(std::uint16_t flags, std::uint32_t id = 0, const char* text = "");

    // Removes every entry.
    void clear() { count_ = 0; }

    std::int16_t count() const { return count_; }
    const MenuItem& item(std::int16_t index) const { return items_[index]; }

    // Whether an entry can be chosen: a text item that is not grayed.
    bool enabled(std::int16_t index) const;

    // The first enabled entry whose access key is `key` (any case), or -1.
    std::int16_t findaccess(char key) const;

    // The next enabled entry after `from` in direction `step` (+1 or -1),
    // wrapping around; -1 when there is none. `from` may be -1.
    std::int16_t nextenabled(std::int16_t from, std::int16_t step) const;

private:
    MenuItem items_[MAX_MENU_ITEMS] = {};  // entries in order
    std::int16_t count_ = 0;               // entries in use
};

// Fills `menu` with the usual system menu entries (see above).
void makesystemmenu(CMenu& menu);

// The box of an open menu anchored at `anchor` on a screen of the given size.
CellRect menurect(const CMenu& menu, CellSize screen, std::int16_t anchorcol, std::int16_t anchorrow);

// The entry shown at screen cell (col, row) of an open menu in `box`, or -1.
std::int16_t menuhit(const CMenu& menu, const CellRect& box, std::int16_t col, std::int16_t row);

}  // namespace korvane
