// The files a run writes, through the real program: every one goes in
// whole or not at all, a file that is not the run's is never replaced, a
// device, a FIFO or a descriptor is written in place, a link stays a link,
// and nothing of a run that fails or is interrupted is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/measured_run.hpp"
#include "app/program_runner.hpp"
#include "common/files.hpp"
#include "common/process.hpp"
#include "common/tempdir.hpp"
#include "common/unprivileged.hpp"

namespace korvane {
namespace {

using measure::Launch;
using measure::Outcome;
using runner::earlierreport;
using runner::foldcrlf;
using testsupport::exists;
using testsupport::readfile;
using testsupport::writefile;

const testsupport::EnvChanges FIXED = {{"SOURCE_DATE_EPOCH", "1709647620"}, {"TZ", "UTC0"}};
const std::string SENTINEL = "the user's own bytes\n";

// The message the user sees, as one text with plain line ends.
std::string box(const char* caption, const std::string& text) {
    return std::string(caption) + "\n" + foldcrlf(text) + "\n";
}

bool onpath(const char* tool) {
    return testsupport::run({"/bin/sh", {"-c", std::string("command -v ") + tool}, "", {}, true, {}, 10})
               .status == 0;
}

mode_t lmodeof(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Reads everything from a FIFO until its writer closes it, in a thread of
// its own, so that a run writing into the FIFO can go on.
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
    ~FifoReader() {
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool open() const { return fd_ >= 0; }

    // True once data is waiting, within timeout_ms.
    bool waitfordata(int timeout_ms) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
    }

    // Starts draining the FIFO; every byte read goes into got().
    void drain() {
        thread_ = std::thread([this] {
            bool seenwriter = false;
            for (int idle = 0; idle < 2000;) {
                char buf[65536];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) {
                    got_.append(buf, static_cast<std::size_t>(n));
                    seenwriter = true;
                    idle = 0;
                } else if (n == 0 && seenwriter) {
                    return;  // the writer closed it
                } else {
                    pollfd p{fd_, POLLIN, 0};
                    ::poll(&p, 1, 10);
                    ++idle;
                }
            }
        });
    }

    // What was read; only after the thread has ended (join).
    const std::string& got() {
        if (thread_.joinable()) {
            thread_.join();
        }
        return got_;
    }

private:
    int fd_;
    std::thread thread_;
    std::string got_;
};

class OutputFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Another user must reach the directory for the runs as "nobody".
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    }

    std::string batch(const std::string& name, int records, int seed = 5) {
        const testsupport::RunResult r = runner::runcommand(
            std::string(KORVANE_TOOLS_DIR) + "/mkbatch",
            {"--records", std::to_string(records), "--seed", std::to_string(seed), name},
            dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        // mkbatch makes its batches 0600; the tests that run the program
        // as another user need to let it read them.
        EXPECT_EQ(::chmod(dir.file(name).c_str(), 0644), 0);
        return readfile(dir.file(name));
    }

    // The program as "nobody" can run it when the suite runs as root (a
    // copy when the build lies where nobody may enter), else the program.
    static std::string runnableprogram() {
        if (::geteuid() != 0) {
            return KORVANE32_PATH;
        }
        return testsupport::runnableby(KORVANE32_PATH, testsupport::unprivileged());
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

    // The same run as the user "nobody" (the test runs as root), or
    // nothing when that cannot be done here.
    bool asnobody(Launch* l) const {
        if (::geteuid() != 0 || !onpath("setpriv")) {
            return false;
        }
        std::vector<std::string> args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        if (l->exe == KORVANE32_PATH && !l->args.empty() && l->args[0] == "/bin/sh") {
            // A shell that runs the program (its command in the arguments).
        } else {
            args.push_back(l->exe == KORVANE32_PATH ? runnableprogram() : l->exe);
        }
        args.insert(args.end(), l->args.begin(), l->args.end());
        l->exe = "setpriv";
        l->args = args;
        return true;
    }

    // The names in the directory path (the test's own by default), sorted.
    std::vector<std::string> listing(const std::string& path = {}) const {
        return testsupport::namesin(path.empty() ? dir.path() : path);
    }

    // A temporary file of a run left in the directory path, or "".
    std::string lefttemp(const std::string& path = {}) const {
        for (const std::string& name : listing(path)) {
            if (name.rfind(".korvane32-", 0) == 0) {
                return name;
            }
        }
        return "";
    }

    testsupport::TempDir dir;
};

// --- Devices, FIFOs and descriptors are written in place -----------------------

TEST_F(OutputFilesTest, ACharacterDeviceIsWrittenInPlaceAndStaysADevice) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a device node needs root";
    }
    batch("t.dat", 40);
    // A null device of the test's own, where replacing it harms nothing else.
    if (::mknod(dir.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "no device node can be made here: " << std::strerror(errno);
    }
    ASSERT_EQ(::chmod(dir.file("null").c_str(), 0666), 0);
    const std::vector<std::vector<std::string>> runs = {
        {"t.dat", "null", "x", "y"},
        {"--summary", "null", "t.dat", "o.txt", "x", "y"},
        {"--charges", "null", "t.dat", "o.txt", "x", "y"},
        {"--chart", "null", "t.dat", "o.txt", "-HIST", "y"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Outcome r = measure::run(program(args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(S_ISCHR(lmodeof(dir.file("null")))) << "the device was replaced";
        EXPECT_EQ(lmodeof(dir.file("null")) & 07777, 0666u);
        EXPECT_EQ(lefttemp(), "");
    }
}

// A FIFO gets exactly the bytes the regular file would get.
TEST_F(OutputFilesTest, AFifoIsWrittenInPlaceForItsReader) {
    batch("t.dat", 40);
    ASSERT_EQ(measure::run(program({"--chart", "c.svg", "--summary", "s.json", "t.dat", "h.txt",
                                    "-HIST", "y"}))
                  .status,
              0);
    ASSERT_EQ(measure::run(program({"t.dat", "r.txt", "x", "y"})).status, 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::vector<std::string> args;
        std::string expect;  // what the reader must get
    };
    const Case cases[] = {
        {{"t.dat", "fifo", "x", "y"}, readfile(dir.file("r.txt"))},
        {{"--chart", "fifo", "t.dat", "h.txt", "-HIST", "y"}, readfile(dir.file("c.svg"))},
        {{"--summary", "fifo", "t.dat", "h.txt", "-HIST", "y"}, readfile(dir.file("s.json"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        FifoReader reader(dir.file("fifo"));
        ASSERT_TRUE(reader.open());
        reader.drain();
        const Outcome r = measure::run(program(c.args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(reader.got(), c.expect);
        EXPECT_TRUE(S_ISFIFO(lmodeof(dir.file("fifo")))) << "the FIFO was replaced";
        EXPECT_EQ(lefttemp(), "");
    }
}

// Standard output as a file name: the run's own descriptor, a pipe here,
// for root through a link of the test's (renaming over /dev/stdout itself
// would reach the whole machine) and for another user by its name.
TEST_F(OutputFilesTest, StandardOutputIsWrittenInPlaceThroughItsNameOrALink) {
    batch("t.dat", 40);
    ASSERT_EQ(measure::run(program({"--summary", "s.json", "--charges", "c.csv", "t.dat", "o.txt",
                                    "x", "y"}))
                  .status,
              0);
    const std::string report = readfile(dir.file("o.txt"));
    ASSERT_EQ(::symlink("/dev/stdout", dir.file("so").c_str()), 0);
    ASSERT_EQ(::symlink("/proc/self/fd/1", dir.file("fd1").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string expect;
    };
    const Case cases[] = {
        {{"--summary", "so", "t.dat", "o.txt", "x", "y"}, readfile(dir.file("s.json"))},
        {{"--charges", "fd1", "t.dat", "o.txt", "x", "y"}, readfile(dir.file("c.csv"))},
        {{"t.dat", "so", "x", "y"}, report},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Outcome r = measure::run(program(c.args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.expect);
        EXPECT_TRUE(S_ISLNK(lmodeof(dir.file("so"))));
        EXPECT_TRUE(S_ISLNK(lmodeof(dir.file("fd1"))));
        EXPECT_EQ(lefttemp(), "");
    }
    // The pipe is the user's own, made by the user's shell.
    Launch l = program({"/bin/sh", "-c",
                        runnableprogram() +
                            " --summary /dev/stdout t.dat o.txt x y | cat"});
    if (!asnobody(&l)) {
        GTEST_SKIP() << "no other user to run as";
    }
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ::unlink(dir.file("o.txt").c_str());
    const Outcome r = measure::run(l);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, readfile(dir.file("s.json")));
}

// "-" writes through the run's own descriptor, never by a name: also
// another user's pipe, which that user could not open as /dev/stdout.
TEST_F(OutputFilesTest, ADashWritesThroughTheDescriptorAlsoToAPipeOfAnotherUser) {
    batch("t.dat", 40);
    ASSERT_EQ(measure::run(program({"--summary", "s.json", "t.dat", "o.txt", "x", "y"})).status, 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    ::unlink(dir.file("o.txt").c_str());
    // The test's pipe is root's: the run as another user cannot open it by
    // a name, but it can write what it was given.
    Launch byname = program({"--summary", "/dev/stdout", "t.dat", "o.txt", "x", "y"});
    if (!asnobody(&byname)) {
        GTEST_SKIP() << "no other user to run as";
    }
    const Outcome refused = measure::run(byname);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
    Launch bydash = program({"--summary", "-", "t.dat", "o.txt", "x", "y"});
    ASSERT_TRUE(asnobody(&bydash));
    const Outcome r = measure::run(bydash);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, readfile(dir.file("s.json")));
    EXPECT_EQ(lefttemp(), "");
}

TEST_F(OutputFilesTest, DirectoriesSocketsAndBlockDevicesAreRefusedWithNothingTouched) {
    const std::string trans = batch("t.dat", 40);
    const std::string earlier = earlierreport(SENTINEL);
    writefile(dir.file("o.txt"), earlier);
    ASSERT_EQ(::mkdir(dir.file("cdir").c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    std::vector<Case> cases = {
        {{"--summary", "s.json", "--charges", "cdir", "t.dat", "o.txt", "x", "y"},
         "Cannot Create Charges File\r\ncdir\r\nIs a directory"},
        {{"--summary", "cdir/", "t.dat", "o.txt", "x", "y"},
         "Cannot Create Summary File\r\ncdir/\r\nIs a directory"},
        {{"--summary", "s.json", "t.dat", "cdir", "x", "y"},
         "Cannot Create Output File\r\ncdir\r\nIs a directory"},
    };
    if (::geteuid() == 0 && ::mknod(dir.file("disk").c_str(), S_IFBLK | 0600, makedev(7, 200)) == 0) {
        cases.push_back({{"--chart", "disk", "t.dat", "o.txt", "-HIST", "y"},
                         "Cannot Create Chart File\r\ndisk\r\na block device: a disk is never written"});
    }
    const std::vector<std::string> before = listing();
    // Every file is checked before any is opened for writing: not even a
    // temporary file was made and removed again, which would show in the
    // directory's modification time.
    const auto modified = [this] {
        struct stat st {};
        EXPECT_EQ(::stat(dir.path().c_str(), &st), 0);
        return std::make_pair(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    };
    const auto modifiedbefore = modified();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const Outcome r = measure::run(program(c.args));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, box("KORVAN32 ERROR", c.says));
        EXPECT_EQ(readfile(dir.file("o.txt")), earlier);
        EXPECT_EQ(readfile(dir.file("t.dat")), trans);
        EXPECT_EQ(listing(), before);
        EXPECT_EQ(modified(), modifiedbefore) << "something was made in the directory";
    }
}

// --- Links ---------------------------------------------------------------------

// A link at a path stays a link; its target, found or to be made, is
// replaced. Files are told apart by what their links lead to.
TEST_F(OutputFilesTest, ALinkStaysALinkAndItsTargetIsWhatCounts) {
    batch("t.dat", 40);
    ASSERT_EQ(measure::run(program({"--summary", "s.json", "t.dat", "out.txt", "x", "y"})).status, 0);
    const std::string report = readfile(dir.file("out.txt"));
    const std::string summary = readfile(dir.file("s.json"));
    ASSERT_EQ(::unlink(dir.file("out.txt").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);

    // The summary named by the target of the output's dangling link.
    ASSERT_EQ(::symlink("target.txt", dir.file("out.txt").c_str()), 0);
    const Outcome same = measure::run(program({"--summary", "target.txt", "t.dat", "out.txt", "x", "y"}));
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.err, box("KORVAN32 ERROR", "Summary File Cannot Be The Output File\r\ntarget.txt"));
    EXPECT_FALSE(exists(dir.file("target.txt")));
    EXPECT_TRUE(S_ISLNK(lmodeof(dir.file("out.txt"))));

    // Dangling links at the output and a side path, relative to the
    // directory of the link; then live ones, through a chain of two.
    ASSERT_EQ(::symlink("../s-target.json", dir.file("sub/s.json").c_str()), 0);
    for (const char* round : {"dangling", "live"}) {
        SCOPED_TRACE(round);
        const Outcome r = measure::run(program({"--summary", "sub/s.json", "t.dat", "out.txt", "x", "y"}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(S_ISLNK(lmodeof(dir.file("out.txt"))));
        EXPECT_TRUE(S_ISLNK(lmodeof(dir.file("sub/s.json"))));
        EXPECT_EQ(readfile(dir.file("target.txt")), report);
        EXPECT_EQ(readfile(dir.file("s-target.json")), summary);
        EXPECT_EQ(lefttemp(), "");
        EXPECT_EQ(lefttemp(dir.file("sub")), "");
    }
    ASSERT_EQ(::symlink("out.txt", dir.file("chain.txt").c_str()), 0);
    writefile(dir.file("target.txt"), earlierreport(SENTINEL));
    ASSERT_EQ(::chmod(dir.file("target.txt").c_str(), 0640), 0);
    const Outcome r = measure::run(program({"t.dat", "chain.txt", "x", "y"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(lmodeof(dir.file("chain.txt"))));
    EXPECT_EQ(readfile(dir.file("target.txt")), report);
    EXPECT_EQ(lmodeof(dir.file("target.txt")) & 07777, 0640u);
}

// --- Permission and owner --------------------------------------------------------

// A replaced file keeps its permission bits and its owner, but never a
// setuid, setgid or sticky bit; a new one is 0600.
TEST_F(OutputFilesTest, AReplacedFileKeepsItsPermissionBitsButNoSpecialBit) {
    batch("t.dat", 40);
    struct Case {
        mode_t before;
        mode_t after;
    };
    const Case cases[] = {{04777, 0777}, {02755, 0755}, {01644, 0644}, {06640, 0640}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        for (const char* name : {"o.txt", "s.json", "t.json"}) {
            ::unlink(dir.file(name).c_str());
        }
        writefile(dir.file("o.txt"), earlierreport(SENTINEL));
        writefile(dir.file("t.json"), "an earlier summary");
        ASSERT_EQ(::chmod(dir.file("o.txt").c_str(), c.before), 0);
        ASSERT_EQ(::chmod(dir.file("t.json").c_str(), c.before), 0);
        ASSERT_EQ(::symlink("t.json", dir.file("s.json").c_str()), 0);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(dir.file("t.json").c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(dir.file("t.json").c_str(), c.before), 0);  // chown clears them
        }
        const Outcome r = measure::run(program({"--summary", "s.json", "t.dat", "o.txt", "x", "y"}));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lmodeof(dir.file("o.txt")) & 07777, c.after);
        EXPECT_EQ(lmodeof(dir.file("t.json")) & 07777, c.after);
        EXPECT_TRUE(S_ISLNK(lmodeof(dir.file("s.json"))));
        if (::geteuid() == 0) {
            struct stat st {};
            ASSERT_EQ(::stat(dir.file("t.json").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 65534u) << "the owner of the replaced file was not kept";
            EXPECT_EQ(st.st_gid, 65534u);
        }
    }
}

// In a sticky directory another user's file cannot be replaced: found
// before anything is written, not when the files are put in place.
TEST_F(OutputFilesTest, AnotherUsersFileInAStickyDirectoryIsRefusedWithNothingTouched) {
    const std::string trans = batch("t.dat", 40);
    ASSERT_EQ(::mkdir(dir.file("shared").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(dir.file("shared").c_str(), 01777), 0);
    writefile(dir.file("shared/s.json"), "root's summary");
    ASSERT_EQ(::chmod(dir.file("shared/s.json").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string earlier = earlierreport(SENTINEL);
    writefile(dir.file("o.txt"), earlier);
    ASSERT_EQ(::chmod(dir.file("o.txt").c_str(), 0666), 0);
    Launch l = program({"--summary", "shared/s.json", "--charges", "c.csv", "t.dat", "o.txt", "x", "y"});
    if (!asnobody(&l)) {
        GTEST_SKIP() << "no other user to run as";
    }
    const std::vector<std::string> before = listing();
    const Outcome r = measure::run(l);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, box("KORVAN32 ERROR",
                         "Cannot Create Summary File\r\nshared/s.json\r\nOperation not permitted"));
    EXPECT_EQ(readfile(dir.file("o.txt")), earlier);
    EXPECT_EQ(readfile(dir.file("shared/s.json")), "root's summary");
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(listing(dir.file("shared")), std::vector<std::string>{"s.json"});
}

// --- Whose file it is -------------------------------------------------------------

// The output must be new, empty or an earlier output of the program; a
// transaction file that is one was most likely given in the wrong place.
TEST_F(OutputFilesTest, SwappedNamesAreRefusedWithNothingChanged) {
    const std::string b1 = batch("b1.dat", 40, 1);
    const std::string b2 = batch("b2.dat", 40, 2);
    ASSERT_EQ(measure::run(program({"b1.dat", "out.txt", "-SP", "3", "x"})).status, 0);
    ASSERT_EQ(measure::run(program({"b1.dat", "hist.txt", "-HIST", "x"})).status, 0);
    const std::string report = readfile(dir.file("out.txt"));
    const std::string hist = readfile(dir.file("hist.txt"));
    struct Case {
        std::vector<std::string> args;
        std::string first;  // the message's first line
        std::string path;   // its second
    };
    const Case cases[] = {
        {{"out.txt", "b1.dat", "-SP", "3", "x"}, "Transaction File Is A Report Of korvane32", "out.txt"},
        {{"hist.txt", "b1.dat", "-HIST", "x"}, "Transaction File Is A Report Of korvane32", "hist.txt"},
        {{"b1.dat", "b2.dat", "x", "y"}, "Output File Is Not A Report Of korvane32", "b2.dat"},
        {{"--summary", "s.json", "b2.dat", "b1.dat", "-HIST", "y"},
         "Output File Is Not A Report Of korvane32", "b1.dat"},
    };
    const std::vector<std::string> before = listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Outcome r = measure::run(program(c.args));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind("KORVANE32 ERROR\n" + c.first + "\n" + c.path + "\n", 0), 0u) << r.err;
        EXPECT_EQ(readfile(dir.file("b1.dat")), b1);
        EXPECT_EQ(readfile(dir.file("b2.dat")), b2);
        EXPECT_EQ(readfile(dir.file("out.txt")), report);
        EXPECT_EQ(readfile(dir.file("hist.txt")), hist);
        EXPECT_EQ(listing(), before);
    }
    // What the run may replace: its own outputs (also one cut short), an
    // empty file, a new one.
    writefile(dir.file("cut.txt"), report.substr(0, 20));
    writefile(dir.file("empty.txt"), "");
    for (const char* out : {"out.txt", "hist.txt", "cut.txt", "empty.txt", "new.txt"}) {
        SCOPED_TRACE(out);
        const Outcome r = measure::run(program({"b2.dat", out, "-SP", "3", "x"}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readfile(dir.file(out)).rfind(runner::REPORT_START, 0), 0u);
    }
}

// --- Failures and interruptions leave nothing behind ------------------------------

// A file of more than 32767 records is refused from its size: the earlier
// report stays byte for byte, and no side file or temporary file appears.
TEST_F(OutputFilesTest, ARefusedBatchLeavesTheEarlierReportByteForByte) {
    const int fd = ::open(dir.file("huge.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
    const std::string earlier = earlierreport(SENTINEL);
    writefile(dir.file("o.txt"), earlier);
    const std::vector<std::string> before = listing();
    for (const char* option : {"-SP", "-HIST"}) {
        SCOPED_TRACE(option);
        const Outcome r = measure::run(program({"--summary", "s.json", "huge.dat", "o.txt", option, "3"}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind("ERROR in crindex()\n", 0), 0u) << r.err;
        EXPECT_EQ(readfile(dir.file("o.txt")), earlier);
        EXPECT_EQ(listing(), before);
    }
}

// Interrupted at any moment, a run leaves the earlier files as they were,
// no temporary file and no index of its own, and ends by the signal; or it
// was not interrupted in time and put every file in place whole.
TEST_F(OutputFilesTest, AnInterruptedRunLeavesNothingBehindAndEndsByTheSignal) {
    batch("big.dat", 30000, 9);
    const std::vector<std::string> args = {"--summary", "s.json", "--charges", "c.csv",
                                           "big.dat",   "o.txt",  "-SP",       "3",
                                           "-SS",       "2"};
    ASSERT_EQ(measure::run(program(args)).status, 0);
    const std::string report = readfile(dir.file("o.txt"));
    const std::string summary = readfile(dir.file("s.json"));
    const std::string charges = readfile(dir.file("c.csv"));
    const std::string earlier = earlierreport(SENTINEL);
    int interrupted = 0;
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int round = 0; round < 12; ++round) {
        const int sig = signals[round % 3];
        const int delay_ms = 30 + round * 60;
        SCOPED_TRACE(std::to_string(sig) + " after " + std::to_string(delay_ms) + " ms");
        writefile(dir.file("o.txt"), earlier);
        writefile(dir.file("s.json"), "an earlier summary");
        ::unlink(dir.file("c.csv").c_str());
        ::unlink(dir.file("qindex.xxx").c_str());
        testsupport::Command cmd;
        cmd.exe = KORVANE32_PATH;
        cmd.args = args;
        cmd.dir = dir.path();
        cmd.env = runner::programenv(FIXED);
        cmd.timeout_s = 60;
        testsupport::Child child(cmd);
        ASSERT_TRUE(child.started());
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(child.pid(), sig);
        const testsupport::RunResult r = child.collect();
        EXPECT_EQ(lefttemp(), "");
        if (r.status == 0) {
            EXPECT_EQ(readfile(dir.file("o.txt")), report);
            EXPECT_EQ(readfile(dir.file("s.json")), summary);
            EXPECT_EQ(readfile(dir.file("c.csv")), charges);
            continue;
        }
        EXPECT_EQ(r.signal, sig) << "status " << r.status << ": " << r.err;
        EXPECT_EQ(r.status, 128 + sig);
        if (readfile(dir.file("o.txt")) == earlier) {
            ++interrupted;
            EXPECT_EQ(readfile(dir.file("s.json")), "an earlier summary");
            EXPECT_FALSE(exists(dir.file("c.csv")));
            EXPECT_FALSE(exists(dir.file("qindex.xxx"))) << "the run's index was left";
        } else {
            // The signal came once every file was in place.
            EXPECT_EQ(readfile(dir.file("o.txt")), report);
            EXPECT_EQ(readfile(dir.file("s.json")), summary);
            EXPECT_EQ(readfile(dir.file("c.csv")), charges);
        }
    }
    EXPECT_GT(interrupted, 0) << "no run was interrupted in the middle";
}

// A transaction file cut in the middle of its last record while the report
// is being written: the run notices and writes nothing. The output is a
// FIFO that the test does not read until the run has begun the report, so
// that the run waits there.
TEST_F(OutputFilesTest, ATransactionFileThatChangesDuringTheRunFailsIt) {
    const std::string trans = batch("t.dat", 5000, 11);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    FifoReader reader(dir.file("fifo"));
    ASSERT_TRUE(reader.open());
    measure::Running run(program({"--summary", "s.json", "--charges", "c.csv", "t.dat", "fifo", "x", "y"}));
    ASSERT_TRUE(reader.waitfordata(30000)) << "the report never began";
    ASSERT_EQ(::truncate(dir.file("t.dat").c_str(), static_cast<off_t>(trans.size() - 64)), 0);
    reader.drain();
    const Outcome r = run.finish();
    reader.got();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the transaction file changed during the run"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.file("s.json")));
    EXPECT_FALSE(exists(dir.file("c.csv")));
    EXPECT_EQ(lefttemp(), "");
}

// --- Write errors keep their reason -------------------------------------------------

// A full device written in place: the disk's own reason for every file.
TEST_F(OutputFilesTest, AFullDeviceGivesItsReasonForEveryFile) {
    batch("t.dat", 200);
    const std::string earlier = earlierreport(SENTINEL);
    writefile(dir.file("o.txt"), earlier);
    struct Case {
        std::vector<std::string> args;
        const char* title;
    };
    const std::string full = testsupport::fulldevice(dir.path());
    const Case cases[] = {
        {{"t.dat", full, "x", "y"}, "Output File"},
        {{"--summary", full, "t.dat", "o.txt", "x", "y"}, "Summary File"},
        {{"--charges", full, "t.dat", "o.txt", "x", "y"}, "Charges File"},
        {{"--chart", full, "t.dat", "o.txt", "-HIST", "y"}, "Chart File"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const Outcome r = measure::run(program(c.args));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, box("KORVAN32 ERROR", std::string("Cannot Write ") + c.title +
                                                   "\r\n" + full + "\r\nNo space left on device"));
        EXPECT_EQ(readfile(dir.file("o.txt")), earlier);
        EXPECT_EQ(lefttemp(), "");
        EXPECT_TRUE(S_ISCHR(lmodeof(full)));
    }
}

// A full disk and a file-size limit meet the temporary files: the reason
// is the system's, whichever file met it, and nothing is left behind.
TEST_F(OutputFilesTest, AFullDiskAndAFileSizeLimitGiveTheirReasonForEveryFile) {
    batch("t5.dat", 5);
    batch("t200.dat", 200);
    struct Case {
        std::vector<std::string> args;  // the file tested is "disk/f"
        const char* title;
    };
    const Case cases[] = {
        {{"t200.dat", "disk/f", "x", "y"}, "Output File"},
        {{"--summary", "disk/f", "t5.dat", "/dev/null", "-HIST", "y"}, "Summary File"},
        {{"--charges", "disk/f", "t200.dat", "/dev/null", "x", "y"}, "Charges File"},
        {{"--chart", "disk/f", "t5.dat", "/dev/null", "-HIST", "y"}, "Chart File"},
    };
    ASSERT_EQ(::mkdir(dir.file("disk").c_str(), 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Sizes of a run without limits: the index, then the file.
        ::unlink(dir.file("disk/f").c_str());
        ASSERT_EQ(measure::run(program(c.args)).status, 0);
        const auto indexsize = static_cast<std::int64_t>(readfile(dir.file("qindex.xxx")).size());
        const auto filesize = static_cast<std::int64_t>(readfile(dir.file("disk/f")).size());
        ASSERT_GT(filesize, indexsize + 512);
        ASSERT_GT(filesize, 4096 + 512);
        ::unlink(dir.file("disk/f").c_str());

        Launch limited = program(c.args);
        limited.fsizelimit = (indexsize + filesize) / 2;
        const Outcome big = measure::run(limited);
        EXPECT_EQ(big.status, 1);
        EXPECT_EQ(big.err, box("KORVAN32 ERROR", std::string("Cannot Write ") + c.title +
                                                     "\r\ndisk/f\r\nFile too large"));
        EXPECT_EQ(listing(dir.file("disk")), std::vector<std::string>{});

        if (::geteuid() != 0) {
            continue;
        }
        // One page of tmpfs: the file cannot be written whole.
        const std::string disk = dir.file("disk");
        Launch full = program(c.args);
        full.prepare = [disk] {
            return ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4k") == 0;
        };
        const Outcome r = measure::run(full);
        if (!r.started) {
            continue;  // no mount namespace here
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, box("KORVAN32 ERROR", std::string("Cannot Write ") + c.title +
                                                   "\r\ndisk/f\r\nNo space left on device"));
    }
}

// --- Two runs, one output -----------------------------------------------------------

// Two runs in two directories write the same output at once; the first
// one's writes are slowed down. Each writes a complete file, and the later
// to finish is what the output holds.
TEST_F(OutputFilesTest, TwoRunsWritingOneOutputEachWriteAWholeFile) {
    if (!onpath("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    ASSERT_EQ(::mkdir(dir.file("a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("b").c_str(), 0755), 0);
    batch("a/t.dat", 2000, 1);
    batch("b/t.dat", 1500, 2);
    Launch ref = program({"t.dat", dir.file("ra.txt"), "x", "y"});
    ref.dir = dir.file("a");
    ASSERT_EQ(measure::run(ref).status, 0);
    ASSERT_EQ(::unlink(dir.file("a/qindex.xxx").c_str()), 0);
    const std::string slow = readfile(dir.file("ra.txt"));
    ASSERT_GT(slow.size(), 2u * 65536u);  // written in several pieces

    Launch a = program({"-f", "-qq", "-o", "/dev/null", "-e", "trace=write", "-e",
                        "inject=write:delay_exit=400000", KORVANE32_PATH, "t.dat",
                        dir.file("o.txt"), "x", "y"});
    a.exe = "strace";
    a.dir = dir.file("a");
    a.env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});  // no leak checker under a tracer
    measure::Running first(a);
    // The slow run has built its index: its output is open.
    for (int i = 0; i < 3000 && !exists(dir.file("a/qindex.xxx")); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(exists(dir.file("a/qindex.xxx")));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Launch b = program({"t.dat", dir.file("o.txt"), "x", "y"});
    b.dir = dir.file("b");
    const Outcome second = measure::run(b);
    const Outcome one = first.finish();
    if (one.err.find("ptrace") != std::string::npos) {
        GTEST_SKIP() << "strace cannot trace here: " << one.err;
    }
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(readfile(dir.file("o.txt")), slow);
    EXPECT_EQ(lefttemp(), "");
}

// --- Durability -----------------------------------------------------------------------

// Every temporary file is synced before it is renamed, and each directory
// that received a file is synced after the renames.
TEST_F(OutputFilesTest, TemporaryFilesAndTheirDirectoriesAreSynced) {
    if (!onpath("strace")) {
        GTEST_SKIP() << "strace is not installed";
    }
    batch("t.dat", 100);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    writefile(dir.file("o.txt"), earlierreport(SENTINEL));
    Launch l = program({"-f", "-y", "-qq", "-s", "4096", "-o", dir.file("trace.txt"), "-e",
                        "trace=fsync,fdatasync,rename,renameat,renameat2", KORVANE32_PATH,
                        "--summary", "sub/s.json", "--charges", "c.csv", "t.dat", "o.txt", "x", "y"});
    l.exe = "strace";
    l.env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});  // no leak checker under a tracer
    const Outcome r = measure::run(l);
    if (r.status != 0 && r.err.find("ptrace") != std::string::npos) {
        GTEST_SKIP() << "strace cannot trace here: " << r.err;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string trace = readfile(dir.file("trace.txt"));
    const std::string here = std::filesystem::canonical(dir.path()).string();
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < trace.size();) {
        const std::size_t end = trace.find('\n', at);
        lines.push_back(trace.substr(at, end - at));
        at = end == std::string::npos ? trace.size() : end + 1;
    }
    // The temporary files: the sources of the renames, by their full paths.
    const std::string targets[] = {here + "/o.txt", here + "/sub/s.json", here + "/c.csv"};
    std::size_t lastrename = 0;
    int renames = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find("rename") == std::string::npos) {
            continue;
        }
        ++renames;
        lastrename = i;
        const std::size_t q1 = line.find("/.korvane32-");
        ASSERT_NE(q1, std::string::npos) << line;
        const std::size_t start = line.rfind('"', q1) + 1;
        const std::string temp = line.substr(start, line.find('"', q1) - start);
        bool synced = false;
        for (std::size_t j = 0; j < i && !synced; ++j) {
            synced = lines[j].find("fsync(") != std::string::npos &&
                     lines[j].find("<" + temp + ">") != std::string::npos &&
                     lines[j].find("= 0") != std::string::npos;
        }
        EXPECT_TRUE(synced) << temp << " renamed before it was synced:\n" << trace;
    }
    EXPECT_EQ(renames, 3) << trace;
    for (const std::string& d : {here, here + "/sub"}) {
        bool synced = false;
        for (std::size_t j = lastrename + 1; j < lines.size() && !synced; ++j) {
            synced = lines[j].find("fsync(") != std::string::npos &&
                     lines[j].find("<" + d + ">") != std::string::npos &&
                     lines[j].find("= 0") != std::string::npos;
        }
        EXPECT_TRUE(synced) << d << " not synced after the renames:\n" << trace;
    }
    for (const std::string& t : targets) {
        EXPECT_TRUE(exists(t)) << t;
    }
}

}  // namespace
}  // namespace korvane
