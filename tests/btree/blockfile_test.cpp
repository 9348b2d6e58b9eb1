// mkindex, readblk, writeblk and newnode: the bytes of a new file, the size
// hints, refusals and failed writes, one system call per block transfer,
// and the allocation of node slots across bitmap blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "btree/btree_internal.hpp"
#include "common/tempdir.hpp"
#include "index_checker.hpp"
#include "index_testkit.hpp"

namespace korvane {
namespace {

using testkit::Block;
using testkit::IoFaults;
using testsupport::TempDir;

// Each test gets a fresh temporary directory and path. open() makes an index with key length 32
// and the given size hint and opens it into h. TearDown closes h unless the test already has,
// which is why tests that close the handle themselves set h back to nullptr.
class BlockFileTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("qindex.xxx");
    IndexHandle* h = nullptr;

    void open(std::uint16_t sizehint) {
        ASSERT_EQ(mkindex(path.c_str(), 32, sizehint), 1);
        h = openindex(path.c_str());
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        if (h != nullptr) {
            closeindex(h);
        }
    }
};

TEST_F(BlockFileTest, QindexWithKeyLength32AndSizeHint4000IsByteExact) {
    ixerror = 42;  // mkindex leaves ixerror alone when it succeeds
    ASSERT_EQ(mkindex(path.c_str(), 32, 4000), 1);
    EXPECT_EQ(ixerror, 42);

    const auto bytes = testkit::readfile(path);
    // 1024 bytes are four 256-byte blocks. Block n starts at offset (n - 1) × 128, so blocks 1, 3,
    // 5 and 7 start at 0, 256, 512 and 768.
    ASSERT_EQ(bytes.size(), 1024u);
    // Four little-endian 16-bit fields, in the order SizeHintTest reads them: root block 7, key
    // length 32, 7 keys per node and 2 bitmap blocks.
    const std::uint8_t header[10] = {0x07, 0x00, 0x20, 0x00, 0x07, 0x00, 0x02, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::memcmp(bytes.data(), header, sizeof header), 0);
    for (std::size_t i = 10; i < 256; ++i) {
        ASSERT_EQ(bytes[i], 0) << "header byte " << i;
    }
    // Bitmap bits run from the high bit down, and slot s stands for block 2s + 1. So 0xF0 marks
    // slots 0 to 3: the header, both bitmap blocks and the root.
    EXPECT_EQ(bytes[256], 0xF0);
    for (std::size_t i = 257; i < 768; ++i) {
        ASSERT_EQ(bytes[i], 0) << "bitmap byte " << i;
    }
    const std::uint8_t root[6] = {0xFF, 0x00, 0x00, 0x00, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(bytes.data() + 768, root, sizeof root), 0);
    for (std::size_t i = 774; i < 1024; ++i) {
        ASSERT_EQ(bytes[i], 0) << "root byte " << i;
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "only the owner may read and write";
    EXPECT_EQ(st.st_mode & 0600, 0600u);
}

TEST(BlockFileModeTest, TheFileIs0600WhateverTheUmask) {
    // 0277 would leave a file its own run cannot open for writing, 0 one
    // that anyone could; the file holds card data either way.
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}, mode_t{0777}}) {
        char text[16];
        std::snprintf(text, sizeof text, "umask %04o", static_cast<unsigned>(mask));
        SCOPED_TRACE(text);
        TempDir dir;
        const std::string path = dir.file("qindex.xxx");
        const mode_t old = ::umask(mask);
        const std::uint16_t made = mkindex(path.c_str(), 32, 0);
        ::umask(old);
        ASSERT_EQ(made, 1);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Masking with 07777 rather than 0777 also checks that no setuid, setgid or sticky bit is
        // set.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

// One size hint and what mkindex must make of it. The rows fit nbitmap = hint / 2048 + 1, root = 2
// × nbitmap + 3 and size = (root + 1) × 128, with the file ending at the root block. For example,
// hint 32767 gives 16 bitmap blocks, root 35 and 4608 bytes; 18 slots are used, so the bitmap
// starts FF FF C0.
struct HintCase {
    std::uint16_t keylen;
    std::uint16_t sizehint;
    std::uint16_t nbitmap;
    std::uint16_t root;
    long size;
    std::uint16_t maxkeys;
    std::uint8_t bitmap0, bitmap1, bitmap2;  // first three bytes of bitmap block 3
};

class SizeHintTest : public ::testing::TestWithParam<HintCase> {};

TEST_P(SizeHintTest, BitmapBlocksRootAndFileSizeFollowTheHint) {
    const HintCase c = GetParam();
    TempDir dir;
    const std::string path = dir.file("qindex.xxx");
    ASSERT_EQ(mkindex(path.c_str(), c.keylen, c.sizehint), 1);
    EXPECT_EQ(testkit::filesize(path), c.size);
    const Block hdr = testkit::readblock(path, 1);
    EXPECT_EQ(testkit::le16(&hdr[0]), c.root);
    EXPECT_EQ(testkit::le16(&hdr[2]), c.keylen);
    EXPECT_EQ(testkit::le16(&hdr[4]), c.maxkeys);
    EXPECT_EQ(testkit::le16(&hdr[6]), c.nbitmap);
    const Block bm = testkit::readblock(path, 3);
    EXPECT_EQ(bm[0], c.bitmap0);
    EXPECT_EQ(bm[1], c.bitmap1);
    EXPECT_EQ(bm[2], c.bitmap2);
    const Block root = testkit::readblock(path, c.root);
    EXPECT_EQ(root[0], 0xFF);
    EXPECT_EQ(root[5], 1);
    const auto check = testkit::checkindex(path);
    EXPECT_TRUE(check.ok()) << check.describe();
    EXPECT_TRUE(check.entries.empty());
}

// Hints 2047 and 2048 sit on either side of the step from one bitmap block to two. 32767 is the
// largest hint accepted and key length 1 the shortest; the last row shows that a shorter key lets
// a node hold 62 keys instead of 7.
INSTANTIATE_TEST_SUITE_P(
    Hints, SizeHintTest,
    ::testing::Values(HintCase{32, 0, 1, 5, 768, 7, 0xE0, 0, 0},
                      HintCase{32, 2047, 1, 5, 768, 7, 0xE0, 0, 0},
                      HintCase{32, 2048, 2, 7, 1024, 7, 0xF0, 0, 0},
                      HintCase{32, 4000, 2, 7, 1024, 7, 0xF0, 0, 0},
                      HintCase{32, 32767, 16, 35, 4608, 7, 0xFF, 0xFF, 0xC0},
                      HintCase{1, 100, 1, 5, 768, 62, 0xE0, 0, 0}));

TEST_F(BlockFileTest, OutOfRangeKeyLengthOrSizeHintIsRefusedWithoutCreatingAFile) {
    // Hints from 32768 up and key lengths outside 1 to 32; each case also checks that no file was
    // left behind.
    const std::uint16_t cases[][2] = {{32, 32768}, {32, 65535}, {0, 4000}, {33, 4000}};
    for (const auto& c : cases) {
        ixerror = 0;
        EXPECT_EQ(mkindex(path.c_str(), c[0], c[1]), 0) << c[0] << " " << c[1];
        EXPECT_EQ(ixerror, 9);
        EXPECT_EQ(::access(path.c_str(), F_OK), -1) << "no file may be left behind";
    }
}

TEST_F(BlockFileTest, AnExistingPathIsRefusedAndLeftUntouched) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("keep me", f);
    std::fclose(f);
    ixerror = 0;
    EXPECT_EQ(mkindex(path.c_str(), 32, 4000), 0);
    EXPECT_EQ(ixerror, 9);
    const auto bytes = testkit::readfile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep me");
}

TEST_F(BlockFileTest, AnUnwritableDirectoryGivesCode9) {
    ixerror = 0;
    // The missing subdirectory makes creating the file fail, which gives the same code 9 as a
    // refused argument.
    EXPECT_EQ(mkindex(dir.file("missing/qindex.xxx").c_str(), 32, 4000), 0);
    EXPECT_EQ(ixerror, 9);
}

TEST_F(BlockFileTest, AFailedWriteRemovesTheHalfMadeFileAndReportsIt) {
    // With size hint 4000 mkindex writes blocks 1, 3, 5 and 7.
    for (const bool shortwrite : {false, true}) {
        for (const std::uint16_t block : {1, 3, 5, 7}) {
            // Comparing open descriptors before and after shows that every failing mkindex also
            // closes its file.
            const int fds = testkit::openfds();
            IoFaults faults;
            // Each block is failed once with each of the two kinds of failure that IoFaults
            // injects, chosen by shorttransfers.
            faults.shorttransfers(shortwrite);
            faults.failwrite(block);
            ixerror = 0;
            EXPECT_EQ(mkindex(path.c_str(), 32, 4000), 0) << "block " << block;
            EXPECT_EQ(ixerror, 9);
            EXPECT_EQ(::access(path.c_str(), F_OK), -1);
            EXPECT_EQ(testkit::openfds(), fds);
        }
    }
}

TEST_F(BlockFileTest, EveryBlockTransferIsOneSystemCallAtItsOffset) {
    {
        IoFaults faults;
        // IoFaults records the block number of each transfer while it is alive. This first one
        // ends before openindex, so the second one sees only writeblk and readblk.
        ASSERT_EQ(mkindex(path.c_str(), 32, 4000), 1);
        EXPECT_EQ(faults.writes, (std::vector<std::uint16_t>{1, 3, 5, 7}));
        EXPECT_TRUE(faults.reads.empty());
    }
    h = openindex(path.c_str());
    ASSERT_NE(h, nullptr);
    IoFaults faults;
    Block out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(i);
    }
    // ixiocount is a running total, so the checks compare against this snapshot.
    const IndexIoCount before = ixiocount;
    // writeblk and readblk take no handle; they act on the index just opened into h.
    ASSERT_EQ(writeblk(9, out.data()), 1);
    EXPECT_EQ(ixiocount.writes - before.writes, 1u);
    Block in{};
    ASSERT_EQ(readblk(9, in.data()), 1);
    EXPECT_EQ(ixiocount.reads - before.reads, 1u);
    EXPECT_EQ(in, out);
    EXPECT_EQ(faults.writes, (std::vector<std::uint16_t>{9}));
    EXPECT_EQ(faults.reads, (std::vector<std::uint16_t>{9}));
    // Block 9 lies at offset 1024: the file has grown to 1280 bytes.
    EXPECT_EQ(testkit::filesize(path), 1280);
    EXPECT_EQ(testkit::readblock(path, 9), out);
}

TEST_F(BlockFileTest, BlockZeroAndBlocksBeyondTheEndCannotBeRead) {
    open(4000);
    Block buf{};
    ixerror = 0;
    // Block zero is refused for writing as well as for reading.
    EXPECT_EQ(readblk(0, buf.data()), 0);
    EXPECT_EQ(ixerror, 3);
    ixerror = 0;
    EXPECT_EQ(writeblk(0, buf.data()), 0);
    EXPECT_EQ(ixerror, 3);
    ixerror = 0;
    // With hint 4000 the file is 1024 bytes. Block 9 would start at 1024; block 8 starts at 896
    // and would end at 1152.
    EXPECT_EQ(readblk(9, buf.data()), 0) << "block 9 lies wholly beyond the end";
    EXPECT_EQ(ixerror, 3);
    ixerror = 0;
    EXPECT_EQ(readblk(8, buf.data()), 0) << "block 8 lies partly beyond the end";
    EXPECT_EQ(ixerror, 3);
}

TEST_F(BlockFileTest, FailedTransfersGiveCode3) {
    open(4000);
    IoFaults faults;
    Block buf{};
    faults.failread(7);
    ixerror = 0;
    EXPECT_EQ(readblk(7, buf.data()), 0);
    EXPECT_EQ(ixerror, 3);
    faults.shorttransfers();
    faults.failwrite(9);
    ixerror = 0;
    EXPECT_EQ(writeblk(9, buf.data()), 0);
    EXPECT_EQ(ixerror, 3);
}

TEST_F(BlockFileTest, FirstNodesFollowTheRoot) {
    open(4000);
    // The root is block 7 (slot 3), so the first free slot is 4, which is block 9. Taking slots 4
    // and 5 makes the byte 0xFC.
    EXPECT_EQ(newnode(), 9);
    EXPECT_EQ(newnode(), 11);
    EXPECT_EQ(h->bitmap[0], 0xFC);
    closeindex(h);
    h = nullptr;
    EXPECT_EQ(testkit::readblock(path, 3)[0], 0xFC) << "the held bitmap block is written at close";

    TempDir other;
    const std::string small = other.file("qindex.xxx");
    ASSERT_EQ(mkindex(small.c_str(), 32, 0), 1);
    h = openindex(small.c_str());
    ASSERT_NE(h, nullptr);
    // With hint 0 the root is block 5, so allocation starts at block 7.
    EXPECT_EQ(newnode(), 7);
    EXPECT_EQ(newnode(), 9);
    closeindex(h);
    h = nullptr;
}

TEST_F(BlockFileTest, AFullFirstBitmapBlockRollsOverToTheNextOne) {
    open(4000);
    std::memset(h->bitmap, 0xFF, sizeof h->bitmap);
    // 0xFE leaves only the low bit free: slot 255 × 8 + 7 = 2047, block 2 × 2047 + 1 = 4095.
    h->bitmap[255] = 0xFE;  // only slot 2047, block 4095, is free
    IoFaults faults;
    EXPECT_EQ(newnode(), 4095);
    EXPECT_TRUE(faults.writes.empty()) << "an allocation writes nothing";
    // The held block is now full. newnode writes it back as block 3, reads bitmap block 5 and
    // takes its first slot, which is slot 2048 overall and block 4097.
    EXPECT_EQ(newnode(), 4097);
    EXPECT_EQ(faults.writes, (std::vector<std::uint16_t>{3}));
    EXPECT_EQ(faults.reads, (std::vector<std::uint16_t>{5}));
    EXPECT_EQ(h->bmblock, 5);
    EXPECT_EQ(h->bitmap[0], 0x80);
    Block full;
    full.fill(0xFF);
    EXPECT_EQ(testkit::readblock(path, 3), full);
    EXPECT_EQ(newnode(), 4099);
    closeindex(h);
    h = nullptr;
    // 0xC0 marks slots 2048 and 2049 (blocks 4097 and 4099); they reach the file only at close.
    EXPECT_EQ(testkit::readblock(path, 5)[0], 0xC0);
}

TEST_F(BlockFileTest, AFullBitmapGivesNoNodeAgainAndAgain) {
    open(2048);  // two bitmap blocks
    std::memset(h->bitmap, 0xFF, sizeof h->bitmap);
    Block full;
    full.fill(0xFF);
    // Block 5 is written on disk behind the handle, so both bitmap blocks are full. With hint 2048
    // there is no third block to move on to.
    testkit::writeblock(path, 5, full);
    EXPECT_EQ(newnode(), 0);
    EXPECT_EQ(h->bmblock, 5) << "the handle holds the last bitmap block";
    EXPECT_EQ(newnode(), 0);
    EXPECT_EQ(newnode(), 0);
    EXPECT_EQ(h->bmblock, 5);
}

TEST_F(BlockFileTest, AnUnreadableNextBitmapBlockKeepsTheFullOneHeld) {
    open(4000);
    std::memset(h->bitmap, 0xFF, sizeof h->bitmap);
    {
        IoFaults faults;
        // Reading the next bitmap block fails, so newnode keeps block 3 held with its bits
        // unchanged. Once faults goes out of scope, the retry below succeeds.
        faults.failread(5);
        ixerror = 0;
        EXPECT_EQ(newnode(), 0);
        EXPECT_EQ(ixerror, 3);
        EXPECT_EQ(h->bmblock, 3);
        EXPECT_EQ(h->bitmap[0], 0xFF);
        EXPECT_EQ(h->bitmap[255], 0xFF);
    }
    EXPECT_EQ(newnode(), 4097) << "the next allocation tries again";
}

TEST_F(BlockFileTest, AFailedWriteBackOfTheFullBitmapBlockGivesNoNode) {
    open(4000);
    std::memset(h->bitmap, 0xFF, sizeof h->bitmap);
    {
        IoFaults faults;
        faults.failwrite(3);
        ixerror = 0;
        EXPECT_EQ(newnode(), 0);
        EXPECT_EQ(ixerror, 3);
        EXPECT_EQ(h->bmblock, 3);
        // The full block is written back before the next one is read; when that write fails, block
        // 5 is never read.
        EXPECT_TRUE(faults.reads.empty());
    }
    EXPECT_EQ(newnode(), 4097);
}

}  // namespace
}  // namespace korvane
