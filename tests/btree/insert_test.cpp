// addkey, split and insert: the exact shape of the tree after ascending and
// descending insertion, the split rule by search position, splits with a
// right neighbour, separators posted into an existing parent, new roots,
// duplicates and revived entries, and the failures that leave the tree
// unchanged or mark it as damaged.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "btree/btree_internal.hpp"
#include "common/tempdir.hpp"
#include "index_checker.hpp"
#include "index_testkit.hpp"

namespace korvane {
namespace {

using testkit::Block;
using testkit::IoFaults;
using testkit::key32;
using testkit::keytext;
using testsupport::TempDir;

// The sentinel's key, and the key of every node's leftmost child entry in the expected trees.
const std::string ZERO_KEY(32, '\0');

// A text padded to a 32-byte key, comparable with keys read back from blocks.
std::string k(const std::string& text) { return keytext(key32(text).data()); }

// "a01", "a02", ..: keys that ascend with n.
std::string nth(int n) {
    // nth(7) is "a07"; two digits keep the string order equal to the number order up to 99.
    char buf[8];
    std::snprintf(buf, sizeof buf, "a%02d", n);
    return buf;
}

// The entries of a node block as (key, tag, ptr).
struct Entry {
    std::string key;
    int tag;
    int ptr;
    bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Entry& e) {
    // Shows a key up to its first blank, and the zero key as <zero>.
    std::string shown = e.key == ZERO_KEY ? "<zero>" : e.key.substr(0, e.key.find(' '));
    return os << "(" << shown << "," << e.tag << "," << e.ptr << ")";
}
// Assumes 32-byte keys: entries of 35 bytes from byte 6, tag at 32, pointer little-endian at 33.
std::vector<Entry> entries(const Block& n) {
    std::vector<Entry> out;
    for (int i = 0; i < n[5]; ++i) {
        const std::uint8_t* e = &n[6 + i * 35];
        out.push_back(Entry{std::string(reinterpret_cast<const char*>(e), 32), e[32],
                            testkit::le16(e + 33)});
    }
    return out;
}
Entry leafentry(const std::string& text, int ptr, int tag = 0) { return Entry{k(text), tag, ptr}; }
Entry childentry(const std::string& text, int child) {
    // An empty text stands for the leftmost child entry, whose key is ZERO_KEY.
    return Entry{text.empty() ? ZERO_KEY : k(text), 0, child};
}

class InsertTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("qindex.xxx");
    IndexHandle* h = nullptr;
    char key[32];
    std::uint16_t recno = 0;
    std::uint8_t tag = 0;

    // The tests show hint 4000 giving two bitmap blocks and root 7, and hint 0 one bitmap block
    // and root 5.
    void make(std::uint16_t sizehint = 4000) {
        // An ASSERT in a helper returns only from the helper, so the test goes on after a failure
        // here.
        ASSERT_EQ(mkindex(path.c_str(), 32, sizehint), 1);
        open();
    }
    void open() {
        h = openindex(path.c_str());
        ASSERT_NE(h, nullptr);
    }
    void close() {
        ASSERT_EQ(closeindex(h), 1);
        h = nullptr;
    }
    void TearDown() override {
        if (h != nullptr) {
            closeindex(h);
        }
    }
    std::uint16_t add(const std::string& text, std::uint16_t number) {
        auto kb = key32(text);
        return addkey(h, kb.data(), number, 0);
    }
    // Adds nth(from) .. nth(to) with their numbers as record numbers.
    void ascending(int from, int to) {
        for (int i = from; i <= to; ++i) {
            ASSERT_EQ(add(nth(i), static_cast<std::uint16_t>(i)), 1) << nth(i);
        }
    }
    // The node of block b as the cache or the file has it now.
    Block node(std::uint16_t b) {
        for (const CacheSlot& slot : h->slots) {
            if (slot.blkno == b) {
                return std::to_array(slot.buf->bytes);
            }
        }
        return testkit::readblock(path, b);
    }
    // All keys in order: firstkey, then FIND_NEXT until it returns 0, using the fixture's key
    // buffer.
    std::vector<std::string> walk() {
        std::vector<std::string> keys;
        for (auto r = firstkey(h, key, &recno, &tag); r != 0;
             r = findkey(h, FIND_NEXT, key, &recno, &tag)) {
            keys.push_back(keytext(key));
        }
        return keys;
    }
    void expectvalid() {
        const auto check = testkit::checkindex(path);
        EXPECT_TRUE(check.ok()) << check.describe();
    }
};

// A node holds 7 entries of 35 bytes; the seventh key splits root leaf 7 into 7 (sentinel,
// a01..a03) and 9 (a04..a07) under new root 11 with (zero key, 7) and (a04, 9).
TEST_F(InsertTest, SevenAscendingKeysSplitTheRootLeafInto7And9UnderANewRoot11) {
    make();
    IoFaults faults;
    ascending(1, 6);
    EXPECT_EQ(h->root, 7);
    EXPECT_EQ(node(7)[5], 7) << "the sentinel and six keys fill the root leaf";
    auto seventh = key32(nth(7));
    ASSERT_EQ(addkey(h, seventh.data(), 7, 0), 1);
    EXPECT_EQ(keytext(seventh.data()), k(nth(7))) << "a new root leaves the key buffer alone";
    EXPECT_EQ(h->root, 11);
    // Only the header has been written since the open: the nodes wait in
    // the cache, the new root's number went to the file at once.
    EXPECT_EQ(faults.writes, (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(faults.reads, (std::vector<std::uint16_t>{7, 1}));
    const Block hdr = testkit::readblock(path, 1);
    EXPECT_EQ(testkit::le16(&hdr[0]), 11);
    EXPECT_EQ(testkit::le16(&hdr[8]), 1);
    close();

    // The expected blocks built byte by byte: leaves have flag 0xFF, left links next to 9, right
    // links prev to 7, each holds 4 entries; the root is internal with no links.
    Block left{};
    left[0] = 0xFF;
    testkit::setle16(&left[1], 9);
    left[5] = 4;
    Block right{};
    right[0] = 0xFF;
    testkit::setle16(&right[3], 7);
    right[5] = 4;
    for (int i = 1; i <= 7; ++i) {
        Block& n = i <= 3 ? left : right;
        const int slot = i <= 3 ? i : i - 4;  // entry 0 of the left leaf is the sentinel
        std::memcpy(&n[6 + slot * 35], key32(nth(i)).data(), 32);
        testkit::setle16(&n[6 + slot * 35 + 33], static_cast<std::uint16_t>(i));
    }
    Block root{};
    root[5] = 2;
    testkit::setle16(&root[6 + 33], 7);
    std::memcpy(&root[6 + 35], key32(nth(4)).data(), 32);
    testkit::setle16(&root[6 + 35 + 33], 9);
    EXPECT_EQ(testkit::readblock(path, 7), left);
    EXPECT_EQ(testkit::readblock(path, 9), right);
    EXPECT_EQ(testkit::readblock(path, 11), root);
    // Bits 0 to 5 of 0xFC mark slots 0 to 5: the header, bitmap blocks 3 and 5, and nodes 7, 9 and
    // 11.
    EXPECT_EQ(testkit::readblock(path, 3)[0], 0xFC);
    // Node 11 starts at 10 * 128 and ends at 1536.
    EXPECT_EQ(testkit::filesize(path), 1536);
    expectvalid();
}

// Each new key is the smallest yet, so its search position is 1, just after the sentinel, and a
// full leaf splits into four and four as in the position-1 split case.
TEST_F(InsertTest, DescendingKeysAreSearchedAtTheSentinelAndSplitFourAndFour) {
    make();
    for (int i = 99; i >= 1; --i) {
        auto kb = key32(nth(i));
        std::uint16_t r = 0;
        std::uint8_t t = 0;
        ASSERT_EQ(findkey(h, FIND_EQ, kb.data(), &r, &t), 0);
        EXPECT_EQ(h->curidx, 1) << "the search stops at the sentinel";
        ASSERT_EQ(addkey(h, kb.data(), static_cast<std::uint16_t>(i), 0), 1);
    }
    close();
    const auto check = testkit::checkindex(path);
    ASSERT_TRUE(check.ok()) << check.describe();
    ASSERT_EQ(check.entries.size(), 99u);
    for (int i = 1; i <= 99; ++i) {
        EXPECT_EQ(check.entries[i - 1].key, k(nth(i)));
        EXPECT_EQ(check.entries[i - 1].ptr, i);
    }
    // Every leaf but the leftmost got four entries from its split and no
    // key since.
    open();
    ASSERT_EQ(firstkey(h, key, &recno, &tag), 1);
    int leaves = 0;
    // firstkey leaves curnode at the leftmost leaf; the walk starts at its next and follows the
    // chain to 0.
    for (std::uint16_t b = testkit::le16(&node(h->curnode)[1]); b != 0;) {
        const Block n = node(b);
        EXPECT_EQ(n[5], 4) << "leaf " << b;
        b = testkit::le16(&n[1]);
        ++leaves;
    }
    EXPECT_GT(leaves, 15);
}

struct SplitCase {
    const char* key;
    int position;  // where the search leaves the position in the full leaf
    std::vector<std::string> left;
    std::vector<std::string> right;
};

class SplitRuleTest : public InsertTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitRuleTest, TheSearchPositionDecidesWhichHalfKeepsWhat) {
    const SplitCase c = GetParam();
    make();
    // Six keys and the sentinel fill the leaf; each case's key falls before, between or after them
    // to give positions 1 to 7.
    const char* full[] = {"B", "D", "F", "H", "J", "L"};
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(add(full[i], static_cast<std::uint16_t>(i + 1)), 1);
    }
    auto kb = key32(c.key);
    std::uint16_t r = 0;
    std::uint8_t t = 0;
    ASSERT_EQ(findkey(h, FIND_EQ, kb.data(), &r, &t), 0);
    EXPECT_EQ(h->curidx, c.position);
    ASSERT_EQ(addkey(h, kb.data(), 50, 0), 1);
    auto keysof = [&](std::uint16_t b) {
        std::vector<std::string> out;
        for (const Entry& e : entries(node(b))) {
            out.push_back(e.key == ZERO_KEY ? "0" : e.key.substr(0, 1));
        }
        return out;
    };
    EXPECT_EQ(keysof(7), c.left);
    EXPECT_EQ(keysof(9), c.right);
    const auto rootentries = entries(node(11));
    ASSERT_EQ(rootentries.size(), 2u);
    EXPECT_EQ(rootentries[1], childentry(c.right.front(), 9)) << "the separator is the new node's first key";
    close();
    expectvalid();
}

// Eight entries split four and four, except at position 4, where the new key stays left with five
// entries and three go right.
INSTANTIATE_TEST_SUITE_P(
    Positions, SplitRuleTest,
    ::testing::Values(SplitCase{"A", 1, {"0", "A", "B", "D"}, {"F", "H", "J", "L"}},
                      SplitCase{"C", 2, {"0", "B", "C", "D"}, {"F", "H", "J", "L"}},
                      SplitCase{"E", 3, {"0", "B", "D", "E"}, {"F", "H", "J", "L"}},
                      SplitCase{"G", 4, {"0", "B", "D", "F", "G"}, {"H", "J", "L"}},
                      SplitCase{"I", 5, {"0", "B", "D", "F"}, {"H", "I", "J", "L"}},
                      SplitCase{"K", 6, {"0", "B", "D", "F"}, {"H", "J", "K", "L"}},
                      SplitCase{"M", 7, {"0", "B", "D", "F"}, {"H", "J", "L", "M"}}));

TEST_F(InsertTest, ASplitWithARightNeighbourLinksTheNewNodeBetweenThemAndPostsTheSeparator) {
    make();
    // Leaf 7 has four entries, so a03a..a03c fill it and a03d splits it; the new node 13 goes
    // between 7 and 9.
    ascending(1, 7);  // leaves 7: 0 a01 a02 a03, 9: a04 .. a07; root 11
    ASSERT_EQ(add("a03a", 31), 1);
    ASSERT_EQ(add("a03b", 32), 1);
    ASSERT_EQ(add("a03c", 33), 1);
    auto kb = key32("a03d");
    ASSERT_EQ(addkey(h, kb.data(), 34, 0), 1);
    EXPECT_EQ(keytext(kb.data()), k("a03a")) << "the key buffer holds the separator posted";
    EXPECT_EQ(h->root, 11);

    const Block left = node(7);
    const Block middle = node(13);
    const Block right = node(9);
    EXPECT_EQ(testkit::le16(&left[1]), 13);
    EXPECT_EQ(testkit::le16(&middle[3]), 7);
    EXPECT_EQ(testkit::le16(&middle[1]), 9);
    EXPECT_EQ(testkit::le16(&right[3]), 13);
    EXPECT_EQ(entries(middle), (std::vector<Entry>{leafentry("a03a", 31), leafentry("a03b", 32),
                                                   leafentry("a03c", 33), leafentry("a03d", 34)}));
    EXPECT_EQ(entries(node(11)), (std::vector<Entry>{childentry("", 7), childentry("a03a", 13),
                                                     childentry(nth(4), 9)}));

    std::vector<std::uint16_t> leaves;
    std::vector<std::string> keys;
    for (auto r = firstkey(h, key, &recno, &tag); r != 0;
         r = findkey(h, FIND_NEXT, key, &recno, &tag)) {
        keys.push_back(keytext(key).substr(0, 4));
        // Records each leaf once, in the order the scan moves through them.
        if (leaves.empty() || leaves.back() != h->curnode) {
            leaves.push_back(h->curnode);
        }
    }
    EXPECT_EQ(leaves, (std::vector<std::uint16_t>{7, 13, 9}));
    EXPECT_EQ(keys, (std::vector<std::string>{"a01 ", "a02 ", "a03 ", "a03a", "a03b", "a03c",
                                              "a03d", "a04 ", "a05 ", "a06 ", "a07 "}));
    close();
    expectvalid();
}

// Keys 1 to 26 keep root 11; 27 fills it to seven entries, and 31 splits the last leaf, whose
// separator no longer fits, so the root splits and a new root above it holds two entries.
TEST_F(InsertTest, ASplitOfTheRootOverInternalNodesGrowsANewRoot) {
    make();
    ascending(1, 26);
    EXPECT_EQ(h->root, 11);
    ascending(27, 27);
    EXPECT_EQ(node(11)[5], 7) << "the root is full";
    ascending(28, 30);
    ascending(31, 31);  // splits the last leaf and then the root
    const std::uint16_t root = h->root;
    EXPECT_NE(root, 11);
    EXPECT_EQ(testkit::le16(&testkit::readblock(path, 1)[0]), root);
    const Block top = node(root);
    EXPECT_EQ(top[0], 0) << "an internal node";
    const auto tops = entries(top);
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_EQ(tops[0], childentry("", 11));
    const std::uint16_t sibling = static_cast<std::uint16_t>(tops[1].ptr);
    EXPECT_EQ(node(sibling)[0], 0);
    EXPECT_EQ(testkit::le16(&node(11)[1]), sibling);
    EXPECT_EQ(testkit::le16(&node(sibling)[3]), 11);
    EXPECT_EQ(tops[1].key, entries(node(sibling))[0].key);
    std::vector<std::string> expected;
    for (int i = 1; i <= 31; ++i) {
        expected.push_back(k(nth(i)));
    }
    EXPECT_EQ(walk(), expected);
    close();
    const auto check = testkit::checkindex(path);
    EXPECT_TRUE(check.ok()) << check.describe();
    EXPECT_EQ(check.levels, 3);
}

TEST_F(InsertTest, APresentKeyIsRefusedAndChangesNothing) {
    make();
    ascending(1, 10);
    // A snapshot of every cache slot's dirty flag and bytes, and of the write count; each refused
    // key sets ixerror 1 and must leave all of them as they were.
    std::vector<std::pair<std::uint16_t, Block>> before;
    for (const CacheSlot& slot : h->slots) {
        before.emplace_back(slot.dirty, std::to_array(slot.buf->bytes));
    }
    const IndexIoCount io = ixiocount;
    for (const std::string& text : {nth(5), nth(1), nth(10), std::string()}) {
        auto kb = key32(text);
        if (text.empty()) {
            kb.fill('\0');  // the sentinel's key is always present
        }
        EXPECT_EQ(addkey(h, kb.data(), 99, 0), 0) << text;
        EXPECT_EQ(ixerror, 1);
    }
    EXPECT_EQ(ixiocount.writes, io.writes);
    for (int i = 0; i < CACHE_SLOTS; ++i) {
        EXPECT_EQ(h->slots[i].dirty, before[i].first);
        EXPECT_EQ(std::to_array(h->slots[i].buf->bytes), before[i].second);
    }
    EXPECT_EQ(add(nth(11), 11), 1) << "the next new key goes in as usual";
    EXPECT_EQ(ixerror, 0);
}

TEST_F(InsertTest, ADeletedEntryOfTheSameKeyIsRevivedInPlace) {
    make();
    ascending(1, 7);
    close();
    Block leaf = testkit::readblock(path, 9);  // a04 .. a07
    // Tag 0xFF on entry 1 of leaf 9 marks a05 deleted, so FIND_EQ misses it and addkey rewrites
    // that entry instead of inserting.
    leaf[6 + 35 + 32] = 0xFF;                  // a05 deleted
    testkit::writeblock(path, 9, leaf);
    open();
    auto kb = key32(nth(5));
    EXPECT_EQ(findkey(h, FIND_EQ, kb.data(), &recno, &tag), 0);
    ASSERT_EQ(addkey(h, kb.data(), 777, 3), 1);
    const Block after = node(9);
    EXPECT_EQ(after[5], 4) << "the count does not change";
    EXPECT_EQ(entries(after)[1], leafentry(nth(5), 777, 3));
    EXPECT_EQ(findkey(h, FIND_EQ, kb.data(), &recno, &tag), 1);
    EXPECT_EQ(recno, 777);
    EXPECT_EQ(tag, 3);
    close();
    expectvalid();
}

TEST_F(InsertTest, NoFreeNodeForALeafSplitFailsThatKeyOnly) {
    // Filling the in-memory bitmap leaves no free node, so the split is refused with ixerror 4
    // before anything changes and broken stays 0.
    make(0);  // root 5, one bitmap block
    ascending(1, 10);  // leaves 5: 0 a01 a02 a03, 7: a04 .. a10 (full); root 9
    std::memset(h->bitmap, 0xFF, sizeof h->bitmap);
    EXPECT_EQ(add(nth(11), 11), 0);
    EXPECT_EQ(ixerror, 4);
    EXPECT_EQ(h->broken, 0) << "nothing had changed";
    EXPECT_EQ(add("a03a", 31), 1) << "a key whose leaf has room still goes in";
    EXPECT_EQ(ixerror, 0);
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i) {
        expected.push_back(k(nth(i)));
        if (i == 3) {
            expected.push_back(k("a03a"));
        }
    }
    EXPECT_EQ(walk(), expected);
}

TEST_F(InsertTest, AFailedSplitAboveADoneSplitRefusesEveryLaterAddition) {
    make(0);
    ascending(1, 30);  // root 9 full, last leaf full
    ASSERT_EQ(node(h->root)[5], 7);
    std::memset(h->bitmap, 0xFF, sizeof h->bitmap);
    // Only slot 2047 (bit 0x01 of byte 255) is free: the leaf split takes it, then the root split
    // finds none, so broken becomes 4 and later additions are refused.
    h->bitmap[255] = 0xFE;  // one free node: enough for the leaf, not for the root
    EXPECT_EQ(add(nth(31), 31), 0);
    EXPECT_EQ(ixerror, 4);
    EXPECT_EQ(h->broken, 4);
    EXPECT_EQ(add("a03a", 32), 0) << "even a key whose leaf has room";
    EXPECT_EQ(ixerror, 4);
    auto kb = key32(nth(12));
    EXPECT_EQ(findkey(h, FIND_EQ, kb.data(), &recno, &tag), 1) << "searches still work";
    EXPECT_EQ(recno, 12);
}

TEST_F(InsertTest, AnUnreadableHeaderForTheNewRootRefusesLaterAdditionsWithCode5) {
    // Runs once with the header read failing and once with its write failing; either way the
    // seventh key's new root gets ixerror 5 and the handle refuses later additions with 5.
    for (const bool readfails : {true, false}) {
        TempDir d;
        path = d.file("qindex.xxx");
        make();
        ascending(1, 6);
        {
            IoFaults faults;
            if (readfails) {
                faults.failread(1);
            } else {
                faults.failwrite(1);
            }
            EXPECT_EQ(add(nth(7), 7), 0);
            EXPECT_EQ(ixerror, 5);
        }
        EXPECT_EQ(h->root, 11) << "the handle has the new root";
        EXPECT_EQ(add(nth(8), 8), 0);
        EXPECT_EQ(ixerror, 5);
        // The cached tree still holds all seven keys.
        EXPECT_EQ(walk().size(), 7u);
        ASSERT_EQ(closeindex(h), 1);
        h = nullptr;
    }
}

TEST_F(InsertTest, AnUnreadableRightNeighbourDuringASplitRefusesLaterAdditionsWithCode3) {
    make();
    ascending(1, 7);
    ASSERT_EQ(add("a03a", 31), 1);
    ASSERT_EQ(add("a03b", 32), 1);
    ASSERT_EQ(add("a03c", 33), 1);
    close();
    // Reopening empties the cache, so the split's update of 9's prev link has to read block 9.
    open();  // empty cache: the right neighbour 9 must come from the file
    {
        IoFaults faults;
        faults.failread(9);
        EXPECT_EQ(add("a03d", 34), 0);
        EXPECT_EQ(ixerror, 3);
    }
    EXPECT_EQ(h->broken, 3);
    EXPECT_EQ(add(nth(8), 8), 0);
    EXPECT_EQ(ixerror, 3);
}

TEST_F(InsertTest, AKeyWhoseLeafCannotBeReadIsNotAdded) {
    make();
    ascending(1, 7);
    close();
    open();
    IoFaults faults;
    // The search for a08 reads leaf 9 first, so the failure comes before any change and clear()
    // lets the retry succeed.
    faults.failread(9);
    EXPECT_EQ(add(nth(8), 8), 0);
    EXPECT_EQ(ixerror, 3);
    EXPECT_EQ(h->broken, 0) << "the search failed before anything changed";
    faults.clear();
    EXPECT_EQ(add(nth(8), 8), 1);
}

}  // namespace
}  // namespace korvane
