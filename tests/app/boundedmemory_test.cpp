// The program's peak memory with every side file, on the largest batches
// it takes, the one with the longest histogram among them.
//
// A batch whose authorisation times step back one quarter of an hour from
// one record to the next, each on a later date, makes the histogram walk
// almost a whole day per key: about 95 label lines for each of its 32 767
// records, 3.1 million in all. Its summary lists every one of them, so a
// run that held the summary, or the chart, whole would need hundreds of
// megabytes; the run must stay within 16 MiB, writing the summary as it
// goes and drawing at most the chart's bars.
//
// The peak is ru_maxrss of the program alone (started through the shell of
// measured_run). Under a sanitizer the program carries the sanitizer's own
// memory, which is not the program's: there the bound is 16 MiB above the
// peak of the same run on a batch of one record, and the address
// sanitizer's quarantine, which keeps freed memory from being used again,
// is turned off, so that what is measured is what the program holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/measured_run.hpp"
#include "app/program_runner.hpp"
#include "common/files.hpp"
#include "common/tempdir.hpp"

namespace korvane {
namespace {

using measure::Launch;
using measure::Outcome;
using testsupport::writefile;

const testsupport::EnvChanges FIXED = {{"SOURCE_DATE_EPOCH", "1709647620"}, {"TZ", "UTC0"}};
constexpr std::size_t REC = 128;
constexpr int MOST = 32767;  // most records after the first that a run takes
constexpr long BOUND_KIB = 16 * 1024;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// One accepted charge n of 10.00 on date (six characters) at time (HHMM),
// of a server of its own (n in four base-36 digits).
std::string charge(int n, const std::string& date, int hhmm) {
    std::string r(REC, ' ');
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", n % 10000);
    r.replace(0, 4, buf);
    std::snprintf(buf, sizeof buf, "%04d", hhmm);
    r.replace(4, 4, buf);
    r[8] = '1';
    r.replace(9, 6, date);
    r.replace(45, 16, "4111111111111111");
    r.replace(61, 8, "00001.00");
    r.replace(69, 8, "00010.00");
    r[79] = '6';
    for (int i = 3, v = n; i >= 0; --i, v /= 36) {
        r[static_cast<std::size_t>(90 + i)] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36];
    }
    r.replace(126, 2, "\r\n");
    return r;
}

// records charges, the first at 23:45, each a quarter of an hour before the
// one before it on the next date (dates "000001" on, which sort in order).
std::string steppingback(int records) {
    std::string file(REC, ' ');
    int minutes = 23 * 60 + 45;
    for (int i = 1; i <= records; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "%06d", i);
        file += charge(i, date, minutes / 60 * 100 + minutes % 60);
        minutes = (minutes + 24 * 60 - 15) % (24 * 60);
    }
    return file;
}

class BoundedMemoryTest : public ::testing::Test {
  protected:
    Outcome run(const std::vector<std::string>& args) const {
        Launch l;
        l.exe = KORVANE32_PATH;
        l.args = args;
        l.dir = dir.path();
        l.env = FIXED;
        if (SANITIZED) {
            const char* options = std::getenv("ASAN_OPTIONS");
            l.env.emplace_back("ASAN_OPTIONS", std::string(options != nullptr ? options : "") +
                                                   ":quarantine_size_mb=0");
        }
        l.timeout_s = 300;
        l.viashell = true;  // the peak of the program alone, not of this test
        return measure::run(l);
    }

    testsupport::TempDir dir;
};

TEST_F(BoundedMemoryTest, EveryModeWithEverySideFileStaysWithin16MiBOnTheLargestBatches) {
    writefile(dir.file("step.dat"), steppingback(MOST));
    writefile(dir.file("one.dat"), steppingback(1));
    {
        const testsupport::RunResult r = runner::runcommand(
            std::string(KORVANE_TOOLS_DIR) + "/mkbatch",
            {"--records", std::to_string(MOST), "--seed", "9", "made.dat"}, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    struct Case {
        const char* name;
        std::vector<std::string> args;  // the transaction file comes first
    };
    const Case cases[] = {
        {"histogram of 3.1 million lines",
         {"step.dat", "--summary", "s.json", "--chart", "c.svg", "o.txt", "-HIST", "x"}},
        // A server per record: a subtotal line per record.
        {"report with a group per record",
         {"step.dat", "--summary", "s.json", "--charges", "c.csv", "o.txt", "-SP", "3", "x"}},
        {"report of a made batch",
         {"made.dat", "--summary", "s.json", "--charges", "c.csv", "o.txt", "-SP", "3", "-SS", "2",
          "x"}},
        {"histogram of a made batch",
         {"made.dat", "--summary", "s.json", "--chart", "c.svg", "o.txt", "-HIST", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long bound = BOUND_KIB;
        if (SANITIZED) {
            std::vector<std::string> small = c.args;
            small[0] = "one.dat";
            const Outcome base = run(small);
            ASSERT_EQ(base.status, 0) << base.err;
            bound += base.maxrss_kib;
        }
        const Outcome r = run(c.args);
        ASSERT_TRUE(r.started);
        ASSERT_EQ(r.status, 0) << r.err;
        std::printf("%s: peak resident memory %ld KiB (bound %ld KiB); summary %zu bytes\n", c.name,
                    r.maxrss_kib, bound,
                    static_cast<std::size_t>(std::filesystem::file_size(dir.file("s.json"))));
        EXPECT_GT(r.maxrss_kib, 0);
        EXPECT_LE(r.maxrss_kib, bound);
    }
}

}  // namespace
}  // namespace korvane
