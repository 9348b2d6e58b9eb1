// The system menu: its entries, access keys, keyboard stepping and the box an
// open menu takes on the screen (see dialog_menu.hpp).
#include "app/dialog_menu.hpp"

#include <cctype>
#include <cstring>

namespace korvane {

// Returns false once the menu is full. A separator gets id 0 and empty text, and other text is cut
// to MAX_MENU_TEXT - 1 characters.
bool CMenu::AppendMenu(std::uint16_t flags, std::uint32_t id, const char* text) {
    if (count_ >= MAX_MENU_ITEMS) {
        return false;
    }
    MenuItem& it = items_[count_];
    it.flags = flags;
    it.id = (flags & MF_SEPARATOR) != 0 ? 0 : id;
    it.text[0] = '\0';
    if ((flags & MF_SEPARATOR) == 0 && text != nullptr) {
        std::size_t n = std::strlen(text);
        if (n > MAX_MENU_TEXT - 1) {
            n = MAX_MENU_TEXT - 1;
        }
        std::memcpy(it.text, text, n);
        it.text[n] = '\0';
    }
    ++count_;
    return true;
}

bool CMenu::enabled(std::int16_t index) const {
    if (index < 0 || index >= count_) {
        return false;
    }
    // Separators, grayed entries and indexes out of range all count as disabled.
    return (items_[index].flags & (MF_SEPARATOR | MF_GRAYED)) == 0;
}

std::int16_t CMenu::findaccess(char key) const {
    // The key is lowered to compare with accesskey. Key 0 is refused, so entries without an access
    // key, which report 0, never match.
    char want = static_cast<char>(std::tolower(static_cast<unsigned char>(key)));
    if (want == 0) {
        return -1;
    }
    for (std::int16_t i = 0; i < count_; ++i) {
        // If more than one enabled entry has the key, the first one wins.
        if (enabled(i) && accesskey(items_[i].text) == want) {
            return i;
        }
    }
    return -1;
}

std::int16_t CMenu::nextenabled(std::int16_t from, std::int16_t step) const {
    if (count_ == 0) {
        return -1;
    }
    std::int16_t i = from;
    if (i < 0) {
        // With no current entry, the first step lands on item 0 going down or on the last item
        // going up.
        i = static_cast<std::int16_t>(step > 0 ? -1 : count_);
    }
    // The search takes at most count_ steps with wraparound, so it can come back to `from` itself.
    // In the system menu only Close (index 4) is enabled, so stepping from 4 returns 4.
    for (std::int16_t n = 0; n < count_; ++n) {
        i = static_cast<std::int16_t>(i + step);
        if (i < 0) {
            i = static_cast<std::int16_t>(count_ - 1);
        } else if (i >= count_) {
            i = 0;
        }
        if (enabled(i)) {
            return i;
        }
    }
    return -1;
}

void makesystemmenu(CMenu& menu) {
    // Clearing first means a rebuild replaces the entries instead of adding to them. Only Close
    // stays enabled.
    menu.clear();
    menu.AppendMenu(MF_STRING | MF_GRAYED, SC_RESTORE, "&Restore");
    menu.AppendMenu(MF_STRING | MF_GRAYED, SC_MOVE, "&Move");
    menu.AppendMenu(MF_STRING | MF_GRAYED, SC_MINIMIZE, "Mi&nimize");
    menu.AppendMenu(MF_SEPARATOR);
    menu.AppendMenu(MF_STRING, SC_CLOSE, "&Close");
}

CellRect menurect(const CMenu& menu, CellSize screen, std::int16_t anchorcol, std::int16_t anchorrow) {
    std::int16_t widest = 0;
    for (std::int16_t i = 0; i < menu.count(); ++i) {
        LabelLine line;
        labelline(menu.item(i).text, 0, false, line);
        if (line.length > widest) {
            widest = line.length;
        }
    }
    CellRect r;
    // "Mi&nimize" shows 8 characters, so the system menu is 12 columns wide and 7 rows high.
    r.width = static_cast<std::int16_t>(widest + 4);   // frame and one blank each side
    r.height = static_cast<std::int16_t>(menu.count() + 2);  // frame above and below
    r.col = anchorcol;
    r.row = anchorrow;
    // The box is moved left and up to stay on screen. On a screen smaller than the box it is
    // pinned at 0 and still runs past the right or bottom edge.
    if (r.col + r.width > screen.cols) {
        r.col = static_cast<std::int16_t>(screen.cols - r.width);
    }
    if (r.row + r.height > screen.rows) {
        r.row = static_cast<std::int16_t>(screen.rows - r.height);
    }
    if (r.col < 0) {
        r.col = 0;
    }
    if (r.row < 0) {
        r.row = 0;
    }
    return r;
}

std::int16_t menuhit(const CMenu& menu, const CellRect& box, std::int16_t col, std::int16_t row) {
    // The two frame columns do not count. The row just under the top frame is item 0, and
    // separators are not skipped here.
    if (col <= box.col || col >= box.col + box.width - 1) {
        return -1;
    }
    std::int16_t index = static_cast<std::int16_t>(row - box.row - 1);
    if (index < 0 || index >= menu.count()) {
        return -1;
    }
    return index;
}

}  // namespace korvane
