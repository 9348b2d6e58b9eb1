// The settlement report and the histogram through the real program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/process.hpp"
#include "common/unprivileged.hpp"
#include "report/record_builder.hpp"
#include "report/report_fixture.hpp"

namespace korvane {
namespace {

using testsupport::exists;
using testsupport::readexisting;
using testsupport::writefile;

// Each test runs the real program inside the private directory that ReportDirTest makes current,
// so relative names such as BATCH.DAT and out.txt all refer to that directory.
class ReportProgramTest : public ReportDirTest {
  protected:
    ProgramResult run(const std::vector<std::string>& tokens, const std::string& cwd = {}) {
        // The program path goes first as args[0]; an empty cwd means the test's own directory, and
        // EXAMPLE_EPOCH fixes the clock so the report header reads 03-05-2024 14:07.
        std::vector<std::string> args{KORVANE32_PATH};
        args.insert(args.end(), tokens.begin(), tokens.end());
        return runprogram(args, cwd.empty() ? dir() : cwd, {EXAMPLE_EPOCH});
    }
};

TEST_F(ReportProgramTest, WorkedExampleByteForByte) {
    // transfile puts a default record first, which the program skips, so only the three example
    // charges are reported.
    writefile("BATCH.DAT", transfile(examplecharges()));
    const ProgramResult r = run({"BATCH.DAT", "out.txt", "-SP", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdout_, "");
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(readexisting("out.txt"), crlf(examplereport()));
}

TEST_F(ReportProgramTest, HistogramOfTheWorkedExample) {
    writefile("BATCH.DAT", transfile(examplecharges()));
    // Charges at 14:32 and 14:40 both fall in the 15-minute row 1430 (XX), and 15:02 falls in row
    // 1500 (X); rows 1400 and 1415 stay empty.
    const ProgramResult r = run({"BATCH.DAT", "out.txt", "-HIST", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(readexisting("out.txt"), crlf("\fDistribution of Credit Authorization Activity\n\n"
                                            "\n1400: \n1415: \n1430: XX\n1445: \n1500: X"));
}

TEST_F(ReportProgramTest, FileOfMoreThan32767RecordsIsRefusedAndCreatesNoOutput) {
    writefile("big.dat", "");
    // 128 * 32768 + 1 bytes is a skipped first record, 32767 full records and one more byte.
    // truncate makes this zero-filled file without writing 4 MiB.
    ASSERT_EQ(::truncate("big.dat", 128 * 32768 + 1), 0);
    const ProgramResult r = run({"big.dat", "out.txt", "-SP", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("32767"), std::string::npos) << r.errors;
    EXPECT_NE(r.errors.find("big.dat"), std::string::npos) << r.errors;
    EXPECT_FALSE(exists("out.txt"));
    // The histogram takes the same file and must also refuse it without creating its output.
    const ProgramResult h = run({"big.dat", "hist.txt", "-HIST", "x"});
    EXPECT_EQ(h.status, 1);
    EXPECT_FALSE(exists("hist.txt"));
}

TEST_F(ReportProgramTest, FileOf32767RecordsIsTaken) {
    // Records of zero bytes: none passes the filter, so the report is empty
    // but complete, and the run says so.
    writefile("full.dat", "");
    // 128 * 32768 bytes is the first record plus exactly 32767 transactions, the largest count
    // accepted, which the note repeats.
    ASSERT_EQ(::truncate("full.dat", 128 * 32768), 0);
    const ProgramResult r = run({"full.dat", "out.txt", "x", "y"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "korvane32: note: full.dat: no record accepted out of 32767 after the first\n");
    // Even an empty report ends with its summary lines, here a manual-entry count of 0000.
    EXPECT_NE(readexisting("out.txt").find("CC Charges Manual Entry:     0000"), std::string::npos);
}

TEST_F(ReportProgramTest, IndexFileThatCannotBeMadeCreatesNoOutput) {
    writefile("BATCH.DAT", transfile(examplecharges()));
    // A directory under the index's name means crindex cannot create the index file, so the run
    // must fail before any output file exists.
    ASSERT_EQ(::mkdir("qindex.xxx", 0700), 0);
    const ProgramResult r = run({"BATCH.DAT", "out.txt", "-SP", "3"});
    EXPECT_EQ(r.status, 1);
    // rfind at position 0 checks that standard error starts with the crindex message.
    EXPECT_EQ(r.errors.rfind("ERROR in crindex()\n", 0), 0u) << r.errors;
    EXPECT_NE(r.errors.find("qindex.xxx"), std::string::npos) << r.errors;
    EXPECT_FALSE(exists("out.txt"));
}

// The program runs as a user whom the directory's permission bits bind
// ("nobody" when the suite runs as root), in a directory it owns and may
// not write, with its output in the writable directory above: the index
// cannot be made, and no output is created.
TEST_F(ReportProgramTest, ReadOnlyDirectoryCreatesNoOutput) {
    const testsupport::TestUser user = testsupport::unprivileged();
    ASSERT_EQ(::mkdir("ro", 0700), 0);
    writefile("ro/BATCH.DAT", transfile(examplecharges()));
    testsupport::handover(dir(), user);
    testsupport::handover(dir() + "/ro", user);
    // When the unprivileged user cannot reach the temporary directory through its parents, the run
    // cannot take place, so the test is skipped instead of failing.
    if (!testsupport::reachable(dir() + "/ro", user)) {
        GTEST_SKIP() << "user " << user.uid << " cannot reach " << dir() << " (see TMPDIR)";
    }
    // Mode 0500 leaves the owner with read and search on ro but no write, so qindex.xxx cannot be
    // created there.
    ASSERT_EQ(::chmod("ro", 0500), 0);
    testsupport::Command cmd;
    cmd.exe = testsupport::runnableby(KORVANE32_PATH, user);
    // The output path is absolute because the run's current directory is ro, and out.txt must land
    // in the writable directory above it.
    cmd.args = {"BATCH.DAT", dir() + "/out.txt", "-SP", "3"};
    cmd.dir = dir() + "/ro";
    cmd.inherit = false;
    cmd.env = {{"TZ", "UTC"}, {"LC_ALL", "C"}, {"SOURCE_DATE_EPOCH", "1709647620"}};
    cmd.setup = [user](int) { return testsupport::become(user); };
    cmd.timeout_s = 20;
    const testsupport::RunResult r = testsupport::run(cmd);
    ::chmod("ro", 0700);
    ASSERT_TRUE(r.started) << "the program could not be started as user " << user.uid;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ERROR in crindex()\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(dir() + "/ro/qindex.xxx"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nPermission denied\n"), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::exists("out.txt"));
    EXPECT_FALSE(testsupport::exists("ro/qindex.xxx"));
    // Only ro may remain at the top level, so the run must leave no output file and no other file
    // behind.
    for (const auto& e : std::filesystem::directory_iterator(dir())) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name == "ro") << name << " left behind";
    }
}

// A run waits while another holds the lock of the directory, without
// touching "qindex.xxx", and writes its whole report once the lock is free.
TEST_F(ReportProgramTest, RunWaitsForTheLockOfTheDirectory) {
    writefile("BATCH.DAT", transfile(examplecharges()));
    // The index path holds known text, so the test can tell whether the waiting run touched it.
    writefile("qindex.xxx", "held by another run");
    const int lock = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    // The lock is taken on a descriptor of the directory itself, which the started run must also
    // lock before it goes ahead.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    Spawned s =
        startprogram({KORVANE32_PATH, "BATCH.DAT", "out.txt", "-SP", "3"}, dir(), {EXAMPLE_EPOCH});
    ::usleep(400000);
    EXPECT_TRUE(stillrunning(s)) << "the run did not wait for the lock";
    EXPECT_EQ(readexisting("qindex.xxx"), "held by another run");
    ::flock(lock, LOCK_UN);
    ::close(lock);
    const ProgramResult r = finishprogram(s);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.errors, "");
    // Once unlocked, the run must give the full worked report, whatever qindex.xxx held before.
    EXPECT_EQ(readexisting("out.txt"), crlf(examplereport()));
}

// Runs that share a directory each write what they would write alone.
TEST_F(ReportProgramTest, ConcurrentRunsInOneDirectoryKeepTheirOwnIndex) {
    std::vector<TransRecord> a;
    std::vector<TransRecord> b;
    // The two batches differ in server, sequence number, card type, amounts and tips, so their
    // sorted reports differ too, and a run reading the other's index would be caught.
    for (int i = 0; i < 1500; ++i) {
        a.push_back(RecordBuilder()
                        .number("server", (i * 7) % 50)
                        .number("refno", i % 10000)
                        .amount("grossamt", 100 + i)
                        .record());
        b.push_back(RecordBuilder()
                        .number("seqno", (i * 13) % 1000)
                        .number("refno", i % 10000)
                        .set("cardno", i % 2 ? "5100000000000000" : "3400000000000000")
                        .amount("grossamt", 200 + i)
                        .amount("tipamt", i % 3)
                        .record());
    }
    writefile("a.dat", transfile(a));
    writefile("b.dat", transfile(b));
    // Runs made one at a time give the reference output for each batch.
    ASSERT_EQ(run({"a.dat", "a.alone", "-SP", "3"}).status, 0);
    ASSERT_EQ(run({"b.dat", "b.alone", "-SP", "5", "-SS", "1"}).status, 0);
    const std::string alonea = readexisting("a.alone");
    const std::string aloneb = readexisting("b.alone");
    // If the two reports were equal, a mixed-up index could not be told apart from a correct one.
    ASSERT_NE(alonea, aloneb);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Spawned sa =
            startprogram({KORVANE32_PATH, "a.dat", "a.out", "-SP", "3"}, dir(), {EXAMPLE_EPOCH});
        Spawned sb = startprogram({KORVANE32_PATH, "b.dat", "b.out", "-SP", "5", "-SS", "1"}, dir(),
                                  {EXAMPLE_EPOCH});
        // A histogram of b runs at the same time as the two reports, in the same directory.
        Spawned sh =
            startprogram({KORVANE32_PATH, "b.dat", "h.out", "-HIST", "x"}, dir(), {EXAMPLE_EPOCH});
        EXPECT_EQ(finishprogram(sa).status, 0);
        EXPECT_EQ(finishprogram(sb).status, 0);
        EXPECT_EQ(finishprogram(sh).status, 0);
        EXPECT_EQ(readexisting("a.out"), alonea);
        EXPECT_EQ(readexisting("b.out"), aloneb);
        // Every record of b keeps the builder's default authorization time, so all 1500 fall in
        // row 1230.
        EXPECT_EQ(readexisting("h.out"), crlf("\fDistribution of Credit Authorization Activity\n\n"
                                              "\n1200: \n1215: \n1230: " +
                                              std::string(1500, 'X')));
    }
}

}  // namespace
}  // namespace korvane
