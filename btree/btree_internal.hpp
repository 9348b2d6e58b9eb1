// The key index module's file format, control block and module state.
//
// This header is shared by the files of the key index module (blockfile,
// handle, search, insert) and by its tests; callers outside the module see
// only btree.hpp. It documents the file format once, declares the in-memory
// structures and the module state, and pulls in the declarations of the
// internal operations from the per-concept headers at its end.
//
// FILE FORMAT
//
// The file is addressed by block numbers that count 128-byte units from 1:
// block n begins at byte offset (n - 1) * 128. Every transfer moves exactly
// 256 bytes and every structure begins at an odd block number, so the file
// is a row of 256-byte slots: slot s is block 2s + 1 at offset 256 * s.
// Block numbers are unsigned 16-bit; 0 means "no block" (no neighbour, an
// empty cache slot, a failed allocation). The highest block is 65535, slot
// 32767. All numbers in the file are 16-bit little-endian, written and read
// byte by byte, never by copying a host structure.
//
// Layout, with nb the number of bitmap blocks (1 to 16):
//
//   Slot          Block number        Offset            Content
//   0             1                   0                 header
//   1 .. nb       3, 5, .., 2nb + 1   256 .. 256 * nb   allocation bitmap
//   nb + 1        2nb + 3             256 * (nb + 1)    root of a new index (a leaf)
//   nb + 2 ..     2nb + 5 ..          256 * (nb + 2) .. nodes handed out by newnode
//
// A new file is 256 * (nb + 2) bytes long. Nodes reach the file when the
// node cache writes them back, in no particular order, so a node may be
// written beyond the current end of the file; the file only grows.
//
// Header (block 1, 256 bytes):
//
//   Offset  Size  Field     Meaning
//   0       2     root      block number of the root node; 2nb + 3 in a new file,
//                           rewritten at once whenever the tree grows a new root
//   2       2     keylen    key length in bytes, 1 to 32
//   4       2     maxkeys   most entries in one node: 250 / (keylen + 3)
//                           (7 for key length 32, 62 for key length 1)
//   6       2     nbitmap   number of bitmap blocks nb, 1 to 16
//   8       2     isopen    1 while a handle has the file open, 0 after a clean close
//   10      246   -         zeros
//
// Allocation bitmap (blocks 3, 5, .., 2nb + 1): bitmap block j (j = 0 for
// block 3) holds 2048 bits. Bit i is the bit 0x80 >> (i % 8) of byte i / 8,
// most significant bit first, and stands for slot 2048 * j + i, that is
// block 4096 * j + 2i + 1. A set bit means the slot is taken. A new file has
// bits 0 to nb + 1 of block 3 set (header, bitmap blocks, root). Bits are
// never cleared: nodes are never given back.
//
// Node (256 bytes at an odd block number):
//
//   Offset  Size                Field    Meaning
//   0       1                   leaf     0xFF in a leaf, 0 in an internal node
//   1       2                   next     right neighbour on the same level, 0 for none
//   3       2                   prev     left neighbour on the same level, 0 for none
//   5       1                   count    number of entries, 0 to maxkeys
//   6       count * (keylen+3)  entries  packed, strictly ascending by key
//   ...                                  zeros behind the last entry
//
// Entry (keylen + 3 bytes):
//
//   Offset      Size    Field  Meaning
//   0           keylen  key    the key's bytes, no terminator
//   keylen      1       tag    in a leaf the caller's tag, 0xFF for a deleted entry;
//                              0 in an internal node
//   keylen + 1  2       ptr    in a leaf the caller's number (a record number);
//                              in an internal node the child's block number
//
// Keys compare as unsigned bytes over keylen bytes (keycmp). In an internal
// node the child of entry i holds the keys from entry i's key up to, not
// including, entry i + 1's key; the child of the first entry also holds
// every key below it. An internal entry's key is the first key its child
// held when the entry was made and is never updated. All leaves lie on one
// level; every level is chained through next and prev in ascending key
// order. The first entry of the leftmost leaf is the sentinel: keylen zero
// bytes, tag 0, ptr 0; it is made by mkindex and never moves, which is why a
// key of zero bytes only can never be added. Every node but the root holds
// at least maxkeys - maxkeys / 2 - 1 entries (3 for key length 32).
//
// SAFETY OF A DAMAGED HEADER
//
// A header key length outside 1 to 32 makes srchnode, insert, addkey and
// split print their "key size error" diagnostics on each call; the module
// then works as if the key length were the clamped one (`klen`, 1 to 32),
// for comparing and copying keys and for the distance between entries, so
// that no 32-byte key buffer and no 256-byte node is ever passed. For the
// same reason openindex keeps `maxkeys` within 3 and what a node of `klen`
// can hold, and `nbitmap` within 1 and 16, and every node's count is read
// no higher than `maxkeys`. Files that this module writes never need these
// clamps.
//
// IMAGE IN MEMORY
//
// While keepimage is on, a file gets an image (blockimage.hpp): a copy of
// the blocks the module has written to it or read from it in full, kept by
// 128-byte units, which readblk serves without reading the file. Kept for
// reads (KEEP_READS), the image changes no write: every block reaches the
// file exactly when and where it would without the image (the node cache
// decides that), and every unit the image holds is byte for byte what the
// file holds there. Kept with the writes (KEEP_WRITES), writeblk stores
// every block but the header in the image and marks it dirty; closeindex
// writes the dirty units in ascending order, runs of adjacent units in one
// transfer, before it marks the file closed. The cache's schedule is the
// same either way, and so is the file once closed, byte for byte: only the
// moment the bytes reach the file differs. Both modes need a file that
// nothing else writes while the image lives, which is why keeping is the
// file owner's choice and off by default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "btree/btree.hpp"

namespace korvane {

struct BlockImage;  // blockimage.hpp

inline constexpr std::uint16_t BLOCK_SIZE = 256;      // bytes of one transfer, one slot
inline constexpr std::uint16_t BLOCK_UNIT = 128;      // bytes counted by one block number
inline constexpr std::uint16_t MAX_KEYLEN = 32;       // bytes of every key buffer
inline constexpr std::uint16_t NODE_HEAD = 6;         // bytes before the first entry
inline constexpr std::uint16_t NODE_ROOM = 250;       // bytes for entries
inline constexpr std::uint16_t MAX_BITMAPS = 16;      // bitmap blocks of a full-size file
inline constexpr std::uint16_t BITS_PER_BITMAP = 2048;
inline constexpr std::uint16_t CACHE_SLOTS = 12;
inline constexpr std::uint16_t MAX_LEVELS = 9;        // levels 0 (root) to 8
inline constexpr std::uint8_t DELETED_TAG = 0xFF;     // tag of a deleted leaf entry
inline constexpr std::uint8_t LEAF_MARK = 0xFF;       // leaf byte of a leaf as written
inline constexpr std::uint16_t HEADER_BLOCK = 1;
inline constexpr std::uint16_t FIRST_BITMAP_BLOCK = 3;

// Header field offsets.
inline constexpr std::size_t HDR_ROOT = 0;
inline constexpr std::size_t HDR_KEYLEN = 2;
inline constexpr std::size_t HDR_MAXKEYS = 4;
inline constexpr std::size_t HDR_NBITMAP = 6;
inline constexpr std::size_t HDR_ISOPEN = 8;

// Node field offsets.
inline constexpr std::size_t NODE_LEAF = 0;
inline constexpr std::size_t NODE_NEXT = 1;
inline constexpr std::size_t NODE_PREV = 3;
inline constexpr std::size_t NODE_COUNT = 5;

// Little-endian 16-bit numbers in a byte buffer.
inline std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The fields of a header block, decoded.
struct IndexHeader {
    std::uint16_t root;     // block number of the root node
    std::uint16_t keylen;   // key length in bytes as stored
    std::uint16_t maxkeys;  // most entries per node as stored
    std::uint16_t nbitmap;  // number of bitmap blocks as stored
    std::uint16_t isopen;   // 1 while open through a handle
};

// Decodes the header block in buf (256 bytes).
inline IndexHeader decodeheader(const std::uint8_t* buf) {
    return IndexHeader{get16(buf + HDR_ROOT), get16(buf + HDR_KEYLEN), get16(buf + HDR_MAXKEYS),
                       get16(buf + HDR_NBITMAP), get16(buf + HDR_ISOPEN)};
}

// Writes hdr into buf (256 bytes): the five fields, zeros after them.
void encodeheader(const IndexHeader& hdr, std::uint8_t* buf);

// One node block as it lies in the file; the accessors encode the fields.
// Entries are addressed 1-based with the entry size klen + 3.
struct IndexNode {
    std::uint8_t bytes[BLOCK_SIZE];  // the block, byte for byte as in the file

    bool leaf() const { return bytes[NODE_LEAF] != 0; }
    std::uint16_t next() const { return get16(bytes + NODE_NEXT); }
    std::uint16_t prev() const { return get16(bytes + NODE_PREV); }
    std::uint8_t count() const { return bytes[NODE_COUNT]; }
    void setnext(std::uint16_t b) { put16(bytes + NODE_NEXT, b); }
    void setprev(std::uint16_t b) { put16(bytes + NODE_PREV, b); }
    void setcount(std::uint8_t n) { bytes[NODE_COUNT] = n; }
    // Place of entry idx (1-based); idx 0 gives the place of entry 1.
    std::uint8_t* entry(std::uint16_t idx, std::uint16_t esize) {
        return bytes + NODE_HEAD + (idx > 0 ? idx - 1 : 0) * esize;
    }
    const std::uint8_t* entry(std::uint16_t idx, std::uint16_t esize) const {
        return bytes + NODE_HEAD + (idx > 0 ? idx - 1 : 0) * esize;
    }
};

// The order of two keys of klen bytes (1 to 32) compared as unsigned bytes:
// below 0, 0 or above 0, the sign that keycmp gives, which is all a search
// needs; without keycmp's search for the first differing byte.
inline int keyorder(const void* a, const void* b, std::uint16_t klen) {
    return std::memcmp(a, b, klen);
}

// Fields of an entry at e with key length klen.
inline std::uint8_t entrytag(const std::uint8_t* e, std::uint16_t klen) { return e[klen]; }
inline std::uint16_t entryptr(const std::uint8_t* e, std::uint16_t klen) {
    return get16(e + klen + 1);
}

// One slot of a handle's node cache.
struct CacheSlot {
    std::uint16_t blkno;  // block number of the node held; 0 for an empty slot
    std::uint16_t dirty;  // nonzero while buf holds changes the file does not have
    std::int16_t age;     // getnode calls for other nodes since the node was stored,
                          // held at 32767 once it gets there
    IndexNode* buf;       // the slot's own node buffer, owned by the handle
};

// The control block of an open index. The fields up to `node` are those of
// the design in their order (`node` points at the current node rather than
// holding a copy of it); `nbitmap`, `klen`, `broken`, the walk counts,
// `image`, `work` and `own` are this module's own additions.
struct IndexHandle {
    std::uint16_t root;      // block number of the root node
    std::uint16_t keylen;    // key length as the header stores it (for diagnostics)
    std::uint16_t maxkeys;   // most entries per node, from the header, kept in
                             // 3 .. 250 / (klen + 3)
    std::uint16_t nbitmap;   // bitmap blocks, from the header, kept in 1 .. 16
    std::uint16_t klen;      // key length worked with: keylen clamped to 1 .. 32
    int fd;                  // descriptor of the index file, open read-write
    std::uint16_t bmblock;   // block number of the bitmap block held in bitmap; 0 for none
    std::uint8_t bitmap[BLOCK_SIZE];  // the held bitmap block with the allocations since read
    std::uint16_t level;              // level of the current node, 0 for the root
    std::uint16_t path[MAX_LEVELS];   // nodes on levels 0 .. 8 of the last descent
    std::uint16_t curnode;            // block number of the node in `node`
    std::uint16_t curidx;             // 1-based current entry; 0 only before the first,
                                      // count + 1 just after the last
    const std::uint8_t* curentry;     // place of entry curidx in *node (of entry 1 for 0)
    CacheSlot slots[CACHE_SLOTS];     // the node cache
    const IndexNode* node;  // the current node: the buffer of the slot that holds
                            // curnode when it was fetched or stored and not changed
                            // since, else `work`; changed only through changenode
    std::int16_t broken;  // 0, or the code of an addkey that failed after it had
                          // begun to change the tree; later additions fail with it
    // The walk since the last descent (or the last change of direction):
    // a walk in one direction over a sound file visits every node and entry
    // at most once, so counts above the file's capacity mean a cycle of links.
    std::uint32_t walknodes;    // nodes crossed
    std::uint32_t walkentries;  // entries visited, deleted ones included
    std::int8_t walkdir;        // 1 forward, -1 back, 0 right after a descent
    BlockImage* image;          // the file's image in memory; null when it has none
    IndexNode* work;  // the buffer that a node is read into or changed in; no slot has it
    IndexNode own;    // a node buffer in the handle's own memory (see handle.cpp)
};

// Module state, one of each for the whole program.
extern IndexHandle* ixhandle;          // the current handle, null while none is open
extern std::uint8_t hdrbuf[BLOCK_SIZE];  // the header while mkindex/openindex/closeindex work
extern IndexNode scratchnode;  // the new node of a split; the header when a root is recorded

// Size of one entry of the current handle's nodes.
inline std::uint16_t entrysize() { return static_cast<std::uint16_t>(ixhandle->klen + 3); }

// Entry count of node n, read no higher than the current handle's maxkeys.
inline std::uint16_t nodecount(const IndexNode* n) {
    return n->count() < ixhandle->maxkeys ? n->count() : ixhandle->maxkeys;
}

// Makes entry idx of the current node the current entry.
inline void setcurrent(std::uint16_t idx) {
    ixhandle->curidx = idx;
    ixhandle->curentry = ixhandle->node->entry(idx, entrysize());
}

}  // namespace korvane

#include "btree/blockfile.hpp"
#include "btree/blockimage.hpp"
#include "btree/handle.hpp"
#include "btree/insert.hpp"
#include "btree/search.hpp"
