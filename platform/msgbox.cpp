// Message boxes on standard error: see msgbox.hpp.
//
// The text is formatted once into a buffer sized for it (a message box is
// rare, so the allocation is of no concern), CR LF pairs are folded to LF,
// and caption and text are written with one write each.
#include "platform/msgbox.hpp"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace korvane {
namespace {

std::string fold_crlf(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (p[0] == '\r' && p[1] == '\n') {
            continue;
        }
        out.push_back(*p);
    }
    return out;
}

}  // namespace

void msgbox(const char* caption, const char* text) {
    const std::string body = std::string(caption) + "\n" + fold_crlf(text) + "\n";
    std::fflush(stdout);
    std::fputs(body.c_str(), stderr);
    std::fflush(stderr);
}

std::string vformat(const char* format, std::va_list args) {
    std::va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

void msgboxf(const char* caption, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    const std::string text = vformat(format, args);
    va_end(args);
    msgbox(caption, text.c_str());
}

}  // namespace korvane
