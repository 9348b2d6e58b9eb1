// Block I/O and node allocation: see blockfile.hpp.
//
// mkindex refuses a key length outside 1 to 32 and a size hint above 32767
// (which would need a 17th bitmap block, standing for block numbers beyond
// 65535) with ixerror 9 before it creates anything. It then creates the file
// exclusively, sets its permission to 0600 whatever the umask (a file of
// 0400 could not be opened for writing by its own run), and writes the header, the bitmap blocks
// and the root leaf holding the sentinel; a failed write or close removes
// the half-made file again and gives ixerror 9, so a result of 1 always
// means a complete file.
//
// newnode scans the held bitmap block from bit 0 for the first clear bit.
// When the block is full it is written back, and the next one is read into
// a local buffer first, so that a failed read leaves the handle holding the
// full block it had (and closeindex never writes a half-read block over a
// good one). A failed write-back of the full block makes newnode return 0
// as well: handing out slots whose allocation might never reach the file
// would let a later run hand them out again.
//
// Every block mkindex writes, and every block readblk and writeblk move in
// full, goes into the file's image when it has one (blockimage.hpp);
// readblk takes a block the image holds from there, and a failed write
// makes the image forget its block. An image that keeps its writes takes
// writeblk's blocks (all but the header) without a transfer; flushimage
// hands its dirty runs to the same continued write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "btree/btree_internal.hpp"
#include "report/fields.hpp"

namespace korvane {

IndexIo defaultio() { return IndexIo{::pread, ::pwrite, std::malloc}; }

IndexIo ixio = defaultio();
IndexIoCount ixiocount = {0, 0};
int ixerrno = 0;
bool ixerrwrite = false;

const char* ixreason() {
    if (ixerrno == IXERR_SHORT) {
        return ixerrwrite ? "only part of a block could be written"
                          : "the file ends inside a block";
    }
    return ixerrno != 0 ? std::strerror(ixerrno) : "";
}

namespace {

constexpr std::uint16_t MAX_SIZEHINT = 32767;

// Notes why a transfer failed, unless an earlier one since the last public
// operation began has already; n is what the transfer returned.
bool failed(ssize_t n, bool write) {
    if (ixerrno == 0) {
        ixerrno = n >= 0 ? IXERR_SHORT : (errno != 0 ? errno : EIO);
        ixerrwrite = write;
    }
    return false;
}

// One positioned transfer of a whole block; true when all 256 bytes moved.
bool transferin(int fd, std::uint8_t* buf, off_t offset) {
    ++ixiocount.reads;
    const ssize_t n = ixio.pread(fd, buf, BLOCK_SIZE, offset);
    return n == static_cast<ssize_t>(BLOCK_SIZE) || failed(n, false);
}
// Writes n bytes at offset, continuing after a call that wrote only part
// of them (a file-size limit, a full disk, a signal) until all are written
// or a call fails; true when all n moved.
bool writeall(int fd, const std::uint8_t* buf, std::size_t n, off_t offset) {
    std::size_t done = 0;
    while (done < n) {
        ++ixiocount.writes;
        const ssize_t k = ixio.pwrite(fd, buf + done, n - done, offset + static_cast<off_t>(done));
        if (k < 0 && errno == EINTR) {
            continue;
        }
        if (k <= 0) {
            return failed(k, true);
        }
        done += static_cast<std::size_t>(k);
    }
    return true;
}
bool transferout(int fd, const std::uint8_t* buf, off_t offset) {
    return writeall(fd, buf, BLOCK_SIZE, offset);
}

off_t blockoffset(std::uint16_t blkno) {
    return (static_cast<off_t>(blkno) - 1) * BLOCK_UNIT;
}

// Writes one block of a file mkindex is making, and into its image.
bool makeblock(int fd, BlockImage* image, std::uint16_t blkno, const std::uint8_t* buf) {
    if (!transferout(fd, buf, blockoffset(blkno))) {
        return false;
    }
    imagestore(image, blkno, buf);
    return true;
}

}  // namespace

void encodeheader(const IndexHeader& hdr, std::uint8_t* buf) {
    fillbytes(buf, 0, BLOCK_SIZE);
    put16(buf + HDR_ROOT, hdr.root);
    put16(buf + HDR_KEYLEN, hdr.keylen);
    put16(buf + HDR_MAXKEYS, hdr.maxkeys);
    put16(buf + HDR_NBITMAP, hdr.nbitmap);
    put16(buf + HDR_ISOPEN, hdr.isopen);
}

std::uint16_t mkindex(const char* path, std::uint16_t keylen, std::uint16_t sizehint) {
    ixerrno = 0;
    if (path == nullptr || keylen < 1 || keylen > MAX_KEYLEN || sizehint > MAX_SIZEHINT) {
        ixerror = 9;
        return 0;
    }
    const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        failed(-1, true);
        ixerror = 9;
        return 0;
    }
    if (::fchmod(fd, 0600) != 0) {
        failed(-1, true);
        ::close(fd);
        ::unlink(path);
        ixerror = 9;
        return 0;
    }

    const auto nb = static_cast<std::uint16_t>((sizehint >> 11) + 1);
    const auto root = static_cast<std::uint16_t>(2 * nb + 3);
    BlockImage* image = makeimage(fd, nb);
    encodeheader(IndexHeader{root, keylen, static_cast<std::uint16_t>(250 / (keylen + 3)), nb, 0},
                 hdrbuf);
    bool ok = makeblock(fd, image, HEADER_BLOCK, hdrbuf);

    // The first bitmap block with the bits of the header, the bitmap blocks
    // and the root set, most significant bit first; then the other bitmap
    // blocks, all zero.
    std::uint8_t block[BLOCK_SIZE];
    fillbytes(block, 0, BLOCK_SIZE);
    for (std::uint16_t bit = 0; bit <= nb + 1; ++bit) {
        block[bit / 8] = static_cast<std::uint8_t>(block[bit / 8] | (0x80 >> (bit % 8)));
    }
    ok = ok && makeblock(fd, image, FIRST_BITMAP_BLOCK, block);
    fillbytes(block, 0, BLOCK_SIZE);
    for (std::uint16_t j = 1; j < nb && ok; ++j) {
        ok = makeblock(fd, image, static_cast<std::uint16_t>(FIRST_BITMAP_BLOCK + 2 * j), block);
    }

    // The root: a leaf whose one entry, all zeros behind the head, is the
    // sentinel.
    block[NODE_LEAF] = LEAF_MARK;
    block[NODE_COUNT] = 1;
    ok = ok && makeblock(fd, image, root, block);

    if (::close(fd) != 0) {
        ok = failed(-1, true);
    }
    if (!ok) {
        releaseimage(image);
        ::unlink(path);
        ixerror = 9;
        return 0;
    }
    leaveimage(image);
    return 1;
}

std::uint16_t readblk(std::uint16_t blkno, std::uint8_t* buf) {
    if (imageread(ixhandle->image, blkno, buf)) {
        return 1;
    }
    if (blkno == 0 || !transferin(ixhandle->fd, buf, blockoffset(blkno))) {
        ixerror = 3;
        return 0;
    }
    imagestore(ixhandle->image, blkno, buf);
    return 1;
}

std::uint16_t writeblk(std::uint16_t blkno, const std::uint8_t* buf) {
    if (blkno != HEADER_BLOCK && imagedefer(ixhandle->image, blkno, buf)) {
        return 1;
    }
    if (blkno == 0 || !transferout(ixhandle->fd, buf, blockoffset(blkno))) {
        imageforget(ixhandle->image, blkno);
        ixerror = 3;
        return 0;
    }
    imagestore(ixhandle->image, blkno, buf);
    return 1;
}

std::uint16_t flushimage() {
    BlockImage* image = ixhandle->image;
    bool ok = true;
    std::uint32_t unit = 0;
    std::uint32_t count = 0;
    const std::uint8_t* bytes = nullptr;
    std::uint32_t from = 1;
    while (imagedirtyrun(image, from, &unit, &count, &bytes)) {
        // Units count as block numbers do; the last one (65536) has no
        // 16-bit block number, so its offset is computed here.
        const off_t offset = (static_cast<off_t>(unit) - 1) * BLOCK_UNIT;
        if (writeall(ixhandle->fd, bytes, std::size_t{count} * BLOCK_UNIT, offset)) {
            imageclean(image, unit, count);
        } else {
            ok = false;
        }
        from = unit + count;
    }
    if (!ok) {
        ixerror = 3;
        return 0;
    }
    return 1;
}

std::uint16_t newnode() {
    IndexHandle* h = ixhandle;
    if (h->bmblock < FIRST_BITMAP_BLOCK) {
        return 0;
    }
    const auto lastbitmap = static_cast<std::uint16_t>(2 * h->nbitmap + 1);
    for (;;) {
        const std::uint16_t b = h->bmblock;
        const std::uint32_t j = (b - FIRST_BITMAP_BLOCK) / 2u;
        for (std::uint16_t byte = 0; byte < BLOCK_SIZE; ++byte) {
            if (h->bitmap[byte] == 0xFF) {
                continue;
            }
            std::uint16_t bit = 0;
            while ((h->bitmap[byte] & (0x80 >> bit)) != 0) {
                ++bit;
            }
            h->bitmap[byte] = static_cast<std::uint8_t>(h->bitmap[byte] | (0x80 >> bit));
            const std::uint32_t i = byte * 8u + bit;
            return static_cast<std::uint16_t>(4096u * j + 2u * i + 1u);
        }
        // Every bit of the held block is set.
        if (!writeblk(b, h->bitmap) || b >= lastbitmap) {
            return 0;
        }
        std::uint8_t nextmap[BLOCK_SIZE];
        if (!readblk(static_cast<std::uint16_t>(b + 2), nextmap)) {
            return 0;
        }
        movebytes(nextmap, h->bitmap, BLOCK_SIZE);
        h->bmblock = static_cast<std::uint16_t>(b + 2);
    }
}

}  // namespace korvane
