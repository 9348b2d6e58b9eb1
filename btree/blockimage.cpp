// In-memory image of the blocks of an index file: see blockimage.hpp.
//
// The live images form a list, each with the device and inode of its file
// and a count of its uses (the handles open on the file, and mkindex's
// waiting image). A file's identity comes from fstat of the descriptor; the
// handles keep their files open, so an inode number cannot pass to another
// file while an image of a handle names it. Held bits are kept per unit,
// bit u - 1 for unit u, most significant bit first within a byte like the
// allocation bitmap's.
#include "btree/blockimage.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "btree/btree_internal.hpp"

namespace korvane {

struct BlockImage {
    dev_t dev;           // device of the file
    ino_t ino;           // inode of the file on that device
    std::uint32_t units;  // units 1 .. units have room: 4096 per bitmap block
    std::uint32_t uses;   // handles open on the file, and mkindex's waiting image
    bool defer;           // writes are kept here until the flush (KEEP_WRITES)
    std::uint32_t firstdirty;  // no unit below it is dirty; units + 1 when none is
    BlockImage* next;     // the next live image
    std::uint8_t held[MAX_BITMAPS * BITS_PER_BITMAP * 2 / 8];   // one bit per unit
    std::uint8_t dirty[MAX_BITMAPS * BITS_PER_BITMAP * 2 / 8];  // one bit per unit
    std::uint8_t* bytes;  // units * 128 bytes, unit u at (u - 1) * 128; written
                          // only where a block is stored
};

namespace {

constexpr std::uint16_t UNITS_PER_BITMAP = BITS_PER_BITMAP * 2;  // two units a slot

std::uint16_t keeping = 0;        // keepimage's switch
BlockImage* images = nullptr;     // the live images
BlockImage* waiting = nullptr;    // mkindex's image, waiting for the next openindex

bool testbit(const std::uint8_t* bits, std::uint32_t unit) {
    const std::uint32_t bit = unit - 1;
    return (bits[bit / 8] & (0x80u >> (bit % 8))) != 0;
}

void setbit(std::uint8_t* bits, std::uint32_t unit, bool on) {
    const std::uint32_t bit = unit - 1;
    const auto mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    bits[bit / 8] = static_cast<std::uint8_t>(on ? bits[bit / 8] | mask : bits[bit / 8] & ~mask);
}

bool isheld(const BlockImage* image, std::uint32_t unit) { return testbit(image->held, unit); }
bool isdirty(const BlockImage* image, std::uint32_t unit) { return testbit(image->dirty, unit); }

// Sets the state of one unit: held or not, dirty or clean (dirty implies
// held).
void setunit(BlockImage* image, std::uint32_t unit, bool held, bool dirty) {
    setbit(image->held, unit, held || dirty);
    setbit(image->dirty, unit, dirty);
    if (dirty && unit < image->firstdirty) {
        image->firstdirty = unit;
    }
}

bool fileof(int fd, dev_t* dev, ino_t* ino) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    *dev = st.st_dev;
    *ino = st.st_ino;
    return true;
}

}  // namespace

void keepimage(std::uint16_t how) {
    keeping = how > KEEP_WRITES ? KEEP_WRITES : how;
    if (keeping == 0) {
        leaveimage(nullptr);
    }
}

BlockImage* makeimage(int fd, std::uint16_t nbitmap) {
    dev_t dev = 0;
    ino_t ino = 0;
    if (keeping == 0 || !fileof(fd, &dev, &ino)) {
        return nullptr;
    }
    const std::uint16_t nb = nbitmap < 1 ? 1 : (nbitmap > MAX_BITMAPS ? MAX_BITMAPS : nbitmap);
    const std::uint32_t units = std::uint32_t{nb} * UNITS_PER_BITMAP;
    void* mem = ixio.alloc(sizeof(BlockImage) + std::size_t{units} * BLOCK_UNIT);
    if (mem == nullptr) {
        return nullptr;
    }
    auto* image = new (mem) BlockImage{};
    image->dev = dev;
    image->ino = ino;
    image->units = units;
    image->uses = 1;
    image->defer = keeping == KEEP_WRITES;
    image->firstdirty = units + 1;
    image->bytes = static_cast<std::uint8_t*>(mem) + sizeof(BlockImage);
    image->next = images;
    images = image;
    return image;
}

void leaveimage(BlockImage* image) {
    BlockImage* old = waiting;
    waiting = image;
    if (old != image) {
        releaseimage(old);
    }
}

BlockImage* findimage(int fd) {
    dev_t dev = 0;
    ino_t ino = 0;
    BlockImage* found = nullptr;
    if (images != nullptr && fileof(fd, &dev, &ino)) {
        for (BlockImage* image = images; image != nullptr; image = image->next) {
            if (image->dev == dev && image->ino == ino) {
                found = image;
                break;
            }
        }
    }
    if (found != nullptr) {
        ++found->uses;
    }
    leaveimage(nullptr);
    return found;
}

void releaseimage(BlockImage* image) {
    if (image == nullptr || --image->uses > 0) {
        return;
    }
    for (BlockImage** link = &images; *link != nullptr; link = &(*link)->next) {
        if (*link == image) {
            *link = image->next;
            break;
        }
    }
    image->~BlockImage();
    std::free(image);
}

bool imageread(const BlockImage* image, std::uint16_t blkno, std::uint8_t* buf) {
    const std::uint32_t unit = blkno;
    if (image == nullptr || unit == 0 || unit + 1 > image->units || !isheld(image, unit) ||
        !isheld(image, unit + 1)) {
        return false;
    }
    std::memcpy(buf, image->bytes + std::size_t{unit - 1} * BLOCK_UNIT, BLOCK_SIZE);
    return true;
}

void imagestore(BlockImage* image, std::uint16_t blkno, const std::uint8_t* buf) {
    if (image == nullptr || blkno == 0) {
        return;
    }
    for (std::uint32_t half = 0; half < 2; ++half) {
        const std::uint32_t unit = std::uint32_t{blkno} + half;
        if (unit <= image->units) {
            std::memcpy(image->bytes + std::size_t{unit - 1} * BLOCK_UNIT, buf + half * BLOCK_UNIT,
                        BLOCK_UNIT);
            setunit(image, unit, true, false);
        }
    }
}

void imageforget(BlockImage* image, std::uint16_t blkno) {
    if (image == nullptr || blkno == 0) {
        return;
    }
    for (std::uint32_t half = 0; half < 2; ++half) {
        const std::uint32_t unit = std::uint32_t{blkno} + half;
        if (unit <= image->units) {
            setunit(image, unit, false, false);
        }
    }
}

bool imagedefer(BlockImage* image, std::uint16_t blkno, const std::uint8_t* buf) {
    const std::uint32_t unit = blkno;
    if (image == nullptr || !image->defer || unit == 0 || unit + 1 > image->units) {
        return false;
    }
    std::memcpy(image->bytes + std::size_t{unit - 1} * BLOCK_UNIT, buf, BLOCK_SIZE);
    setunit(image, unit, true, true);
    setunit(image, unit + 1, true, true);
    return true;
}

bool imagedirtyrun(const BlockImage* image, std::uint32_t from, std::uint32_t* unit,
                   std::uint32_t* count, const std::uint8_t** bytes) {
    if (image == nullptr) {
        return false;
    }
    std::uint32_t u = from > image->firstdirty ? from : image->firstdirty;
    if (u == 0) {
        u = 1;
    }
    // The first dirty unit, a byte of bits at a time where none is set.
    while (u <= image->units && !isdirty(image, u)) {
        if ((u - 1) % 8 == 0 && image->dirty[(u - 1) / 8] == 0) {
            u += 8;
        } else {
            ++u;
        }
    }
    if (u > image->units) {
        return false;
    }
    // On over held units; the run ends with the last dirty one.
    std::uint32_t last = u;
    for (std::uint32_t v = u + 1; v <= image->units && isheld(image, v); ++v) {
        if (isdirty(image, v)) {
            last = v;
        }
    }
    *unit = u;
    *count = last - u + 1;
    *bytes = image->bytes + std::size_t{u - 1} * BLOCK_UNIT;
    return true;
}

void imageclean(BlockImage* image, std::uint32_t unit, std::uint32_t count) {
    if (image == nullptr) {
        return;
    }
    for (std::uint32_t v = unit; v < unit + count && v <= image->units; ++v) {
        setbit(image->dirty, v, false);
    }
    if (unit <= image->firstdirty) {
        // Nothing below the run is dirty, and the run is clean now.
        image->firstdirty = unit + count;
    }
}

}  // namespace korvane
