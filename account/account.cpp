// The run's account: see account.hpp.
#include "account/account.hpp"

#include <cstdio>

namespace korvane {

// Holds the single run account and restarts it in three independent parts (records, report
// figures, histogram), which resetaccount runs in turn after storing keeplists. It also turns a
// histogram line number into its quarter and a scope's sums into the printed tip percentage.
RunAccount runaccount;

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
    HistogramAccount& h = runaccount.histogram;
    h.first = 0;
    h.lines = 0;
    h.marked.clear();
    h.days.clear();
    h.outofday.clear();
}

std::int16_t linequarter(const HistogramAccount& h, std::uint32_t n) {
    // Quarter k of the day (0 to 95) starts at hour k / 4, minute 15 * (k % 4).
    const std::uint32_t start = static_cast<std::uint32_t>(h.first / 100 * 4);
    const auto k = static_cast<std::int32_t>((start + n % DAY_QUARTERS) % DAY_QUARTERS);
    return static_cast<std::int16_t>(k / 4 * 100 + k % 4 * 15);
}

bool percenttext(const Sums& s, std::string* out) {
    out->clear();
    // Returns before dividing, so a tipped net of 0 never reaches the division; out stays empty.
    if (s.tippednet <= 0) {
        return false;
    }
    const double pct = static_cast<double>(s.tips) / static_cast<double>(s.tippednet) * 100.0;
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.1f", pct);
    // A negative snprintf result leaves out empty while the function still returns true.
    out->assign(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return true;
}

}  // namespace korvane
