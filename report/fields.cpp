// Fixed-width field conversions: see fields.hpp.
//
// The decimal conversions follow the C library's atol/atoi rules (leading
// white space, an optional sign, digits up to the first other character),
// implemented here so that no input can overflow: the accumulator is 64-bit,
// stops growing once it passes the 32-bit range and the result saturates.
// Every scratch text is a fixed buffer sized for the largest count that
// reaches it after clamping: 16 characters for parseamt, 32 for the digit
// text of fmtamt (at most 19 characters), 12 for fldtoi (at most 9).
// Counts below a function's range make it touch nothing; counts above it
// are cut down to the range, so only bytes inside the field are touched.
//
// movebytes, fillbytes and keycmp run for every key comparison and node
// copy of the index, so they are the C library's memcpy, memset and memcmp.
// memcmp only tells the order, so keycmp looks for the first differing byte
// itself once memcmp has found that there is one, to return its difference.
#include "report/fields.hpp"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace korvane {
namespace {

bool is_c_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atol over a NUL-terminated text, saturated to the 32-bit range.
std::int32_t text_to_int32(const char* s) {
    while (is_c_space(*s)) {
        ++s;
    }
    bool negative = false;
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    std::int64_t magnitude = 0;
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    while (*s >= '0' && *s <= '9') {
        if (magnitude <= limit) {
            magnitude = magnitude * 10 + (*s - '0');
        }
        ++s;
    }
    std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

std::int32_t clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace

std::int32_t parseamt(const char* field, std::int32_t len) {
    if (len < 3) {
        return 0;  // no room for a separator and two decimals: nothing is read
    }
    len = clamp(len, 3, 16);
    char scratch[16];
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < len - 3; ++i) {
        scratch[n++] = field[i];
    }
    scratch[n++] = field[len - 2];
    scratch[n++] = field[len - 1];
    scratch[n] = '\0';
    return text_to_int32(scratch);
}

void fmtamt(std::int32_t value, char* out, std::int32_t width) {
    if (width < 3) {
        return;  // no room for a point and two decimals: nothing is written
    }
    width = clamp(width, 3, 19);
    // Zero-padded to width; an int32 needs at most 11 characters, so the
    // text is never longer than max(width, 11).
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*ld", static_cast<int>(width),
                  static_cast<long>(value));
    for (std::int32_t i = 0; i <= width - 4; ++i) {
        out[i] = digits[i + 1];
    }
    out[width - 3] = '.';
    out[width - 2] = digits[width - 2];
    out[width - 1] = digits[width - 1];
    blankzeros(out, width);
    if (value < 0) {
        out[0] = '-';
    }
}

void blankzeros(char* buf, std::int32_t len) {
    // i + 1 < len rather than i < len - 1: len - 1 overflows for INT32_MIN.
    for (std::int32_t i = 0; i + 1 < len && buf[i] == '0'; ++i) {
        buf[i] = ' ';
    }
}

void fmtint(std::int32_t value, char* buf, std::uint16_t len) {
    if (len == 0) {
        return;
    }
    // The low 16 bits, signed. The magnitude is kept in 32 bits, so -32768
    // writes the digits of 32768 like every other negative value.
    const auto v16 = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
    const bool negative = v16 < 0;
    std::int32_t magnitude = negative ? -std::int32_t{v16} : std::int32_t{v16};
    for (std::int32_t i = len - 1; i >= 0; --i) {
        buf[i] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    if (negative) {
        buf[0] = '-';
    }
}

std::int32_t fldtoi(const char* field, std::uint16_t len) {
    const std::uint16_t n = len < 9 ? len : 9;
    char scratch[12];
    std::uint16_t i = 0;
    for (; i < n && field[i] != '\0'; ++i) {
        scratch[i] = field[i];
    }
    scratch[i] = '\0';
    return text_to_int32(scratch);
}

void movebytes(const void* src, void* dst, std::uint16_t n) {
    if (n > 0) {
        std::memcpy(dst, src, n);
    }
}

void fillbytes(void* dst, std::int32_t value, std::uint16_t n) {
    if (n > 0) {
        std::memset(dst, static_cast<int>(static_cast<std::uint32_t>(value) & 0xFFu), n);
    }
}

std::int16_t keycmp(const void* a, const void* b, std::uint16_t n) {
    if (n == 0 || std::memcmp(a, b, n) == 0) {
        return 0;
    }
    // The ranges differ: find the first differing byte eight at a time. In
    // the exclusive or of two words the lowest set byte (highest on a
    // big-endian host) is the first one that differs.
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t wx = 0;
        std::uint64_t wy = 0;
        std::memcpy(&wx, x + i, 8);
        std::memcpy(&wy, y + i, 8);
        if (wx != wy) {
            const std::uint64_t d = wx ^ wy;
            i += static_cast<std::size_t>(std::endian::native == std::endian::little
                                              ? std::countr_zero(d)
                                              : std::countl_zero(d)) /
                 8;
            return static_cast<std::int16_t>(int{x[i]} - int{y[i]});
        }
    }
    while (x[i] == y[i]) {
        ++i;
    }
    return static_cast<std::int16_t>(int{x[i]} - int{y[i]});
}

}  // namespace korvane
