// Figures printed whole: see figures.hpp.
#include "report/figures.hpp"

namespace korvane {
namespace {

// Writes the decimal digits of magnitude into out; returns their number.
std::size_t digits(std::uint64_t magnitude, char* out) {
    char rev[FIGURE_TEXT_MAX];
    std::size_t n = 0;
    do {
        rev[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = rev[n - 1 - i];
    }
    return n;
}

// The magnitude of a 64-bit value, INT64_MIN included.
std::uint64_t magnitude(std::int64_t value) {
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

}  // namespace

std::size_t amounttext(std::int64_t value, char out[FIGURE_TEXT_MAX]) {
    std::size_t n = 0;
    if (value < 0) {
        out[n++] = '-';
    }
    const std::uint64_t m = magnitude(value);
    n += digits(m / 100, out + n);
    out[n++] = '.';
    out[n++] = static_cast<char>('0' + m % 100 / 10);
    out[n++] = static_cast<char>('0' + m % 10);
    return n;
}

std::size_t counttext(std::int64_t value, char out[FIGURE_TEXT_MAX]) {
    std::size_t n = 0;
    if (value < 0) {
        out[n++] = '-';
    }
    return n + digits(magnitude(value), out + n);
}

bool placewhole(char* line, std::size_t width, std::size_t last, const char* text,
                std::size_t len) {
    // The text takes last - len + 1 .. last, the blank before it one more.
    if (len == 0 || last >= width || len > last) {
        return false;
    }
    const std::size_t blank = last - len;
    for (std::size_t p = blank; p <= last; ++p) {
        if (line[p] != ' ') {
            return false;
        }
    }
    for (std::size_t i = 0; i < len; ++i) {
        line[blank + 1 + i] = text[i];
    }
    return true;
}

void fillasterisks(char* line, std::size_t last, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        line[last + 1 - width + i] = '*';
    }
}

}  // namespace korvane
