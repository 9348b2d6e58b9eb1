// An independent check of a closed key index file.
//
// checkindex reads the file with plain reads and decodes every byte itself,
// sharing no code with the module, and lists every broken invariant:
// - the header: key length 1 to 32, maxkeys 250 / (keylen + 3), 1 to 16
//   bitmap blocks, the open mark as expected, a root at an odd block past
//   the bitmap;
// - every node reached from the root lies inside the file, is reached once,
//   has a leaf byte of 0 or 0xFF, holds at most maxkeys entries and, unless
//   it is the root, at least maxkeys - maxkeys / 2 - 1 (3 for 32-byte keys);
//   its keys ascend strictly and lie within the bounds its parent entry
//   gives; an internal entry has tag 0 and its child's first key equals the
//   entry's key; the bytes behind the last entry are zero;
// - all leaves lie on one level and there are at most 9 levels;
// - on every level the nodes in key order are chained through next and prev
//   with no gaps, 0 at both ends, and keys ascend strictly along the chain;
// - the first entry of the leftmost leaf is the sentinel (zero key, tag 0,
//   ptr 0);
// - the bitmap has exactly the bits of the header, the bitmap blocks and the
//   nodes of the tree set.
// It also gives back the leaf entries in chain order after the sentinel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::testkit {

struct LeafEntry {
    std::string key;     // keylen bytes
    std::uint8_t tag;
    std::uint16_t ptr;
};

struct IndexCheck {
    std::vector<std::string> problems;  // empty when every invariant holds
    std::vector<LeafEntry> entries;     // leaf entries after the sentinel, in order
    int levels = 0;                     // levels of the tree
    int nodes = 0;                      // nodes reached from the root
    std::uint16_t root = 0;
    std::uint16_t keylen = 0;

    bool ok() const { return problems.empty(); }
    std::string describe() const;  // the problems, one a line (at most 20)
};

// Checks the file at path; expectopen is the open mark the header must have.
IndexCheck checkindex(const std::string& path, bool expectopen = false);

}  // namespace korvane::testkit
