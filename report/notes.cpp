// The notes of a run: see notes.hpp.
//
// A run has at most a few dozen notes (one per token of the command line,
// and a few on the data), kept as strings in the order they were added.
#include "report/notes.hpp"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/msgbox.hpp"

namespace korvane {
namespace {

std::vector<std::string> notes;

}  // namespace

void clearnotes() {
    notes.clear();
}

void addnote(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    notes.push_back(vformat(format, args));
    va_end(args);
}

std::int32_t notecount() {
    return static_cast<std::int32_t>(notes.size());
}

const char* notetext(std::int32_t i) {
    return notes.at(static_cast<std::size_t>(i)).c_str();
}

void printnotes(const char* transpath) {
    std::fflush(stdout);
    for (const std::string& text : notes) {
        std::fprintf(stderr, "korvane32: note: %s: %s\n", transpath, text.c_str());
    }
    std::fflush(stderr);
}

}  // namespace korvane
