// The writer of a run's files under failing system calls: a write, the
// file's sync, a rename or the directory's sync that fails (made to fail
// through the outio seam) is reported with its errno, and the writer then
// leaves exactly what it promises: nothing of a file not yet renamed, every
// path it did not reach as it was, and no temporary file.
#include "platform/outfile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "common/files.hpp"
#include "common/tempdir.hpp"
#include "platform/outio.hpp"

namespace korvane {
namespace {

using testsupport::readfile;
using testsupport::writefile;

// Which call of outio fails, counted from 1 over the calls of that kind.
enum class Call { WRITE, FSYNC, RENAME, DIRSYNC };

struct Fault {
    Call call;
    int nth;
    int err;
};

Fault fault{Call::WRITE, 0, 0};
int calls[4];

// True when this call of kind is the one to fail; errno is then set.
bool fails(Call kind) {
    const int n = ++calls[static_cast<int>(kind)];
    if (fault.nth != 0 && kind == fault.call && n == fault.nth) {
        errno = fault.err;
        return true;
    }
    return false;
}

ssize_t failingwrite(int fd, const void* buf, std::size_t n) {
    return fails(Call::WRITE) ? -1 : defaultoutio().write(fd, buf, n);
}
int failingfsync(int fd) {
    return fails(Call::FSYNC) ? -1 : defaultoutio().fsync(fd);
}
int failingrename(const char* from, const char* to) {
    return fails(Call::RENAME) ? -1 : defaultoutio().rename(from, to);
}
int failingdirsync(int fd) {
    return fails(Call::DIRSYNC) ? -1 : defaultoutio().dirsync(fd);
}

class OutFileFaultTest : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { outio = defaultoutio(); }

    // No fault, no calls counted, the failing table installed.
    static void reset() {
        fault = Fault{Call::WRITE, 0, 0};
        for (int& n : calls) {
            n = 0;
        }
        outio = OutIo{failingwrite, failingfsync, failingrename, failingdirsync};
    }

    // The names in the directory.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
            out.insert(e.path().filename().string());
        }
        return out;
    }

    // Resolves, checks and opens the file name, and writes text to it (more
    // than one piece of the stream, so that it takes several writes).
    void start(OutFile* f, const char* name, const std::string& text) {
        const std::string path = dir_.file(name);
        ASSERT_EQ(outresolve(f, path.c_str()), nullptr);
        ASSERT_EQ(outcheck(*f), nullptr);
        ASSERT_TRUE(outopen(f, false));
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f->stream), text.size());
    }

    testsupport::TempDir dir_{"korvane-outfile"};
};

const char* const NAMES[3] = {"a.txt", "b.json", "c.csv"};

std::string newtext(int i) {
    return std::string(150000 + 1000 * i, static_cast<char>('a' + i));
}
std::string oldtext(int i) {
    return "earlier " + std::to_string(i) + "\n";
}

// A write or the file's sync that fails makes outfinish fail with the
// call's errno; the temporary file is still there until outdiscard, which
// removes it and leaves the earlier file as it was.
TEST_F(OutFileFaultTest, AFailedWriteOrSyncFailsTheFileAndItsDiscardLeavesTheOldOne) {
    const Fault cases[] = {{Call::WRITE, 1, ENOSPC}, {Call::WRITE, 2, EIO}, {Call::FSYNC, 1, EIO}};
    for (const Fault& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call) * 100 + c.nth);
        reset();
        fault = c;
        writefile(dir_.file("a.txt"), oldtext(0));
        OutFile f;
        start(&f, "a.txt", newtext(0));
        errno = 0;
        EXPECT_FALSE(outfinish(&f));
        EXPECT_EQ(errno, c.err);
        EXPECT_GE(calls[static_cast<int>(c.call)], c.nth);
        EXPECT_EQ(names().size(), 2u) << "the temporary file is kept for outdiscard";
        outdiscard(&f);
        EXPECT_EQ(names(), (std::set<std::string>{"a.txt"}));
        EXPECT_EQ(readfile(dir_.file("a.txt")), oldtext(0));
    }
}

// outcommit renames the files in order: a rename that fails leaves the
// files before it in place, complete, and the others as they were, with no
// temporary file; a directory sync that fails comes after every rename.
TEST_F(OutFileFaultTest, AFailedRenameOrDirectorySyncLeavesEachFileWholeOldOrNew) {
    const Fault cases[] = {{Call::RENAME, 1, EIO},
                           {Call::RENAME, 2, ENOSPC},
                           {Call::RENAME, 3, EIO},
                           {Call::DIRSYNC, 1, EIO}};
    for (const Fault& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.call) * 100 + c.nth);
        reset();
        fault = c;
        OutFile files[3];
        OutFile* order[3];
        for (int i = 0; i < 3; ++i) {
            writefile(dir_.file(NAMES[i]), oldtext(i));
            start(&files[i], NAMES[i], newtext(i));
            ASSERT_TRUE(outfinish(&files[i]));
            order[i] = &files[i];
        }
        errno = 0;
        const int failed = outcommit(order, 3);
        EXPECT_EQ(errno, c.err);
        const int placed = c.call == Call::RENAME ? c.nth - 1 : 3;
        EXPECT_EQ(failed, placed);
        EXPECT_EQ(names(), (std::set<std::string>{NAMES[0], NAMES[1], NAMES[2]}));
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(NAMES[i]);
            EXPECT_EQ(readfile(dir_.file(NAMES[i])), i < placed ? newtext(i) : oldtext(i));
            outdiscard(&files[i]);  // what a failed run does next: changes nothing now
        }
        EXPECT_EQ(names().size(), 3u);
    }
}

// Without a fault the seam changes nothing: each file is synced once,
// renamed into place whole and new files are 0600; their directory is
// synced once.
TEST_F(OutFileFaultTest, WithoutAFaultEveryFileIsPutInPlaceWholeAndSyncedOnce) {
    OutFile files[2];
    OutFile* order[2];
    for (int i = 0; i < 2; ++i) {
        start(&files[i], NAMES[i], newtext(i));
        ASSERT_TRUE(outfinish(&files[i]));
        order[i] = &files[i];
    }
    EXPECT_EQ(outcommit(order, 2), -1);
    EXPECT_EQ(calls[static_cast<int>(Call::RENAME)], 2);
    EXPECT_EQ(calls[static_cast<int>(Call::DIRSYNC)], 1);
    EXPECT_EQ(calls[static_cast<int>(Call::FSYNC)], 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(readfile(dir_.file(NAMES[i])), newtext(i));
        struct stat st {};
        ASSERT_EQ(::stat(dir_.file(NAMES[i]).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

}  // namespace
}  // namespace korvane
