// Helpers for the key index tests: raw block access to an index file that
// bypasses the module, key builders, and an I/O fault plan that replaces the
// module's transfer and allocation seam. (Their private directories are
// common/tempdir.hpp's.)
//
// IoFaults installs itself into korvane::ixio for its lifetime and puts the
// real functions back when it goes. While installed it records the block
// number of every transfer and a digest of the bytes of every write, and it
// fails the transfers and allocations it has been told to fail: the reads
// or writes of one block (after a number of successful ones; a write fails
// when it carries the block's first byte, so a large write of many blocks
// fails for each of them), every write, or the n-th allocation from now on.
// A failing transfer returns -1 (EIO for a read, ENOSPC for a write) by
// default. Asked for short transfers, a failing read moves half of what
// was asked, and a failing write moves half and the call that continues it
// fails with EFBIG, as a write that meets the file-size limit does.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace korvane::testkit {

using Block = std::array<std::uint8_t, 256>;

// The whole file, or its size.
std::vector<std::uint8_t> readfile(const std::string& path);
long filesize(const std::string& path);

// One 256-byte block at (blkno - 1) * 128; bytes beyond the end read as zero.
Block readblock(const std::string& path, std::uint16_t blkno);
void writeblock(const std::string& path, std::uint16_t blkno, const Block& block);

// 16-bit little-endian number at buf + off.
std::uint16_t le16(const std::uint8_t* p);
void setle16(std::uint8_t* p, std::uint16_t v);

// A 32-byte key: text, then blanks.
std::array<char, 32> key32(const std::string& text);
// A 32-byte key of n in six zero-filled digits, then blanks (the form of the
// batch run's keys with no sort field chosen).
std::array<char, 32> numkey(unsigned n);
std::string keytext(const char* key, unsigned len = 32);

// Number of open descriptors of this process.
int openfds();

class IoFaults {
public:
    IoFaults();
    ~IoFaults();
    IoFaults(const IoFaults&) = delete;
    IoFaults& operator=(const IoFaults&) = delete;

    // Fail the reads (writes) of block blkno after `skip` successful ones.
    void failread(std::uint16_t blkno, int skip = 0);
    void failwrite(std::uint16_t blkno, int skip = 0);
    void failallwrites(bool on = true);
    // Fail the n-th allocation from now (1 is the next one).
    void failalloc(int nth);
    // Failing transfers move half a block instead of returning -1.
    void shorttransfers(bool on = true);
    void clear();

    std::vector<std::uint16_t> reads;   // block numbers read, in order
    std::vector<std::uint16_t> writes;  // block numbers written, in order
    std::vector<std::uint32_t> written;  // FNV-1a digest of each write's bytes, in order

    struct Rule {
        int blkno;  // -1 for none
        int skip;
    };
    Rule readrule{-1, 0};
    Rule writerule{-1, 0};
    bool allwrites = false;
    bool shortxfer = false;
    bool failnext = false;  // the next write fails: it continues one cut short
    int allocsleft = -1;  // allocations that still succeed; -1 for all
};

}  // namespace korvane::testkit
