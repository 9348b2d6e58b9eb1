// Key search and traversal: see search.hpp.
//
// A descent (FIND_EQ, FIND_LE) makes one node current per level through the
// cache, records it in `path` and follows the ptr of the entry srchnode
// chooses, until it reaches a leaf; an internal node on level 8 ends it
// with ixerror 3, so a tree has at most 9 levels. A walk (FIND_NEXT,
// FIND_PREV) moves the current entry and, across a node boundary, follows
// the current node's next or prev link; every entry it visits is copied to
// the outputs before its tag is looked at, so deleted entries are passed
// over but still leave their values behind when the walk ends on them.
//
// The ends of a walk are fixed positions: after the last entry the position
// is count + 1 of the last node, before the first it is 0 of the first, so
// any number of steps past an end is undone by one step back. Empty nodes
// met on the way are stepped over.
//
// Every walk ends, whatever the file holds. Walking in one direction over a
// sound file visits each node and each entry at most once, so from the last
// descent, or the last change of direction, a walk crosses fewer nodes than
// the file has node slots and visits no more entries than those slots can
// hold. More than that can only be a cycle of links: in a damaged file, or
// in one left by writes that failed (a bitmap block that never reached the
// file lets a later open hand out slots that nodes on disk still use and
// link to). The walk then fails with ixerror 3, inside one step (a cycle of
// empty or deleted-only nodes) as well as over many steps that each return
// an entry. A walk that turns back starts counting again: it is the caller
// that goes to and fro, and each leg is bounded. firstkey reports a failed
// descent as a failure rather than stepping on from a position it could
// not set.
#include <cstdio>

#include "btree/btree_internal.hpp"
#include "report/fields.hpp"

namespace korvane {
namespace {

// Copies the current entry to the outputs and records the current node on
// the current level. Returns the entry's tag.
std::uint8_t visit(char* key, std::uint16_t* recno, std::uint8_t* tag) {
    IndexHandle* h = ixhandle;
    movebytes(h->curentry, key, h->klen);
    *recno = entryptr(h->curentry, h->klen);
    *tag = entrytag(h->curentry, h->klen);
    h->path[h->level] = h->curnode;
    return *tag;
}

// Node slots of the file: more nodes than a walk in one direction can cross.
std::uint32_t maxnodes() {
    return std::uint32_t{ixhandle->nbitmap} * BITS_PER_BITMAP;
}

// Entries those slots can hold: more than a walk in one direction can visit.
std::uint32_t maxentries() {
    return maxnodes() * ixhandle->maxkeys;
}

// Forgets the walk so far: after a descent (dir 0), or when a walk turns.
void startwalk(std::int8_t dir) {
    IndexHandle* h = ixhandle;
    h->walkdir = dir;
    h->walknodes = 0;
    h->walkentries = 0;
}

// Counts a step of the walk in direction dir. False when the walk has
// crossed, or visited, more than the file can hold (a cycle of links).
bool walkon(std::int8_t dir, std::uint32_t nodes, std::uint32_t entries) {
    IndexHandle* h = ixhandle;
    if (h->walkdir != dir) {
        startwalk(dir);
    }
    h->walknodes += nodes;
    h->walkentries += entries;
    return h->walknodes <= maxnodes() && h->walkentries <= maxentries();
}

std::uint16_t stepnext(char* key, std::uint16_t* recno, std::uint8_t* tag) {
    IndexHandle* h = ixhandle;
    for (;;) {
        std::uint32_t idx = h->curidx + 1u;
        std::uint16_t n = nodecount(h->node);
        while (idx > n) {
            const std::uint16_t next = h->node->next();
            if (next == 0) {
                setcurrent(static_cast<std::uint16_t>(n + 1));
                return 0;
            }
            if (!walkon(1, 1, 0) || !getnode(next)) {
                ixerror = 3;
                return 0;
            }
            idx = 1;
            n = nodecount(h->node);
        }
        if (!walkon(1, 0, 1)) {
            ixerror = 3;
            return 0;
        }
        setcurrent(static_cast<std::uint16_t>(idx));
        if (visit(key, recno, tag) != DELETED_TAG) {
            return 1;
        }
    }
}

std::uint16_t stepprev(char* key, std::uint16_t* recno, std::uint8_t* tag) {
    IndexHandle* h = ixhandle;
    for (;;) {
        std::int32_t idx = static_cast<std::int32_t>(h->curidx) - 1;
        std::uint16_t n = nodecount(h->node);
        if (idx > n) {
            idx = n;
        }
        while (idx < 1) {
            const std::uint16_t prev = h->node->prev();
            if (prev == 0) {
                setcurrent(0);
                return 0;
            }
            if (!walkon(-1, 1, 0) || !getnode(prev)) {
                ixerror = 3;
                return 0;
            }
            n = nodecount(h->node);
            idx = n;
        }
        if (!walkon(-1, 0, 1)) {
            ixerror = 3;
            return 0;
        }
        setcurrent(static_cast<std::uint16_t>(idx));
        if (visit(key, recno, tag) != DELETED_TAG) {
            return 1;
        }
    }
}

}  // namespace

void checkkeysize() {
    const auto stored = static_cast<std::int16_t>(ixhandle->keylen);
    if (stored < 1 || stored > static_cast<std::int16_t>(MAX_KEYLEN)) {
        std::printf("\nkey size error (insert): %d  %d", stored, stored < 1 ? 1 : 32);
    }
}

std::uint16_t srchnode(const char* key, std::uint16_t* ptr, std::uint8_t* tag) {
    IndexHandle* h = ixhandle;
    checkkeysize();
    const std::uint16_t klen = h->klen;
    const std::uint16_t es = entrysize();
    *ptr = 0;
    *tag = 0;
    const std::uint16_t n = nodecount(h->node);
    if (n == 0) {
        setcurrent(0);
        return 0;
    }
    std::uint16_t i = 1;
    int cmp = -1;
    while (i <= n) {
        cmp = keyorder(h->node->entry(i, es), key, klen);
        if (cmp >= 0) {
            break;
        }
        ++i;
    }
    std::uint16_t found = 0;
    if (i <= n && cmp == 0) {
        found = 1;
    } else if (i > 1) {
        --i;  // the last entry below key (the last entry when all are below)
    }
    setcurrent(i);
    *ptr = entryptr(h->curentry, klen);
    *tag = entrytag(h->curentry, klen);
    return found;
}

std::uint16_t findkey(IndexHandle* handle, std::uint16_t mode, char* key, std::uint16_t* recno,
                      std::uint8_t* tag) {
    if (handle == nullptr) {
        return 0;
    }
    ixhandle = handle;
    ixerror = 0;
    ixerrno = 0;
    std::uint16_t recspare = 0;
    std::uint8_t tagspare = 0;
    recno = recno != nullptr ? recno : &recspare;
    tag = tag != nullptr ? tag : &tagspare;
    IndexHandle* h = handle;

    switch (mode) {
        case FIND_NEXT:
            return stepnext(key, recno, tag);
        case FIND_PREV:
            return stepprev(key, recno, tag);
        case FIND_EQ:
        case FIND_LE:
            break;
        default:
            ixerror = 7;
            return 0;
    }

    startwalk(0);
    h->level = 0;
    std::uint16_t n = h->root;
    for (;;) {
        if (!getnode(n)) {
            ixerror = 3;
            return 0;
        }
        h->path[h->level] = n;
        if (h->node->leaf()) {
            break;
        }
        srchnode(key, &n, tag);
        if (h->level + 1 >= MAX_LEVELS) {
            // An internal node on level 8: its children would lie beyond
            // the levels a path records. The position stays on this node,
            // on its own level, so a walk after the failure never indexes
            // the path beyond its end.
            ixerror = 3;
            return 0;
        }
        ++h->level;
    }
    const std::uint16_t found = srchnode(key, recno, tag);
    if (mode == FIND_EQ) {
        return found != 0 && *tag != DELETED_TAG ? 1 : 0;
    }
    if (h->curidx == 0) {
        return 0;  // an empty leaf holds nothing at or before the key
    }
    if (*tag != DELETED_TAG) {
        movebytes(h->curentry, key, h->klen);
        return 1;
    }
    return stepprev(key, recno, tag);
}

std::uint16_t peeknext(IndexHandle* handle) {
    if (handle == nullptr) {
        return 0;
    }
    ixhandle = handle;
    const IndexHandle* h = handle;
    if (!h->node->leaf() || h->curidx >= nodecount(h->node)) {
        return 0;
    }
    const std::uint8_t* e = h->node->entry(static_cast<std::uint16_t>(h->curidx + 1), entrysize());
    return entrytag(e, h->klen) != DELETED_TAG ? entryptr(e, h->klen) : 0;
}

std::uint16_t firstkey(IndexHandle* handle, char* key, std::uint16_t* recno, std::uint8_t* tag) {
    if (handle == nullptr) {
        return 0;
    }
    ixhandle = handle;
    const std::uint16_t klen = handle->klen;
    fillbytes(key, 0, klen);
    findkey(handle, FIND_LE, key, recno, tag);
    if (ixerror != 0) {
        return 0;
    }
    for (std::uint16_t i = 0; i < klen; ++i) {
        if (key[i] != 0) {
            return klen;
        }
    }
    return findkey(handle, FIND_NEXT, key, recno, tag);
}

}  // namespace korvane
