// Card-type classification: see cardtype.hpp.
//
// The bound comparison is the bounded string comparison of the C library,
// written out so that it compares bytes as unsigned values whatever the
// signedness of char: over at most six positions, the first differing byte
// decides, and a zero byte in the card number sorts below every digit and
// ends the comparison. The bounds hold six digits and no zero byte, so a
// zero byte in the card number always differs from the bound and no byte
// after it is read.
#include "report/cardtype.hpp"

namespace korvane {

const CardRange cardranges[CARD_RANGE_COUNT] = {
    {"201400", "214999", "ER"}, {"300000", "305999", "DC"}, {"308300", "334999", "JC"},
    {"340000", "349999", "AX"}, {"352800", "358999", "JC"}, {"360100", "369999", "DC"},
    {"370000", "379999", "AX"}, {"380000", "389999", "DC"}, {"393000", "394999", "CB"},
    {"400000", "499999", "VI"}, {"510000", "559999", "MC"}, {"601100", "601199", "DS"},
};

const char NOCARD_CODE[3] = "  ";

namespace {

// One row of the card summary table.
struct CardSummaryRow {
    const char* code;  // two letters and a terminator; NOCARD_CODE for the last row
    const char* name;  // brand name as the report prints it
};

constexpr CardSummaryRow summaryrows[CARD_SUMMARY_ROWS] = {
    {"AX", "American Express"}, {"CB", "Carte Blanche"}, {"DC", "Diners Club"},
    {"DS", "Discover"},         {"ER", "EnRoute"},       {"JC", "JCB"},
    {"MC", "Master Card"},      {"VI", "VISA"},          {NOCARD_CODE, "Other"},
};

// Compares the card number with a six-digit bound: negative when it sorts
// below, 0 when equal over six positions, positive when above.
int prefixcmp(const char* cardno, const char* bound) {
    for (int i = 0; i < 6; ++i) {
        const auto c = static_cast<unsigned char>(cardno[i]);
        const auto b = static_cast<unsigned char>(bound[i]);
        if (c != b) {
            return int{c} - int{b};  // a zero byte in the card number ends it here
        }
    }
    return 0;
}

std::int16_t summaryrow(std::int16_t index) {
    return index >= 0 && index < CARD_SUMMARY_ROWS ? index : CARD_SUMMARY_OTHER;
}

}  // namespace

const char* cardtype(const char* cardno) {
    for (const CardRange& range : cardranges) {
        if (prefixcmp(cardno, range.low) < 0) {
            continue;
        }
        if (prefixcmp(cardno, range.high) <= 0) {
            return range.code;
        }
    }
    return NOCARD_CODE;
}

std::int16_t cardsummaryindex(const char* code) {
    for (std::int16_t i = 0; i < CARD_SUMMARY_OTHER; ++i) {
        const char* row = summaryrows[i].code;
        // Whole-text equality; && stops at the first difference, so nothing
        // after a terminator of code is read.
        if (code[0] == row[0] && code[1] == row[1] && code[2] == '\0') {
            return i;
        }
    }
    return CARD_SUMMARY_OTHER;
}

const char* cardsummarycode(std::int16_t index) {
    return summaryrows[summaryrow(index)].code;
}

const char* cardsummaryname(std::int16_t index) {
    return summaryrows[summaryrow(index)].name;
}

}  // namespace korvane
