// Figures: the whole text of an amount or count, and the fixed-width fields
// of the report.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "report/fields.hpp"
#include "report/figures.hpp"

namespace korvane {
namespace {

// Each case gives one value read two ways: as cents for amounttext and as a plain integer for
// counttext. For example, 14223795 is "142237.95" as an amount and "14223795" as a count. The two
// int64 extremes check that both ends of the range are written whole.
TEST(FiguresTest, AmountsAndCountsAreWrittenWhole) {
    struct Case {
        std::int64_t value;
        const char* amount;
        const char* count;
    };
    const Case cases[] = {
        {0, "0.00", "0"},
        {5, "0.05", "5"},
        {-5, "-0.05", "-5"},
        {100, "1.00", "100"},
        {-1000000, "-10000.00", "-1000000"},
        {14223795, "142237.95", "14223795"},
        {std::numeric_limits<std::int64_t>::max(), "92233720368547758.07",
         "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-92233720368547758.08",
         "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        // The length of the text is taken from each call's return value, so the buffer need not
        // end in a NUL.
        char text[FIGURE_TEXT_MAX];
        EXPECT_EQ(std::string(text, amounttext(c.value, text)), c.amount) << c.value;
        EXPECT_EQ(std::string(text, counttext(c.value, text)), c.count) << c.value;
    }
}

// Inside their fields' range the field writers give exactly what fmtamt and
// fmtint (with blankzeros) give, for every width the report uses.
TEST(FiguresTest, FieldsHoldWhatTheConversionsWriteInTheirRange) {
    // The values sit on both sides of powers of ten and have both signs, so each width gets values
    // just inside its range and is skipped for those beyond it.
    const std::int32_t values[] = {0,      1,       5,        45,       99,       100,
                                   1250,   99999,   100000,   999999,   1000000,  9999999,
                                   -1,     -5,      -45,      -100,     -1250,    -9999,
                                   -10000, -99999,  -999999,  12345678, -1234567, 2147483647,
                                   -99999999};
    // The widths run from 3 to 13 and take in every amount width the report uses.
    for (std::size_t width = 3; width <= 13; ++width) {
        std::int64_t top = 1;  // 10^(width - 2)
        for (std::size_t i = 0; i + 2 < width; ++i) {
            top *= 10;
        }
        for (std::int32_t v : values) {
            // A width keeps positives up to 10^(width-1)-1 and negatives down to
            // -(10^(width-2)-1). At width 8, top is 10^6, so 9999999 ("99999.99") and -999999
            // ("-9999.99") are kept, while 10000000 and -1000000 are skipped.
            if (v > top * 10 - 1 || v < -(top - 1)) {
                continue;
            }
            SCOPED_TRACE(std::to_string(v) + " in " + std::to_string(width));
            // Prefilling with '#' makes any byte that a writer leaves untouched show up as a
            // mismatch.
            std::string want(width, '#');
            fmtamt(v, want.data(), static_cast<std::int32_t>(width));
            std::string got(width, '#');
            ASSERT_TRUE(amountfield(v, got.data(), width));
            EXPECT_EQ(got, want);
        }
    }
    for (std::uint16_t width = 1; width <= 5; ++width) {
        for (std::int32_t v : {0, 1, 7, 10, 99, 305, 1000, 9999, 10000, 32767}) {
            // A value is tried only in widths that hold all its digits, so 10000 and 32767 are
            // tried at width 5 alone.
            if (std::to_string(v).size() > width) {
                continue;
            }
            for (bool zerofill : {false, true}) {
                SCOPED_TRACE(std::to_string(v) + " in " + std::to_string(width));
                std::string want(width, '#');
                fmtint(v, want.data(), width);
                // Without zerofill, countfield must equal fmtint followed by blankzeros. With
                // zerofill, it must equal fmtint alone.
                if (!zerofill) {
                    blankzeros(want.data(), width);
                }
                std::string got(width, '#');
                ASSERT_TRUE(countfield(v, got.data(), width, zerofill));
                EXPECT_EQ(got, want);
            }
        }
    }
}

// Beyond 32 bits, and at the edges of the widths of the 132-column layout.
// A value the field cannot hold leaves the field as it was.
TEST(FiguresTest, FieldsTakeWideSumsAndRefuseWhatTheyCannotHold) {
    struct Case {
        std::int64_t value;
        std::size_t width;
        const char* shown;  // nullptr: refused
    };
    // Width 13 holds 9999999999.99 at the top and -999999999.99 at the bottom, and one step past
    // either end is refused. A width of 2 or 20 is refused even for 5. Leading zeros show as
    // blanks, and the minus sign stands at the left edge of the field, as in "-       12.50".
    const Case amounts[] = {
        {327669967233, 13, "3276699672.33"},
        {-32766967233, 13, "-327669672.33"},
        {999999999999, 13, "9999999999.99"},
        {1000000000000, 13, nullptr},
        {-99999999999, 13, "-999999999.99"},
        {-100000000000, 13, nullptr},
        {-360436934466, 14, "-3604369344.66"},
        {-360436934466, 13, nullptr},
        {45, 13, "          .45"},
        {-1250, 13, "-       12.50"},
        {10000000, 8, nullptr},  // 100000.00
        {-1000000, 8, nullptr},  // -10000.00
        {100000, 6, nullptr},    // 1000.00
        {-10000, 6, nullptr},    // -100.00
        {5, 2, nullptr},
        {5, 20, nullptr},
        {std::numeric_limits<std::int64_t>::min(), 19, nullptr},
        {std::numeric_limits<std::int64_t>::max(), 19, nullptr},
    };
    for (const Case& c : amounts) {
        SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.width));
        std::string field(c.width, '#');
        // A refusal must return false and also leave every byte of the field as the '#' it was
        // filled with.
        EXPECT_EQ(amountfield(c.value, field.data(), c.width), c.shown != nullptr);
        EXPECT_EQ(field, c.shown != nullptr ? std::string(c.shown) : std::string(c.width, '#'));
    }
    // Counts refuse negatives, a zero width and a value with more digits than the width. Without
    // zerofill, zero shows as a single right-aligned "0".
    const Case counts[] = {
        {32767, 5, "32767"}, {0, 5, "    0"},  {10000, 4, nullptr},
        {9999, 4, "9999"},   {-1, 5, nullptr}, {1, 0, nullptr},
    };
    for (const Case& c : counts) {
        SCOPED_TRACE(std::to_string(c.value) + " in " + std::to_string(c.width));
        std::string field(c.width, '#');
        EXPECT_EQ(countfield(c.value, field.data(), c.width, false), c.shown != nullptr);
        EXPECT_EQ(field, c.shown != nullptr ? std::string(c.shown) : std::string(c.width, '#'));
    }
    // With zerofill, the field is padded on the left with zeros rather than blanks.
    std::string manual(5, '#');
    ASSERT_TRUE(countfield(3, manual.data(), 5, true));
    EXPECT_EQ(manual, "00003");
}

}  // namespace
}  // namespace korvane
