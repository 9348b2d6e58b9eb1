// The run's account: see account.hpp.
#include "report/account.hpp"

#include <cstdio>

namespace korvane {

RunAccount runaccount;

// Stores keeplists first, then runs the three start functions below in turn. None of them touches
// keeplists, so a caller can restart one part of the account without losing that choice.
void resetaccount(bool keeplists) {
    runaccount.keeplists = keeplists;
    startrecords();
    startreport();
    starthistogram();
}

void startrecords() {
    runaccount.infile = 0;
    runaccount.finalpiece = 0;
    runaccount.finalrecno = 0;
    runaccount.accepted = 0;
    for (std::int32_t& n : runaccount.rejected) {
        n = 0;
    }
}

void startreport() {
    runaccount.zerogross = 0;
    runaccount.batch = Sums{};
    runaccount.notipgross = 0;
    runaccount.manual = 0;
    for (std::int16_t row = 0; row < CARD_SUMMARY_ROWS; ++row) {
        runaccount.cardcount[row] = 0;
        runaccount.cardgross[row] = 0;
        runaccount.cardtips[row] = 0;
    }
    runaccount.layout = 0;
    runaccount.groups.clear();
}

void starthistogram() {
    runaccount.quarters.clear();
    runaccount.outofday.clear();
}

// The text is emptied before the check, so a false return always leaves out empty. A non-positive
// tippednet returns false rather than dividing by zero.
bool percenttext(const Sums& s, std::string* out) {
    out->clear();
    if (s.tippednet <= 0) {
        return false;
    }
    // Tips as a percentage of the tipped net, printed with one decimal. For example, tips 150 over
    // tippednet 1000 gives 15.0, written "15.0".
    const double pct = static_cast<double>(s.tips) / static_cast<double>(s.tippednet) * 100.0;
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.1f", pct);
    out->assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return true;
}

}  // namespace korvane
