// The authorisation activity histogram.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "common/files.hpp"
#include "platform/textout.hpp"
#include "report/batch.hpp"
#include "report/record_builder.hpp"
#include "report/report_fixture.hpp"

namespace korvane {
namespace {

using testsupport::readexisting;
using testsupport::writefile;

// Every report opens with a form feed, the title line and one blank line, even when no record is
// accepted.
const std::string TITLE = "\fDistribution of Credit Authorization Activity\n\n";

// Accepted records with the given (date, time) pairs, in file order.
std::string batchof(const std::vector<std::pair<const char*, const char*>>& stamps) {
    std::vector<TransRecord> recs;
    for (const auto& [date, time] : stamps) {
        recs.push_back(RecordBuilder().set("authdate", date).set("authtime", time).record());
    }
    // transfile puts a default record ahead of these records. No expected body has a line for that
    // record's 1230 time, so the histogram does not count the leading record.
    return transfile(recs);
}

// Label lines from..to (HHMM, both inclusive, wrapping at midnight) without
// marks, each written as "\n%04d: ".
std::string labels(int from, int to) {
    std::string s;
    int b = from;
    while (true) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\n%04d: ", b);
        s += buf;
        if (b == to) {
            return s;
        }
        // Adding 15 minutes carries into the next hour once the minutes pass 59: 0845 becomes 0900
        // rather than 0860, and 2345 steps to 2400, which the next line wraps to 0000. The loop
        // ends only if `to` lies on this quarter grid from `from`.
        b = (b + 15) % 100 <= 59 ? b + 15 : b + 55;
        if (b == 2400) {
            b = 0;
        }
    }
}

// nextquarter adds 15 and carries only when the sum's minutes exceed 59, and it never wraps. For
// 1275, the sum 1290 has 90 minutes, so the result is 1330. For 44, the sum 59 stays as it is, and
// 2345 gives 2400.
TEST(NextQuarter, StepsAQuarterAndCarriesIntoTheNextHour) {
    const std::pair<std::int16_t, std::int16_t> cases[] = {
        {0, 15},      {15, 30},     {30, 45},     {45, 100}, {1200, 1215},
        {1245, 1300}, {2345, 2400}, {1275, 1330}, {44, 59},  {59, 114},
    };
    for (const auto& [t, next] : cases) {
        EXPECT_EQ(nextquarter(t), next) << t;
    }
}

class HistogramTest : public ReportDirTest {};

TEST_F(HistogramTest, ExamplesOfTheQuarterLines) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> stamps;
        std::string body;
    };
    // The expected lines start at the hour of the first record in date-then-time order and run a
    // quarter at a time to the last record's quarter. Each record is marked on the quarter q with
    // q ≤ time < nextquarter(q): 0847 lands on 0845, 1275 on 1245 and 2399 on 2345. A blank time
    // falls on 0000. The same time on a later date adds to the same line rather than starting
    // another day of lines.
    const std::vector<Case> cases = {
        {"two at 0847 and one at 0912",
         {{"240305", "0912"}, {"240305", "0847"}, {"240305", "0847"}},
         labels(800, 830) + "\n0845: XX\n0900: X"},
        {"one at 1230", {{"240305", "1230"}}, labels(1200, 1215) + "\n1230: X"},
        {"1259 and 1300",
         {{"240305", "1259"}, {"240305", "1300"}},
         labels(1200, 1230) + "\n1245: X\n1300: X"},
        {"minutes above 59", {{"240305", "1275"}}, labels(1200, 1230) + "\n1245: X"},
        {"blank time", {{"240305", "    "}}, "\n0000: X"},
        {"over midnight",
         {{"240305", "2350"}, {"240306", "0005"}},
         "\n2300: \n2315: \n2330: "
         "\n2345: X\n0000: X"},
        {"same time on the next date", {{"240305", "1000"}, {"240306", "1000"}}, "\n1000: XX"},
        {"later date at an earlier hour",
         {{"240305", "1400"}, {"240306", "1000"}},
         "\n1400: X" + labels(1415, 945) + "\n1000: X"},
        {"latest time of the day", {{"240305", "2399"}}, labels(2300, 2330) + "\n2345: X"},
        {"gaps between quarters",
         {{"240305", "0800"}, {"240305", "0931"}},
         "\n0800: X" + labels(815, 915) + "\n0930: X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writefile("t.dat", batchof(c.stamps));
        const RunResult r = runhistogram("t.dat");
        EXPECT_EQ(r.written, 1);
        EXPECT_EQ(r.errors, "");
        EXPECT_EQ(r.output, crlf(TITLE + c.body));
    }
}

TEST_F(HistogramTest, EveryAcceptedRecordGetsItsMarkAndNoOther) {
    // All four records fall between 1000 and 1003, yet only two marks are expected. The leading
    // record at 0500 gives no line at all.
    std::vector<TransRecord> recs = {
        RecordBuilder().set("authtime", "1000").amount("grossamt", 0).record(),
        RecordBuilder().set("authtime", "1001").set("voidflag", "V").record(),
        RecordBuilder().set("authtime", "1002").set("statusflag", "0").record(),
        RecordBuilder().set("authtime", "1003").record(),
    };
    writefile("t.dat", transfile(RecordBuilder().set("authtime", "0500").record(), recs));
    const RunResult r = runhistogram("t.dat");
    EXPECT_EQ(r.output, crlf(TITLE + "\n1000: XX"));
}

// Trancode "5" is not accepted, so the body is empty and the run still counts as one written
// report.
TEST_F(HistogramTest, NoAcceptedRecordGivesTheTitleAlone) {
    writefile("t.dat", transfile({RecordBuilder().set("trancode", "5").record()}));
    const RunResult r = runhistogram("t.dat");
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(r.output, crlf(TITLE));
}

TEST_F(HistogramTest, TimesOutsideTheDayArePassedOver) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> stamps;
        std::string body;
    };
    // Times such as 2400, 2500, 3000, 9999 and negative ones are passed over entirely. The first
    // line comes from the first time inside the day, and a skipped record neither moves nor adds
    // to the current quarter.
    const std::vector<Case> cases = {
        {"only times outside the day",
         {{"240305", "2400"}, {"240305", "9999"}, {"240306", "-005"}},
         ""},
        {"first bucket from the first time in the day",
         {{"240301", "-030"}, {"240302", "2500"}, {"240303", "0915"}},
         "\n0900: \n0915: X"},
        {"bucket stays where it is",
         {{"240303", "0915"}, {"240303", "2400"}, {"240304", "0916"}},
         "\n0900: \n0915: XX"},
        {"after the wrap to midnight",
         {{"240303", "2350"}, {"240304", "0005"}, {"240304", "3000"}, {"240305", "0010"}},
         labels(2300, 2330) + "\n2345: X\n0000: XX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writefile("t.dat", batchof(c.stamps));
        const RunResult r = runhistogram("t.dat");
        EXPECT_EQ(r.written, 1);
        EXPECT_EQ(r.output, crlf(TITLE + c.body));
    }
}

TEST_F(HistogramTest, IgnoresTheSortOptionsAndLeavesAClosedIndex) {
    writefile("t.dat", batchof({{"240306", "0800"}, {"240305", "0900"}}));
    // The batch globals are reset first, so the sort options set below are the only ones in force
    // when histogram runs.
    resetbatch();
    std::FILE* out = textopen("out.txt");
    ASSERT_NE(out, nullptr);
    // The histogram writes to the global outstream. It is cleared before the file is closed so
    // that nothing is left pointing at a closed stream.
    outstream = out;
    primaryfield = 4;
    secondaryfield = 3;
    EXPECT_EQ(histogram("t.dat"), 1);
    outstream = nullptr;
    ASSERT_EQ(std::fclose(out), 0);
    // The histogram replaces the caller's sort fields with primary 2 and secondary 0, which gives
    // the date-first order shown below.
    EXPECT_EQ(primaryfield, 2);
    EXPECT_EQ(secondaryfield, 0);
    EXPECT_EQ(indexhandle, nullptr);
    // Sorted by date first: 0900 of the 5th, then 0800 of the 6th.
    EXPECT_EQ(readexisting("out.txt"),
              crlf(TITLE + labels(900, 900) + "X" + labels(915, 745) + "\n0800: X"));
    const std::string ix = readexisting("qindex.xxx");
    ASSERT_GE(ix.size(), 10u);
    // A zero at byte 8 of the index file is what a clean close leaves behind.
    EXPECT_EQ(ix[8], 0);  // the index was closed cleanly
}

TEST_F(HistogramTest, IndexThatCannotBeBuiltWritesNothing) {
    writefile("t.dat", batchof({{"240305", "0800"}}));
    // A directory at the index path makes the index build fail. The run then reports the crindex()
    // error and writes no output.
    ASSERT_EQ(::mkdir("qindex.xxx", 0700), 0);
    const RunResult r = runhistogram("t.dat");
    EXPECT_EQ(r.written, 0);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(r.errors.find("ERROR in crindex()"), std::string::npos);
}

TEST_F(HistogramTest, MissingTransactionFileWritesNothing) {
    const RunResult r = runhistogram("missing.dat");
    EXPECT_EQ(r.written, 0);
    EXPECT_EQ(r.output, "");
    // The message gives the function, the reason, the file name and the system's error text, one
    // per line.
    EXPECT_EQ(r.errors, "ERROR in crindex()\nCannot Open File\nmissing.dat\nNo such file or directory\n");
}

}  // namespace
}  // namespace korvane
