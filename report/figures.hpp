// Figures printed whole: amounts and counts that their report field
// cannot hold.
//
// A report field has a fixed width. A value it can hold is written by
// fmtamt or fmtint as it always was; a value too wide for it is written
// whole instead: an amount as '-' (negative only), its integer digits, '.'
// and two decimals; a count as its digits. The whole text ends at the
// field's last position and reaches to the left over positions of the line
// that are still blank, with one blank kept between it and whatever stands
// before it, so that two figures never run together. Where it would need a
// position that holds another character, or one before position 0, the
// field is filled with asterisks instead. The fields of a line are placed
// in a fixed order, so what a figure may cover depends only on the fields
// placed before it.
//
// The same whole amount text is what the run's summary and the charges file
// give for an amount.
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

// Places the len characters of text in line (width characters) so that
// they end at position last, reaching left over blank positions with a
// blank kept before them. Returns false, with the line unchanged, when a
// position needed (the text's own or the blank before it) holds another
// character or lies before position 0.
bool placewhole(char* line, std::size_t width, std::size_t last, const char* text,
                std::size_t len);

// Fills the field of width characters that ends at last with asterisks.
void fillasterisks(char* line, std::size_t last, std::size_t width);

}  // namespace korvane
