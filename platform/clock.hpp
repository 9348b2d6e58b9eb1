// The run's local date and time.
//
// A run takes the local date and time once, for its page headers. When the
// environment variable SOURCE_DATE_EPOCH is set, it must hold a decimal
// number of seconds since 1970-01-01 00:00 UTC (digits only, leading zeros
// of any length allowed) whose local date has a year of four digits at
// most (9999 at the latest); that moment is used instead of the clock, so that
// a report can be reproduced byte for byte. A value that is set but
// malformed, or names a moment that cannot be represented, is an error the
// run reports before it opens anything (checkepoch): a reproducible build
// must never fall back to the clock without a word. TZ applies either way.
#pragma once

#include <cstdint>
#include <string>

namespace korvane {

struct RunTime {
    std::uint16_t year;    // full year, four digits at most
    std::uint16_t month;   // 1 to 12
    std::uint16_t day;     // 1 to 31
    std::uint16_t hour;    // 0 to 23
    std::uint16_t minute;  // 0 to 59
};

// True when SOURCE_DATE_EPOCH is unset or usable; otherwise false with the
// message text (CR LF between lines) in problem.
bool checkepoch(std::string* problem);

// The local date and time of SOURCE_DATE_EPOCH when it is set and usable,
// else of now.
RunTime getlocaltime();

}  // namespace korvane
