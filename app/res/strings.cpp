// The string table. An id without an entry loads as the empty string, which
// callers treat as "no text".
#include "app/res/resources.hpp"

namespace korvane {

namespace {

struct StringEntry {
    std::int16_t id;   // string id
    const char* text;  // its text; '&' marks the access key of a menu entry
};

const StringEntry STRINGS[] = {
    {IDS_ABOUTBOX, "&About Korvane32..."},
};

}  // namespace

const char* loadstring(std::int16_t id) {
    for (const StringEntry& s : STRINGS) {
        if (s.id == id) {
            return s.text;
        }
    }
    return "";
}

}  // namespace korvane
