// Key insertion and node split: see insert.hpp.
//
// addkey works bottom-up along the path of its FIND_EQ search: while the
// current node is full it is split, the parent on the path is made current
// and positioned on the separator, and the entry to place becomes (the
// separator, the new node, tag 0). A split of the root makes a new root
// whose first entry (the all-zero key of the sentinel, the old root) and
// second entry (the separator, the new node) are built in a zeroed node;
// the header's root is then rewritten at once.
//
// Once a split has changed the tree, a later failure (no node for the split
// above or for a new root, a parent or neighbour that cannot be made
// current, a changed node the cache cannot hold, a header that cannot be
// read or written for the new root) leaves a node that no parent leads to.
// The handle then remembers the code in `broken` and every later addkey
// fails with it, rather than send keys into a node that no search reaches.
// A failure before anything changed (the key is present, the search failed,
// the leaf cannot be split for want of a free node) leaves the index as it
// was and usable.
#include <cstdio>

#include "btree/btree_internal.hpp"
#include "btree/search.hpp"
#include "report/fields.hpp"

namespace korvane {
namespace {

// Prints the diagnostic of addkey and split for a stored key length of 0 or
// above 32 (taken as unsigned).
void checklen(const char* format) {
    const std::uint16_t stored = ixhandle->keylen;
    if (stored == 0 || stored > MAX_KEYLEN) {
        std::printf(format, static_cast<int>(stored), stored == 0 ? 1 : 32);
    }
}

// Fails the current addkey with code; a failure after the tree was changed
// also fails every later addkey with it.
std::uint16_t fail(std::int16_t code, bool damaged) {
    if (damaged) {
        ixhandle->broken = code;
    }
    ixerror = code;
    return 0;
}

}  // namespace

void insert(const char* key, std::uint16_t ptr, std::uint8_t tag) {
    IndexHandle* h = ixhandle;
    checkkeysize();
    const std::uint16_t klen = h->klen;
    const std::uint16_t es = entrysize();
    const std::uint16_t n = nodecount(h->node);
    std::uint16_t place = 1;
    int cmp = -1;
    while (place <= n) {
        cmp = keyorder(h->node->entry(place, es), key, klen);
        if (cmp >= 0) {
            break;
        }
        ++place;
    }
    const bool overwrite = place <= n && cmp == 0;
    if (!overwrite && n >= h->maxkeys) {
        return;  // no room: callers split first, so this is never reached
    }
    IndexNode& node = changenode();
    if (!overwrite) {
        for (std::uint16_t j = n; j >= place && j > 0; --j) {
            movebytes(node.entry(j, es), node.entry(static_cast<std::uint16_t>(j + 1), es), es);
        }
        node.setcount(static_cast<std::uint8_t>(n + 1));
    }
    std::uint8_t* e = node.entry(place, es);
    movebytes(key, e, klen);
    e[klen] = tag;
    put16(e + klen + 1, ptr);
    setcurrent(place);
}

std::uint16_t split(const char* key, std::uint16_t ptr, std::uint8_t tag, char* sep) {
    IndexHandle* h = ixhandle;
    checklen("\nkey size error(split):  %d  %d");
    const std::uint16_t klen = h->klen;
    const std::uint16_t es = entrysize();

    const std::uint16_t left = h->curnode;
    const std::uint16_t right = h->node->next();
    const std::uint16_t added = newnode();
    if (added == 0) {
        ixerror = 4;
        return 0;
    }
    IndexNode& node = changenode();  // until the first putnode below
    fillbytes(scratchnode.bytes, 0, BLOCK_SIZE);
    scratchnode.setnext(right);
    scratchnode.setprev(left);
    scratchnode.bytes[NODE_LEAF] = node.bytes[NODE_LEAF];
    node.setnext(added);

    // The node keeps the lower half, one more when the search position lies
    // in the upper half; the rest moves to the new node.
    const std::uint16_t count = nodecount(&node);
    const std::uint16_t keep =
        static_cast<std::uint16_t>(count / 2 + (h->curidx > count / 2 ? 1 : 0));
    for (std::uint16_t i = static_cast<std::uint16_t>(keep + 1); i <= count; ++i) {
        movebytes(node.entry(i, es), scratchnode.entry(static_cast<std::uint16_t>(i - keep), es),
                  es);
    }
    scratchnode.setcount(static_cast<std::uint8_t>(count - keep));
    node.setcount(static_cast<std::uint8_t>(keep));
    fillbytes(node.entry(static_cast<std::uint16_t>(keep + 1), es), 0,
              static_cast<std::uint16_t>((count - keep) * es));
    movebytes(scratchnode.entry(1, es), sep, klen);

    if (keycmp(key, sep, klen) < 0) {
        insert(key, ptr, tag);
        h->path[h->level] = left;
        if (!putnode(1)) {
            return 0;
        }
        movebytes(scratchnode.bytes, freshnode(added).bytes, BLOCK_SIZE);
        if (!putnode(1) || !getnode(left)) {
            ixerror = 3;
            return 0;
        }
    } else {
        if (!putnode(1)) {
            return 0;
        }
        movebytes(scratchnode.bytes, freshnode(added).bytes, BLOCK_SIZE);
        insert(key, ptr, tag);
        h->path[h->level] = added;
        if (!putnode(1)) {
            return 0;
        }
    }

    if (right != 0) {
        if (!getnode(right)) {
            ixerror = 3;
            return 0;
        }
        changenode().setprev(added);
        if (!putnode(1)) {
            return 0;
        }
    }
    return added;
}

std::uint16_t addkey(IndexHandle* handle, char* key, std::uint16_t recno, std::uint8_t tag) {
    if (handle == nullptr) {
        return 0;
    }
    ixhandle = handle;
    ixerror = 0;
    ixerrno = 0;
    IndexHandle* h = handle;
    if (h->broken != 0) {
        ixerror = h->broken;
        return 0;
    }
    checklen("\nkey size error(addkey):  %d  %d");
    const std::uint16_t klen = h->klen;

    char first[MAX_KEYLEN];  // the searched key, then the first key of the node split
    char sep[MAX_KEYLEN];    // the separator that split gives back
    movebytes(key, first, klen);
    std::uint16_t foundrec = 0;
    std::uint8_t foundtag = 0;
    if (findkey(h, FIND_EQ, first, &foundrec, &foundtag) != 0) {
        ixerror = 1;
        return 0;
    }
    if (ixerror != 0) {
        return 0;
    }
    if (h->level >= MAX_LEVELS) {
        ixerror = 2;
        return 0;
    }
    if (h->curnode != h->path[h->level]) {
        std::printf("\nfind level error: %d %d %d %p %p %d", h->curnode, h->level,
                    h->path[h->level], static_cast<void*>(h), static_cast<void*>(&h->slots[0]),
                    h->slots[0].blkno);
        return 0;
    }

    // A deleted entry of the same key comes back to life in place.
    if (foundtag == DELETED_TAG && h->curidx != 0 && keycmp(h->curentry, key, klen) == 0) {
        std::uint8_t* e = changenode().entry(h->curidx, entrysize());
        e[klen] = tag;
        put16(e + klen + 1, recno);
        return putnode(1) != 0 ? 1 : fail(3, false);
    }

    std::uint16_t ptr = recno;
    std::uint8_t entrytag = tag;
    bool changed = false;
    while (nodecount(h->node) + 1 > h->maxkeys) {
        const std::uint16_t left = h->curnode;
        movebytes(h->node->entry(1, entrysize()), first, klen);
        const std::uint16_t added = split(key, ptr, entrytag, sep);
        if (added == 0) {
            return fail(ixerror, changed || ixerror != 4);
        }
        changed = true;

        if (h->level == 0) {
            // The root was split: a new root over the two halves.
            const std::uint16_t root = newnode();
            if (root == 0) {
                return fail(4, true);
            }
            fillbytes(freshnode(root).bytes, 0, BLOCK_SIZE);
            insert(first, left, 0);
            insert(sep, added, 0);
            if (!putnode(1)) {
                return fail(3, true);
            }
            h->level = 0;
            h->root = root;
            h->path[0] = root;
            if (!readblk(HEADER_BLOCK, scratchnode.bytes)) {
                return fail(5, true);
            }
            put16(scratchnode.bytes + HDR_ROOT, root);
            if (!writeblk(HEADER_BLOCK, scratchnode.bytes)) {
                return fail(5, true);
            }
            return 1;
        }

        --h->level;
        if (!getnode(h->path[h->level])) {
            return fail(3, true);
        }
        movebytes(sep, key, klen);
        std::uint16_t ignoredptr = 0;
        std::uint8_t ignoredtag = 0;
        srchnode(key, &ignoredptr, &ignoredtag);
        ptr = added;
        entrytag = 0;
    }
    insert(key, ptr, entrytag);
    if (!putnode(1)) {
        return fail(3, changed);
    }
    return 1;
}

}  // namespace korvane
