// Helpers for the key index tests: see index_testkit.hpp.
#include "index_testkit.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "btree/btree_internal.hpp"
#include "common/digest.hpp"

namespace korvane::testkit {

// Reads in 4096-byte chunks until fread returns 0; a file that cannot be opened gives an empty
// vector.
std::vector<std::uint8_t> readfile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return bytes;
    }
    std::uint8_t buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.insert(bytes.end(), buf, buf + n);
    }
    std::fclose(f);
    return bytes;
}

// -1 when stat fails, for example on a missing file.
long filesize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<long>(st.st_size);
}

// Opens the file afresh and reads one 256-byte block, so it sees the disk and not the module's
// cache. A short read near the end leaves the rest of the zero-initialised block zero; only a
// negative result throws.
Block readblock(const std::string& path, std::uint16_t blkno) {
    Block b{};
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    const ssize_t n = ::pread(fd, b.data(), b.size(), (static_cast<off_t>(blkno) - 1) * 128);
    ::close(fd);
    if (n < 0) {
        throw std::runtime_error("cannot read " + path);
    }
    return b;
}

// All 256 bytes must go in one pwrite; a partial write throws like a failed one.
void writeblock(const std::string& path, std::uint16_t blkno, const Block& block) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + path);
    }
    const ssize_t n =
        ::pwrite(fd, block.data(), block.size(), (static_cast<off_t>(blkno) - 1) * 128);
    ::close(fd);
    if (n != static_cast<ssize_t>(block.size())) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Bytes 0x0B 0x00 give 11.
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void setle16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// Text longer than 32 bytes is cut; no terminating zero byte is added.
std::array<char, 32> key32(const std::string& text) {
    std::array<char, 32> k{};
    k.fill(' ');
    std::memcpy(k.data(), text.data(), text.size() < 32 ? text.size() : 32);
    return k;
}

// numkey(42) is "000042" followed by 26 blanks; numbers past six digits print in full.
std::array<char, 32> numkey(unsigned n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06u", n);
    return key32(digits);
}

std::string keytext(const char* key, unsigned len) { return std::string(key, len); }

// Counts the entries of /proc/self/fd except those starting with '.', then subtracts the
// descriptor opendir holds; -1 where the listing cannot be opened.
int openfds() {
    int count = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) {
        return -1;
    }
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') {
            ++count;
        }
    }
    ::closedir(d);
    return count - 1;  // the descriptor of the listing itself
}

namespace {

// The installed IoFaults; the fake functions reach their rules and logs through it, so they run
// only while one is installed.
IoFaults* active = nullptr;

// Offset 768 gives block 7.
std::uint16_t blockof(off_t offset) { return static_cast<std::uint16_t>(offset / 128 + 1); }

// A read matches only when it starts at the rule's block; the first skip matches are let through
// and counted down, and every match after that fails.
bool hit(IoFaults::Rule& rule, std::uint16_t blkno) {
    if (rule.blkno < 0 || rule.blkno != blkno) {
        return false;
    }
    if (rule.skip > 0) {
        --rule.skip;
        return false;
    }
    return true;
}

// Every read is logged before its fault is decided, so failed reads appear in reads too.
ssize_t fakepread(int fd, void* buf, std::size_t n, off_t offset) {
    const std::uint16_t b = blockof(offset);
    active->reads.push_back(b);
    if (hit(active->readrule, b)) {
        if (active->shortxfer) {
            return ::pread(fd, buf, n / 2, offset);  // at most half a block
        }
        errno = EIO;
        return -1;
    }
    return ::pread(fd, buf, n, offset);
}

// A write hits a rule's block when it covers the block's first byte, so a
// rule for a block also fails a large write that carries it.
bool hitwrite(IoFaults::Rule& rule, off_t offset, std::size_t n) {
    // Both -1 and 0 mean no rule here.
    if (rule.blkno <= 0) {
        return false;
    }
    const off_t start = (static_cast<off_t>(rule.blkno) - 1) * 128;
    // A 512-byte write at offset 768 starts blocks 7, 8, 9 and 10 at 768, 896, 1024 and 1152, so a
    // rule for block 9 (start 1024) fails it.
    if (start < offset || start >= offset + static_cast<off_t>(n)) {
        return false;
    }
    if (rule.skip > 0) {
        --rule.skip;
        return false;
    }
    return true;
}

// Logs the starting block and an FNV-1a digest of the bytes before any fault, so failed writes are
// recorded as well.
ssize_t fakepwrite(int fd, const void* buf, std::size_t n, off_t offset) {
    const std::uint16_t b = blockof(offset);
    active->writes.push_back(b);
    active->written.push_back(testsupport::fnv1a32(buf, n));
    if (active->failnext) {
        // The rest of a write cut short: the disk is full now.
        active->failnext = false;
        errno = EFBIG;
        return -1;
    }
    if (active->allwrites || hitwrite(active->writerule, offset, n)) {
        if (active->shortxfer) {
            // Half is written and the module's call for the rest fails with EFBIG.
            active->failnext = true;
            return ::pwrite(fd, buf, n / 2, offset);
        }
        errno = ENOSPC;
        return -1;
    }
    return ::pwrite(fd, buf, n, offset);
}

// allocsleft counts down the allocations still allowed; at 0 one fails and it becomes -1, so all
// later ones succeed again.
void* fakealloc(std::size_t n) {
    if (active->allocsleft == 0) {
        active->allocsleft = -1;
        return nullptr;
    }
    if (active->allocsleft > 0) {
        --active->allocsleft;
    }
    return std::malloc(n);
}

}  // namespace

// active holds one instance, so constructing a second IoFaults takes over from the first.
IoFaults::IoFaults() {
    active = this;
    ixio = IndexIo{fakepread, fakepwrite, fakealloc};
}

IoFaults::~IoFaults() {
    ixio = defaultio();
    active = nullptr;
}

void IoFaults::failread(std::uint16_t blkno, int skip) { readrule = Rule{blkno, skip}; }
void IoFaults::failwrite(std::uint16_t blkno, int skip) { writerule = Rule{blkno, skip}; }
void IoFaults::failallwrites(bool on) { allwrites = on; }
// failalloc(1) sets 0 so the next allocation fails; failalloc(3) lets two succeed first.
void IoFaults::failalloc(int nth) { allocsleft = nth - 1; }
void IoFaults::shorttransfers(bool on) { shortxfer = on; }

// Resets the rules and empties the logs but keeps the fakes installed.
void IoFaults::clear() {
    readrule = Rule{-1, 0};
    writerule = Rule{-1, 0};
    allwrites = false;
    shortxfer = false;
    failnext = false;
    allocsleft = -1;
    reads.clear();
    writes.clear();
    written.clear();
}

}  // namespace korvane::testkit
