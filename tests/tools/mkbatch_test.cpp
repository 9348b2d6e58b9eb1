// Tests of the data tool mkbatch, run as a program the way users and the
// other suites run it. Each test works in a private temporary directory.
// The generated records are checked field by field: the acceptance filter
// from the transaction record decides which records are accepted, and the
// card brand of a number is found with the prefix ranges written out here,
// independently of the report's own classification.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/process.hpp"
#include "common/tempdir.hpp"
#include "report/transrecord.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testsupport::readfile;
using testsupport::RunResult;

const std::string TOOL = KORVANE_TOOLS_DIR "/mkbatch";

struct RunLimits {
    long fsize = -1;     // RLIMIT_FSIZE in bytes, -1 for none
    mode_t umask = 022;  // file mode creation mask of the tool
};

class MkbatchTest : public ::testing::Test {
protected:
    // Runs mkbatch with args in the test runner's current directory (every
    // output path given is absolute), its output streams on pipes, so that
    // nothing but what it makes lands in the directory under test.
    RunResult run(const std::vector<std::string>& args, RunLimits limits = {}) {
        testsupport::Command cmd;
        cmd.exe = TOOL;
        cmd.args = args;
        cmd.setup = [limits](int) {
            ::umask(limits.umask);
            if (limits.fsize >= 0) {
                ::signal(SIGXFSZ, SIG_IGN);
                rlimit rl{static_cast<rlim_t>(limits.fsize), static_cast<rlim_t>(limits.fsize)};
                ::setrlimit(RLIMIT_FSIZE, &rl);
            }
            return true;
        };
        cmd.timeout_s = 120;
        return testsupport::run(cmd);
    }

    // Generates n records with the seed into a file of the test directory
    // and returns its bytes.
    std::string generate(std::uint32_t n, std::uint64_t seed, const std::string& name = "b.dat",
                         bool awkward = false) {
        fs::path path = dir_ / name;
        std::vector<std::string> args = {"--records", std::to_string(n), "--seed",
                                         std::to_string(seed), path.string()};
        if (awkward) {
            args.insert(args.begin() + 2, "--awkward");
        }
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return readfile(path);
    }

    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }

    testsupport::TempDir tmp_{"korvane-mkbatch"};
    const fs::path dir_{tmp_.path()};  // the test's private directory
};

TransRecord recordat(const std::string& bytes, std::size_t n) {
    TransRecord rec;
    std::memcpy(&rec, bytes.data() + n * RECORD_SIZE, RECORD_SIZE);
    return rec;
}

bool alldigits(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') {
            return false;
        }
    }
    return true;
}

std::uint64_t digitsvalue(const char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        v = v * 10 + static_cast<std::uint64_t>(p[i] - '0');
    }
    return v;
}

// Hundredths of an nnnnn.nn field, whatever stands at its separator.
std::uint64_t cents(const char* field) {
    return digitsvalue(field, 5) * 100 + digitsvalue(field + 6, 2);
}

// Hundredths of an amount field that may be negative, -nnnn.nn; "-0000.00"
// is 0.
std::int64_t signedcents(const char* field) {
    if (field[0] != '-') {
        return static_cast<std::int64_t>(cents(field));
    }
    return -static_cast<std::int64_t>(digitsvalue(field + 1, 4) * 100 + digitsvalue(field + 6, 2));
}

// An amount field of either form, nnnnn.nn or -nnnn.nn; point: whether the
// separator must be the point.
bool amountform(const char* field, bool point) {
    const bool negative = field[0] == '-';
    return alldigits(field + (negative ? 1 : 0), negative ? 4 : 5) &&
           (!point || field[5] == '.') && alldigits(field + 6, 2);
}

// The brand code of a six-digit card prefix, "" when no range holds it.
std::string brandof(std::uint32_t prefix) {
    struct Range {
        std::uint32_t low, high;
        const char* code;
    };
    static const Range RANGES[] = {
        {201400, 214999, "ER"}, {300000, 305999, "DC"}, {308300, 334999, "JC"},
        {340000, 349999, "AX"}, {352800, 358999, "JC"}, {360100, 369999, "DC"},
        {370000, 379999, "AX"}, {380000, 389999, "DC"}, {393000, 394999, "CB"},
        {400000, 499999, "VI"}, {510000, 559999, "MC"}, {601100, 601199, "DS"},
    };
    for (const Range& r : RANGES) {
        if (prefix >= r.low && prefix <= r.high) {
            return r.code;
        }
    }
    return "";
}

// The brand of a card number field by its first six characters, "?" when
// they are not all digits.
std::string brandof(const char* cardno) {
    if (!alldigits(cardno, 6)) {
        return "?";
    }
    return brandof(static_cast<std::uint32_t>(digitsvalue(cardno, 6)));
}

// Why a record is rejected, in the order the filter tests, or "accepted".
std::string verdict(const TransRecord& rec) {
    if (rec.statusflag != '1') {
        return "status";
    }
    if (rec.voidflag == 'V') {
        return "void";
    }
    if (rec.trancode != '6') {
        return "trancode";
    }
    if (rec.tipamt[5] != '.') {
        return "tippoint";
    }
    return "accepted";
}

bool luhnvalid(const char* digits, std::size_t n) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t v = static_cast<std::uint32_t>(digits[n - 1 - i] - '0');
        if (i % 2 == 1) {
            v = v * 2 > 9 ? v * 2 - 9 : v * 2;
        }
        sum += v;
    }
    return sum % 10 == 0;
}

// Offsets of the bytes that no field of a transaction record names, apart
// from the line end at 126-127.
std::vector<std::size_t> unnamedoffsets() {
    std::vector<std::size_t> offs;
    const std::pair<std::size_t, std::size_t> ranges[] = {
        {16, 4}, {26, 3}, {30, 15}, {77, 2}, {80, 2}, {88, 2},
        {94, 8}, {106, 1}, {108, 9}, {121, 5},
    };
    for (auto [at, len] : ranges) {
        for (std::size_t i = 0; i < len; ++i) {
            offs.push_back(at + i);
        }
    }
    return offs;
}

TEST_F(MkbatchTest, FileHoldsHeaderAndRecordsOf128BytesEndingInCrLf) {
    for (std::uint32_t n : {0u, 1u, 7u, 300u, 32768u}) {
        SCOPED_TRACE(n);
        std::string bytes = generate(n, 5);
        ASSERT_EQ(bytes.size(), (n + 1) * RECORD_SIZE);
        for (std::size_t i = 0; i <= n; ++i) {
            ASSERT_EQ(bytes.substr(i * RECORD_SIZE + 126, 2), "\r\n") << "record " << i;
        }
        EXPECT_EQ(entries(), std::vector<std::string>{"b.dat"});
    }
}

TEST_F(MkbatchTest, TheBatchHoldsCardNumbersSoOnlyItsOwnerMayReadItWhateverTheUmask) {
    // An existing world-readable file is replaced by one of mode 0600 too.
    const fs::path out = dir_ / "b.dat";
    std::ofstream(out) << "an earlier batch";
    fs::permissions(out, fs::perms(0644));
    for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        RunLimits limits;
        limits.umask = mask;
        const RunResult r = run({"--records", "3", out.string()}, limits);
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(::stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 4 * static_cast<off_t>(RECORD_SIZE));
    }
}

TEST_F(MkbatchTest, SameSeedGivesSameBytesAndAnotherSeedDiffers) {
    std::string a = generate(500, 7, "a.dat");
    std::string b = generate(500, 7, "b.dat");
    std::string c = generate(500, 8, "c.dat");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);

    // The seed defaults to 1, and the output name may come first.
    std::string seed1 = generate(50, 1, "s1.dat");
    RunResult r = run({(dir_ / "d.dat").string(), "--records", "50"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readfile(dir_ / "d.dat"), seed1);

    // A shorter file is the start of a longer one with the same seed only
    // as far as the transactions go: the header's totals differ.
    std::string longer = generate(60, 1, "s1long.dat");
    EXPECT_EQ(longer.substr(RECORD_SIZE, 50 * RECORD_SIZE), seed1.substr(RECORD_SIZE));
}

TEST_F(MkbatchTest, TwoThousandRecordsHoldEveryCaseTheReportDistinguishes) {
    for (std::uint64_t seed : {1u, 2u, 99u}) {
        SCOPED_TRACE(seed);
        const std::uint32_t n = 2000;
        std::string bytes = generate(n, seed);
        ASSERT_EQ(bytes.size(), (n + 1) * RECORD_SIZE);

        std::map<std::string, int> verdicts;
        std::map<std::string, int> brands;  // of charges
        std::set<std::string> servers;
        std::set<int> hours;
        int charges = 0, zerogross = 0, manual = 0, tipped = 0, untipped = 0;
        for (std::size_t i = 1; i <= n; ++i) {
            TransRecord rec = recordat(bytes, i);
            std::string v = verdict(rec);
            ASSERT_EQ(accepted(rec), v == "accepted") << "record " << i;
            ++verdicts[v];
            servers.insert(std::string(rec.server, 4));
            hours.insert(static_cast<int>(digitsvalue(rec.authtime, 2)));
            if (v != "accepted") {
                continue;
            }
            std::uint64_t gross = cents(rec.grossamt);
            std::uint64_t tip = cents(rec.tipamt);
            if (gross == 0) {
                ++zerogross;
                continue;
            }
            ++charges;
            ++brands[brandof(rec.cardno)];
            manual += rec.entrymode == '1';
            (tip > 0 ? tipped : untipped) += 1;
        }

        for (const char* kind : {"status", "void", "trancode", "tippoint"}) {
            EXPECT_GE(verdicts[kind], 5) << kind;
        }
        EXPECT_GE(verdicts["accepted"], static_cast<int>(n * 8 / 10));
        EXPECT_GE(zerogross, 5);
        EXPECT_GE(manual, 10);
        EXPECT_LT(manual, charges / 4);
        EXPECT_GE(tipped, charges / 3);
        EXPECT_GE(untipped, charges / 3);
        for (const char* code : {"AX", "CB", "DC", "DS", "ER", "JC", "MC", "VI", ""}) {
            EXPECT_GE(brands[code], 5) << "brand '" << code << "'";
        }
        EXPECT_EQ(brands.count("?"), 0u);
        EXPECT_GE(servers.size(), 4u);
        EXPECT_LE(servers.size(), 8u);
        EXPECT_EQ(hours.size(), 24u);
    }
}

TEST_F(MkbatchTest, EveryTransactionRecordIsWellFormed) {
    using namespace std::chrono;
    for (std::uint64_t seed : {1u, 3u, 4u, 12345u}) {
        SCOPED_TRACE(seed);
        const std::uint32_t n = 2000;
        std::string bytes = generate(n, seed);
        ASSERT_EQ(bytes.size(), (n + 1) * RECORD_SIZE);
        const std::vector<std::size_t> blanks = unnamedoffsets();
        std::set<sys_days> dates;
        std::set<std::string> cards;

        for (std::size_t i = 1; i <= n; ++i) {
            SCOPED_TRACE(i);
            TransRecord rec = recordat(bytes, i);
            const char* raw = bytes.data() + i * RECORD_SIZE;
            for (std::size_t off : blanks) {
                ASSERT_EQ(raw[off], ' ') << "offset " << off;
            }
            ASSERT_TRUE(alldigits(rec.seqno, 4));
            ASSERT_TRUE(rec.seqprefix >= 'A' && rec.seqprefix <= 'C');
            ASSERT_TRUE(alldigits(rec.authtime, 4));
            ASSERT_LT(digitsvalue(rec.authtime, 2), 24u);
            ASSERT_LT(digitsvalue(rec.authtime + 2, 2), 60u);

            ASSERT_TRUE(alldigits(rec.authdate, 6));
            year_month_day ymd{year{2000 + static_cast<int>(digitsvalue(rec.authdate, 2))},
                               month{static_cast<unsigned>(digitsvalue(rec.authdate + 2, 2))},
                               day{static_cast<unsigned>(digitsvalue(rec.authdate + 4, 2))}};
            ASSERT_TRUE(ymd.ok()) << std::string(rec.authdate, 6);
            dates.insert(sys_days{ymd});

            ASSERT_TRUE(alldigits(rec.orderno, 6));
            ASSERT_TRUE(alldigits(rec.refno, 4));
            ASSERT_TRUE(alldigits(rec.server, 4));
            ASSERT_TRUE(alldigits(rec.expdate, 4));
            ASSERT_GE(digitsvalue(rec.expdate, 2), 1u);
            ASSERT_LE(digitsvalue(rec.expdate, 2), 12u);
            for (char c : rec.authcode) {
                ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << c;
            }
            ASSERT_NE(std::string("1257").find(rec.entrymode), std::string::npos);

            // Card numbers: 14 to 16 digits, blank-padded, Luhn-valid.
            std::string card(rec.cardno, 16);
            std::size_t len = card.find(' ');
            len = len == std::string::npos ? 16 : len;
            ASSERT_GE(len, 14u) << card;
            ASSERT_TRUE(alldigits(rec.cardno, len)) << card;
            ASSERT_EQ(card.find_first_not_of(' ', len), std::string::npos) << card;
            ASSERT_TRUE(luhnvalid(rec.cardno, len)) << card;
            cards.insert(card.substr(0, 6));

            // Amounts: nnnnn.nn with gross up to 500.00 and tips up to 25 %
            // of the gross; the tip's point is missing only where that is
            // the reason for rejection.
            ASSERT_TRUE(alldigits(rec.grossamt, 5) && rec.grossamt[5] == '.' &&
                        alldigits(rec.grossamt + 6, 2));
            ASSERT_TRUE(alldigits(rec.tipamt, 5) && alldigits(rec.tipamt + 6, 2));
            std::uint64_t gross = cents(rec.grossamt);
            std::uint64_t tip = cents(rec.tipamt);
            ASSERT_LE(gross, 50000u);
            if (gross > 0) {
                ASSERT_GE(gross, 100u);
                ASSERT_LE(tip * 4, gross);
            }
            std::string v = verdict(rec);
            ASSERT_EQ(rec.tipamt[5] == '.', v != "tippoint");
            if (v != "void") {
                ASSERT_EQ(rec.voidflag, ' ');
            }
        }

        // One to three consecutive days.
        ASSERT_GE(dates.size(), 1u);
        ASSERT_LE(dates.size(), 3u);
        EXPECT_EQ(*dates.rbegin() - *dates.begin(), days{static_cast<int>(dates.size()) - 1});
        EXPECT_GE(cards.size(), 500u);
        // Prefixes on both sides of a range bound: the first or last value
        // of a range, and a value between ranges right next to one.
        int inneredges = 0, outeredges = 0;
        for (const std::string& p : cards) {
            std::uint32_t v = static_cast<std::uint32_t>(std::stoul(p));
            std::string code = brandof(v);
            if (brandof(v - 1) != code || brandof(v + 1) != code) {
                (code.empty() ? outeredges : inneredges) += 1;
            }
        }
        EXPECT_GE(inneredges, 5);
        EXPECT_GE(outeredges, 1);
    }
}

TEST_F(MkbatchTest, HeaderRecordCarriesControlTotalsOfTheCharges) {
    for (std::uint32_t n : {0u, 1u, 300u, 2000u}) {
        SCOPED_TRACE(n);
        std::string bytes = generate(n, 11);
        ASSERT_EQ(bytes.size(), (n + 1) * RECORD_SIZE);
        std::uint64_t gross = 0, tips = 0;
        for (std::size_t i = 1; i <= n; ++i) {
            TransRecord rec = recordat(bytes, i);
            if (accepted(rec) && cents(rec.grossamt) != 0) {
                gross += cents(rec.grossamt);
                tips += cents(rec.tipamt);
            }
        }
        TransRecord header = recordat(bytes, 0);
        EXPECT_EQ(std::string(header.unused30, 12), "BATCH HEADER");
        EXPECT_EQ(std::string(header.unused108, 7),
                  std::string(7 - std::to_string(n).size(), '0') + std::to_string(n));
        EXPECT_EQ(cents(header.grossamt), gross % 10000000);
        EXPECT_EQ(cents(header.tipamt), tips % 10000000);
        // Made to pass the filter, so that a reader that does not skip it
        // shows an extra charge (when the batch has any).
        EXPECT_TRUE(accepted(header));
        EXPECT_EQ(std::string(header.cardno, 16), std::string(16, ' '));
        if (n > 0) {
            TransRecord first = recordat(bytes, 1);
            EXPECT_LE(std::string(header.authdate, 6), std::string(first.authdate, 6));
        }
    }
}

TEST_F(MkbatchTest, BadCommandLinesGiveUsageOnStderrAndExit2) {
    const std::string out = (dir_ / "x.dat").string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {out},
        {"--records", "10"},
        {"--records"},
        {out, "--records"},
        {"--records", "", out},
        {"--records", "-1", out},
        {"--records", "+5", out},
        {"--records", "1000001", out},
        {"--records", "99999999999999999999999", out},
        {"--records", "12x", out},
        {"--records", "0x10", out},
        {"--records", " 5", out},
        {"--records", "10", "--seed", out},
        {"--records", "10", "--seed", "abc", out},
        {"--records", "10", "--seed", "18446744073709551616", out},
        {"--records", "10", "--seed", "-3", out},
        {"--records", "10", "--records", "10", out},
        {"--records", "10", "--seed", "1", "--seed", "1", out},
        {"--records", "10", out, out + "2"},
        {"--records", "10", "--count", "3", out},
        {"--records", "10", "-v", out},
        {"--records", "10", ""},
        {"--records", "10", "--awkward", "--awkward", out},
        {"--records", "10", "--awkward=1", out},
        {"--awkward", out},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) {
            shown += "[" + a + "] ";
        }
        SCOPED_TRACE(shown);
        RunResult r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("usage: mkbatch --records N [--seed S] [--awkward] OUT"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(entries().empty());
    }
}

TEST_F(MkbatchTest, LimitsOfTheArgumentsAreAccepted) {
    // 0 records, the largest seed and a seed of 0 are valid; a count with
    // leading zeros is still decimal.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--records", "0", "--seed", "18446744073709551615"},
             {"--records", "0010", "--seed", "0"},
         }) {
        RunResult r = run({args[0], args[1], args[2], args[3], (dir_ / "y.dat").string()});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(fs::file_size(dir_ / "y.dat"), (std::stoul(args[1]) + 1) * RECORD_SIZE);
    }
    RunResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: mkbatch"), std::string::npos);
    EXPECT_NE(help.out.find("  --awkward  also make the awkward records"), std::string::npos);
}

TEST_F(MkbatchTest, FailedWriteExits1NamingTheFileAndLeavesNoPartialOutput) {
    // A directory that does not exist.
    {
        std::string out = (dir_ / "missing" / "b.dat").string();
        RunResult r = run({"--records", "10", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "missing"));
        EXPECT_TRUE(entries().empty());
    }
    // The output name is taken by a directory.
    {
        fs::create_directory(dir_ / "taken");
        std::string out = (dir_ / "taken").string();
        RunResult r = run({"--records", "10", out});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(out), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
        EXPECT_TRUE(fs::is_empty(dir_ / "taken"));
        EXPECT_EQ(entries(), std::vector<std::string>{"taken"});
        fs::remove(dir_ / "taken");
    }
    // The disk refuses the data part way through (file size limit of
    // 64 KiB against a file of 1.28 MB): no output, no temporary file, and
    // an existing file of that name keeps its contents.
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing);
        fs::path out = dir_ / "big.dat";
        if (existing) {
            std::ofstream(out) << "previous contents\n";
        }
        RunLimits limits;
        limits.fsize = 65536;
        RunResult r = run({"--records", "10000", out.string()}, limits);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("cannot write " + out.string()), std::string::npos) << r.err;
        if (existing) {
            EXPECT_EQ(readfile(out), "previous contents\n");
            EXPECT_EQ(entries(), std::vector<std::string>{"big.dat"});
        } else {
            EXPECT_TRUE(entries().empty());
        }
        fs::remove(out);
    }
}

TEST_F(MkbatchTest, ExistingOutputIsReplaced) {
    fs::path out = dir_ / "b.dat";
    std::ofstream(out) << std::string(100000, 'x');
    std::string bytes = generate(3, 1);
    EXPECT_EQ(bytes.size(), 4 * RECORD_SIZE);
    EXPECT_EQ(bytes.find('x'), std::string::npos);
}

// --awkward: the records a real batch has besides the tidy ones, so that the
// suites that run the report on generated batches meet them.
TEST_F(MkbatchTest, AwkwardBatchesHoldNegativeAmountsZeroGrossAndARejectedLastRecord) {
    for (std::uint64_t seed : {1u, 2u, 99u}) {
        SCOPED_TRACE(seed);
        const std::uint32_t n = 2000;
        const std::string bytes = generate(n, seed, "w.dat", true);
        ASSERT_EQ(bytes.size(), (n + 1) * RECORD_SIZE);
        EXPECT_EQ(generate(n, seed, "w2.dat", true), bytes);  // the same bytes every time
        EXPECT_NE(generate(n, seed, "plain.dat"), bytes);

        std::map<std::string, int> verdicts;
        int refunds = 0, refundtipped = 0, negtips = 0, negzerotips = 0, zerotips = 0;
        int tipabovegross = 0, zerogross = 0, negzerogross = 0;
        std::int64_t gross = 0, tips = 0;
        for (std::size_t i = 1; i <= n; ++i) {
            SCOPED_TRACE(i);
            const TransRecord rec = recordat(bytes, i);
            const std::string v = verdict(rec);
            ASSERT_EQ(accepted(rec), v == "accepted");
            ++verdicts[v];
            ASSERT_TRUE(amountform(rec.grossamt, true)) << std::string(rec.grossamt, 8);
            ASSERT_TRUE(amountform(rec.tipamt, v != "tippoint")) << std::string(rec.tipamt, 8);
            if (v != "accepted") {
                continue;
            }
            const std::int64_t g = signedcents(rec.grossamt);
            const std::int64_t t = signedcents(rec.tipamt);
            if (g == 0) {
                ++zerogross;
                negzerogross += rec.grossamt[0] == '-';
                continue;
            }
            gross += g;
            tips += t;
            refunds += g < 0;
            refundtipped += g < 0 && t < 0;
            negtips += g > 0 && t < 0;
            negzerotips += std::string(rec.tipamt, 8) == "-0000.00";
            zerotips += std::string(rec.tipamt, 8) == "00000.00";
            tipabovegross += g > 0 && t > g;
            ASSERT_GE(g, -99999);
        }
        EXPECT_GE(refunds, 20);
        EXPECT_GE(refundtipped, 5);
        EXPECT_GE(negtips, 20);
        EXPECT_GE(negzerotips, 10);
        EXPECT_GE(zerotips, 500);
        EXPECT_GE(tipabovegross, 5);
        EXPECT_GE(zerogross, 10);
        EXPECT_GE(negzerogross, 2);
        for (const char* kind : {"status", "void", "trancode", "tippoint"}) {
            EXPECT_GE(verdicts[kind], 5) << kind;
        }
        EXPECT_NE(verdict(recordat(bytes, n)), "accepted") << "the last record";

        const TransRecord header = recordat(bytes, 0);
        EXPECT_EQ(signedcents(header.grossamt), gross % 10000000);
        EXPECT_EQ(signedcents(header.tipamt), tips % 10000000);
    }

    // The last record is rejected whatever the size, by each of the four
    // conditions in turn as the seed changes.
    std::set<std::string> lastrules;
    for (std::uint32_t n = 1; n <= 24; ++n) {
        SCOPED_TRACE(n);
        const std::string bytes = generate(n, n, "w.dat", true);
        ASSERT_EQ(bytes.size(), (n + 1) * RECORD_SIZE);
        const std::string v = verdict(recordat(bytes, n));
        EXPECT_NE(v, "accepted");
        lastrules.insert(v);
    }
    EXPECT_EQ(lastrules, (std::set<std::string>{"status", "void", "trancode", "tippoint"}));
    EXPECT_EQ(generate(0, 1, "w.dat", true).size(), RECORD_SIZE);

    // Control totals below zero are written -nnnn.nn: seed 67 makes three
    // records whose charges add up to less than nothing.
    const std::string few = generate(3, 67, "few.dat", true);
    std::int64_t gross = 0, tips = 0;
    for (std::size_t i = 1; i <= 3; ++i) {
        const TransRecord rec = recordat(few, i);
        if (accepted(rec) && signedcents(rec.grossamt) != 0) {
            gross += signedcents(rec.grossamt);
            tips += signedcents(rec.tipamt);
        }
    }
    ASSERT_LT(gross, 0);
    ASSERT_LT(tips, 0);
    const TransRecord header = recordat(few, 0);
    EXPECT_EQ(header.grossamt[0], '-');
    EXPECT_EQ(signedcents(header.grossamt), gross);
    EXPECT_EQ(header.tipamt[0], '-');
    EXPECT_EQ(signedcents(header.tipamt), tips);
}

TEST_F(MkbatchTest, CommittedSampleIsWhatTheToolMakes) {
    std::string sample = readfile(KORVANE_SOURCE_DIR "/samples/batch.dat");
    ASSERT_EQ(sample.size(), 301 * RECORD_SIZE);
    EXPECT_EQ(generate(300, 1), sample);
}

}  // namespace
}  // namespace korvane
