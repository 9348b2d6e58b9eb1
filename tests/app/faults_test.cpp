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
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <fcntl.h>
#include <cerrno>
#include <set>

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

    // The names in the test's directory, sorted.
    std::vector<std::string> listing() const { return testsupport::namesin(dir.path()); }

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
// the run says so; the earlier report stays as it was, and no part of the
// new one is left anywhere.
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
    const std::string earlier = runner::earlierreport(SENTINEL);
    writefile(dir.file("o.txt"), earlier);
    const std::vector<std::string> before = listing();
    Launch l = program({"t.dat", "o.txt", "-SP", "3", "-SS", "2"});
    l.fsizelimit = (indexsize + reportsize) / 2;
    const Outcome r = measure::run(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, box("KORVAN32 ERROR", "Cannot Write Output File\r\no.txt\r\nFile too large"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readfile(dir.file("o.txt")), earlier);
    EXPECT_EQ(listing(), before);

    // The program ignores SIGXFSZ itself, so a limit set by a shell whose
    // SIGXFSZ is at its default gives the same message, not a killed run.
    l.ignorexfsz = false;
    const Outcome inherited = measure::run(l);
    EXPECT_EQ(inherited.status, 1);
    EXPECT_EQ(inherited.err, box("KORVAN32 ERROR", "Cannot Write Output File\r\no.txt\r\nFile too large"));
    EXPECT_EQ(readfile(dir.file("o.txt")), earlier);
    EXPECT_EQ(listing(), before);
}

// --- The index file -----------------------------------------------------------

TEST_F(FaultsTest, ReadOnlyCurrentDirectoryStopsTheRunAndLeavesTheOutputAsItWas) {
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
            const std::string earlier = runner::earlierreport(SENTINEL);
            writefile(dir.file("o.txt"), earlier);
            const Outcome r = runro(program({"t.dat", dir.file("o.txt"), option, "3"}, cwd));
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.rfind("ERROR in crindex()\n", 0), 0u) << r.err;
            EXPECT_NE(r.err.find(cwd + "/qindex.xxx"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(readfile(dir.file("o.txt")), earlier);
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
    EXPECT_EQ(r.out.rfind("status 1\nt.dat\n", 0), 0u) << "left behind: " << r.out;
}

// The index file may not grow past a limit that moves through the whole
// build, block by block: every run either writes exactly what the run
// without a limit writes and exits 0, or exits 1 with a message that names
// the index file or the output and leaves the earlier output as it was,
// with no temporary file beside it (the index written at the close
// included). Nothing in between passes for success.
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
        const std::string earlier = runner::earlierreport(SENTINEL);
        for (std::int64_t limit = 0; limit <= top + mode.step; limit += mode.step) {
            SCOPED_TRACE(limit);
            writefile(dir.file("o.txt"), earlier);
            const std::vector<std::string> before = listing();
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
                        EXPECT_FALSE(exists(dir.file("qindex.xxx")))
                            << "a failed build left its index behind";
                    }
                } else {
                    EXPECT_EQ(r.err, box("KORVAN32 ERROR",
                                         "Cannot Write Output File\r\no.txt\r\nFile too large"));
                }
                EXPECT_EQ(output, earlier);
                std::vector<std::string> after = listing();
                std::erase(after, std::string("qindex.xxx"));
                std::vector<std::string> expected = before;
                std::erase(expected, std::string("qindex.xxx"));
                EXPECT_EQ(after, expected) << "a file was left behind";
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

// --- The side files -----------------------------------------------------------

// The names in a directory, as a set to take names out of.
std::set<std::string> namesin(const std::string& dir) {
    const std::vector<std::string> names = testsupport::namesin(dir);
    return {names.begin(), names.end()};
}

// count records of 128 blanks after a first one: every one is rejected (its
// status is not '1'), so the summary lists them all while the report and
// the index stay small.
std::string rejectedbatch(int count) {
    return std::string(static_cast<std::size_t>(count + 1) * 128, ' ');
}

// count charges of 12.50 whose text fields are double quotes, which the
// charges file quotes and doubles: its rows are longer than the report's
// lines and the index's keys.
std::string quotedbatch(int count) {
    std::string r(128, ' ');
    const auto put = [&r](std::size_t at, const std::string& text) { r.replace(at, text.size(), text); };
    put(4, "1230");
    put(8, "1");
    put(9, "250314");
    put(20, "\"\"\"\"\"\"");
    put(45, "340000000000000");
    put(61, "00000.00");
    put(69, "00012.50");
    put(79, "6");
    put(82, "\"\"\"\"\"\"");
    put(90, "0007");
    put(102, "1227");
    put(117, "\"\"\"\"");
    std::string file(128, ' ');
    for (int i = 0; i < count; ++i) {
        file += r;
    }
    return file;
}

// The last line of a message: the system's reason.
std::string lastline(const std::string& err) {
    if (err.size() < 2 || err.back() != '\n') {
        return "";
    }
    const std::size_t from = err.rfind('\n', err.size() - 2);
    return err.substr(from == std::string::npos ? 0 : from + 1, err.size() - 2 - from);
}

// A side file the run asks for, and the batch that makes it small (kept in
// memory until the run finishes it) or large (written while it is made).
struct SideCase {
    const char* what;
    const char* title;  // in the message
    const char* option;
    const char* name;
    std::string batch;
    bool large;
};

std::vector<SideCase> sidecases() {
    return {
        {"small summary", "Summary File", "--summary", "s.json", rejectedbatch(30), false},
        {"large summary", "Summary File", "--summary", "s.json", rejectedbatch(2000), true},
        {"small charges file", "Charges File", "--charges", "c.csv", quotedbatch(10), false},
        {"large charges file", "Charges File", "--charges", "c.csv", quotedbatch(2000), true},
    };
}

// A side file whose write fails at the file-size limit: the run fails
// naming the file, with the system's reason, and an earlier file of that
// name stays as it was, with nothing left beside it. (The limit cannot part
// a small charges file from the report it comes with.)
TEST_F(FaultsTest, SideFilePastTheFileSizeLimitFailsTheRunAndKeepsTheOldFile) {
    for (const SideCase& c : sidecases()) {
        if (std::string(c.option) == "--charges" && !c.large) {
            continue;
        }
        SCOPED_TRACE(c.what);
        writefile(dir.file("t.dat"), c.batch);
        // The sizes without a limit: the limit lets the output and the index
        // be written and stops the side file.
        const Outcome whole =
            measure::run(program({"t.dat", "ref.txt", c.option, "ref.side", "-SP", "3", "y"}));
        ASSERT_EQ(whole.status, 0) << whole.err;
        const auto size = [this](const char* name) {
            return static_cast<std::int64_t>(readfile(dir.file(name)).size());
        };
        const std::int64_t kept = std::max(size("ref.txt"), size("qindex.xxx"));
        const std::int64_t side = size("ref.side");
        ASSERT_LT(kept + (c.large ? 16384 : 1024), side);
        ::unlink(dir.file("ref.txt").c_str());
        ::unlink(dir.file("ref.side").c_str());

        writefile(dir.file(c.name), SENTINEL);
        std::set<std::string> before = namesin(dir.path());
        Launch l = program({"t.dat", "o.txt", c.option, c.name, "-SP", "3", "y"});
        l.fsizelimit = (kept + side) / 2;
        const Outcome r = measure::run(l);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("KORVAN32 ERROR\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.title), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(std::string("\n") + c.name + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(lastline(r.err), "File too large") << r.err;
        EXPECT_EQ(readfile(dir.file(c.name)), SENTINEL);
        std::set<std::string> after = namesin(dir.path());
        for (const char* own : {"o.txt", "qindex.xxx"}) {
            before.erase(own);
            after.erase(own);
        }
        EXPECT_EQ(after, before) << "a temporary file was left behind";
        ::unlink(dir.file(c.name).c_str());
    }
}

// Every limit on open descriptors, from one too low for the program to be
// loaded to one that lets the whole run through: each run either succeeds
// with all its files or fails with a message and leaves the directory as it
// was (its own "qindex.xxx" aside), never a temporary file. Some limits
// stop the run while it opens its side files, after others were opened.
TEST_F(FaultsTest, EveryLimitOnOpenFilesEndsTheRunWholeOrLeavesNothingOfIt) {
    batch("t.dat", 40);
    struct Mode {
        std::vector<std::string> args;
        std::vector<std::string> made;  // the files a run that succeeds makes
    };
    const Mode modes[] = {
        {{"--summary", "s.json", "--charges", "c.csv", "t.dat", "o.txt", "-SP", "3", "y"},
         {"o.txt", "s.json", "c.csv"}},
        {{"--summary", "s.json", "--chart", "a.svg", "t.dat", "o.txt", "-HIST", "y"},
         {"o.txt", "s.json", "a.svg"}},
    };
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.args[2]);
        bool succeeded = false;
        bool stoppedatside = false;
        for (rlim_t n = 4; n <= 24 && !succeeded; ++n) {
            SCOPED_TRACE("at most " + std::to_string(n) + " descriptors");
            std::set<std::string> before = namesin(dir.path());
            before.erase("qindex.xxx");
            Launch l = program(m.args);
            l.prepare = [n] {
                const rlimit limit{n, n};
                return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
            };
            const Outcome r = measure::run(l);
            ASSERT_TRUE(r.started);
            std::set<std::string> after = namesin(dir.path());
            after.erase("qindex.xxx");
            if (r.status == 0) {
                succeeded = true;
                for (const std::string& name : m.made) {
                    EXPECT_EQ(after.erase(name), 1u) << name;
                    ::unlink(dir.file(name).c_str());
                }
                EXPECT_EQ(after, before);
                continue;
            }
            EXPECT_EQ(after, before) << r.err;
            if (r.status == 127 &&
                r.err.find("error while loading shared libraries") != std::string::npos) {
                continue;  // too few for the loader: the program never started
            }
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_FALSE(r.err.empty());
            for (const char* title : {"Cannot Create Summary File", "Cannot Create Charges File",
                                      "Cannot Create Chart File"}) {
                if (r.err.find(title) != std::string::npos &&
                    lastline(r.err) == "Too many open files") {
                    stoppedatside = true;
                }
            }
        }
        EXPECT_TRUE(succeeded) << "no limit up to 24 let the run through";
        EXPECT_TRUE(stoppedatside) << "no limit stopped the run at a side file";
    }
}

// The same on a full disk: the side file lives on a small tmpfs, filled up
// beside the earlier file, mounted in a mount namespace of the run's own
// (root only); a shell there runs the program and shows what the disk
// holds afterwards.
TEST_F(FaultsTest, SideFileOnAFullDiskFailsTheRunAndKeepsTheOldFile) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    const std::string disk = dir.file("disk");
    ASSERT_EQ(::mkdir(disk.c_str(), 0755), 0);
    for (const SideCase& c : sidecases()) {
        SCOPED_TRACE(c.what);
        writefile(dir.file("t.dat"), c.batch);
        const std::string side = std::string("disk/") + c.name;
        Launch l;
        l.exe = "/bin/sh";
        l.args = {"-c", std::string(KORVANE32_PATH) + " t.dat o.txt " + c.option + " " + side +
                            " -SP 3 y; echo status $?; LC_ALL=C ls -a disk; cat " + side};
        l.dir = dir.path();
        l.env = FIXED;
        l.timeout_s = 20;
        const std::string full = disk + "/" + c.name;
        const std::string filler = disk + "/filler";
        l.prepare = [disk, full, filler] {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=16k") != 0) {
                return false;
            }
            std::FILE* f = std::fopen(full.c_str(), "wb");
            if (f == nullptr || std::fputs(SENTINEL.c_str(), f) < 0 || std::fclose(f) != 0) {
                return false;
            }
            // Every block the disk has left.
            const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
            const std::string block(4096, 'f');
            while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
            }
            return fd >= 0 && errno == ENOSPC && ::close(fd) == 0;
        };
        const Outcome r = measure::run(l);
        ASSERT_TRUE(r.started) << "no tmpfs could be mounted and filled here";
        std::string left;  // what ls shows: the disk's files in byte order
        for (const std::string& name : std::set<std::string>{".", "..", c.name, "filler"}) {
            left += name + "\n";
        }
        EXPECT_EQ(r.out, "status 1\n" + left + SENTINEL);
        EXPECT_EQ(r.err.rfind("KORVAN32 ERROR\n", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.title), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("\n" + side + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(lastline(r.err), "No space left on device") << r.err;
    }
}

}  // namespace
}  // namespace korvane
