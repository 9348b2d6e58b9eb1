// The image in memory of an index file's blocks (keepimage): kept for reads
// it changes no write and no result, it spares every read of a block that
// the process has written or read, and it never serves a block the file no
// longer holds (a failed write, a change made while the file was closed, a
// write through another handle). Kept with the writes it changes no result
// and no byte of the closed file, and writes the nodes only at the close,
// in a few large writes; a failure of those is the close's. Without memory
// for it the file is read and written as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "btree/btree_internal.hpp"
#include "common/tempdir.hpp"
#include "index_testkit.hpp"

namespace korvane {
namespace {

using testkit::Block;
using testkit::IoFaults;
using testsupport::TempDir;

class BlockImageTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("qindex.xxx");
    std::vector<IndexHandle*> open;  // closed by TearDown

    void TearDown() override {
        for (IndexHandle* h : open) {
            closeindex(h);
        }
        keepimage(0);
    }
    IndexHandle* openit(const std::string& p) {
        IndexHandle* h = openindex(p.c_str());
        if (h != nullptr) {
            open.push_back(h);
        }
        return h;
    }
    void closeit(IndexHandle* h) {
        open.erase(std::find(open.begin(), open.end(), h));
        EXPECT_EQ(closeindex(h), 1);
    }
    static Block filled(std::uint8_t first) {
        Block b{};
        for (std::size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<std::uint8_t>(first + i);
        }
        return b;
    }
    static Block readvia(std::uint16_t blkno) {
        Block b{};
        EXPECT_EQ(readblk(blkno, b.data()), 1) << "block " << blkno;
        return b;
    }
};

// What one pass of the workload below gave and did.
struct Pass {
    std::vector<std::string> results;   // every result, key, number and ixerror, in order
    std::vector<std::uint16_t> writes;  // blocks written, in order
    std::vector<std::uint32_t> written;  // digests of the bytes written, in order
    std::size_t readsbuilt = 0;          // reads from mkindex to the first close
    std::vector<std::uint16_t> readsagain;  // blocks read after the reopen
    std::vector<std::uint8_t> file;         // the file at the end
};

// Adds keys in random order with searches and walks in between (thousands
// of cache evictions), closes, reopens, walks the whole index and closes.
Pass workload(const std::string& path, std::uint16_t keep, unsigned seed) {
    Pass p;
    keepimage(keep);
    IoFaults io;
    EXPECT_EQ(mkindex(path.c_str(), 32, 4000), 1);
    IndexHandle* h = openindex(path.c_str());
    EXPECT_NE(h, nullptr);
    std::mt19937 rng(seed);
    char key[32];
    std::uint16_t recno = 0;
    std::uint8_t tag = 0;
    auto note = [&](std::uint16_t got) {
        p.results.push_back(std::to_string(got) + " " + testkit::keytext(key) + " " +
                            std::to_string(recno) + " " + std::to_string(ixerror));
    };
    for (int i = 1; i <= 4000; ++i) {
        const auto k = testkit::numkey(static_cast<unsigned>(rng() % 100000));
        std::memcpy(key, k.data(), 32);
        switch (rng() % 8) {
            case 5:
                note(findkey(h, FIND_EQ, key, &recno, &tag));
                break;
            case 6:
                note(findkey(h, FIND_LE, key, &recno, &tag));
                break;
            case 7:
                for (unsigned s = rng() % 20; s > 0; --s) {
                    note(findkey(h, s % 3 == 0 ? FIND_PREV : FIND_NEXT, key, &recno, &tag));
                }
                break;
            default:
                note(addkey(h, key, static_cast<std::uint16_t>(i), 0));
                break;
        }
    }
    EXPECT_EQ(closeindex(h), 1);
    p.readsbuilt = io.reads.size();
    io.reads.clear();
    h = openindex(path.c_str());
    EXPECT_NE(h, nullptr);
    for (std::uint16_t got = firstkey(h, key, &recno, &tag); got != 0;
         got = findkey(h, FIND_NEXT, key, &recno, &tag)) {
        note(got);
    }
    EXPECT_EQ(closeindex(h), 1);
    p.readsagain = io.reads;
    p.writes = io.writes;
    p.written = io.written;
    p.file = testkit::readfile(path);
    keepimage(0);
    return p;
}

TEST_F(BlockImageTest, KeepingChangesNoWriteAndNoResultAndReadsEachBlockOnceAtMost) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const std::string without = dir.file("without" + std::to_string(seed));
        const std::string with = dir.file("with" + std::to_string(seed));
        const Pass a = workload(without, 0, seed);
        const Pass b = workload(with, 1, seed);
        ASSERT_GT(a.readsbuilt, 1000u) << "the workload must evict and read nodes back";
        EXPECT_TRUE(a.results == b.results);
        EXPECT_EQ(a.writes, b.writes);
        EXPECT_TRUE(a.written == b.written);
        EXPECT_TRUE(a.file == b.file);
        EXPECT_EQ(b.readsbuilt, 0u) << "every block came from mkindex or from a write";
        std::vector<std::uint16_t> again = b.readsagain;
        std::sort(again.begin(), again.end());
        EXPECT_EQ(std::adjacent_find(again.begin(), again.end()), again.end())
            << "a block was read twice after the reopen";
        EXPECT_FALSE(again.empty()) << "a file opened afresh is read from the disk";
    }
}

TEST_F(BlockImageTest, KeepingTheWritesMakesTheSameFileInAFewLargeWrites) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const Pass a = workload(dir.file("each" + std::to_string(seed)), KEEP_NONE, seed);
        const Pass b = workload(dir.file("kept" + std::to_string(seed)), KEEP_WRITES, seed);
        ASSERT_GT(a.writes.size(), 1000u) << "the workload must evict and write nodes back";
        EXPECT_TRUE(a.results == b.results);
        EXPECT_TRUE(a.file == b.file) << "the file differs from the one of immediate writes";
        // mkindex's four blocks, the header at each open, new root and close,
        // and the runs of nodes at each close.
        EXPECT_LE(b.writes.size(), 24u);
        EXPECT_EQ(b.readsbuilt, 0u);
    }
}

// Nothing but the header reaches the file before the close; the close
// writes the rest, block 1 last.
TEST_F(BlockImageTest, KeptWritesReachTheFileOnlyAtTheClose) {
    keepimage(KEEP_WRITES);
    ASSERT_EQ(mkindex(path.c_str(), 32, 4000), 1);
    IndexHandle* h = openit(path);
    ASSERT_NE(h, nullptr);
    IoFaults io;
    for (int i = 1; i <= 500; ++i) {
        auto k = testkit::numkey(static_cast<unsigned>(i * 7919 % 1000));
        ASSERT_EQ(addkey(h, k.data(), static_cast<std::uint16_t>(i), 0), 1);
    }
    EXPECT_EQ(testkit::filesize(path), 1024) << "a node reached the file before the close";
    for (const std::uint16_t b : io.writes) {
        EXPECT_EQ(b, 1) << "only the header is written at once";
    }
    io.writes.clear();
    closeit(h);
    ASSERT_GE(io.writes.size(), 2u);
    EXPECT_LE(io.writes.size(), 3u);
    EXPECT_EQ(io.writes.front(), 3) << "from the first bitmap block on in one run";
    EXPECT_EQ(io.writes.back(), 1) << "the header marked closed last";
    EXPECT_GT(testkit::filesize(path), 1024);
}

// A damaged file can name blocks beyond the room its bitmap gives the
// image: those are never held, so a write reaches the file at once and a
// read goes to the file, while a block inside the room waits for the close.
TEST_F(BlockImageTest, BlocksBeyondTheImagesRoomAreWrittenAndReadAtOnce) {
    keepimage(KEEP_WRITES);
    ASSERT_EQ(mkindex(path.c_str(), 32, 0), 1);  // one bitmap block: room up to block 4095
    IndexHandle* h = openit(path);
    ASSERT_NE(h, nullptr);
    IoFaults io;
    const Block inside = filled(1);
    const Block beyond = filled(2);
    ASSERT_EQ(writeblk(9, inside.data()), 1);
    ASSERT_EQ(writeblk(5001, beyond.data()), 1);
    EXPECT_EQ(io.writes, (std::vector<std::uint16_t>{5001}));
    EXPECT_EQ(testkit::readblock(path, 5001), beyond) << "written at once";
    EXPECT_EQ(readvia(5001), beyond);
    EXPECT_EQ(readvia(9), inside);
    EXPECT_EQ(io.reads, (std::vector<std::uint16_t>{5001})) << "only the block beyond is read";
    closeit(h);
    EXPECT_EQ(testkit::readblock(path, 9), inside);
}

// A failure of the final writes (a full disk, a write cut short by the
// file-size limit) fails the close with the system's reason; the file keeps
// its open mark, and nothing stays allocated or open.
TEST_F(BlockImageTest, AFailureOfTheKeptWritesFailsTheCloseWithItsReason) {
    struct Case {
        const char* what;
        bool shortxfer;
        std::uint16_t block;
        int reason;
    };
    const Case cases[] = {{"refused at the first block", false, 3, ENOSPC},
                          {"refused in the middle", false, 41, ENOSPC},
                          {"cut short in the middle", true, 41, EFBIG}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(path.c_str());
        const int fds = testkit::openfds();
        keepimage(KEEP_WRITES);
        ASSERT_EQ(mkindex(path.c_str(), 32, 4000), 1);
        IndexHandle* h = openindex(path.c_str());
        ASSERT_NE(h, nullptr);
        for (int i = 1; i <= 200; ++i) {
            auto k = testkit::numkey(static_cast<unsigned>(i));
            ASSERT_EQ(addkey(h, k.data(), static_cast<std::uint16_t>(i), 0), 1);
        }
        IoFaults io;
        io.shorttransfers(c.shortxfer);
        io.failwrite(c.block);
        EXPECT_EQ(closeindex(h), 0);
        EXPECT_EQ(ixerror, 6);
        EXPECT_EQ(ixerrno, c.reason);
        EXPECT_TRUE(ixerrwrite);
        EXPECT_EQ(testkit::openfds(), fds);
        io.clear();
        EXPECT_EQ(testkit::readblock(path, 1)[8], 1) << "the file is still marked open";
        keepimage(KEEP_NONE);
    }
}

TEST_F(BlockImageTest, AFailedWriteIsReadBackFromTheFile) {
    for (const bool shortxfer : {false, true}) {
        SCOPED_TRACE(shortxfer);
        keepimage(1);
        ::unlink(path.c_str());
        ASSERT_EQ(mkindex(path.c_str(), 32, 4000), 1);
        IndexHandle* h = openit(path);
        ASSERT_NE(h, nullptr);
        const Block a = filled(1);
        const Block b = filled(100);
        ASSERT_EQ(writeblk(9, a.data()), 1);
        IoFaults io;
        io.shorttransfers(shortxfer);
        io.failwrite(9);
        EXPECT_EQ(writeblk(9, b.data()), 0);
        io.clear();
        EXPECT_EQ(readvia(9), testkit::readblock(path, 9));
        EXPECT_EQ(io.reads, (std::vector<std::uint16_t>{9}));
        EXPECT_EQ(readvia(9), testkit::readblock(path, 9));
        EXPECT_EQ(io.reads, (std::vector<std::uint16_t>{9})) << "read once, then kept again";
        closeit(h);
    }
}

TEST_F(BlockImageTest, EvenBlockNumbersKeepBothSlotsTheyTouchTrue) {
    keepimage(1);
    ASSERT_EQ(mkindex(path.c_str(), 32, 4000), 1);
    IndexHandle* h = openit(path);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(writeblk(9, filled(1).data()), 1);
    ASSERT_EQ(writeblk(11, filled(50).data()), 1);
    ASSERT_EQ(writeblk(10, filled(200).data()), 1);  // second half of 9, first half of 11
    IoFaults io;
    for (const std::uint16_t b : {9, 10, 11}) {
        EXPECT_EQ(readvia(b), testkit::readblock(path, b)) << "block " << b;
    }
    EXPECT_TRUE(io.reads.empty());

    io.failwrite(10);
    io.shorttransfers();
    EXPECT_EQ(writeblk(10, filled(7).data()), 0);
    for (const std::uint16_t b : {9, 11}) {
        EXPECT_EQ(readvia(b), testkit::readblock(path, b)) << "block " << b;
    }
    EXPECT_EQ(io.reads, (std::vector<std::uint16_t>{9, 11}));
}

TEST_F(BlockImageTest, HandlesOnOneFileShareItsImageUntilTheLastIsClosed) {
    keepimage(1);
    ASSERT_EQ(mkindex(path.c_str(), 32, 4000), 1);
    IndexHandle* one = openit(path);
    IndexHandle* two = openit(path);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    IoFaults io;
    ixhandle = two;
    EXPECT_EQ(readvia(7), testkit::readblock(path, 7));
    ixhandle = one;
    ASSERT_EQ(writeblk(7, filled(33).data()), 1);
    ixhandle = two;
    EXPECT_EQ(readvia(7), filled(33)) << "a write through one handle is what the other reads";
    closeit(one);
    ixhandle = two;
    EXPECT_EQ(readvia(7), filled(33));
    EXPECT_TRUE(io.reads.empty());
    closeit(two);

    // Changed behind the module's back while no handle had it open: the
    // next open reads the file again.
    Block root = testkit::readblock(path, 7);
    root[200] = 0x5A;
    testkit::writeblock(path, 7, root);
    IndexHandle* three = openit(path);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(Block(std::to_array(three->node->bytes)), root);
    EXPECT_EQ(io.reads, (std::vector<std::uint16_t>{1, 7, 3}));
}

struct Waiting {
    const char* what;
    bool otherfirst;  // another file is opened before the new one
    bool keepoff;     // keeping is switched off between mkindex and the open
    std::vector<std::uint16_t> reads;  // blocks the open of the new file reads
};

class WaitingImageTest : public BlockImageTest, public ::testing::WithParamInterface<Waiting> {};

TEST_P(WaitingImageTest, TheImageMkindexMadeServesTheNextOpenOfItsFileOnly) {
    const Waiting c = GetParam();
    const std::string other = dir.file("other.xxx");
    ASSERT_EQ(mkindex(other.c_str(), 32, 0), 1);
    keepimage(1);
    ASSERT_EQ(mkindex(path.c_str(), 32, 4000), 1);
    if (c.otherfirst) {
        ASSERT_NE(openit(other), nullptr);
    }
    if (c.keepoff) {
        keepimage(0);
    }
    IoFaults io;
    IndexHandle* h = openit(path);
    ASSERT_NE(h, nullptr) << c.what;
    EXPECT_EQ(ixerror, 0);
    EXPECT_EQ(h->root, 7);
    EXPECT_EQ(io.reads, c.reads) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Opens, WaitingImageTest,
    ::testing::Values(Waiting{"the next open", false, false, {}},
                      Waiting{"after an open of another file", true, false, {1, 7, 3}},
                      Waiting{"after keeping was switched off", false, true, {1, 7, 3}}));

TEST_F(BlockImageTest, WithoutMemoryForTheImageTheFileIsReadAsBefore) {
    keepimage(1);
    IoFaults io;
    io.failalloc(1);  // mkindex's image
    ASSERT_EQ(mkindex(path.c_str(), 32, 4000), 1);
    EXPECT_EQ(testkit::filesize(path), 1024);
    io.failalloc(14);  // after the handle and its twelve node buffers: the open's image
    IndexHandle* h = openit(path);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ixerror, 0);
    EXPECT_EQ(h->image, nullptr);
    ASSERT_EQ(getnode(7), 1);
    EXPECT_EQ(io.reads, (std::vector<std::uint16_t>{1, 7, 3, 7}));
    for (int i = 1; i <= 200; ++i) {
        auto k = testkit::numkey(static_cast<unsigned>(i * 7919 % 1000));
        ASSERT_EQ(addkey(h, k.data(), static_cast<std::uint16_t>(i), 0), 1);
    }
    char key[32];
    std::uint16_t recno = 0;
    std::uint8_t tag = 0;
    int n = 0;
    for (std::uint16_t got = firstkey(h, key, &recno, &tag); got != 0;
         got = findkey(h, FIND_NEXT, key, &recno, &tag)) {
        ++n;
    }
    EXPECT_EQ(n, 200);
}

}  // namespace
}  // namespace korvane
