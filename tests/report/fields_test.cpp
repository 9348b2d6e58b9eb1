// Tests of the fixed-width field conversions: the worked examples, the C
// conversion rules, values too wide for their field, counts outside their
// documented ranges, and that nothing is ever written outside the field
// (every output goes into the middle of a guard-byte buffer).
#include "report/fields.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace korvane {
namespace {

constexpr std::int32_t I32MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t I32MIN = std::numeric_limits<std::int32_t>::min();

// An output field in the middle of a buffer of guard bytes: any write
// before or after the field changes a guard byte.
class Guarded {
  public:
    static constexpr std::size_t PAD = 32;
    static constexpr char GUARD = '#';

    explicit Guarded(std::size_t width) : width_(width), buf_(width + 2 * PAD, GUARD) {}

    char* field() { return buf_.data() + PAD; }
    std::string text() const { return std::string(buf_.data() + PAD, width_); }

    // True when every byte outside the field still holds the guard.
    bool guards_intact() const {
        for (std::size_t i = 0; i < buf_.size(); ++i) {
            if ((i < PAD || i >= PAD + width_) && buf_[i] != GUARD) {
                return false;
            }
        }
        return true;
    }

  private:
    std::size_t width_;
    std::vector<char> buf_;
};

// A read-only field in a heap block of exactly its size, so that the
// address sanitizer reports any read past its end.
class ExactField {
  public:
    explicit ExactField(const std::string& text)
        : size_(text.size()), block_(new char[text.size() == 0 ? 1 : text.size()]) {
        std::memcpy(block_.get(), text.data(), text.size());
    }
    const char* data() const { return block_.get(); }
    std::size_t size() const { return size_; }

  private:
    std::size_t size_;
    std::unique_ptr<char[]> block_;
};

// ---------------------------------------------------------------- parseamt

struct AmountCase {
    const char* field;  // the field's characters (len of them are read)
    std::int32_t len;
    std::int32_t cents;
};

TEST(ParseAmt, ReadsAmountFieldsAsCents) {
    const AmountCase cases[] = {
        {"00123.45", 8, 12345},
        {"00123,45", 8, 12345},  // the separator is skipped, whatever it is
        {"00123X45", 8, 12345},
        {"00123\x00"
         "45",
         8, 12345},  // even a zero byte in the separator position
        {"   12.50", 8, 1250},
        {"-0001.00", 8, -100},
        {"     .05", 8, 5},
        {"ABCDE.FG", 8, 0},
        {"        ", 8, 0},
        {"00000.00", 8, 0},
        {"99999.99", 8, 9999999},
        {"+0012.34", 8, 1234},
        {"\t\n\v\f\r1.00", 9, 100},  // every C white-space character is skipped
        {"  -  1.00", 9, 0},         // no white space between the sign and the digits
        {"--001.00", 8, 0},
        {"12 34.56", 8, 12},   // conversion stops at the first non-digit
        {"00012.3X", 8, 123},  // a non-digit among the decimals ends the text there
        {"1.05", 4, 105},
        {".05", 3, 5},  // len 3: only the two decimals
        {"-.5", 3, 0},  // len 3: the '-' is the skipped separator, ".5" reads as 0
        {"0000000000001.00", 16, 100},
    };
    for (const AmountCase& c : cases) {
        ExactField f(std::string(c.field, static_cast<std::size_t>(c.len)));
        EXPECT_EQ(parseamt(f.data(), c.len), c.cents)
            << "field \"" << c.field << "\" len " << c.len;
    }
}

TEST(ParseAmt, ZeroByteEndsTheText) {
    // A zero byte in the integer part ends the converted text there, as it
    // ends a C string; the decimals after it play no part.
    const std::string field(
        "12\0"
        "34.56",
        8);
    EXPECT_EQ(parseamt(field.data(), 8), 12);
    const std::string decimals(
        "00012.\0"
        "9",
        8);
    EXPECT_EQ(parseamt(decimals.data(), 8), 12);  // "00012" then the end: 12 cents
}

TEST(ParseAmt, SaturatesBeyondThe32BitRange) {
    const AmountCase cases[] = {
        {"0000021474836.47", 16, I32MAX},  // exactly the largest value
        {"-000021474836.48", 16, I32MIN},  // exactly the smallest value
        {"0000021474836.48", 16, I32MAX},  // one above saturates
        {"-000021474836.49", 16, I32MIN},  // one below saturates
        {"9999999999999.99", 16, I32MAX},  // fifteen digits
        {"-999999999999.99", 16, I32MIN},  // fourteen digits, negative
        {" +99999999999.99", 16, I32MAX},  // white space and sign before them
    };
    for (const AmountCase& c : cases) {
        ExactField f(c.field);
        EXPECT_EQ(parseamt(f.data(), c.len), c.cents) << c.field;
    }
}

// An independent reference: the same text through the C library's strtoll,
// then clamped to the 32-bit range.
std::int32_t reference_parseamt(const std::string& field) {
    const std::size_t len = field.size();
    std::string text = field.substr(0, len - 3) + field.substr(len - 2);
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (v > I32MAX) {
        return I32MAX;
    }
    if (v < I32MIN) {
        return I32MIN;
    }
    return static_cast<std::int32_t>(v);
}

TEST(ParseAmt, AgreesWithTheCLibraryOnRandomFields) {
    // Fields drawn from the characters that matter to the conversion, every
    // length from 3 to 16; the decimal text is at most 15 characters, which
    // strtoll reads without overflow.
    const char alphabet[] = {' ', '\t', '+', '-', '.', ',',  '0',
                             '1', '5',  '9', '9', 'x', '\0', '\xff'};
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof alphabet - 1);
    for (int round = 0; round < 20000; ++round) {
        const std::int32_t len = 3 + round % 14;
        std::string field(static_cast<std::size_t>(len), ' ');
        for (char& ch : field) {
            ch = alphabet[pick(rng)];
        }
        ExactField f(field);
        ASSERT_EQ(parseamt(f.data(), len), reference_parseamt(field)) << "round " << round;
    }
}

TEST(ParseAmt, EveryByteValueInEveryPositionIsSafe) {
    for (std::size_t pos = 0; pos < 8; ++pos) {
        for (int b = 0; b < 256; ++b) {
            std::string field = "12345.67";
            field[pos] = static_cast<char>(b);
            ExactField f(field);
            ASSERT_EQ(parseamt(f.data(), 8), reference_parseamt(field)) << pos << " " << b;
        }
    }
}

TEST(ParseAmt, LengthOutsideTheRangeReadsOnlyInsideTheField) {
    // Below 3 nothing is read (the exact-size blocks make any read an
    // address-sanitizer report) and the value is 0.
    ExactField two("12");
    EXPECT_EQ(parseamt(two.data(), 2), 0);
    EXPECT_EQ(parseamt(two.data(), 1), 0);
    EXPECT_EQ(parseamt(two.data(), 0), 0);
    EXPECT_EQ(parseamt(two.data(), -1), 0);
    EXPECT_EQ(parseamt(two.data(), I32MIN), 0);
    // Above 16 only the first 16 characters are read, as a 16-character field.
    const std::string wide =
        "0000000000123.45"
        "6789";
    ExactField twenty(wide);
    EXPECT_EQ(parseamt(twenty.data(), 20), parseamt(twenty.data(), 16));
    EXPECT_EQ(parseamt(twenty.data(), 20), 12345);
    ExactField sixteen(wide.substr(0, 16));
    EXPECT_EQ(parseamt(sixteen.data(), I32MAX), 12345);
}

// ------------------------------------------------------------------ fmtamt

struct FmtAmtCase {
    std::int32_t value;
    std::int32_t width;
    const char* field;
};

TEST(FmtAmt, WritesTheWorkedExamples) {
    const FmtAmtCase cases[] = {
        {12345, 8, "  123.45"},   {5, 8, "     .05"},        {0, 8, "     .00"},
        {9999999, 8, "99999.99"}, {12345678, 8, "23456.78"}, {-12345, 8, "- 123.45"},
        {-5, 8, "-    .05"},      {-9999999, 8, "-9999.99"}, {250, 6, "  2.50"},
        {1500, 7, "  15.00"},
    };
    for (const FmtAmtCase& c : cases) {
        Guarded g(static_cast<std::size_t>(c.width));
        fmtamt(c.value, g.field(), c.width);
        EXPECT_EQ(g.text(), c.field) << c.value << " width " << c.width;
        EXPECT_TRUE(g.guards_intact()) << c.value << " width " << c.width;
    }
}

TEST(FmtAmt, ValuesTooWideLoseDigitsInPredictableWays) {
    const FmtAmtCase cases[] = {
        {-99999, 6, "-99.99"},     // the most negative value width 6 holds
        {-100000, 8, "-1000.00"},  // width - 1 digits: fits at width 8
        {-10000, 6, "-00.00"},     // width - 1 digits: the leading digit goes to the '-'
        {99999, 6, "999.99"},      // the largest value width 6 holds
        {100000, 6, "   .00"},     // exactly width digits: the leading digit is lost
        {100, 3, ".00"},           // width 3 holds only hundredths
        {7, 3, ".07"},
        {-7, 3, "-07"},           // width 3: the '-' takes the point's place
        {I32MAX, 8, "14748.36"},  // 2147483647 printed in full, cut
        {I32MIN, 8, "-1474.83"},  // -2147483648 printed in full, cut, '-' in front
        {I32MAX, 11, "21474836.47"},
        {I32MIN, 12, "-21474836.48"},
        {I32MIN, 11, "-1474836.48"},
        {I32MAX, 19, "        21474836.47"},  // 8 blanks
        {I32MIN, 19, "-       21474836.48"},  // '-' and 7 blanks
    };
    for (const FmtAmtCase& c : cases) {
        Guarded g(std::strlen(c.field));
        fmtamt(c.value, g.field(), c.width);
        EXPECT_EQ(g.text(), c.field) << c.value << " width " << c.width;
        EXPECT_TRUE(g.guards_intact()) << c.value << " width " << c.width;
    }
}

// The field as the layout describes it, for a value the field holds:
// integer part right-aligned without leading zeros, point, two decimals,
// '-' in position 0 of a negative value.
std::string reference_fmtamt(std::int64_t value, std::int32_t width) {
    const std::int64_t magnitude = value < 0 ? -value : value;
    std::string field(static_cast<std::size_t>(width), ' ');
    const std::int64_t units = magnitude / 100;
    field[static_cast<std::size_t>(width - 1)] = static_cast<char>('0' + magnitude % 10);
    field[static_cast<std::size_t>(width - 2)] = static_cast<char>('0' + magnitude / 10 % 10);
    field[static_cast<std::size_t>(width - 3)] = '.';
    if (units > 0) {
        const std::string digits = std::to_string(units);
        field.replace(static_cast<std::size_t>(width - 3) - digits.size(), digits.size(), digits);
    }
    if (value < 0) {
        field[0] = '-';
    }
    return field;
}

TEST(FmtAmt, HoldsEveryValueOfItsRangeAtEveryWidth) {
    for (std::int32_t width = 3; width <= 19; ++width) {
        std::int64_t top = 1;  // 10^(width-1) - 1 is the largest value held
        for (std::int32_t i = 0; i < width - 1; ++i) {
            top *= 10;
        }
        const std::int64_t hi = top - 1;
        const std::int64_t lo = -(top / 10 - 1);  // -(10^(width-2) - 1)
        const std::int64_t probes[] = {0,  1,  5,   9,    10,     99, 100,    101, 12345,
                                       -1, -5, -99, -100, -12345, hi, hi - 1, lo,  lo + 1};
        for (std::int64_t v : probes) {
            if (v > hi || v < lo || v > I32MAX || v < I32MIN) {
                continue;
            }
            Guarded g(static_cast<std::size_t>(width));
            fmtamt(static_cast<std::int32_t>(v), g.field(), width);
            EXPECT_EQ(g.text(), reference_fmtamt(v, width)) << v << " width " << width;
            EXPECT_TRUE(g.guards_intact()) << v << " width " << width;
            // Values held by a field read back exactly when positive (a
            // negative field has blanks between its '-' and its digits).
            if (v >= 0 && width <= 16) {
                const std::string text = g.text();
                EXPECT_EQ(parseamt(text.data(), width), v) << "width " << width;
            }
        }
    }
}

TEST(FmtAmt, ExtremeValuesAtEveryWidthStayInsideTheField) {
    const std::int32_t values[] = {I32MIN, I32MIN + 1, I32MAX, -1000000000, 1000000000, -1, 0};
    for (std::int32_t width = 3; width <= 19; ++width) {
        for (std::int32_t v : values) {
            Guarded g(static_cast<std::size_t>(width));
            fmtamt(v, g.field(), width);
            ASSERT_TRUE(g.guards_intact()) << v << " width " << width;
            const std::string text = g.text();
            EXPECT_EQ(text[0] == '-', v < 0) << v << " width " << width << " \"" << text << "\"";
            if (width > 3 || v >= 0) {
                EXPECT_EQ(text[static_cast<std::size_t>(width - 3)], '.')
                    << v << " width " << width;
            }
            for (std::size_t i = 1; i < text.size(); ++i) {
                const char ch = text[i];
                EXPECT_TRUE(ch == ' ' || ch == '.' || (ch >= '0' && ch <= '9'))
                    << v << " width " << width << " \"" << text << "\"";
            }
        }
    }
}

TEST(FmtAmt, WidthOutsideTheRangeWritesNothingOutsideIt) {
    // Below 3 nothing at all is written.
    for (std::int32_t width : {2, 1, 0, -1, -19, I32MIN}) {
        Guarded g(0);
        fmtamt(12345, g.field(), width);
        EXPECT_TRUE(g.guards_intact()) << "width " << width;
    }
    // Above 19 the first 19 characters are written, as a 19-wide field.
    for (std::int32_t width : {20, 64}) {
        Guarded g(19);
        fmtamt(-12345, g.field(), width);
        EXPECT_TRUE(g.guards_intact()) << "width " << width;
        EXPECT_EQ(g.text(), "-" + std::string(12, ' ') + "123.45");
    }
    Guarded g(19);
    fmtamt(5, g.field(), I32MAX);
    EXPECT_TRUE(g.guards_intact());
    EXPECT_EQ(g.text(), std::string(16, ' ') + ".05");
}

// -------------------------------------------------------------- blankzeros

struct BlankCase {
    const char* before;
    std::int32_t len;
    const char* after;
};

TEST(BlankZeros, BlanksLeadingZerosButNeverTheLast) {
    const BlankCase cases[] = {
        {"0000", 4, "   0"},
        {"0402", 4, " 402"},
        {"1000", 4, "1000"},
        {"0", 1, "0"},
        {"00", 2, " 0"},
        {"00000.05", 8, "     .05"},
        {"00000.00", 8, "     .00"},
        {" 001", 4, " 001"},  // a blank is another character: it stops the blanking
        {"-001", 4, "-001"},
        {"0-01", 4, " -01"},
    };
    for (const BlankCase& c : cases) {
        const std::size_t n = std::strlen(c.before);
        Guarded g(n);
        std::memcpy(g.field(), c.before, n);
        blankzeros(g.field(), c.len);
        EXPECT_EQ(g.text(), c.after) << c.before << " len " << c.len;
        EXPECT_TRUE(g.guards_intact()) << c.before;
    }
}

TEST(BlankZeros, ShortAndNegativeLengthsChangeNothing) {
    for (std::int32_t len : {1, 0, -1, -100, I32MIN}) {
        Guarded g(4);
        std::memcpy(g.field(), "0000", 4);
        blankzeros(g.field(), len);
        EXPECT_EQ(g.text(), "0000") << "len " << len;
        EXPECT_TRUE(g.guards_intact());
    }
    // Only len characters are looked at: the guard beyond a field of zeros
    // is neither read as part of it nor changed.
    Guarded g(3);
    std::memcpy(g.field(), "000", 3);
    blankzeros(g.field(), 2);
    EXPECT_EQ(g.text(), " 00");
    EXPECT_TRUE(g.guards_intact());
}

// ------------------------------------------------------------------ fmtint

struct IntCase {
    std::int32_t value;
    std::uint16_t len;
    const char* field;
};

TEST(FmtInt, WritesZeroFilledDigits) {
    const IntCase cases[] = {
        {42, 4, "0042"},        {-42, 4, "-042"},      {12345, 4, "2345"}, {0, 4, "0000"},
        {7, 6, "000007"},       {-7, 1, "-"},          {7, 1, "7"},        {32767, 6, "032767"},
        {32767, 5, "32767"},    {-32767, 6, "-32767"}, {-32767, 3, "-67"}, {1, 2, "01"},
        {-32768, 6, "-32768"},  // magnitude taken in 32 bits
        {-32768, 7, "-032768"}, {-32768, 5, "-2768"},  {-32768, 1, "-"},   {-1, 4, "-001"},
        {-12345, 4, "-345"},
    };
    for (const IntCase& c : cases) {
        Guarded g(c.len);
        fmtint(c.value, g.field(), c.len);
        EXPECT_EQ(g.text(), c.field) << c.value << " len " << c.len;
        EXPECT_TRUE(g.guards_intact()) << c.value << " len " << c.len;
    }
}

TEST(FmtInt, TakesOnlyTheLow16BitsOfTheValue) {
    const IntCase cases[] = {
        {65536 + 42, 4, "0042"}, {32768, 6, "-32768"},  {65535, 4, "-001"},
        {70000, 6, "004464"},    {-65536, 4, "0000"},   {I32MAX, 6, "-00001"},
        {I32MIN, 6, "000000"},   {-70000, 6, "-04464"},
    };
    for (const IntCase& c : cases) {
        Guarded g(c.len);
        fmtint(c.value, g.field(), c.len);
        EXPECT_EQ(g.text(), c.field) << c.value << " len " << c.len;
        EXPECT_TRUE(g.guards_intact()) << c.value;
    }
}

TEST(FmtInt, LengthZeroWritesNothingAndAnyLengthStaysInside) {
    Guarded none(0);
    fmtint(-32768, none.field(), 0);
    EXPECT_TRUE(none.guards_intact());

    Guarded wide(65535);
    fmtint(-123, wide.field(), 65535);
    EXPECT_TRUE(wide.guards_intact());
    const std::string text = wide.text();
    EXPECT_EQ(text[0], '-');
    EXPECT_EQ(text.substr(text.size() - 4), "0123");
    EXPECT_EQ(text.find_first_not_of('0', 1), text.size() - 3);
}

TEST(FmtInt, EverySixteenBitValueReadsBackThroughFldtoi) {
    // Record numbers are written with len 6 and read back as text: every
    // 16-bit value, -32768 included, must come back unchanged.
    char buf[6];
    for (std::int32_t v = -32768; v <= 32767; ++v) {
        fmtint(v, buf, 6);
        ASSERT_EQ(fldtoi(buf, 6), v);
    }
}

// ------------------------------------------------------------------ fldtoi

struct FldCase {
    const char* field;
    std::uint16_t len;
    std::int32_t value;
};

TEST(FldToI, ConvertsAsAtoiDoes) {
    const FldCase cases[] = {
        {"0915", 4, 915},
        {"1234567890123", 13, 123456789},  // only the first 9 characters
        {"  -5", 4, -5},
        {"7 8", 3, 7},
        {"", 0, 0},
        {"12", 0, 0},
        {"1234", 2, 12},  // len limits the text
        {"+42", 3, 42},
        {"- 42", 4, 0},
        {"abc", 3, 0},
        {"\t\r\n 7", 5, 7},
        {"999999999", 9, 999999999},
        {"-999999999", 10, -99999999},  // the ninth character is the last read
        {"        1", 9, 1},
        {"         1", 10, 0},  // the digit lies beyond the ninth character
    };
    for (const FldCase& c : cases) {
        ExactField f(c.field);
        EXPECT_EQ(fldtoi(f.data(), c.len), c.value) << "\"" << c.field << "\" len " << c.len;
    }
}

TEST(FldToI, StopsAtAZeroByteAndNeverReadsPastNineCharacters) {
    const std::string withzero(
        "12\0"
        "34",
        5);
    ExactField z(withzero);
    EXPECT_EQ(fldtoi(z.data(), 5), 12);
    // The field block holds 9 bytes; a len of 65535 must read no further.
    ExactField nine("000000042");
    EXPECT_EQ(fldtoi(nine.data(), 65535), 42);
    // A zero byte ends the reading early, so a field shorter than len is
    // safe when it is terminated.
    ExactField shortfield(std::string("17\0", 3));
    EXPECT_EQ(fldtoi(shortfield.data(), 4000), 17);
}

TEST(FldToI, ReadsTheTimeOutOfKeyBytes) {
    // The time HHMM sits at bytes 6 to 9 of a date-and-time key.
    const char key[] = "2503140915000017";
    EXPECT_EQ(fldtoi(key + 6, 4), 915);
    EXPECT_EQ(fldtoi(key + 6, 2), 9);
}

// ------------------------------------------------- movebytes and fillbytes

TEST(MoveBytes, CopiesExactlyNBytes) {
    for (std::uint16_t n : {0, 1, 6, 32, 256, 65535}) {
        std::vector<char> src(n == 0 ? 1 : n);
        for (std::size_t i = 0; i < src.size(); ++i) {
            src[i] = static_cast<char>(i * 7 + 1);
        }
        Guarded g(n);
        movebytes(src.data(), g.field(), n);
        EXPECT_TRUE(g.guards_intact()) << "n " << n;
        EXPECT_EQ(g.text(), std::string(src.data(), n)) << "n " << n;
    }
}

TEST(MoveBytes, CopiesZeroAndHighBytesAsData) {
    const char src[4] = {'\0', '\xff', '\x80', '\0'};
    Guarded g(4);
    movebytes(src, g.field(), 4);
    EXPECT_EQ(g.text(), std::string(src, 4));
    EXPECT_TRUE(g.guards_intact());
}

TEST(FillBytes, UsesTheLow8BitsOfTheValue) {
    struct Case {
        std::int32_t value;
        unsigned char byte;
    };
    const Case cases[] = {{0x120, 0x20}, {0x20, 0x20},   {0, 0},
                          {-1, 0xFF},    {255, 0xFF},    {256, 0},
                          {I32MIN, 0},   {I32MAX, 0xFF}, {-256 + 0x41, 0x41}};
    for (const Case& c : cases) {
        for (std::uint16_t n : {0, 1, 32, 256}) {
            Guarded g(n);
            fillbytes(g.field(), c.value, n);
            EXPECT_TRUE(g.guards_intact()) << c.value << " n " << n;
            EXPECT_EQ(g.text(), std::string(n, static_cast<char>(c.byte))) << c.value;
        }
    }
}

// ------------------------------------------------------------------ keycmp

struct CmpCase {
    std::string a;
    std::string b;
    std::uint16_t n;
    std::int16_t result;
};

TEST(KeyCmp, ComparesUnsignedBytes) {
    using std::string_literals::operator""s;
    const CmpCase cases[] = {
        {"ABC", "ABD", 3, -1},
        {"ABD", "ABC", 3, 1},
        {"ABC", "ABC", 3, 0},
        {"\xff", "\x01", 1, 254},
        {"\x01", "\xff", 1, -254},
        {"\xff", "\x00"s, 1, 255},
        {"\x00"s, "\xff", 1, -255},
        {"\x80", "\x7f", 1, 1},     // 0x80 is above 0x7F, not a negative byte
        {"A\0B"s, "A\0C"s, 3, -1},  // zero bytes do not end the comparison
        {"A\0B"s, "A\0B"s, 3, 0},
        {"XYZ", "ABC", 0, 0},
        {"ABX", "ABY", 2, 0},  // only n bytes are compared
        {" ", "0", 1, ' ' - '0'},
    };
    for (const CmpCase& c : cases) {
        ExactField a(c.a);
        ExactField b(c.b);
        EXPECT_EQ(keycmp(a.data(), b.data(), c.n), c.result) << "n " << c.n;
    }
}

TEST(KeyCmp, FindsTheFirstDifferenceInALongRange) {
    std::vector<char> a(65535, 'k');
    std::vector<char> b(65535, 'k');
    EXPECT_EQ(keycmp(a.data(), b.data(), 65535), 0);
    b[65534] = 'm';
    EXPECT_EQ(keycmp(a.data(), b.data(), 65535), 'k' - 'm');
    EXPECT_EQ(keycmp(a.data(), b.data(), 65534), 0);
    a[100] = '\xfe';
    EXPECT_EQ(keycmp(a.data(), b.data(), 65535), 0xfe - 'k');
}

// The first difference decides wherever it lies, within a group of eight
// bytes or across groups, whatever differs behind it.
TEST(KeyCmp, TheFirstDifferenceDecidesWhereverItLies) {
    for (std::uint16_t n = 1; n <= 40; ++n) {
        for (std::uint16_t first = 0; first < n; ++first) {
            for (const std::uint16_t later : {first, static_cast<std::uint16_t>(first + 1),
                                              static_cast<std::uint16_t>(n - 1)}) {
                std::vector<unsigned char> a(n, 'k');
                std::vector<unsigned char> b(n, 'k');
                a[first] = 0x81;
                b[first] = 0x7F;
                if (later > first && later < n) {
                    a[later] = 0x00;  // would decide the other way
                    b[later] = 0xFF;
                }
                ASSERT_EQ(keycmp(a.data(), b.data(), n), 2)
                    << "n " << n << " first " << first << " later " << later;
                ASSERT_EQ(keycmp(b.data(), a.data(), n), -2)
                    << "n " << n << " first " << first << " later " << later;
                ASSERT_EQ(keycmp(a.data(), b.data(), first), 0) << "n " << first;
            }
        }
    }
}

TEST(KeyCmp, OrdersEveryPairOfSingleBytes) {
    for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 256; ++y) {
            const unsigned char a = static_cast<unsigned char>(x);
            const unsigned char b = static_cast<unsigned char>(y);
            ASSERT_EQ(keycmp(&a, &b, 1), x - y);
        }
    }
}

}  // namespace
}  // namespace korvane
