// Figures: see figures.hpp.
#include "report/figures.hpp"

#include "report/fields.hpp"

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

std::uint64_t power10(std::size_t n) {
    std::uint64_t p = 1;
    for (std::size_t i = 0; i < n; ++i) {
        p *= 10;
    }
    return p;
}

// Writes magnitude as zero-filled digits into out[0 .. width-1], skipping
// position skip (a width or more skips nothing).
void zerofilled(std::uint64_t magnitude, char* out, std::size_t width, std::size_t skip) {
    for (std::size_t i = width; i-- > 0;) {
        if (i == skip) {
            continue;
        }
        out[i] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        if (magnitude == 0) {
            // Only zeros are left: no more divisions for them.
            while (i-- > 0) {
                if (i != skip) {
                    out[i] = '0';
                }
            }
            return;
        }
    }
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

bool amountfield(std::int64_t value, char* out, std::size_t width) {
    if (width < 3 || width > 19) {
        return false;
    }
    // width - 1 digit positions; a negative value gives the first to '-'.
    const std::uint64_t m = magnitude(value);
    if (m >= power10(value < 0 ? width - 2 : width - 1)) {
        return false;
    }
    out[width - 3] = '.';
    zerofilled(m, out, width, width - 3);
    blankzeros(out, static_cast<std::int32_t>(width));
    if (value < 0) {
        out[0] = '-';
    }
    return true;
}

bool countfield(std::int64_t value, char* out, std::size_t width, bool zerofill) {
    if (width < 1 || width > 18 || value < 0 ||
        static_cast<std::uint64_t>(value) >= power10(width)) {
        return false;
    }
    zerofilled(static_cast<std::uint64_t>(value), out, width, width);
    if (!zerofill) {
        blankzeros(out, static_cast<std::int32_t>(width));
    }
    return true;
}

}  // namespace korvane
