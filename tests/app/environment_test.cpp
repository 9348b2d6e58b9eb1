// The program in the environment a Linux user really gives it: standard
// descriptors closed at start, SOURCE_DATE_EPOCH set to anything, a umask,
// another run holding the directory's index.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "app/measured_run.hpp"
#include "app/program_runner.hpp"
#include "common/files.hpp"
#include "common/tempdir.hpp"

namespace korvane {
namespace {

using measure::Launch;
using measure::Outcome;
using testsupport::exists;
using testsupport::readfile;
using testsupport::writefile;

class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        const testsupport::RunResult r = runner::runcommand(
            std::string(KORVANE_TOOLS_DIR) + "/mkbatch", {"--records", "200", "--seed", "4", "t.dat"},
            dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }

    Launch program(const std::vector<std::string>& args, const std::string& epoch = "1709647620") {
        Launch l;
        l.exe = KORVANE32_PATH;
        l.args = args;
        l.dir = dir.path();
        l.env = {{"SOURCE_DATE_EPOCH", epoch}, {"TZ", "UTC0"}};
        l.timeout_s = 20;
        return l;
    }

    unsigned modeof(const std::string& name) {
        struct stat st {};
        EXPECT_EQ(::stat(dir.file(name).c_str(), &st), 0) << name;
        return st.st_mode & 07777;
    }

    testsupport::TempDir dir;
};

// Started with standard output and error closed, the run used to give the
// output file descriptor 2, and its error message landed in the report.
TEST_F(EnvironmentTest, ClosedStandardDescriptorsAreOpenedOnDevNullFirst) {
    const Outcome reference = measure::run(program({"t.dat", "ref.txt", "-SP", "3", "x"}));
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::string report = readfile(dir.file("ref.txt"));

    // A run that fails after the output is open: "qindex.xxx" is a
    // directory. Its message must not land in the output (which the
    // failed run then leaves as it was) nor in anything else.
    ASSERT_EQ(::unlink(dir.file("qindex.xxx").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("qindex.xxx").c_str(), 0755), 0);
    Launch failing = program({"t.dat", "o.txt", "-SP", "3", "x"});
    failing.prepare = [] { return ::close(1) == 0 && ::close(2) == 0; };
    const Outcome f = measure::run(failing);
    EXPECT_TRUE(f.started);
    EXPECT_FALSE(f.hung);
    EXPECT_EQ(f.status, 1) << f.signal;
    EXPECT_FALSE(exists(dir.file("o.txt"))) << "the message went into a file";
    ASSERT_EQ(::rmdir(dir.file("qindex.xxx").c_str()), 0);

    // All three closed: the report is the report.
    Launch closed = program({"t.dat", "o.txt", "-SP", "3", "x"});
    closed.prepare = [] { return ::close(0) == 0 && ::close(1) == 0 && ::close(2) == 0; };
    const Outcome c = measure::run(closed);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(readfile(dir.file("o.txt")), report);

    // A run that succeeds with a note (a last piece shorter than a record)
    // says it on standard error, never in the report.
    writefile(dir.file("p.dat"), readfile(dir.file("t.dat")) + "12345");
    const Outcome noted = measure::run(program({"p.dat", "pref.txt", "-SP", "3", "x"}));
    ASSERT_EQ(noted.status, 0);
    ASSERT_NE(noted.err.find("korvane32: note: p.dat"), std::string::npos) << noted.err;
    Launch quiet = program({"p.dat", "p.txt", "-SP", "3", "x"});
    quiet.prepare = [] { return ::close(1) == 0 && ::close(2) == 0; };
    const Outcome q = measure::run(quiet);
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(readfile(dir.file("p.txt")), readfile(dir.file("pref.txt")));
}

TEST_F(EnvironmentTest, SourceDateEpochMustBeUsableOrTheRunStopsBeforeOpeningAnything) {
    struct Case {
        const char* value;
        const char* first;  // the message's first line; "" for a usable value
        const char* header;  // the date and time of a usable value's page header
    };
    const Case cases[] = {
        {"abc", "Invalid SOURCE_DATE_EPOCH", ""},
        {"-1", "Invalid SOURCE_DATE_EPOCH", ""},
        {" 5", "Invalid SOURCE_DATE_EPOCH", ""},
        {"1709647620x", "Invalid SOURCE_DATE_EPOCH", ""},
        {"+5", "Invalid SOURCE_DATE_EPOCH", ""},
        {"1.5", "Invalid SOURCE_DATE_EPOCH", ""},
        {"", "Invalid SOURCE_DATE_EPOCH", ""},
        {"99999999999999999999", "SOURCE_DATE_EPOCH Out Of Range", ""},   // beyond 64 bits
        {"9223372036854775807", "SOURCE_DATE_EPOCH Out Of Range", ""},    // no date has it
        {"3000000000000", "SOURCE_DATE_EPOCH Out Of Range", ""},          // the year 97000
        {"253402300800", "SOURCE_DATE_EPOCH Out Of Range", ""},           // the year 10000
        {"253402300799", "", "12-31-9999  23:59"},                        // the last of 9999
        {"0", "", "01-01-1970  00:00"},
        {"0000000000000000001", "", "01-01-1970  00:00"},  // 19 digits, leading zeros
        {"000000000000000000000001709647620", "", "03-05-2024  14:07"},
        {"1709647620", "", "03-05-2024  14:07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("SOURCE_DATE_EPOCH=\"") + c.value + "\"");
        ::unlink(dir.file("o.txt").c_str());
        ::unlink(dir.file("qindex.xxx").c_str());
        const Outcome r = measure::run(program({"t.dat", "o.txt", "-SP", "3", "x"}, c.value));
        if (*c.first != '\0') {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind(std::string("KORVANE32 ERROR\n") + c.first + "\n\"" + c.value +
                                      "\"\n",
                                  0),
                      0u)
                << r.err;
            EXPECT_FALSE(exists(dir.file("o.txt")));
            EXPECT_FALSE(exists(dir.file("qindex.xxx")));
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            EXPECT_NE(readfile(dir.file("o.txt")).find(c.header), std::string::npos);
        }
    }
}

// The report holds full card numbers and expiry dates: what a run creates
// is its owner's alone, whatever the umask; a file it replaces or rewrites
// keeps its permission.
TEST_F(EnvironmentTest, FilesARunCreatesAreTheOwnersAlone) {
    for (const mode_t mask : {022, 077, 002}) {
        SCOPED_TRACE(mask);
        for (const char* name : {"o.txt", "s.json", "c.csv"}) {
            ::unlink(dir.file(name).c_str());
        }
        Launch l = program({"t.dat", "o.txt", "--summary", "s.json", "--charges", "c.csv", "x", "y"});
        l.prepare = [mask] {
            ::umask(mask);
            return true;
        };
        const Outcome r = measure::run(l);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(modeof("o.txt"), 0600u);
        EXPECT_EQ(modeof("s.json"), 0600u);
        EXPECT_EQ(modeof("c.csv"), 0600u);
        EXPECT_EQ(modeof("qindex.xxx"), 0600u);
    }
    writefile(dir.file("o.txt"), runner::earlierreport("an earlier report"));
    ASSERT_EQ(::chmod(dir.file("o.txt").c_str(), 0644), 0);
    const Outcome r = measure::run(program({"t.dat", "o.txt", "x", "y"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(modeof("o.txt"), 0644u);
}

// A umask of 0277 leaves even the owner no write permission on what it
// creates: the index is still made 0600, so that the run can open it for
// writing (which a user other than root could not do with a file of 0400).
TEST_F(EnvironmentTest, UnderAUmaskWithoutWritePermissionTheIndexIsStill0600) {
    for (const char* sort : {"-SP", "-HIST"}) {
        SCOPED_TRACE(sort);
        ::unlink(dir.file("o.txt").c_str());
        ::unlink(dir.file("qindex.xxx").c_str());
        Launch l = program({"t.dat", "o.txt", sort, "3", "x"});
        l.prepare = [] {
            ::umask(0277);
            return true;
        };
        const Outcome r = measure::run(l);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(modeof("qindex.xxx"), 0600u);
    }
}

// A run that finds another holding the directory's index waits for it, says
// so once after a second, and goes on when the lock is free; also when it
// was started with SIGALRM blocked, which the wait does not need.
TEST_F(EnvironmentTest, ARunWaitingForTheIndexSaysSoOnceAndThenGoesOn) {
    const Outcome alone = measure::run(program({"t.dat", "ref.txt", "-SP", "3", "x"}));
    ASSERT_EQ(alone.status, 0);
    EXPECT_EQ(alone.err, "");  // no wait, no word

    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "SIGALRM blocked" : "SIGALRM as it comes");
        ::unlink(dir.file("qindex.xxx").c_str());
        ::unlink(dir.file("o.txt").c_str());
        const int lock = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        Launch l = program({"t.dat", "o.txt", "-SP", "3", "x"});
        if (blocked) {
            l.prepare = [] {
                sigset_t alrm;
                sigemptyset(&alrm);
                sigaddset(&alrm, SIGALRM);
                return ::sigprocmask(SIG_BLOCK, &alrm, nullptr) == 0;
            };
        }
        measure::Running run(l);
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        EXPECT_FALSE(exists(dir.file("qindex.xxx"))) << "the run did not wait";
        ASSERT_EQ(::flock(lock, LOCK_UN), 0);
        ::close(lock);
        const Outcome r = run.finish();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "korvane32: waiting for another run in " + dir.path() +
                             " to finish with qindex.xxx\n");
        EXPECT_EQ(readfile(dir.file("o.txt")), readfile(dir.file("ref.txt")));
    }
}

}  // namespace
}  // namespace korvane
