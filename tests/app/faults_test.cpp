// The real program when the file system works against it: an output that
// cannot be created or written, a current directory where the index file
// cannot be made, an index file whose writes fail part way. Each run must
// end with a message naming the file, exit status 1, no report passed off
// as complete, and every file of the user's as it was.
//
// Read-only places are made as read-only bind mounts in a mount namespace
// of the run's own, because permission bits do not stop root; where that is
// not allowed they are made with chmod, which binds any other user.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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
using runner::foldcrlf;
using testsupport::exists;
using testsupport::readfile;
using testsupport::writefile;

const std::string SENTINEL = "the user's own bytes\n";
const testsupport::EnvChanges FIXED = {{"SOURCE_DATE_EPOCH", "1709647620"}, {"TZ", "UTC0"}};

// The message the user sees, as one text with plain line ends.
std::string box(const char* caption, const std::string& text) {
    return std::string(caption) + "\n" + foldcrlf(text) + "\n";
}

// Makes path a read-only bind mount of itself in a new mount namespace of
// the calling process (a forked child), leaving the test's own view alone.
bool readonlyview(const std::string& path) {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

class FaultsTest : public ::testing::Test {
protected:
    std::string batch(const std::string& name, int records, int seed = 3) {
        const testsupport::RunResult r = runner::runcommand(
            std::string(KORVANE_TOOLS_DIR) + "/mkbatch",
            {"--records", std::to_string(records), "--seed", std::to_string(seed), name}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return dir.file(name);
    }

    Launch program(const std::vector<std::string>& args, const std::string& cwd = {}) const {
        Launch l;
        l.exe = KORVANE32_PATH;
        l.args = args;
        l.dir = cwd.empty() ? dir.path() : cwd;
        l.env = FIXED;
        l.timeout_s = 20;
        return l;
    }

    // Makes the directory path read-only for the runs given to it: a bind
    // mount for root, chmod for anyone else. False when neither binds.
    bool makereadonly(const std::string& path) {
        if (::geteuid() != 0) {
            chmodded_ = path;
            return ::chmod(path.c_str(), 0555) == 0;
        }
        rodir_ = path;
        Launch probe;
        probe.exe = "/bin/sh";
        probe.args = {"-c", "! touch " + path + "/probe 2>/dev/null"};
        probe.dir = "/";
        probe.prepare = [path] { return readonlyview(path); };
        const Outcome o = measure::run(probe);
        return o.started && o.status == 0;
    }

    // A run in which the directory given to makereadonly is read-only.
    Outcome runro(Launch l) const {
        if (!rodir_.empty()) {
            const std::string path = rodir_;
            l.prepare = [path] { return readonlyview(path); };
        }
        const Outcome o = measure::run(l);
        EXPECT_TRUE(o.started);
        return o;
    }

    void TearDown() override {
        if (!chmodded_.empty()) {
            ::chmod(chmodded_.c_str(), 0755);
        }
    }

    testsupport::TempDir dir;

private:
    std::string rodir_;     // made read-only by a bind mount in each run
    std::string chmodded_;  // made read-only by its permission bits
};

// --- The output ---------------------------------------------------------------

// fopen of a directory for writing fails for root too.
TEST_F(FaultsTest, OutputThatIsADirectoryCannotBeCreated) {
    const std::string trans = readfile(batch("t.dat", 50));
    ASSERT_EQ(::mkdir(dir.file("outdir").c_str(), 0755), 0);
    writefile(dir.file("outdir/keep.txt"), SENTINEL);
    writefile(dir.file("qindex.xxx"), SENTINEL);
    for (const char* option : {"x", "-HIST"}) {
        SCOPED_TRACE(option);
        const Outcome r = measure::run(program({"t.dat", "outdir", option, "y"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  box("KORVAN32 ERROR", "Cannot Create Output File\r\noutdir\r\nIs a directory"));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readfile(dir.file("outdir/keep.txt")), SENTINEL);
        EXPECT_EQ(readfile(dir.file("qindex.xxx")), SENTINEL);
        EXPECT_EQ(readfile(dir.file("t.dat")), trans);
    }
}

TEST_F(FaultsTest, OutputInAReadOnlyDirectoryCannotBeCreated) {
    const std::string trans = readfile(batch("t.dat", 50));
    ASSERT_EQ(::mkdir(dir.file("ro").c_str(), 0755), 0);
    writefile(dir.file("ro/old.txt"), SENTINEL);
    writefile(dir.file("qindex.xxx"), SENTINEL);
    if (::geteuid() != 0) {
        ::chmod(dir.file("ro/old.txt").c_str(), 0444);  // the mount makes it read-only for root
    }
    if (!makereadonly(dir.file("ro"))) {
        GTEST_SKIP() << "no read-only place can be made here (no mount namespace for root)";
    }
    for (const char* out : {"ro/new.txt", "ro/old.txt"}) {
        for (const char* option : {"x", "-HIST"}) {
            SCOPED_TRACE(std::string(out) + " " + option);
            const Outcome r = runro(program({"t.dat", out, option, "y"}));
            EXPECT_EQ(r.status, 1);
            // Root meets a read-only mount, anyone else the permission bits.
            const std::string reason =
                ::geteuid() == 0 ? "Read-only file system" : "Permission denied";
            EXPECT_EQ(r.err, box("KORVAN32 ERROR", std::string("Cannot Create Output File\r\n") +
                                                       out + "\r\n" + reason));
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(exists(dir.file("ro/new.txt")));
            EXPECT_EQ(readfile(dir.file("ro/old.txt")), SENTINEL);
            EXPECT_EQ(readfile(dir.file("qindex.xxx")), SENTINEL);
            EXPECT_EQ(readfile(dir.file("t.dat")), trans);
        }
    }
}

// A report that outgrows the file-size limit: the write fails part way and
// the run says so; what did reach the file is the report's own beginning.
TEST_F(FaultsTest, OutputPastTheFileSizeLimitIsAWriteError) {
    batch("t.dat", 1000);
    // Keys in random order fill the index's nodes well: it stays smaller
    // than the report.
    const Outcome whole = measure::run(program({"t.dat", "ref.txt", "-SP", "3", "-SS", "2"}));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string reference = readfile(dir.file("ref.txt"));
    const std::int64_t indexsize = static_cast<std::int64_t>(readfile(dir.file("qindex.xxx")).size());
    const auto reportsize = static_cast<std::int64_t>(reference.size());
    // The limit lets the index be built and stops the report.
    ASSERT_LT(indexsize + 4096, reportsize);
    Launch l = program({"t.dat", "o.txt", "-SP", "3", "-SS", "2"});
    l.fsizelimit = (indexsize + reportsize) / 2;
    const Outcome r = measure::run(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, box("KORVAN32 ERROR", "Cannot Write Output File\r\no.txt\r\nFile too large"));
    EXPECT_EQ(r.out, "");
    const std::string part = readfile(dir.file("o.txt"));
    EXPECT_EQ(static_cast<std::int64_t>(part.size()), l.fsizelimit);
    EXPECT_EQ(reference.compare(0, part.size(), part), 0) << "the output holds what the report does not";

    // The program ignores SIGXFSZ itself, so a limit set by a shell whose
    // SIGXFSZ is at its default gives the same message, not a killed run.
    l.ignorexfsz = false;
    const Outcome inherited = measure::run(l);
    EXPECT_EQ(inherited.status, 1);
    EXPECT_EQ(inherited.err, box("KORVAN32 ERROR", "Cannot Write Output File\r\no.txt\r\nFile too large"));
}

// --- The index file -----------------------------------------------------------

TEST_F(FaultsTest, ReadOnlyCurrentDirectoryStopsTheRunWithAnEmptyOutput) {
    ASSERT_EQ(::mkdir(dir.file("ro").c_str(), 0755), 0);
    batch("ro/t.dat", 50);
    const std::string trans = readfile(dir.file("ro/t.dat"));
    ASSERT_EQ(::mkdir(dir.file("ro/old").c_str(), 0755), 0);
    writefile(dir.file("ro/old/qindex.xxx"), SENTINEL);
    batch("ro/old/t.dat", 50);
    if (!makereadonly(dir.file("ro"))) {
        GTEST_SKIP() << "no read-only place can be made here (no mount namespace for root)";
    }
    if (::geteuid() != 0) {
        ::chmod(dir.file("ro/old").c_str(), 0555);
    }
    // Without an index file, and with one of an earlier run that must stay.
    for (const std::string& cwd : {dir.file("ro"), dir.file("ro/old")}) {
        for (const char* option : {"-SP", "-HIST"}) {
            SCOPED_TRACE(cwd + " " + option);
            writefile(dir.file("o.txt"), SENTINEL);
            const Outcome r = runro(program({"t.dat", dir.file("o.txt"), option, "3"}, cwd));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("ERROR in crindex()\n", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(cwd + "/qindex.xxx"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(exists(dir.file("o.txt")));
            EXPECT_EQ(readfile(dir.file("o.txt")), "");
            EXPECT_EQ(readfile(cwd + "/t.dat"), trans);
        }
    }
    EXPECT_FALSE(exists(dir.file("ro/qindex.xxx")));
    EXPECT_EQ(readfile(dir.file("ro/old/qindex.xxx")), SENTINEL);
    if (::geteuid() != 0) {
        ::chmod(dir.file("ro/old").c_str(), 0755);
    }
}

// On a full disk the build stops with the disk's own reason, rather than a
// word about the record it was adding, and takes its half-made index away
// again instead of leaving it to fill the disk. The disk is a small tmpfs
// mounted in a mount namespace of the run's own (root only); a shell there
// runs the program and lists what is left.
TEST_F(FaultsTest, IndexBuildOnAFullDiskSaysSoAndLeavesNoIndex) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const std::string trans = readfile(batch("t.dat", 2000));
    const std::string disk = dir.file("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    Launch l;
    l.exe = "/bin/sh";
    l.args = {"-c", std::string(KORVANE32_PATH) +
                        " t.dat o.txt -SP 3 -SS 2 x; echo status $?; ls"};
    l.dir = disk;
    l.env = FIXED;
    l.timeout_s = 20;
    // Room for the batch and a little more: the index (about 220 KiB for
    // 2000 records) cannot be built.
    l.prepare = [disk, trans] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=320k") != 0) {
            return false;
        }
        std::FILE* f = std::fopen((disk + "/t.dat").c_str(), "wb");
        const bool ok = f != nullptr && std::fwrite(trans.data(), 1, trans.size(), f) == trans.size();
        return f != nullptr && std::fclose(f) == 0 && ok;
    };
    const Outcome r = measure::run(l);
    ASSERT_TRUE(r.started) << "no tmpfs could be mounted here";
    EXPECT_EQ(r.err.rfind("ERROR in crindex()\nCannot Write Index File\n" + disk + "/qindex.xxx\n", 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("\nNo space left on device\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.rfind("status 1\no.txt\nt.dat\n", 0), 0u) << "left behind: " << r.out;
}

// The index file may not grow past a limit that moves through the whole
// build, block by block: every run either writes exactly what the run
// without a limit writes and exits 0, or exits 1 with a message that names
// the index file or the output. A build that failed before it wrote the
// index leaves the output empty; a failure after it (the index written at
// the close included) leaves at most the report, never a line the report
// does not hold. Nothing in between passes for success.
TEST_F(FaultsTest, IndexWritesThatFailPartWayNeverPassForSuccess) {
    const std::string trans = readfile(batch("t.dat", 300));
    struct Mode {
        std::vector<std::string> args;  // the run
        std::int64_t step;              // limits tried: every step bytes
    };
    const Mode modes[] = {{{"t.dat", "o.txt", "-HIST", "x"}, 256},
                          {{"t.dat", "o.txt", "-SP", "3", "-SS", "2"}, 1024}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.args[2]);
        const Outcome whole = measure::run(program(mode.args));
        ASSERT_EQ(whole.status, 0) << whole.err;
        const std::string reference = readfile(dir.file("o.txt"));
        const auto indexsize = static_cast<std::int64_t>(readfile(dir.file("qindex.xxx")).size());
        const auto top = std::max(indexsize, static_cast<std::int64_t>(reference.size()));
        std::int32_t failed = 0;
        std::int32_t indexfailures = 0;
        for (std::int64_t limit = 0; limit <= top + mode.step; limit += mode.step) {
            SCOPED_TRACE(limit);
            Launch l = program(mode.args);
            l.fsizelimit = limit;
            const Outcome r = measure::run(l);
            const std::string output = readfile(dir.file("o.txt"));
            EXPECT_EQ(r.out, "");
            if (limit >= top) {
                EXPECT_EQ(r.status, 0) << r.err;
            }
            if (limit < indexsize / 2) {
                EXPECT_EQ(r.status, 1) << "the index cannot have been built";
            }
            if (r.status == 0) {
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(output, reference);
            } else {
                ++failed;
                EXPECT_EQ(r.status, 1);
                // Either the index failed, during the build or while it was
                // walked, or the output's own write failed.
                if (r.err.find("qindex.xxx") != std::string::npos) {
                    ++indexfailures;
                    EXPECT_TRUE(r.err.rfind("ERROR in crindex()\n", 0) == 0 ||
                                r.err.rfind("ERROR in histogram()\n", 0) == 0 ||
                                r.err.rfind("ERROR in nextrec()\n", 0) == 0)
                        << r.err;
                    // The disk's reason ends the message, whichever step met it.
                    EXPECT_EQ(r.err.size() - r.err.rfind("\nFile too large\n"), 16u) << r.err;
                    if (r.err.rfind("ERROR in crindex()\n", 0) == 0) {
                        // The nodes reach the file when the index is
                        // closed, at the end of the run (index error 6);
                        // a build that failed before leaves no output.
                        if (r.err.find("(index error 6)") == std::string::npos) {
                            EXPECT_EQ(output, "");
                        }
                        EXPECT_FALSE(exists(dir.file("qindex.xxx")))
                            << "a failed build left its index behind";
                    }
                } else {
                    EXPECT_EQ(r.err, box("KORVAN32 ERROR",
                                         "Cannot Write Output File\r\no.txt\r\nFile too large"));
                }
                EXPECT_LE(output.size(), reference.size());
                EXPECT_EQ(reference.compare(0, output.size(), output), 0)
                    << "the output holds what the report does not";
            }
        }
        EXPECT_GT(indexfailures, 0);
        std::printf("%s: index %lld bytes, output %zu bytes; %d of the limited runs failed, %d of "
                    "them in the index\n",
                    mode.args[2].c_str(), static_cast<long long>(indexsize), reference.size(),
                    failed, indexfailures);
        EXPECT_EQ(readfile(dir.file("t.dat")), trans);
    }
}

}  // namespace
}  // namespace korvane
