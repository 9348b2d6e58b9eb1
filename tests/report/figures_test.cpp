// Figures printed whole: the text of an amount or count, and where a line
// has room for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "report/figures.hpp"

namespace korvane {
namespace {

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
        char text[FIGURE_TEXT_MAX];
        EXPECT_EQ(std::string(text, amounttext(c.value, text)), c.amount) << c.value;
        EXPECT_EQ(std::string(text, counttext(c.value, text)), c.count) << c.value;
    }
}

// The figure ends at position last; it needs its own positions and the one
// before them blank, and no position before 0.
TEST(FiguresTest, AWholeFigureNeedsBlanksForItselfAndOneBeforeIt) {
    struct Case {
        const char* line;  // 12 characters
        std::size_t last;
        const char* text;
        const char* after;  // the line afterwards; "" when refused (unchanged)
    };
    const Case cases[] = {
        {"AB          ", 9, "1234567", "AB 1234567  "},  // exactly room: the blank at 2
        {"ABC         ", 9, "1234567", ""},              // would touch C
        {"ABC         ", 9, "123456", "ABC 123456  "},
        {"            ", 6, "1234567", ""},              // the blank before would be at -1
        {"            ", 7, "1234567", " 1234567    "},  // starts at 1, blank at 0
        {"     X      ", 9, "12", "     X  12  "},
        {"      X     ", 9, "1234", ""},                 // X would be covered
        {"           Y", 11, "12", ""},                  // Y stands on the figure's end
        {"            ", 12, "1", ""},                   // last beyond the line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " " + c.text);
        std::string line = c.line;
        const bool placed = placewhole(line.data(), line.size(), c.last, c.text,
                                       std::char_traits<char>::length(c.text));
        EXPECT_EQ(placed, *c.after != '\0');
        EXPECT_EQ(line, placed ? std::string(c.after) : std::string(c.line));
    }
}

TEST(FiguresTest, AsterisksFillExactlyTheField) {
    std::string line = "............";
    fillasterisks(line.data(), 7, 4);
    EXPECT_EQ(line, "....****....");
}

}  // namespace
}  // namespace korvane
