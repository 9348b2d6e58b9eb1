// Tests of card-type classification: the prefix table at and around every
// bound, textual comparison of short and unusual card numbers, and the card
// summary rows with their names.
#include "report/cardtype.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace korvane {
namespace {

// The card number in a heap block of exactly its size, so that the address
// sanitizer reports any read past the bytes a test provides.
std::string classify(const std::string& cardno) {
    std::unique_ptr<char[]> block(new char[cardno.size()]);
    std::memcpy(block.get(), cardno.data(), cardno.size());
    const char* code = cardtype(block.get());
    return std::string(code);
}

struct CardCase {
    const char* cardno;
    const char* code;
};

TEST(CardType, ClassifiesKnownPrefixes) {
    const CardCase cases[] = {
        {"4111111111111111", "VI"}, {"340000", "AX"},           {"379999", "AX"},
        {"601100", "DS"},           {"601199", "DS"},           {"352800", "JC"},
        {"5500000000000004", "MC"}, {"3056930009020004", "DC"}, {"201400", "ER"},
        {"393000", "CB"},           {"389999", "DC"},
    };
    for (const CardCase& c : cases) {
        EXPECT_EQ(classify(c.cardno), c.code) << c.cardno;
    }
}

TEST(CardType, BoundsAreInclusiveAndGapsHaveNoCode) {
    const CardCase cases[] = {
        {"305999", "DC"}, {"306000", "  "}, {"308299", "  "}, {"308300", "JC"},
        {"560000", "  "}, {"601200", "  "}, {"650000", "  "}, {"201399", "  "},
        {"000000", "  "}, {"999999", "  "}, {"559999", "MC"}, {"601099", "  "},
    };
    for (const CardCase& c : cases) {
        EXPECT_EQ(classify(c.cardno), c.code) << c.cardno;
    }
}

TEST(CardType, ComparesTextuallyOverSixCharacters) {
    using std::string_literals::operator""s;
    const struct {
        std::string cardno;
        const char* code;
    } cases[] = {
        {"                ", "  "},  // all blanks
        {"41              ", "VI"},  // between 400000 and 499999
        {"4               ", "  "},  // below 400000
        {"34 ", "  "},               // below 340000: a blank sorts below every digit
        {"342 ", "AX"},              // between 340000 and 349999
        {"3 ", "  "},
        {"6011 ", "  "},   // below 601100
        {"60115 ", "DS"},  // between 601100 and 601199
        {"41\0"s, "VI"},   // a zero byte ends the card number: "41"
        {"4\0"s, "  "},
        {"\0"s, "  "},
        {"4\xff"s, "  "},  // 0xFF sorts above every digit: above 499999
        {"3\xff"s, "  "},
        {"\xff"s, "  "},
        {"40000\xff"s, "VI"},  // above 400000, below 499999
        {"39300\x80"s, "CB"},  // 0x80 as an unsigned byte sorts above '0': above 393000
        {"4111114", "VI"},     // only six characters are read
        {"41111A", "VI"},
        {"2014000000000000", "ER"},
        {"ABCDEF", "  "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify(c.cardno), c.code) << "case \"" << c.cardno << "\"";
    }
}

// The prefix table as a list of numeric ranges, written out here on its own
// to check the constant table and the comparison against it.
struct NumericRange {
    int low;
    int high;
    const char* code;
};
constexpr NumericRange numeric_ranges[] = {
    {201400, 214999, "ER"}, {300000, 305999, "DC"}, {308300, 334999, "JC"}, {340000, 349999, "AX"},
    {352800, 358999, "JC"}, {360100, 369999, "DC"}, {370000, 379999, "AX"}, {380000, 389999, "DC"},
    {393000, 394999, "CB"}, {400000, 499999, "VI"}, {510000, 559999, "MC"}, {601100, 601199, "DS"},
};

TEST(CardType, EverySixDigitPrefixGetsTheCodeOfItsRange) {
    char cardno[17] = "0000004321098765";
    char digits[8];
    for (int prefix = 0; prefix <= 999999; ++prefix) {
        std::snprintf(digits, sizeof digits, "%06d", prefix);
        std::memcpy(cardno, digits, 6);
        const char* expected = NOCARD_CODE;
        for (const NumericRange& r : numeric_ranges) {
            if (prefix >= r.low && prefix <= r.high) {
                expected = r.code;
            }
        }
        ASSERT_STREQ(cardtype(cardno), expected) << digits;
    }
}

TEST(CardType, TableHasTwelveAscendingDisjointRows) {
    ASSERT_EQ(CARD_RANGE_COUNT, 12);
    for (int i = 0; i < CARD_RANGE_COUNT; ++i) {
        const CardRange& r = cardranges[i];
        EXPECT_EQ(std::atoi(r.low), numeric_ranges[i].low) << "row " << i;
        EXPECT_EQ(std::atoi(r.high), numeric_ranges[i].high) << "row " << i;
        EXPECT_STREQ(r.code, numeric_ranges[i].code) << "row " << i;
        EXPECT_EQ(std::strlen(r.low), 6u);
        EXPECT_EQ(std::strlen(r.high), 6u);
        EXPECT_LE(std::strcmp(r.low, r.high), 0);
        if (i > 0) {
            EXPECT_GT(std::strcmp(r.low, cardranges[i - 1].high), 0) << "row " << i;
        }
    }
}

TEST(CardType, ResultIsAStableConstantText) {
    const char* first = cardtype("4111111111111111");
    const char* again = cardtype("4999990000000000");
    EXPECT_EQ(first, again);  // the same row's text, not a copy
    EXPECT_STREQ(first, "VI");
    const char* none = cardtype("0000000000000000");
    EXPECT_EQ(none, NOCARD_CODE);
    EXPECT_EQ(std::strlen(none), 2u);
    EXPECT_STREQ(NOCARD_CODE, "  ");
}

TEST(CardType, SharedSixDigitsGiveTheSameCode) {
    const char* prefixes[] = {"411111", "340000", "601150", "306000", "201400", "999999"};
    const char* tails[] = {"0000000000", "9999999999", "          ", "ABCDEFGHIJ"};
    for (const char* p : prefixes) {
        const std::string base = std::string(p) + tails[0];
        for (const char* t : tails) {
            EXPECT_EQ(classify(std::string(p) + t), classify(base)) << p << t;
        }
    }
}

// ---------------------------------------------------------- card summary

TEST(CardSummary, HasNineRowsWithTheirCodesAndNames) {
    const struct {
        const char* code;
        const char* name;
    } rows[] = {
        {"AX", "American Express"}, {"CB", "Carte Blanche"}, {"DC", "Diners Club"},
        {"DS", "Discover"},         {"ER", "EnRoute"},       {"JC", "JCB"},
        {"MC", "Master Card"},      {"VI", "VISA"},          {"  ", "Other"},
    };
    ASSERT_EQ(CARD_SUMMARY_ROWS, 9);
    ASSERT_EQ(CARD_SUMMARY_OTHER, 8);
    for (std::int16_t i = 0; i < CARD_SUMMARY_ROWS; ++i) {
        EXPECT_STREQ(cardsummarycode(i), rows[i].code) << "row " << i;
        EXPECT_STREQ(cardsummaryname(i), rows[i].name) << "row " << i;
        EXPECT_EQ(cardsummaryindex(rows[i].code), i) << rows[i].code;
    }
}

TEST(CardSummary, ComparesTheWholeCode) {
    using std::string_literals::operator""s;
    const struct {
        std::string code;  // a terminated text; the block holds exactly its bytes
        std::int16_t index;
    } cases[] = {
        {"AX\0"s, 0}, {"VI\0"s, 7}, {"  \0"s, 8},  {"AXX\0"s, 8}, {"A\0"s, 8},        {"\0"s, 8},
        {"ax\0"s, 8}, {"XA\0"s, 8}, {"VIS\0"s, 8}, {"A \0"s, 8},  {"\xff\xff\0"s, 8},
    };
    for (const auto& c : cases) {
        std::unique_ptr<char[]> block(new char[c.code.size()]);
        std::memcpy(block.get(), c.code.data(), c.code.size());
        EXPECT_EQ(cardsummaryindex(block.get()), c.index) << "\"" << c.code.c_str() << "\"";
    }
}

TEST(CardSummary, EveryCodeFromThePrefixTableHasItsOwnRow) {
    for (const CardRange& r : cardranges) {
        const std::int16_t row = cardsummaryindex(r.code);
        ASSERT_LT(row, CARD_SUMMARY_OTHER) << r.code;
        EXPECT_STREQ(cardsummarycode(row), r.code);
    }
    EXPECT_EQ(cardsummaryindex(cardtype("560000")), CARD_SUMMARY_OTHER);
    EXPECT_EQ(cardsummaryindex(cardtype("                ")), CARD_SUMMARY_OTHER);
    EXPECT_STREQ(cardsummaryname(cardsummaryindex(cardtype("371449635398431 "))),
                 "American Express");
}

TEST(CardSummary, IndexOutsideTheTableReadsTheOtherRow) {
    for (std::int16_t i : {-1, 9, 100, -32768, 32767}) {
        EXPECT_STREQ(cardsummaryname(i), "Other") << i;
        EXPECT_STREQ(cardsummarycode(i), "  ") << i;
    }
}

}  // namespace
}  // namespace korvane
