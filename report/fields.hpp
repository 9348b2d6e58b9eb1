// Fixed-width field conversions.
//
// The transaction record, the report lines and the index keys and nodes are
// fixed-width byte fields without terminators. These eight functions convert
// between such fields and integers and copy, fill and compare counted byte
// ranges. They hold no state, never allocate, never write a terminator into
// their output and never touch a byte outside the width or count passed in.
//
// Amounts are 32-bit signed counts of hundredths; an amount field of len
// characters keeps its hundredths in the last two characters and a separator
// at position len - 3 that plays no part in the value.
#pragma once

#include <cstdint>

namespace korvane {

// Reads an amount field of len characters (3 to 16) as hundredths: the
// characters before position len - 3 and the last two, converted as the C
// library's atol converts text; the character at len - 3 is skipped. A value
// beyond the 32-bit range saturates to INT32_MIN or INT32_MAX. A len below 3
// reads nothing and gives 0; a len above 16 is taken as 16.
std::int32_t parseamt(const char* field, std::int32_t len);

// Writes value as an amount into exactly width characters (3 to 19):
// width - 3 integer positions with leading zeros blanked, '.', two
// decimals, and '-' in position 0 for a negative value. The field holds
// values from -(10^(width-2) - 1) to 10^(width-1) - 1; a value too wide for
// it loses its leading digits or shows meaningless ones. A width below 3
// writes nothing; a width above 19 writes the first 19 characters only.
void fmtamt(std::int32_t value, char* out, std::int32_t width);

// Blanks leading '0' characters of buf[0 .. len-2], stopping at the first
// other character; the last character is never changed. Fields of length 1
// or less (including negative lengths) stay unchanged.
void blankzeros(char* buf, std::int32_t len);

// Writes the low 16 bits of value, signed, as exactly len zero-filled
// decimal digits; '-' replaces the leftmost digit of a negative value.
// Digits that do not fit on the left are lost; len 0 writes nothing. The
// magnitude is taken in 32 bits, so -32768 writes the digits of 32768
// (len 6 gives "-32768").
void fmtint(std::int32_t value, char* buf, std::uint16_t len);

// Reads at most min(len, 9) characters of field (stopping at a zero byte)
// as the C library's atoi converts text.
std::int32_t fldtoi(const char* field, std::uint16_t len);

// Copies n bytes from src to dst, first byte first. The ranges must not overlap.
void movebytes(const void* src, void* dst, std::uint16_t n);

// Sets n bytes at dst to the low 8 bits of value.
void fillbytes(void* dst, std::int32_t value, std::uint16_t n);

// Compares n bytes as unsigned values; returns a[i] - b[i] at the first
// difference (-255 to 255), 0 when the ranges are equal or n is 0.
std::int16_t keycmp(const void* a, const void* b, std::uint16_t n);

}  // namespace korvane
