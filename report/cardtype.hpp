// Card-type classification.
//
// A charge is classified by the first six characters of its card number.
// The card prefix table holds twelve disjoint, ascending, inclusive ranges
// of six-digit prefixes, each with a two-letter card code; cardtype walks it
// in order and compares the card number textually with each range's bounds,
// so a six-digit prefix is placed numerically and a shorter run of digits
// ended by a blank (or a zero byte) by its leading digits alone. A card
// number in no range gets the no-match code of two blanks.
//
// The card summary table has nine rows: the eight codes of the prefix table
// in alphabetical order, each with the brand name the report prints, and a
// last row "Other" for every code that is none of them, the no-match code
// included. The summary index of a code is its row.
//
// Every text here is constant data with a terminator that lives for the
// whole run; callers copy characters out of it and never change it.
#pragma once

#include <cstdint>

namespace korvane {

// One row of the card prefix table.
struct CardRange {
    char low[7];   // lowest prefix of the range, six digits and a terminator
    char high[7];  // highest prefix of the range (inclusive), six digits and a terminator
    char code[3];  // card code of the range, two letters and a terminator
};

inline constexpr std::int16_t CARD_RANGE_COUNT = 12;   // rows of the card prefix table
inline constexpr std::int16_t CARD_SUMMARY_ROWS = 9;   // rows of the card summary table
inline constexpr std::int16_t CARD_SUMMARY_OTHER = 8;  // the row of every unlisted code

// The card prefix table, in the order cardtype searches it.
extern const CardRange cardranges[CARD_RANGE_COUNT];

// The no-match code: two blanks and a terminator.
extern const char NOCARD_CODE[3];

// The card code for the card number at cardno: the code of the first range
// whose bounds hold the card number, compared over at most six characters as
// unsigned bytes (a zero byte in the card number ends it), or NOCARD_CODE.
// Reads at most the first six bytes of cardno, fewer when a zero byte comes
// first. The result points into the constant tables.
const char* cardtype(const char* cardno);

// The summary row of a card code given as a terminated text: 0 to 7 when the
// whole text equals the code of that row, CARD_SUMMARY_OTHER otherwise. Reads
// at most three bytes of code and stops at its first difference.
std::int16_t cardsummaryindex(const char* code);

// The card code of summary row index (0 to 7), or NOCARD_CODE for row 8.
// An index outside 0 to 8 is taken as row 8.
const char* cardsummarycode(std::int16_t index);

// The brand name the report prints for summary row index ("American
// Express" ... "VISA", "Other" for row 8). An index outside 0 to 8 is taken
// as row 8.
const char* cardsummaryname(std::int16_t index);

}  // namespace korvane
