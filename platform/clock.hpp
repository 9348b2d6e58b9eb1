// The run's local date and time.
//
// A run takes the local date and time once, for its page headers. When the
// environment variable SOURCE_DATE_EPOCH holds a decimal number of seconds
// since 1970-01-01 00:00 UTC, that moment is used instead of the clock, so
// that a report can be reproduced byte for byte; TZ applies either way.
#pragma once

#include <cstdint>

namespace korvane {

struct RunTime {
    std::uint16_t year;    // full year, four digits
    std::uint16_t month;   // 1 to 12
    std::uint16_t day;     // 1 to 31
    std::uint16_t hour;    // 0 to 23
    std::uint16_t minute;  // 0 to 59
};

// The local date and time of now, or of SOURCE_DATE_EPOCH when it is set.
RunTime getlocaltime();

}  // namespace korvane
