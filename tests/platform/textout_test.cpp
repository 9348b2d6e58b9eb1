// The text-mode output stream: every line feed reaches the file as CR LF,
// whatever wrote it, the output leaves in pieces of 64 KiB with one write
// each, and a failed write shows at fflush or fclose.
#include "platform/textout.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/files.hpp"
#include "common/iocalls.hpp"
#include "common/tempdir.hpp"

namespace korvane {
namespace {

using testsupport::readfile;
using testsupport::writefile;

class TextOutTest : public ::testing::Test {
protected:
    std::string path(const char* name) const { return dir_.file(name); }

    testsupport::TempDir dir_{"korvane-textout"};
};

TEST_F(TextOutTest, EveryLineFeedBecomesCrLf) {
    const std::string p = path("out.txt");
    std::FILE* f = textopen(p.c_str());
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "\nline %d\n", 1);
    std::fputc('\n', f);
    // A line feed inside record data, written as raw bytes, is no different.
    const char data[] = {'a', '\n', 'b', '\r', '\n', 'c', '\r', 'd'};
    ASSERT_EQ(std::fwrite(data, 1, sizeof data, f), sizeof data);
    std::fputs("no end", f);
    ASSERT_EQ(std::fflush(f), 0);
    ASSERT_EQ(std::ferror(f), 0);
    ASSERT_EQ(std::fclose(f), 0);
    // A CR already in the data stays, and gains the CR of its line feed.
    EXPECT_EQ(readfile(p), std::string("\r\nline 1\r\n\r\na\r\nb\r\r\nc\rdno end"));
}

TEST_F(TextOutTest, LargeOutputOfOnlyLineFeedsDoublesExactly) {
    // More line feeds than any internal buffer holds: chunk boundaries must
    // neither drop nor split a CR LF pair.
    const std::string p = path("big.txt");
    std::FILE* f = textopen(p.c_str());
    ASSERT_NE(f, nullptr);
    const std::string lf(100001, '\n');
    ASSERT_EQ(std::fwrite(lf.data(), 1, lf.size(), f), lf.size());
    std::fputs("x\n", f);
    ASSERT_EQ(std::fclose(f), 0);
    std::string expect;
    for (std::size_t i = 0; i < lf.size(); ++i) {
        expect += "\r\n";
    }
    expect += "x\r\n";
    EXPECT_EQ(readfile(p), expect);
}

TEST_F(TextOutTest, OutputLeavesIn64KiBPiecesWithOneWriteEach) {
    // Lines of 64 bytes, 1024 to a piece; three whole pieces and part of a
    // fourth, which fflush sends. Every piece grows by its 1024 CRs on the
    // way and still goes out with one write.
    // The test allocates nothing of its own while the calls are counted: the
    // sanitizers make write calls of their own around some allocations.
    const std::string p = path("pieces.txt");
    const std::string line = std::string(63, 'r') + "\n";
    constexpr int LINES = 3 * 1024 + 10;
    std::string expect;
    for (int i = 0; i < LINES; ++i) {
        expect += std::string(63, 'r') + "\r\n";
    }
    const testsupport::CallCounter calls;
    std::FILE* f = textopen(p.c_str());
    ASSERT_NE(f, nullptr);
    for (int i = 0; i < LINES; ++i) {
        ASSERT_GE(std::fputs(line.c_str(), f), 0);
    }
    const long written = calls.writes();
    ASSERT_EQ(std::fflush(f), 0);
    const long flushed = calls.writes();
    ASSERT_EQ(std::fclose(f), 0);
    const long closed = calls.writes();
    EXPECT_EQ(readfile(p), expect);
    if (!calls.known()) {
        GTEST_SKIP() << "no count of system calls here (/proc/self/io)";
    }
    EXPECT_EQ(written, 3) << "one write per full piece";
    EXPECT_EQ(flushed, 4) << "one write for the part that fflush sends";
    EXPECT_EQ(closed, 4) << "nothing is left for fclose";
}

TEST_F(TextOutTest, TruncatesAnExistingFile) {
    const std::string p = path("old.txt");
    {
        std::ofstream old(p, std::ios::binary);
        old << "a much longer previous content than what follows";
    }
    std::FILE* f = textopen(p.c_str());
    ASSERT_NE(f, nullptr);
    std::fputs("new\n", f);
    ASSERT_EQ(std::fclose(f), 0);
    EXPECT_EQ(readfile(p), "new\r\n");
}

// The report holds full card numbers: a new one is its owner's alone, under
// any usual umask; an existing one keeps the permission it has.
TEST_F(TextOutTest, ANewFileIsTheOwnersAloneAndAnOldOneKeepsItsPermission) {
    struct Case {
        mode_t umask;
        int existing;  // -1: no file yet; else its permission
        unsigned want;
    };
    const Case cases[] = {{022, -1, 0600}, {077, -1, 0600}, {002, -1, 0600},
                          {022, 0644, 0644}, {077, 0664, 0664}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const std::string p = path(("perm" + std::to_string(n++) + ".txt").c_str());
        if (c.existing >= 0) {
            writefile(p, "old");
            ASSERT_EQ(::chmod(p.c_str(), static_cast<mode_t>(c.existing)), 0);
        }
        const mode_t old = ::umask(c.umask);
        std::FILE* f = textopen(p.c_str());
        ::umask(old);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fclose(f), 0);
        struct stat st {};
        ASSERT_EQ(::stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.want);
    }
}

TEST_F(TextOutTest, MissingDirectoryGivesNullWithErrno) {
    const std::string p = path("no/such/dir/out.txt");
    errno = 0;
    EXPECT_EQ(textopen(p.c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(path("no")));
}

TEST(TextOutFullDevice, FailedWriteShowsAtFlush) {
    std::FILE* f = textopen("/dev/full");
    ASSERT_NE(f, nullptr);
    std::fputs("a line\n", f);
    errno = 0;
    EXPECT_EQ(std::fflush(f), EOF);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_NE(std::ferror(f), 0);
    std::fclose(f);
}

TEST(TextOutFullDevice, FailedWriteShowsAtCloseWithoutFlush) {
    std::FILE* f = textopen("/dev/full");
    ASSERT_NE(f, nullptr);
    std::fputs("a line\n", f);
    EXPECT_EQ(std::fclose(f), EOF);
}

TEST(TextOutFullDevice, OutputBeyondTheBufferSetsTheErrorFlag) {
    std::FILE* f = textopen("/dev/full");
    ASSERT_NE(f, nullptr);
    const std::string line(200, 'x');
    for (int i = 0; i < 1000; ++i) {
        std::fprintf(f, "%s\n", line.c_str());
    }
    EXPECT_NE(std::ferror(f), 0);
    std::fclose(f);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// A stream on a descriptor of its owner: the bytes pass as they are (or
// with CR LF), closing the stream leaves the descriptor open, and the
// errno of the first failed write is kept for the owner even when a later
// flush of the same stream goes through.
TEST(TextStream, WritesToItsOwnersDescriptorAndKeepsTheFirstFailure) {
    testsupport::TempDir dir{"korvane-textstream"};
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf);
        const std::string p = dir.file(crlf ? "text.txt" : "bytes.txt");
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        int failure = 0;
        std::FILE* f = textstream(fd, crlf, &failure);
        ASSERT_NE(f, nullptr);
        std::fputs("a\nb\r\n", f);
        ASSERT_EQ(std::fclose(f), 0);
        EXPECT_EQ(::write(fd, "!", 1), 1) << "closing the stream closed the descriptor";
        ASSERT_EQ(::close(fd), 0);
        EXPECT_EQ(failure, 0);
        EXPECT_EQ(readfile(p), crlf ? "a\r\nb\r\r\n!" : "a\nb\r\n!");
    }

    // The first write meets a full device; the descriptor then leads to
    // one with room, so the final flush succeeds: the reason stays.
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    int failure = 0;
    std::FILE* f = textstream(fd, false, &failure);
    ASSERT_NE(f, nullptr);
    const std::string big(200000, 'x');
    std::fwrite(big.data(), 1, big.size(), f);
    EXPECT_NE(std::ferror(f), 0);
    const int room = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(room, 0);
    ASSERT_EQ(::dup2(room, fd), fd);
    ::close(room);
    std::fflush(f);
    EXPECT_EQ(failure, ENOSPC);
    std::fclose(f);
    ::close(fd);
}

}  // namespace
}  // namespace korvane
