// An independent check of a closed key index file: see index_checker.hpp.
#include "index_checker.hpp"

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "index_testkit.hpp"

namespace korvane::testkit {
namespace {

// Checker holds the whole file and the header's sizes, and collects problems in out; node walks
// the tree from the root and fills seen, levels and leaflevel, which chains, leaves and bitmap
// then read, so those three run only after the walk.
struct Checker {
    std::vector<std::uint8_t> file;
    IndexCheck out;
    unsigned keylen = 0;
    unsigned maxkeys = 0;
    unsigned nbitmap = 0;
    // Every block number the walk reached: used to catch a node reached twice and, later, as the
    // set of node blocks the bitmap must mark.
    std::set<std::uint16_t> seen;
    // Filled by the depth-first walk, which visits children left to right, so each level's list
    // comes out in key order.
    std::map<int, std::vector<std::uint16_t>> levels;  // level -> nodes left to right
    // The level of the first leaf the walk met; stays -1 when no leaf was reached.
    int leaflevel = -1;

    void problem(const std::string& text) { out.problems.push_back(text); }

    // Blocks are 256 bytes but numbered in 128-byte steps: block b starts at (b - 1) * 128, so
    // block 7 covers bytes 768 to 1023. Returns null for block 0 or for a block whose full 256
    // bytes do not fit in the file.
    const std::uint8_t* block(std::uint16_t b) {
        const std::size_t off = (static_cast<std::size_t>(b) - 1) * 128;
        if (b == 0 || off + 256 > file.size()) {
            return nullptr;
        }
        return file.data() + off;
    }

    // An entry is keylen key bytes, one tag byte and a 16-bit little-endian pointer, so entry i
    // starts at 6 + i * (keylen + 3).
    std::string key(const std::uint8_t* e) const {
        return std::string(reinterpret_cast<const char*>(e), keylen);
    }

    // Visits node b on level lvl; its keys must lie in [lo, hi) (hi empty
    // for no upper bound); firstkey, when not null, is what its first key
    // must be.
    void node(std::uint16_t b, int lvl, const std::string& lo, const std::string* hi,
              const std::string* firstkey) {
        std::ostringstream where;
        where << "node " << b << " (level " << lvl << "): ";
        // Levels count from 0 at the root, so refusing anything past 8 allows at most 9 levels and
        // bounds the recursion.
        if (lvl > 8) {
            problem(where.str() + "deeper than level 8");
            return;
        }
        // Node blocks must be odd; an even one is only reported and the node is still checked.
        if (b % 2 == 0) {
            problem(where.str() + "even block number");
        }
        // A block met again returns before it is counted or descended into, so a shared child or a
        // cycle is reported once for each extra visit.
        if (!seen.insert(b).second) {
            problem(where.str() + "reached twice");
            return;
        }
        const std::uint8_t* n = block(b);
        if (n == nullptr) {
            problem(where.str() + "outside the file");
            return;
        }
        // A node is counted and added to levels only once its block is known to lie in the file,
        // so chains and leaves can use block() on it without a null check.
        ++out.nodes;
        levels[lvl].push_back(b);
        // Node layout: byte 0 the leaf flag (0xFF leaf, 0 internal), bytes 1-2 next, bytes 3-4
        // prev, byte 5 the entry count, entries from byte 6; any nonzero flag is walked as a leaf.
        const bool leaf = n[0] != 0;
        if (n[0] != 0 && n[0] != 0xFF) {
            problem(where.str() + "leaf byte neither 0 nor 0xFF");
        }
        const unsigned count = n[5];
        const unsigned es = keylen + 3;
        // With 32-byte keys maxkeys is 7, so the minimum is 7 - 3 - 1 = 3; the root (level 0) is
        // exempt but must not be empty.
        const unsigned minimum = maxkeys - maxkeys / 2 - 1;
        // Returns here because the entry loops below would read count * es bytes from the block.
        if (count > maxkeys) {
            problem(where.str() + "more than maxkeys entries");
            return;
        }
        if (lvl > 0 && count < minimum) {
            problem(where.str() + "fewer than " + std::to_string(minimum) + " entries");
        }
        if (lvl == 0 && count == 0) {
            problem(where.str() + "empty root");
        }
        // Everything from the end of the last entry to byte 255 must be zero; with 7 entries of 35
        // bytes that is bytes 251 to 255. Only the first nonzero byte is reported.
        for (unsigned off = 6 + count * es; off < 256; ++off) {
            if (n[off] != 0) {
                problem(where.str() + "nonzero byte behind the last entry");
                break;
            }
        }
        if (leaf) {
            if (leaflevel < 0) {
                leaflevel = lvl;
            } else if (leaflevel != lvl) {
                problem(where.str() + "leaf on another level than the first leaf");
            }
        }
        std::string prevkey;
        for (unsigned i = 0; i < count; ++i) {
            const std::uint8_t* e = n + 6 + i * es;
            const std::string k = key(e);
            // Strictly ascending, so two equal keys in one node are reported too.
            if (i > 0 && !(prevkey < k)) {
                problem(where.str() + "keys not strictly ascending");
            }
            // lo is inclusive and hi exclusive; the root gets an empty lo, below which no key
            // lies, and a null hi for no upper bound.
            if (k < lo || (hi != nullptr && !(k < *hi))) {
                problem(where.str() + "key outside the parent's bounds");
            }
            if (i == 0 && firstkey != nullptr && k != *firstkey) {
                problem(where.str() + "first key differs from the parent entry's key");
            }
            prevkey = k;
        }
        if (leaf) {
            return;
        }
        // Each internal entry's child gets the range from the entry's key up to the next entry's
        // key; the last child inherits the parent's hi. For root entries (zero key, 7) and (a04,
        // 9), child 7 gets [lo, a04) and child 9 gets [a04, hi).
        for (unsigned i = 0; i < count; ++i) {
            const std::uint8_t* e = n + 6 + i * es;
            if (e[keylen] != 0) {
                problem(where.str() + "internal entry with a nonzero tag");
            }
            const std::string k = key(e);
            std::string nexthi;
            const std::string* childhi = hi;
            if (i + 1 < count) {
                nexthi = key(e + es);
                childhi = &nexthi;
            }
            // The first child also holds the keys below its entry's key.
            const std::string childlo = i == 0 ? lo : k;
            // The child's first key must equal this entry's key; k lives until the call returns,
            // so passing its address is enough.
            node(le16(e + keylen + 1), lvl + 1, childlo, childhi, &k);
        }
    }

    // For each level, the node found first must have prev 0, the last next 0, and every other node
    // must link to its neighbours in walk order. lastkey carries over from node to node, so keys
    // must ascend along the whole level, not only within a node.
    void chains() {
        for (const auto& [lvl, nodes] : levels) {
            std::string lastkey;
            bool havelast = false;
            for (std::size_t i = 0; i < nodes.size(); ++i) {
                const std::uint8_t* n = block(nodes[i]);
                const std::uint16_t want_prev = i == 0 ? 0 : nodes[i - 1];
                const std::uint16_t want_next = i + 1 == nodes.size() ? 0 : nodes[i + 1];
                std::ostringstream where;
                where << "node " << nodes[i] << " (level " << lvl << "): ";
                if (le16(n + 3) != want_prev) {
                    problem(where.str() + "prev is " + std::to_string(le16(n + 3)) +
                            ", expected " + std::to_string(want_prev));
                }
                if (le16(n + 1) != want_next) {
                    problem(where.str() + "next is " + std::to_string(le16(n + 1)) +
                            ", expected " + std::to_string(want_next));
                }
                for (unsigned j = 0; j < n[5]; ++j) {
                    const std::string k = key(n + 6 + j * (keylen + 3));
                    if (havelast && !(lastkey < k)) {
                        problem(where.str() + "keys not ascending along the level");
                    }
                    lastkey = k;
                    havelast = true;
                }
            }
        }
    }

    // Walks the leaf level in chain order; the very first entry must be the sentinel and is left
    // out of out.entries, and every later entry is returned with its key, tag and pointer.
    void leaves() {
        if (leaflevel < 0) {
            return;
        }
        // This level exists in levels because leaflevel is set only when a leaf was recorded
        // there.
        const auto& chain = levels[leaflevel];
        bool first = true;
        for (std::uint16_t b : chain) {
            const std::uint8_t* n = block(b);
            for (unsigned j = 0; j < n[5]; ++j) {
                const std::uint8_t* e = n + 6 + j * (keylen + 3);
                if (first) {
                    first = false;
                    if (key(e) != std::string(keylen, '\0') || e[keylen] != 0 ||
                        le16(e + keylen + 1) != 0) {
                        problem("the first entry of the leftmost leaf is not the sentinel");
                    }
                    continue;
                }
                out.entries.push_back(LeafEntry{key(e), e[keylen], le16(e + keylen + 1)});
            }
        }
    }

    // A bitmap slot is a pair of 128-byte units: block b is slot (b - 1) / 2, so node 7 is slot 3.
    // Slot 0 is the header and slots 1 to nbitmap are the bitmap blocks 3, 5, .., so those are
    // always in use.
    void bitmap() {
        std::set<unsigned> used;
        for (unsigned s = 0; s <= nbitmap; ++s) {
            used.insert(s);
        }
        for (std::uint16_t b : seen) {
            used.insert((b - 1u) / 2u);
        }
        unsigned wrong = 0;
        // Each bitmap block covers 2048 slots, 8 a byte with the most significant bit first: slot
        // 10 is bit 0x20 of byte 1. Bits for slots beyond the file must be clear as well.
        for (unsigned j = 0; j < nbitmap; ++j) {
            const std::uint8_t* bm = block(static_cast<std::uint16_t>(3 + 2 * j));
            if (bm == nullptr) {
                problem("bitmap block " + std::to_string(3 + 2 * j) + " outside the file");
                continue;
            }
            for (unsigned i = 0; i < 2048; ++i) {
                const bool set = (bm[i / 8] & (0x80 >> (i % 8))) != 0;
                const unsigned slot = 2048 * j + i;
                // wrong counts every mismatch, but only the first five across all bitmap blocks
                // are reported.
                if (set != (used.count(slot) != 0) && wrong++ < 5) {
                    problem("bitmap bit of slot " + std::to_string(slot) +
                            (set ? " set for a slot not in use" : " clear for a slot in use"));
                }
            }
        }
    }
};

}  // namespace

// At most the first 20 problems, each ending in a newline; an empty string when there are none.
std::string IndexCheck::describe() const {
    std::string text;
    for (std::size_t i = 0; i < problems.size() && i < 20; ++i) {
        text += problems[i] + "\n";
    }
    return text;
}

// Header: root at byte 0, key length at 2, maxkeys at 4, bitmap block count at 6, open mark at 8,
// the rest reserved zeros. Faults that make the rest unreadable return at once; a wrong open mark
// or reserved byte only adds a problem. A file that cannot be opened reads as empty and is
// reported as short.
IndexCheck checkindex(const std::string& path, bool expectopen) {
    Checker c;
    c.file = readfile(path);
    if (c.file.size() < 256) {
        c.problem("file shorter than a header");
        return c.out;
    }
    const std::uint8_t* h = c.file.data();
    const std::uint16_t root = le16(h);
    c.keylen = le16(h + 2);
    c.maxkeys = le16(h + 4);
    c.nbitmap = le16(h + 6);
    c.out.root = root;
    c.out.keylen = static_cast<std::uint16_t>(c.keylen);
    if (c.keylen < 1 || c.keylen > 32) {
        c.problem("header key length outside 1 to 32");
        return c.out;
    }
    // With 32-byte keys this must be 250 / 35 = 7.
    if (c.maxkeys != 250 / (c.keylen + 3)) {
        c.problem("header maxkeys is not 250 / (keylen + 3)");
        return c.out;
    }
    if (c.nbitmap < 1 || c.nbitmap > 16) {
        c.problem("header bitmap count outside 1 to 16");
        return c.out;
    }
    if (le16(h + 8) != (expectopen ? 1 : 0)) {
        c.problem(expectopen ? "header not marked open" : "header still marked open");
    }
    for (unsigned off = 10; off < 256; ++off) {
        if (h[off] != 0) {
            c.problem("nonzero reserved header byte");
            break;
        }
    }
    // With one bitmap block, block 3 and its second half 4 are taken, so the root must be odd and
    // at least 2 * 1 + 3 = 5.
    if (root % 2 == 0 || root < 2 * c.nbitmap + 3) {
        c.problem("root is not an odd block past the bitmap");
        return c.out;
    }
    // The walk must come first: chains, leaves and bitmap read what it recorded.
    c.node(root, 0, std::string(), nullptr, nullptr);
    c.out.levels = static_cast<int>(c.levels.size());
    c.chains();
    c.leaves();
    c.bitmap();
    return c.out;
}

}  // namespace korvane::testkit
