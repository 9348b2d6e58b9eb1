// The run's date and time: SOURCE_DATE_EPOCH, read in the local time zone,
// checked before the run opens anything; the clock when it is unset.
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace korvane {
namespace {

// Sets TZ and SOURCE_DATE_EPOCH for one test and puts the old values back.
class ClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_tz_ = get("TZ");
        saved_epoch_ = get("SOURCE_DATE_EPOCH");
    }
    void TearDown() override {
        put("TZ", saved_tz_);
        put("SOURCE_DATE_EPOCH", saved_epoch_);
        ::tzset();
    }

    static void zone(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    static void epoch(const char* value) { ::setenv("SOURCE_DATE_EPOCH", value, 1); }

    static std::optional<std::string> get(const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    }
    static void put(const char* name, const std::optional<std::string>& v) {
        if (v) {
            ::setenv(name, v->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::optional<std::string> saved_tz_;
    std::optional<std::string> saved_epoch_;
};

struct Expect {
    std::uint16_t year, month, day, hour, minute;
};

void expect_time(const RunTime& t, const Expect& e) {
    EXPECT_EQ(t.year, e.year);
    EXPECT_EQ(t.month, e.month);
    EXPECT_EQ(t.day, e.day);
    EXPECT_EQ(t.hour, e.hour);
    EXPECT_EQ(t.minute, e.minute);
}

RunTime from_tm(const std::tm& tm) {
    return RunTime{static_cast<std::uint16_t>(tm.tm_year + 1900),
                   static_cast<std::uint16_t>(tm.tm_mon + 1), static_cast<std::uint16_t>(tm.tm_mday),
                   static_cast<std::uint16_t>(tm.tm_hour), static_cast<std::uint16_t>(tm.tm_min)};
}

bool same(const RunTime& a, const RunTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute;
}

TEST_F(ClockTest, EpochIsReadInUtc) {
    zone("UTC0");
    epoch("1709647620");  // 2024-03-05 14:07:00 UTC
    expect_time(getlocaltime(), {2024, 3, 5, 14, 7});
    epoch("0");
    expect_time(getlocaltime(), {1970, 1, 1, 0, 0});
    epoch("0001709647620");  // leading zeros are still a decimal number
    expect_time(getlocaltime(), {2024, 3, 5, 14, 7});
}

TEST_F(ClockTest, EpochIsReadInTheLocalZone) {
    epoch("1709647620");
    zone("JST-9");
    expect_time(getlocaltime(), {2024, 3, 5, 23, 7});
    zone("EST5");
    expect_time(getlocaltime(), {2024, 3, 5, 9, 7});
    // 23:00 UTC is already the next day nine hours east.
    epoch("1709679600");
    zone("JST-9");
    expect_time(getlocaltime(), {2024, 3, 6, 8, 0});
}

// A set value must be usable: digits only (leading zeros of any length),
// a moment time_t holds, a local year of four digits at most (the page
// header and the summary's run_time have room for no more). Anything else is an
// error the run reports, never a silent fall back to the clock.
TEST_F(ClockTest, CheckepochTellsUsableValuesFromMalformedAndUnrepresentableOnes) {
    zone("UTC0");
    struct Case {
        const char* value;
        const char* first;  // first line of the problem; "" when usable
    };
    const Case cases[] = {
        {"0", ""},
        {"1709647620", ""},
        {"0000000000000000001", ""},
        {"00000000000000000000000000001709647620", ""},
        {"", "Invalid SOURCE_DATE_EPOCH"},
        {"abc", "Invalid SOURCE_DATE_EPOCH"},
        {"12a", "Invalid SOURCE_DATE_EPOCH"},
        {"-5", "Invalid SOURCE_DATE_EPOCH"},
        {"+5", "Invalid SOURCE_DATE_EPOCH"},
        {" 123", "Invalid SOURCE_DATE_EPOCH"},
        {"1709647620 ", "Invalid SOURCE_DATE_EPOCH"},
        {"1e9", "Invalid SOURCE_DATE_EPOCH"},
        {"17.5", "Invalid SOURCE_DATE_EPOCH"},
        {"9223372036854775808", "SOURCE_DATE_EPOCH Out Of Range"},  // one past time_t
        {"123456789012345678901234567890", "SOURCE_DATE_EPOCH Out Of Range"},
        {"999999999999999999", "SOURCE_DATE_EPOCH Out Of Range"},  // a year no 16-bit field holds
        {"253402300799", ""},                                 // 9999-12-31 23:59:59, the last
        {"253402300800", "SOURCE_DATE_EPOCH Out Of Range"},   // 10000-01-01 00:00
        {"3000000000000", "SOURCE_DATE_EPOCH Out Of Range"},  // the year 97000
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("SOURCE_DATE_EPOCH=\"") + c.value + "\"");
        epoch(c.value);
        std::string problem;
        const bool usable = checkepoch(&problem);
        EXPECT_EQ(usable, *c.first == '\0');
        EXPECT_EQ(problem.substr(0, problem.find('\r')), c.first);
    }
    // The year is the local one: the last moment of 9999 in UTC is already
    // in 10000 fourteen hours east of it, and the last of 9999 there is usable.
    zone("XST-14");
    epoch("253402300799");
    std::string later;
    EXPECT_FALSE(checkepoch(&later));
    EXPECT_EQ(later.substr(0, later.find('\r')), "SOURCE_DATE_EPOCH Out Of Range");
    epoch("253402250399");
    expect_time(getlocaltime(), {9999, 12, 31, 23, 59});
    zone("UTC0");
    ::unsetenv("SOURCE_DATE_EPOCH");
    std::string problem;
    EXPECT_TRUE(checkepoch(&problem));
    EXPECT_EQ(problem, "");
}

TEST_F(ClockTest, EpochWithManyLeadingZerosIsTheSameMoment) {
    zone("UTC0");
    epoch("0000000000000000001");
    expect_time(getlocaltime(), {1970, 1, 1, 0, 0});
    epoch("00000000000000000000000000001709647620");
    expect_time(getlocaltime(), {2024, 3, 5, 14, 7});
}

TEST_F(ClockTest, UnsetTakesTheClock) {
    zone("UTC0");
    ::unsetenv("SOURCE_DATE_EPOCH");
    std::tm before{};
    std::tm after{};
    const std::time_t t0 = std::time(nullptr);
    localtime_r(&t0, &before);
    const RunTime got = getlocaltime();
    const std::time_t t1 = std::time(nullptr);
    localtime_r(&t1, &after);
    EXPECT_TRUE(same(got, from_tm(before)) || same(got, from_tm(after)));
}

}  // namespace
}  // namespace korvane
