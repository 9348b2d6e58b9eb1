// Fixtures for the report tests: see report_fixture.hpp.
#include "report/report_fixture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "btree/btree.hpp"
#include "common/files.hpp"
#include "platform/textout.hpp"
#include "report/batch.hpp"

namespace korvane {

// The old current directory is kept as a descriptor so that TearDown can go back to it; resetbatch
// clears the batch module state left by an earlier test.
void ReportDirTest::SetUp() {
    olddir_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(olddir_, 0);
    ASSERT_EQ(::chdir(dir().c_str()), 0);
    resetbatch();
}

void ReportDirTest::TearDown() {
    // The index and the output stream are released before resetbatch, and the test leaves the
    // private directory before the fixture removes it.
    closeall();
    if (outstream != nullptr) {
        std::fclose(outstream);
        outstream = nullptr;
    }
    resetbatch();
    if (olddir_ >= 0) {
        EXPECT_EQ(::fchdir(olddir_), 0);
        ::close(olddir_);
        olddir_ = -1;
    }
}

void closeall() {
    if (indexhandle != nullptr) {
        closeindex(indexhandle);
        indexhandle = nullptr;
    }
    // endindex is called even when no index was open.
    endindex();
}

RunResult runreport(const std::string& path, std::int16_t primary, std::int16_t secondary,
                    const RunTime& when) {
    closeall();
    resetbatch();
    // The written field stays -1 when crindex fails and writereport is never called.
    RunResult r{0, -1, {}, {}};
    primaryfield = primary;
    secondaryfield = secondary;
    std::FILE* out = textopen("out.txt");
    if (out == nullptr) {
        throw std::runtime_error("cannot create out.txt");
    }
    outstream = out;
    ::testing::internal::CaptureStderr();
    initreport(primaryfield);
    r.built = crindex(path.c_str());
    if (r.built != 0) {
        r.written = writereport(out, path.c_str(), when);
    }
    r.errors = ::testing::internal::GetCapturedStderr();
    // outstream is cleared before fclose, so the global never refers to a closed stream.
    outstream = nullptr;
    if (std::fclose(out) != 0) {
        throw std::runtime_error("cannot close out.txt");
    }
    closeall();
    r.output = testsupport::readexisting("out.txt");
    return r;
}

RunResult runhistogram(const std::string& path) {
    closeall();
    resetbatch();
    // built stays -1 because this helper never calls crindex.
    RunResult r{-1, -1, {}, {}};
    std::FILE* out = textopen("out.txt");
    if (out == nullptr) {
        throw std::runtime_error("cannot create out.txt");
    }
    outstream = out;
    ::testing::internal::CaptureStderr();
    r.written = histogram(path.c_str());
    r.errors = ::testing::internal::GetCapturedStderr();
    outstream = nullptr;
    if (std::fclose(out) != 0) {
        throw std::runtime_error("cannot close out.txt");
    }
    closeall();
    r.output = testsupport::readexisting("out.txt");
    return r;
}

std::vector<std::string> fetchall(const std::string& path, std::int16_t primary,
                                  std::int16_t secondary, std::vector<std::string>* keys) {
    closeall();
    resetbatch();
    primaryfield = primary;
    secondaryfield = secondary;
    std::vector<std::string> records;
    if (crindex(path.c_str()) == 0) {
        throw std::runtime_error("crindex failed for " + path);
    }
    // nextrec gives 0 both at the end and on a failure, and only fetchfailed tells them apart;
    // recbuf and curkey are copied at once because the next call overwrites them.
    while (nextrec() != 0) {
        records.emplace_back(reinterpret_cast<const char*>(&recbuf), RECORD_SIZE);
        if (keys != nullptr) {
            keys->emplace_back(curkey, KEY_SIZE);
        }
    }
    if (fetchfailed) {
        throw std::runtime_error("nextrec failed for " + path);
    }
    closeall();
    return records;
}

Spawned startprogram(const std::vector<std::string>& args, const std::string& cwd,
                     const std::vector<std::string>& env) {
    testsupport::Command cmd;
    cmd.exe = args.at(0);
    cmd.args.assign(args.begin() + 1, args.end());
    cmd.dir = cwd;
    cmd.inherit = false;
    cmd.env = {{"TZ", "UTC"}, {"LC_ALL", "C"}};
    for (const std::string& e : env) {
        // Each entry is split at its first '='; an entry with no '=' becomes a variable with an
        // empty value.
        const std::size_t eq = e.find('=');
        cmd.env.emplace_back(e.substr(0, eq), eq == std::string::npos ? "" : e.substr(eq + 1));
    }
    cmd.timeout_s = 120;
    testsupport::Spawn spawned = testsupport::spawn(cmd);
    if (spawned.pid <= 0) {
        throw std::runtime_error("cannot start " + cmd.exe);
    }
    // started is true only when spawn left nothing in said.
    const bool started = spawned.said.empty();
    return Spawned(std::move(spawned), started, cmd.timeout_s);
}

bool stillrunning(Spawned& s) {
    return s.running();
}

ProgramResult finishprogram(Spawned& s) {
    testsupport::RunResult r = s.collect();
    // A run ended by a signal reports status -1, so it never looks like a normal exit status.
    return ProgramResult{r.signal == 0 ? r.status : -1, std::move(r.out), std::move(r.err)};
}

ProgramResult runprogram(const std::vector<std::string>& args, const std::string& cwd,
                         const std::vector<std::string>& env) {
    Spawned s = startprogram(args, cwd, env);
    return finishprogram(s);
}

std::vector<TransRecord> examplecharges() {
    auto charge = [](const char* ref, const char* order, const char* time, std::int32_t gross,
                     std::int32_t tip, const char* card, const char* exp, const char* auth,
                     const char* entry) {
        return RecordBuilder()
            .set("refno", ref)
            .set("orderno", order)
            .set("authdate", "030524")
            .set("authtime", time)
            .amount("grossamt", gross)
            .amount("tipamt", tip)
            .set("cardno", card)
            .set("expdate", exp)
            .set("authcode", auth)
            .set("server", "0042")
            .set("entrymode", entry)
            .record();
    };
    return {
        charge("0007", "004512", "1432", 4550, 500, "4000001111111111", "0926", "000123", "0"),
        charge("0008", "004513", "1440", 3000, 0, "5100002222222222", "1127", "000124", "1"),
        charge("0009", "004514", "1502", 5000, 1000, "3400003333333333", "0825", "000125", "0"),
    };
}

// Totals trace as follows: gross 45.50 + 30.00 + 50.00 = 125.50, tips 5.00 + 10.00 = 15.00, and
// net 125.50 - 15.00 = 110.50. The tip rate 18.6 % is 15.00 / 80.50, where 80.50 is the gross of
// the tipped charges, 95.50, less their tips. Only charge 0008 has entry mode 1, and the count is
// 0001.
std::string examplereport() {
    // Lines printed from the line buffer carry their trailing blanks: a
    // blank and 80 characters.
    auto buf = [](std::string s) {
        s.resize(81, ' ');
        return s;
    };
    const std::string spacer(18, ' ');
    // clang-format off
    return "\n1                             CREDIT CARD BATCH"
           "\n\n File: BATCH.DAT   " + spacer + "03-05-2024  14:07" + spacer + "Page  1" +
           "\n Sort by Server Number     "
           "\n\n Rf # Order    Date   Time   $-Gross $-Tips Serv Account number   Exp   Auth #"
           "\n" + buf(" 0007 004512 03-05-24 14:32    45.50   5.00 0042 4000001111111111 0926  000123 VI") +
           "\n" + buf(" 0008 004513 03-05-24 14:40    30.00    .00 0042 5100002222222222 1127  000124 MC") +
           "\n" + buf(" 0009 004514 03-05-24 15:02    50.00  10.00 0042 3400003333333333 0825  000125 AX") +
           "\n\n Subtotal:  0042              125.50   15.00          3     18.6 %\n"
           "\n -------------------------------------------------------"
           "\n    3                         125.50   15.00                18.6 %"
           "\n\n Summary by card:"
           "\n" + buf("   American Express            50.00   10.00       1") +
           "\n" + buf("   Master Card                 30.00     .00       1") +
           "\n" + buf("   VISA                        45.50    5.00       1") +
           "\n\n" + buf("  Total Batch Settlement:     125.50    15.00     110.50") + "\n" +
           "\n   CC Charges with    Tips:    95.50    15.00      80.50    18.6 %\n" +
           "\n" + buf("   CC Charges with NO Tips:    30.00") + "\n" +
           "\n" + buf("   CC Charges Manual Entry:     0001") + "\n";
    // clang-format on
}

// A CR goes in before every LF, so text that already has CR LF would get two CRs.
std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
        }
        out += c;
    }
    return out;
}

}  // namespace korvane
