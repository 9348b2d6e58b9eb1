// The run's local date and time: see clock.hpp.
//
// SOURCE_DATE_EPOCH is taken only when it is all decimal digits (at most 18,
// so that it cannot overflow) and localtime_r can convert it; anything else
// falls back to the clock.
#include "platform/clock.hpp"

#include <cstdlib>
#include <ctime>

namespace korvane {
namespace {

bool epoch_from_env(std::time_t* out) {
    const char* text = std::getenv("SOURCE_DATE_EPOCH");
    if (text == nullptr || *text == '\0') {
        return false;
    }
    long long seconds = 0;
    int digits = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || ++digits > 18) {
            return false;
        }
        seconds = seconds * 10 + (*p - '0');
    }
    *out = static_cast<std::time_t>(seconds);
    return true;
}

}  // namespace

RunTime getlocaltime() {
    std::time_t moment = 0;
    std::tm local{};
    if (!epoch_from_env(&moment) || localtime_r(&moment, &local) == nullptr ||
        local.tm_year + 1900 > 65535) {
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
