// The run's local date and time: see clock.hpp.
//
// The value is read digit by digit after its leading zeros, with the
// overflow of time_t checked before each step, so no value of any length
// can wrap; localtime_r then decides whether the moment exists in the local
// zone, and the year must have at most four digits.
#include "platform/clock.hpp"

#include <cstdlib>
#include <ctime>
#include <limits>

namespace korvane {
namespace {

constexpr char EPOCH_NAME[] = "SOURCE_DATE_EPOCH";
// The latest year a run prints: four digits, as the page header and the
// summary's run_time (YYYY-MM-DDTHH:MM) have room for.
constexpr int MAX_YEAR = 9999;

enum class Epoch { UNSET, USABLE, MALFORMED, OUT_OF_RANGE };

// Reads SOURCE_DATE_EPOCH; for a usable value, the moment and its local time.
Epoch readepoch(std::time_t* moment, std::tm* local) {
    const char* text = std::getenv(EPOCH_NAME);
    if (text == nullptr) {
        return Epoch::UNSET;
    }
    if (*text == '\0') {
        return Epoch::MALFORMED;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return Epoch::MALFORMED;
        }
    }
    constexpr std::time_t most = std::numeric_limits<std::time_t>::max();
    std::time_t seconds = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        const int digit = *p - '0';
        if (seconds > (most - digit) / 10) {
            return Epoch::OUT_OF_RANGE;
        }
        seconds = seconds * 10 + digit;
    }
    if (localtime_r(&seconds, local) == nullptr || local->tm_year > MAX_YEAR - 1900) {
        return Epoch::OUT_OF_RANGE;
    }
    *moment = seconds;
    return Epoch::USABLE;
}

}  // namespace

bool checkepoch(std::string* problem) {
    std::time_t moment = 0;
    std::tm local{};
    switch (readepoch(&moment, &local)) {
        case Epoch::UNSET:
        case Epoch::USABLE:
            return true;
        case Epoch::MALFORMED:
            *problem = std::string("Invalid ") + EPOCH_NAME + "\r\n\"" + std::getenv(EPOCH_NAME) +
                       "\"\r\nIt must be a decimal number of seconds since 1970-01-01 00:00 UTC";
            return false;
        case Epoch::OUT_OF_RANGE:
            *problem = std::string(EPOCH_NAME) + " Out Of Range\r\n\"" + std::getenv(EPOCH_NAME) +
                       "\"\r\nThe moment it names has no date the report can print";
            return false;
    }
    return false;
}

RunTime getlocaltime() {
    std::time_t moment = 0;
    std::tm local{};
    if (readepoch(&moment, &local) != Epoch::USABLE) {
        moment = std::time(nullptr);
        localtime_r(&moment, &local);
    }
    RunTime when{};
    when.year = static_cast<std::uint16_t>(local.tm_year + 1900);
    when.month = static_cast<std::uint16_t>(local.tm_mon + 1);
    when.day = static_cast<std::uint16_t>(local.tm_mday);
    when.hour = static_cast<std::uint16_t>(local.tm_hour);
    when.minute = static_cast<std::uint16_t>(local.tm_min);
    return when;
}

}  // namespace korvane
