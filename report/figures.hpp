// Figures: the exact text of an amount or a count, and the fixed-width
// report fields that show them.
//
// amounttext and counttext write a figure whole, as many characters as it
// needs; the run's summary and the charges file give amounts this way.
// amountfield and countfield write a figure into a report field of a fixed
// width in the forms of fmtamt and fmtint (fields.hpp), from 64-bit values,
// and refuse a value the field cannot hold instead of losing its digits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

// Longest text of amounttext and counttext: a sign, 19 digits, '.', two
// decimals, rounded up.
inline constexpr std::size_t FIGURE_TEXT_MAX = 24;

// Writes value (hundredths) whole into out: "-12.50", "0.05", "142237.95".
// No terminator; returns the length.
std::size_t amounttext(std::int64_t value, char out[FIGURE_TEXT_MAX]);

// Writes value whole into out as decimal digits, '-' first when negative.
// No terminator; returns the length.
std::size_t counttext(std::int64_t value, char out[FIGURE_TEXT_MAX]);

// Writes value (hundredths) into the width characters at out (3 to 19) as
// fmtamt does: width - 3 integer positions with leading zeros blanked, '.',
// two decimals, '-' in the first position of a negative value. The field
// holds -(10^(width-2) - 1) to 10^(width-1) - 1; for any other value, or a
// width outside 3 to 19, returns false and writes nothing.
bool amountfield(std::int64_t value, char* out, std::size_t width);

// Writes value into the width characters at out (1 to 18) as zero-filled
// decimal digits, with the leading zeros blanked (the last digit stays)
// unless zerofill. The field holds 0 to 10^width - 1; for any other value,
// or a width outside 1 to 18, returns false and writes nothing.
bool countfield(std::int64_t value, char* out, std::size_t width, bool zerofill);

}  // namespace korvane
