// The real program under load: eight runs at once in one directory, the
// largest batch it takes and the first one it refuses, a 1 GiB file, and its
// peak memory from small to the largest batch.
//
// The largest batch is built here record by record with small amounts, and
// the expected figures are computed from the file's bytes by a reader of the
// test's own; its counts are too wide for 80 columns, so the report is in
// the 132-column layout, and its totals, card rows and closing lines must
// equal them there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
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
using testsupport::readfile;
using testsupport::writefile;

const testsupport::EnvChanges FIXED = {{"SOURCE_DATE_EPOCH", "1709647620"}, {"TZ", "UTC0"}};
constexpr std::size_t REC = 128;        // bytes per transaction record
constexpr std::int32_t MOST = 32767;    // most records after the first that a run takes

class LoadTest : public ::testing::Test {
protected:
    std::string batch(const std::string& name, int records, int seed) {
        const testsupport::RunResult r = runner::runcommand(
            std::string(KORVANE_TOOLS_DIR) + "/mkbatch",
            {"--records", std::to_string(records), "--seed", std::to_string(seed), name}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return dir.file(name);
    }

    Launch program(const std::vector<std::string>& args) const {
        Launch l;
        l.exe = KORVANE32_PATH;
        l.args = args;
        l.dir = dir.path();
        l.env = FIXED;
        l.timeout_s = 60;
        return l;
    }

    testsupport::TempDir dir;
};

// --- Eight runs at once ---------------------------------------------------------

TEST_F(LoadTest, EightRunsAtOnceEachWriteWhatTheyWriteAlone) {
    for (int i = 1; i <= 7; ++i) {
        batch("b" + std::to_string(i) + ".dat", 400 + 450 * i, 10 + i);
    }
    const std::vector<std::vector<std::string>> runs = {
        {"b1.dat", "o1.txt", "x", "y"},
        {"b2.dat", "o2.txt", "-SP", "3"},
        {"b3.dat", "o3.txt", "-SP", "5", "-SS", "1"},
        {"b4.dat", "o4.txt", "-SP", "2"},
        {"b5.dat", "o5.txt", "-SP", "4", "-SS", "2"},
        {"b6.dat", "o6.txt", "-HIST", "x"},
        {"b7.dat", "o7.txt", "-SP", "3", "-SS", "2"},
        {"b1.dat", "o8.txt", "-SP", "3", "-SS", "5"},  // the batch of the first run
    };
    std::vector<std::string> alone;
    std::vector<std::string> notes;  // what each run alone says on standard error
    for (const auto& args : runs) {
        const Outcome r = measure::run(program(args));
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(r.err.empty() || r.err.rfind("korvane32: note: ", 0) == 0) << r.err;
        notes.push_back(r.err);
        alone.push_back(readfile(dir.file(args[1])));
        ASSERT_FALSE(alone.back().empty());
    }
    for (std::size_t i = 0; i < alone.size(); ++i) {
        for (std::size_t j = i + 1; j < alone.size(); ++j) {
            ASSERT_NE(alone[i], alone[j]) << i << " " << j;
        }
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (const auto& args : runs) {
            ::unlink(dir.file(args[1]).c_str());
        }
        std::vector<std::unique_ptr<measure::Running>> started;
        for (const auto& args : runs) {
            started.push_back(std::make_unique<measure::Running>(program(args)));
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE(runs[i][1]);
            const Outcome r = started[i]->finish();
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, notes[i]);
            EXPECT_TRUE(readfile(dir.file(runs[i][1])) == alone[i]) << "differs from the run alone";
        }
    }
}

// --- The largest batch ----------------------------------------------------------

// One transaction record with the fields this test sets; every other byte
// is a blank.
std::string record(std::int32_t n, std::int32_t gross, std::int32_t tip, bool accepted,
                   bool manual, const char* card) {
    std::string r(REC, ' ');
    auto put = [&r](std::size_t at, const std::string& text) { r.replace(at, text.size(), text); };
    auto digits = [](std::int64_t value, int width) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
        return std::string(buf);
    };
    auto amount = [&digits](std::int32_t cents) {
        return digits(cents / 100, 5) + "." + digits(cents % 100, 2);
    };
    put(0, digits(n % 10000, 4));                                // seqno
    put(4, digits((n / 60) % 24, 2) + digits(n % 60, 2));         // authtime
    put(8, "1");                                                 // statusflag
    put(9, "240305");                                            // authdate
    put(15, "A");                                                // seqprefix
    put(20, digits(n, 6));                                       // orderno: the record number
    put(29, accepted ? " " : "V");                               // voidflag
    put(45, card);                                               // cardno
    put(61, amount(tip));                                        // tipamt
    put(69, amount(gross));                                      // grossamt
    put(79, "6");                                                // trancode
    put(82, digits(n % 1000000, 6));                             // authcode
    put(90, digits(n % 4 + 1, 4));                               // server
    put(102, "0926");                                            // expdate
    put(107, manual ? "1" : "0");                                // entrymode
    put(117, digits(n % 10000, 4));                              // refno
    return r;
}

// What the report must show, from the bytes of a transaction file.
struct Expected {
    std::vector<std::int32_t> charges;  // record numbers of the charges, in file order
    std::int64_t gross = 0;             // sum of gross, cents
    std::int64_t tips = 0;              // sum of tips, cents
    std::int64_t tippednet = 0;         // gross - tip over charges with a tip above 0
    std::int64_t notipgross = 0;        // gross over charges with a tip of 0 or below
    std::int32_t manual = 0;            // charges entered manually
    std::int64_t cardgross[3] = {};     // by card: American Express, Master Card, VISA
    std::int64_t cardtips[3] = {};
    std::int32_t cardcount[3] = {};
};

std::int32_t cents(const std::string& field) {  // nnnnn.nn, digits only here
    return std::stoi(field.substr(0, 5)) * 100 + std::stoi(field.substr(6, 2));
}

Expected expect(const std::string& file) {
    Expected e;
    for (std::size_t at = REC, n = 1; at + REC <= file.size(); at += REC, ++n) {
        const std::string r = file.substr(at, REC);
        if (r[8] != '1' || r[29] == 'V' || r[79] != '6' || r[66] != '.') {
            continue;
        }
        const std::int32_t gross = cents(r.substr(69, 8));
        const std::int32_t tip = cents(r.substr(61, 8));
        if (gross == 0) {
            continue;
        }
        e.charges.push_back(static_cast<std::int32_t>(n));
        e.gross += gross;
        e.tips += tip;
        if (tip > 0) {
            e.tippednet += gross - tip;
        } else {
            e.notipgross += gross;
        }
        e.manual += r[107] == '1' ? 1 : 0;
        const int card = r[45] == '3' ? 0 : r[45] == '5' ? 1 : 2;
        e.cardgross[card] += gross;
        e.cardtips[card] += tip;
        e.cardcount[card] += 1;
    }
    return e;
}

// An amount of 0 or more as the report prints it in a field of width w:
// blanks for leading zeros, ".05" below one unit; '*' when it does not fit.
std::string amt(std::int64_t value, int width) {
    std::int64_t most = 1;
    for (int i = 1; i < width; ++i) {
        most *= 10;
    }
    if (value < 0 || value > most - 1) {
        return std::string(static_cast<std::size_t>(width), value < 0 ? '?' : '*');
    }
    char buf[40];
    if (value >= 100) {
        std::snprintf(buf, sizeof buf, "%*lld.%02lld", width - 3,
                      static_cast<long long>(value / 100), static_cast<long long>(value % 100));
    } else {
        std::snprintf(buf, sizeof buf, "%*s.%02lld", width - 3, "", static_cast<long long>(value));
    }
    return buf;
}

std::string count(std::int64_t value) {  // width 5 with leading blanks
    char buf[32];
    std::snprintf(buf, sizeof buf, "%5lld", static_cast<long long>(value));
    return buf;
}

std::string pct(std::int64_t tips, std::int64_t net) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%16.1f %%",
                  static_cast<double>(tips) / static_cast<double>(net) * 100.0);
    return buf;
}

// Columns of a printed line by line-buffer position (the line starts with a
// blank before position 0).
std::string at(const std::string& line, std::size_t pos, std::size_t width) {
    return line.size() > pos ? line.substr(pos + 1, width) : std::string();
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t i = text.find("\r\n"); i != std::string::npos; i = text.find("\r\n", from)) {
        out.push_back(text.substr(from, i - from));
        from = i + 2;
    }
    out.push_back(text.substr(from));
    return out;
}

bool isdigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t printedamount(std::string field) {
    field.erase(0, field.find_first_not_of(' '));
    const std::size_t point = field.find('.');
    if (point == std::string::npos || point + 3 != field.size()) {
        return -1;
    }
    const std::int64_t units = point == 0 ? 0 : std::stoll(field.substr(0, point));
    return units * 100 + std::stoll(field.substr(point + 1));
}

TEST_F(LoadTest, LargestBatchGivesACompleteReportWhoseTotalsEqualTheSumsOfItsRecords) {
    // 32767 records after the first: charges of 0.01 to 3.00 with tips of
    // 0 to 0.99 on two in three, a void record every 97th and a gross of 0
    // (with a tip the report must not count) every 89th.
    const char* cards[3] = {"3400003333333333", "5100002222222222", "4000001111111111"};
    std::string file = record(0, 0, 0, true, false, cards[2]);
    std::uint32_t rng = 12345;
    auto draw = [&rng](std::uint32_t below) {
        rng = rng * 1103515245u + 12345u;
        return static_cast<std::int32_t>((rng >> 8) % below);
    };
    for (std::int32_t n = 1; n <= MOST; ++n) {
        const std::int32_t gross = n % 89 == 0 ? 0 : 1 + draw(300);
        const std::int32_t tip = draw(3) == 0 ? 0 : draw(100);
        const int card = n % 5 == 3 ? 1 : n % 5 == 4 ? 0 : 2;
        file += record(n, gross, tip, n % 97 != 0, n % 7 == 0, cards[card]);
    }
    writefile(dir.file("big.dat"), file);
    const Expected e = expect(file);
    ASSERT_GT(e.charges.size(), 30000u);

    const Outcome r = measure::run(program({"big.dat", "o.txt", "x", "y"}));
    ASSERT_EQ(r.status, 0) << r.err;
    // The count of the totals line cannot show more than 9999 charges in 80
    // columns.
    EXPECT_EQ(r.err, "korvane32: note: big.dat: figures too wide for 80 columns; the report "
                     "uses the 132-column layout\n");
    const std::vector<std::string> report = lines(readfile(dir.file("o.txt")));

    // Detail lines: every charge once, in file order, with its own gross.
    std::vector<std::int32_t> printed;
    std::int64_t detailgross = 0;
    std::size_t dashes = 0;
    for (std::size_t i = 0; i < report.size(); ++i) {
        const std::string& line = report[i];
        if (line.size() == 102 && isdigits(at(line, 0, 4)) && isdigits(at(line, 6, 6)) &&
            at(line, 26, 1) == ":") {
            printed.push_back(std::stoi(at(line, 6, 6)));
            detailgross += printedamount(at(line, 31, 13));
        }
        if (line == " " + std::string(77, '-')) {
            dashes = i;
        }
    }
    EXPECT_TRUE(printed == e.charges) << printed.size() << " detail lines for "
                                      << e.charges.size() << " charges";
    EXPECT_EQ(detailgross, e.gross);

    // The one subtotal (no groups by default) and the totals line.
    ASSERT_GT(dashes, 2u);
    const std::string& subtotal = report[dashes - 2];
    ASSERT_EQ(at(subtotal, 0, 10), "Subtotal: ");
    EXPECT_EQ(std::count_if(report.begin(), report.end(),
                            [](const std::string& line) { return line.rfind(" Subtotal: ", 0) == 0; }),
              1);
    EXPECT_EQ(at(subtotal, 31, 13), amt(e.gross, 13));
    EXPECT_EQ(at(subtotal, 46, 13), amt(e.tips, 13));
    EXPECT_EQ(at(subtotal, 61, 5), count(static_cast<std::int64_t>(e.charges.size())));
    EXPECT_EQ(subtotal.substr(78), pct(e.tips, e.tippednet));
    const std::string& totals = report[dashes + 1];
    EXPECT_EQ(at(totals, 0, 5), count(static_cast<std::int64_t>(e.charges.size())));
    EXPECT_EQ(at(totals, 31, 13), amt(e.gross, 13));
    EXPECT_EQ(at(totals, 46, 13), amt(e.tips, 13));
    EXPECT_EQ(totals.substr(78), pct(e.tips, e.tippednet));

    // Summary by card: the two smaller card types show their counts.
    const char* names[3] = {"American Express", "Master Card", "VISA"};
    ASSERT_GT(report.size(), dashes + 7);
    EXPECT_EQ(report[dashes + 3], " Summary by card:");
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(names[c]);
        const std::string& row = report[dashes + 4 + static_cast<std::size_t>(c)];
        EXPECT_EQ(at(row, 2, std::string(names[c]).size()), names[c]);
        EXPECT_EQ(at(row, 31, 13), amt(e.cardgross[c], 13));
        EXPECT_EQ(at(row, 46, 13), amt(e.cardtips[c], 13));
        EXPECT_EQ(at(row, 61, 5), count(e.cardcount[c]));
    }
    EXPECT_LE(e.cardcount[0], 9999);
    EXPECT_GT(e.cardcount[2], 9999);

    // The closing lines.
    auto find = [&report](const std::string& label) {
        for (const std::string& line : report) {
            if (line.rfind(label, 0) == 0) {
                return line;
            }
        }
        ADD_FAILURE() << "no line " << label;
        return std::string();
    };
    const std::string batchline = find("  Total Batch Settlement:");
    EXPECT_EQ(at(batchline, 31, 13), amt(e.gross, 13));
    EXPECT_EQ(at(batchline, 46, 13), amt(e.tips, 13));
    EXPECT_EQ(at(batchline, 61, 14), amt(e.gross - e.tips, 14));
    const std::string tipsline = find("   CC Charges with    Tips:");
    EXPECT_EQ(at(tipsline, 31, 13), amt(e.gross - e.notipgross, 13));
    EXPECT_EQ(at(tipsline, 46, 13), amt(e.tips, 13));
    EXPECT_EQ(at(tipsline, 61, 14), amt(e.gross - e.tips - e.notipgross, 14));
    EXPECT_EQ(tipsline.substr(78), pct(e.tips, e.tippednet));
    EXPECT_EQ(at(find("   CC Charges with NO Tips:"), 31, 13), amt(e.notipgross, 13));
    char manual[8];
    std::snprintf(manual, sizeof manual, "%05d", e.manual);
    EXPECT_EQ(at(find("   CC Charges Manual Entry:"), 39, 5), manual);

    // One record more is refused before anything is built: the earlier
    // report stays as it was.
    writefile(dir.file("over.dat"), file + record(MOST + 1, 100, 0, true, false, cards[2]));
    const std::string earlier = runner::earlierreport("an earlier report");
    writefile(dir.file("o.txt"), earlier);
    const Outcome over = measure::run(program({"over.dat", "o.txt", "x", "y"}));
    EXPECT_EQ(over.status, 1);
    EXPECT_EQ(over.err.rfind("ERROR in crindex()\n", 0), 0u) << over.err;
    EXPECT_NE(over.err.find("32767"), std::string::npos) << over.err;
    EXPECT_NE(over.err.find("over.dat"), std::string::npos) << over.err;
    EXPECT_EQ(readfile(dir.file("o.txt")), earlier);
}

// --- A 1 GiB file ---------------------------------------------------------------

// The refusal comes from the file's size: the run reads no more than a run
// on an empty file does, and ends at once (reading 1 GiB through in records
// of 128 bytes takes seconds).
TEST_F(LoadTest, GigabyteFileIsRefusedWithoutBeingReadThrough) {
    {
        const int fd = ::open(dir.file("huge.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
        ::close(fd);
    }
    writefile(dir.file("empty.dat"), "");
    for (const char* option : {"-SP", "-HIST"}) {
        SCOPED_TRACE(option);
        Launch base = program({"empty.dat", "e.txt", option, "3"});
        const Outcome small = measure::run(base);
        ASSERT_EQ(small.status, 0) << small.err;
        Launch l = program({"huge.dat", "o.txt", option, "3"});
        l.timeout_s = 10;
        const Outcome r = measure::run(l);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("ERROR in crindex()\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("32767"), std::string::npos) << r.err;
        EXPECT_EQ(readfile(dir.file("o.txt")), "");
        EXPECT_LT(r.wall_s, 2.0);
        if (!r.ioknown || !small.ioknown) {
            // Another user may not read /proc/<pid>/io of an ended child;
            // the time limit is all that shows it then.
            std::printf("%s: no read accounting for this user; 1 GiB refused in %.3f s\n", option,
                        r.wall_s);
            continue;
        }
        EXPECT_LT(r.rchar, small.rchar + 65536) << "bytes read";
        EXPECT_LE(r.syscr, small.syscr + 16) << "read calls";
        std::printf("%s: 1 GiB refused in %.3f s after %llu read calls (%llu bytes); an empty "
                    "file takes %llu read calls (%llu bytes)\n",
                    option, r.wall_s, static_cast<unsigned long long>(r.syscr),
                    static_cast<unsigned long long>(r.rchar),
                    static_cast<unsigned long long>(small.syscr),
                    static_cast<unsigned long long>(small.rchar));
    }
}

// --- Memory ---------------------------------------------------------------------

// The run holds the bytes of the transaction file (for the report to print
// them as they were indexed) and an image of its index file, both growing
// with the batch: the peak resident memory of a run of a larger batch is
// that of a run of 100 records plus at most the size of the batch and of
// the larger run's "qindex.xxx", within a margin; the largest batch is read
// in a few dozen calls. (The release program's own peak, 9 to 10 MiB for
// the largest batch, is in the README's table from make bench.)
TEST_F(LoadTest, PeakMemoryGrowsOnlyWithTheBatchAndTheIndexFrom100To32767Records) {
    constexpr long MARGIN_KIB = 2048;
    const int sizes[] = {100, 8000, MOST};
    for (const int n : sizes) {
        batch("m" + std::to_string(n) + ".dat", n, 5);
    }
    const std::vector<std::vector<std::string>> options = {
        {"x", "y"}, {"-SP", "3", "-SS", "2"}, {"-HIST", "x"}};
    for (const auto& opts : options) {
        SCOPED_TRACE(opts[0]);
        long peaks[3] = {};
        long indexkib[3] = {};
        long batchkib[3] = {};
        std::int64_t reads[3] = {-1, -1, -1};  // read calls; -1 when not known
        for (int i = 0; i < 3; ++i) {
            std::vector<std::string> args = {"m" + std::to_string(sizes[i]) + ".dat", "o.txt"};
            args.insert(args.end(), opts.begin(), opts.end());
            Launch l = program(args);
            l.viashell = true;  // the peak of the program alone, not of this test
            const Outcome r = measure::run(l);
            ASSERT_TRUE(r.started);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(readfile(dir.file("o.txt")), "");
            peaks[i] = r.maxrss_kib;
            indexkib[i] = static_cast<long>(readfile(dir.file("qindex.xxx")).size() / 1024);
            batchkib[i] = static_cast<long>(readfile(dir.file(args[0])).size() / 1024);
            if (r.ioknown) {
                reads[i] = static_cast<std::int64_t>(r.syscr);
            }
        }
        std::printf("%-5s peak resident memory: %ld KiB (100 records), %ld KiB (8000, index %ld "
                    "KiB), %ld KiB (32767, index %ld KiB)\n",
                    opts[0].c_str(), peaks[0], peaks[1], indexkib[1], peaks[2], indexkib[2]);
        EXPECT_GT(peaks[0], 0);
        EXPECT_LE(peaks[1], peaks[0] + batchkib[1] + indexkib[1] + MARGIN_KIB);
        EXPECT_LE(peaks[2], peaks[0] + batchkib[2] + indexkib[2] + MARGIN_KIB);
        if (reads[0] >= 0 && reads[2] >= 0) {
            // The 4 MiB of the largest batch take a few dozen reads, and the
            // report reads nothing back.
            EXPECT_LE(reads[2], reads[0] + 100) << "read calls";
        }
    }
}

}  // namespace
}  // namespace korvane
