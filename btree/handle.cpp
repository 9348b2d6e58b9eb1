// Index handle and node cache: see handle.hpp.
//
// openindex takes all the memory a handle will ever use: the handle and its
// twelve node buffers, through ixio.alloc. Every failure after the handle
// was allocated releases it: the node buffers and the handle are freed, the
// header's isopen goes back to what it was before the open when the open
// had already written it, and the file is closed; the code of the step that
// failed is what ixerror reports.
//
// closeindex tries every write it owes even after one has failed (the held
// bitmap block, then the dirty slots in slot order, then, when the image
// keeps the writes, every block the image holds for the file), and only
// when all of them succeeded clears isopen in the header, which it reads back (from the
// image when the file has one) so that the root recorded by addkey is kept.
// A file whose changes did not all reach it therefore keeps isopen 1, and
// the next open reports it with ixerror 10. Whatever fails, the buffers and
// the handle are freed and the file is closed; the result and ixerror tell
// the first failure.
//
// A slot's age is held at 32767 rather than wrapping, so a node that has not
// been stored for a long time stays the oldest.
//
// Node buffers: a handle has thirteen, the twelve it allocates and `own`
// inside the handle. At every moment each slot has one of them and `work`
// has the thirteenth, so no two hold each other's bytes by accident. A
// node is read into `work`, and changed there (changenode copies it in
// first when it was a slot's). putnode then stores `work` by exchanging
// buffers with the chosen slot rather than copying: the slot takes the
// buffer holding the node and `work` the slot's former one, whose bytes
// nothing reads any more. Which buffer a slot has is thus no fixed
// property; release frees every buffer but `own`.
//
// A handle takes the image of its file (blockimage.hpp) as soon as the file
// is open: the one mkindex left, or the one of another handle on the same
// file; failing that, one is made once the header has been read. Releasing
// the handle gives up its use of the image.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "btree/btree_internal.hpp"
#include "report/fields.hpp"

namespace korvane {

IndexHandle* ixhandle = nullptr;
std::int16_t ixerror = 0;
std::uint8_t hdrbuf[BLOCK_SIZE];
IndexNode scratchnode;

namespace {

constexpr std::int16_t MAX_AGE = INT16_MAX;

std::uint16_t clampu16(std::uint16_t v, std::uint16_t lo, std::uint16_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Frees the node buffers and the handle, closes the file and forgets the
// handle as the current one. Returns false when the close failed.
bool release(IndexHandle* h) {
    for (CacheSlot& slot : h->slots) {
        if (slot.buf != &h->own) {
            std::free(slot.buf);
        }
        slot.buf = nullptr;
    }
    if (h->work != &h->own) {
        std::free(h->work);
    }
    h->work = nullptr;
    h->node = nullptr;
    releaseimage(h->image);
    h->image = nullptr;
    const bool closed = ::close(h->fd) == 0;
    if (ixhandle == h) {
        ixhandle = nullptr;
    }
    std::free(h);
    return closed;
}

// Gives up an open that failed after the handle was allocated. When the
// open had already marked the header open, the header in hdrbuf goes back
// with the isopen it had before; that write is an attempt only, the open's
// own code is what ixerror keeps.
IndexHandle* failopen(IndexHandle* h, std::int16_t code, bool restore, std::uint16_t wasopen) {
    if (restore) {
        put16(hdrbuf + HDR_ISOPEN, wasopen);
        writeblk(HEADER_BLOCK, hdrbuf);
    }
    release(h);
    ixerror = code;
    return nullptr;
}

}  // namespace

IndexHandle* openindex(const char* path) {
    ixerror = 0;
    ixerrno = 0;
    if (path == nullptr) {
        ixerror = 9;
        return nullptr;
    }
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        ixerrno = errno;
        ixerrwrite = false;
        leaveimage(nullptr);  // an image mkindex left waited for this open
        ixerror = 9;
        return nullptr;
    }
    BlockImage* image = findimage(fd);

    void* mem = ixio.alloc(sizeof(IndexHandle));
    if (mem == nullptr) {
        releaseimage(image);
        ::close(fd);
        ixerror = 8;
        return nullptr;
    }
    IndexHandle* h = new (mem) IndexHandle{};
    h->fd = fd;
    h->image = image;
    h->work = &h->own;
    h->node = h->work;
    for (CacheSlot& slot : h->slots) {
        void* buf = ixio.alloc(sizeof(IndexNode));
        if (buf == nullptr) {
            release(h);
            ixerror = 8;
            return nullptr;
        }
        slot.buf = new (buf) IndexNode{};
    }
    ixhandle = h;
    h->bmblock = 0;

    if (!readblk(HEADER_BLOCK, hdrbuf)) {
        return failopen(h, 5, false, 0);
    }
    const IndexHeader hdr = decodeheader(hdrbuf);
    h->root = hdr.root;
    h->keylen = hdr.keylen;
    const auto signedlen = static_cast<std::int16_t>(hdr.keylen);
    h->klen = signedlen < 1 ? 1 : (signedlen > MAX_KEYLEN ? MAX_KEYLEN : hdr.keylen);
    h->maxkeys = clampu16(hdr.maxkeys, 3, static_cast<std::uint16_t>(NODE_ROOM / (h->klen + 3)));
    h->nbitmap = clampu16(hdr.nbitmap, 1, MAX_BITMAPS);
    if (h->image == nullptr) {
        // No handle and no mkindex of this process has used the file yet:
        // its image, if it gets one, begins with the header just read.
        h->image = makeimage(fd, h->nbitmap);
        imagestore(h->image, HEADER_BLOCK, hdrbuf);
    }
    h->level = 0;
    h->path[0] = h->root;
    h->curnode = h->root;
    setcurrent(1);

    if (hdr.isopen != 0) {
        ixerror = 10;
    }
    put16(hdrbuf + HDR_ISOPEN, 1);
    if (!writeblk(HEADER_BLOCK, hdrbuf)) {
        return failopen(h, 6, true, hdr.isopen);
    }
    if (!readblk(h->root, h->work->bytes)) {
        return failopen(h, 5, true, hdr.isopen);
    }
    if (!readblk(FIRST_BITMAP_BLOCK, h->bitmap)) {
        return failopen(h, 5, true, hdr.isopen);
    }
    h->bmblock = FIRST_BITMAP_BLOCK;
    return h;
}

std::uint16_t closeindex(IndexHandle* handle) {
    if (handle == nullptr) {
        return 0;
    }
    ixhandle = handle;
    ixerrno = 0;
    std::int16_t code = 0;
    if (handle->bmblock != 0 && !writeblk(handle->bmblock, handle->bitmap)) {
        code = 6;
    }
    for (CacheSlot& slot : handle->slots) {
        if (slot.blkno != 0 && slot.dirty != 0) {
            if (writeblk(slot.blkno, slot.buf->bytes)) {
                slot.dirty = 0;
            } else if (code == 0) {
                code = 6;
            }
        }
    }
    if (!flushimage() && code == 0) {
        code = 6;
    }
    if (code == 0) {
        if (!readblk(HEADER_BLOCK, hdrbuf)) {
            code = 5;
        } else {
            put16(hdrbuf + HDR_ISOPEN, 0);
            if (!writeblk(HEADER_BLOCK, hdrbuf)) {
                code = 6;
            }
        }
    }
    if (!release(handle) && code == 0) {
        code = 6;
    }
    if (code != 0) {
        ixerror = code;
        return 0;
    }
    return 1;
}

namespace {

// Makes buf the current node's buffer; the current entry stays entry curidx.
void usebuffer(IndexNode* buf) {
    IndexHandle* h = ixhandle;
    h->node = buf;
    h->curentry = buf->entry(h->curidx, entrysize());
}

// Stores `node` into slot chosen as the state of curnode, with dirty as
// its flag. When evicting, chosen holds another node, written to its block
// first when dirty; if that fails (ixerror 3, from writeblk) the cache is
// unchanged and the result 0.
std::uint16_t store(CacheSlot* chosen, bool evicting, std::uint16_t dirty) {
    IndexHandle* h = ixhandle;
    if (evicting && chosen->dirty != 0 && !writeblk(chosen->blkno, chosen->buf->bytes)) {
        return 0;
    }
    if (h->node == h->work) {
        IndexNode* const held = h->work;
        h->work = chosen->buf;
        chosen->buf = held;
    } else if (h->node != chosen->buf) {
        // `node` is another slot's buffer: a caller moved curnode without
        // changenode. The bytes are copied, so that no buffer is shared.
        movebytes(h->node->bytes, chosen->buf->bytes, BLOCK_SIZE);
    }
    usebuffer(chosen->buf);
    chosen->blkno = h->curnode;
    chosen->dirty = dirty;
    chosen->age = 0;
    return 1;
}

// Stores `node` as the state of curnode, which no slot holds: into the
// first empty slot, else in place of the greatest age, the lowest slot on
// equal ages, slot 0 when no age is above 0.
std::uint16_t storeabsent(std::uint16_t dirty) {
    IndexHandle* h = ixhandle;
    for (CacheSlot& slot : h->slots) {
        if (slot.blkno == 0) {
            return store(&slot, false, dirty);
        }
    }
    CacheSlot* chosen = &h->slots[0];
    std::int16_t oldest = 0;
    for (CacheSlot& slot : h->slots) {
        if (slot.age > oldest) {
            oldest = slot.age;
            chosen = &slot;
        }
    }
    return store(chosen, true, dirty);
}

}  // namespace

std::uint16_t getnode(std::uint16_t blkno) {
    IndexHandle* h = ixhandle;
    // Every slot in use but the hit ages by one, up to MAX_AGE; an empty
    // slot (blkno 0) neither ages nor hits, so block 0 is never a hit.
    IndexNode* hit = nullptr;
    for (CacheSlot& slot : h->slots) {
        const bool match = slot.blkno == blkno && blkno != 0;
        const bool ages = slot.blkno != 0 && !match && slot.age < MAX_AGE;
        hit = match ? slot.buf : hit;
        slot.age = static_cast<std::int16_t>(slot.age + (ages ? 1 : 0));
    }
    h->curnode = blkno;
    if (hit != nullptr) {
        usebuffer(hit);
        return 1;
    }
    usebuffer(h->work);
    if (!readblk(blkno, h->work->bytes)) {
        return 0;
    }
    // readblk refuses block 0, so blkno is a node's number here, and the
    // scan above found no slot holding it. A failed store: ixerror 3.
    storeabsent(0);
    return 1;
}

std::uint16_t putnode(std::uint16_t dirty) {
    IndexHandle* h = ixhandle;
    if (h->curnode == 0) {
        ixerror = 3;
        return 0;
    }
    for (CacheSlot& slot : h->slots) {
        if (slot.blkno == h->curnode) {
            return store(&slot, false, dirty);
        }
    }
    return storeabsent(dirty);
}

IndexNode& changenode() {
    IndexHandle* h = ixhandle;
    if (h->node != h->work) {
        movebytes(h->node->bytes, h->work->bytes, BLOCK_SIZE);
        usebuffer(h->work);
    }
    return *h->work;
}

IndexNode& freshnode(std::uint16_t blkno) {
    IndexHandle* h = ixhandle;
    h->curnode = blkno;
    usebuffer(h->work);
    return *h->work;
}

}  // namespace korvane
