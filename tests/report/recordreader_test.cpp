// Reading the transaction file in pieces: the records come out exactly as
// one 128-byte read each would give them (whole records, a final piece with
// blanks behind it, then the end), whatever the size of the file and however
// the system splits the reads, with one read call per 256 KiB; the store
// keeps every record handed out, and a file larger than the store is
// refused.
#include "report/recordreader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/files.hpp"
#include "common/iocalls.hpp"
#include "common/tempdir.hpp"

namespace korvane {
namespace {

// n bytes that tell every position apart within a record and across them.
std::string bytesof(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        s[i] = static_cast<char>((i * 131 + i / 128) & 0xFF);
    }
    return s;
}

// What takerecord must give for a file of these bytes: each record, the
// final piece padded with blanks, with the lengths it reports.
struct Taken {
    std::vector<std::string> records;
    std::vector<ssize_t> lengths;
};

Taken expected(const std::string& bytes) {
    Taken t;
    for (std::size_t at = 0; at < bytes.size(); at += RECORD_SIZE) {
        std::string r = bytes.substr(at, RECORD_SIZE);
        t.lengths.push_back(static_cast<ssize_t>(r.size()));
        r.resize(RECORD_SIZE, ' ');
        t.records.push_back(r);
    }
    return t;
}

// Room for the largest file of the tests below.
constexpr std::size_t ROOM = 4 * 1024 * 1024 + 2 * RECORD_SIZE;
char store[ROOM];
RecordReader reader;

// Everything takerecord gives for fd up to the end (or a failure).
Taken takeall(int fd) {
    startreader(reader, fd, store, sizeof store);
    Taken t;
    TransRecord rec;
    for (;;) {
        std::memset(&rec, 0x7E, sizeof rec);
        const ssize_t n = takerecord(reader, rec);
        if (n <= 0) {
            t.lengths.push_back(n);
            return t;
        }
        t.lengths.push_back(n);
        t.records.emplace_back(reinterpret_cast<const char*>(&rec), RECORD_SIZE);
    }
}

class RecordReaderTest : public ::testing::Test {
protected:
    testsupport::TempDir dir{"korvane-reader"};
};

TEST_F(RecordReaderTest, GivesTheRecordsOfAFileOfAnySizeAsSingleReadsWould) {
    const std::size_t piece = READ_PIECE;
    const std::size_t sizes[] = {0,         1,         127,           128,          129,
                                 255,       256,       piece - 1,     piece,        piece + 1,
                                 piece + 127, piece + 128, 3 * piece + 100, 4 * 1024 * 1024 + 128};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string bytes = bytesof(size);
        const std::string path = dir.file("t.dat");
        testsupport::writefile(path, bytes);
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        const testsupport::CallCounter calls;
        const Taken got = takeall(fd);
        const long reads = calls.reads();
        ::close(fd);
        Taken want = expected(bytes);
        want.lengths.push_back(0);
        EXPECT_EQ(got.lengths, want.lengths);
        EXPECT_TRUE(got.records == want.records);
        // Every record handed out is kept as it was handed out.
        for (std::size_t i = 0; i < want.records.size(); ++i) {
            TransRecord rec;
            ASSERT_TRUE(keptrecord(reader, i * RECORD_SIZE, rec)) << "record " << i;
            ASSERT_EQ(std::string(reinterpret_cast<const char*>(&rec), RECORD_SIZE),
                      want.records[i])
                << "record " << i;
        }
        TransRecord rec;
        std::memset(&rec, 'q', sizeof rec);
        EXPECT_FALSE(keptrecord(reader, want.records.size() * RECORD_SIZE, rec));
        EXPECT_FALSE(keptrecord(reader, 1, rec)) << "records begin on multiples of 128";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec), RECORD_SIZE),
                  std::string(RECORD_SIZE, 'q'));
        if (calls.known()) {
            EXPECT_EQ(reads, static_cast<long>(size / piece + 1 + (size % piece != 0 ? 1 : 0)));
        }
    }
}

TEST_F(RecordReaderTest, ReadsSplitAnywhereByAPipeGiveTheSameRecords) {
    const std::string bytes = bytesof(5 * 1000 + 77);
    for (const std::size_t chunk : {1u, 100u, 129u, 1000u, 4096u}) {
        SCOPED_TRACE(chunk);
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        std::thread writer([&] {
            for (std::size_t at = 0; at < bytes.size(); at += chunk) {
                const std::size_t n = std::min(chunk, bytes.size() - at);
                if (::write(ends[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) {
                    break;
                }
            }
            ::close(ends[1]);
        });
        const Taken got = takeall(ends[0]);
        writer.join();
        ::close(ends[0]);
        Taken want = expected(bytes);
        want.lengths.push_back(0);
        EXPECT_EQ(got.lengths, want.lengths);
        EXPECT_TRUE(got.records == want.records);
    }
}

TEST_F(RecordReaderTest, AFailedReadGivesMinusOneWithErrno) {
    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    startreader(reader, fd, store, sizeof store);
    TransRecord rec;
    std::memset(&rec, 'q', sizeof rec);
    errno = 0;
    EXPECT_EQ(takerecord(reader, rec), -1);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&rec), RECORD_SIZE),
              std::string(RECORD_SIZE, 'q'));
    ::close(fd);
}

// A store of three records takes a file of three records, and refuses one
// of three records and one byte once its three are handed out.
TEST_F(RecordReaderTest, AFileLargerThanTheStoreIsRefusedWithEFBIG) {
    for (const std::size_t size : {3 * RECORD_SIZE, 3 * RECORD_SIZE + 1}) {
        SCOPED_TRACE(size);
        const std::string path = dir.file("t.dat");
        testsupport::writefile(path, bytesof(size));
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        char small[3 * RECORD_SIZE];
        RecordReader r;
        startreader(r, fd, small, sizeof small);
        TransRecord rec;
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(takerecord(r, rec), static_cast<ssize_t>(RECORD_SIZE));
        }
        errno = 0;
        if (size == 3 * RECORD_SIZE) {
            EXPECT_EQ(takerecord(r, rec), 0);
        } else {
            EXPECT_EQ(takerecord(r, rec), -1);
            EXPECT_EQ(errno, EFBIG);
        }
        ::close(fd);
    }
}

}  // namespace
}  // namespace korvane
