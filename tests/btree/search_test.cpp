// findkey and firstkey: every mode at the edges of the keys and of the
// leaves, deleted entries, invalid modes, the depth limit, failed reads and
// a header key length outside 1 to 32.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

const std::string ZERO_KEY(32, '\0');

class SearchTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("qindex.xxx");
    IndexHandle* h = nullptr;
    char key[32];
    std::uint16_t recno = 0;
    std::uint8_t tag = 0;

    void SetUp() override { ASSERT_EQ(mkindex(path.c_str(), 32, 4000), 1); }
    void TearDown() override {
        if (h != nullptr) {
            closeindex(h);
        }
    }
    void open() {
        h = openindex(path.c_str());
        ASSERT_NE(h, nullptr);
    }
    void reopen() {
        ASSERT_EQ(closeindex(h), 1);
        open();
    }
    // Adds the keys with record numbers 1, 2, .. and tags 10, 11, .. (never
    // the deleted mark 0xFF)
    void add(const std::vector<std::string>& texts) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto k = key32(texts[i]);
            ASSERT_EQ(addkey(h, k.data(), static_cast<std::uint16_t>(i + 1),
                             static_cast<std::uint8_t>(10 + i % 200)),
                      1)
                << texts[i];
        }
    }
    // Marks the leaf entry of text deleted in the closed file.
    void remove(const std::string& text) {
        const auto k = key32(text);
        const long size = testkit::filesize(path);
        for (long b = 7; (b - 1) * 128 + 256 <= size; b += 2) {
            Block n = testkit::readblock(path, static_cast<std::uint16_t>(b));
            if (n[0] != 0xFF) {
                continue;
            }
            for (int i = 0; i < n[5]; ++i) {
                if (std::memcmp(&n[6 + i * 35], k.data(), 32) == 0) {
                    n[6 + i * 35 + 32] = 0xFF;
                    testkit::writeblock(path, static_cast<std::uint16_t>(b), n);
                    return;
                }
            }
        }
        FAIL() << "no leaf entry " << text;
    }
    // A fresh closed file of seven keys in two leaves: 7 holds the sentinel
    // and k1 .. k3, 9 holds k4 .. k7.
    void twoleaves() {
        ASSERT_EQ(::unlink(path.c_str()), 0);
        ASSERT_EQ(mkindex(path.c_str(), 32, 4000), 1);
        open();
        add({"k1", "k2", "k3", "k4", "k5", "k6", "k7"});
        ASSERT_EQ(closeindex(h), 1);
        h = nullptr;
    }
    void setkey(const std::string& text) { std::memcpy(key, key32(text).data(), 32); }
    std::string got() const { return keytext(key); }
    static std::string k(const std::string& text) { return keytext(key32(text).data()); }
};

TEST_F(SearchTest, FirstkeyOnAnEmptyIndexFindsNothing) {
    open();
    std::memset(key, 'x', sizeof key);
    recno = 99;
    tag = 99;
    EXPECT_EQ(firstkey(h, key, &recno, &tag), 0);
    EXPECT_EQ(ixerror, 0);
    EXPECT_EQ(got(), ZERO_KEY);
    EXPECT_EQ(recno, 0);
    EXPECT_EQ(tag, 0);
    EXPECT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 0);
}

TEST_F(SearchTest, TheFirstKeyBecomesEntry2OfTheRootLeaf) {
    open();
    add({"first"});
    EXPECT_EQ(h->curnode, 7);
    EXPECT_EQ(h->node->count(), 2);
    EXPECT_EQ(h->curidx, 2);
    EXPECT_EQ(std::memcmp(h->node->entry(2, 35), key32("first").data(), 32), 0);
    EXPECT_EQ(entrytag(h->node->entry(2, 35), 32), 10);
    EXPECT_EQ(entryptr(h->node->entry(2, 35), 32), 1);
    EXPECT_EQ(firstkey(h, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("first"));
    EXPECT_EQ(recno, 1);
    EXPECT_EQ(tag, 10);
}

TEST_F(SearchTest, FindLeReturnsTheKeyAtOrBeforeAndTheSentinelBelowEveryKey) {
    open();
    add({"A-key", "C-key"});
    setkey("B-key");
    EXPECT_EQ(findkey(h, FIND_LE, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("A-key"));
    EXPECT_EQ(recno, 1);
    setkey("C-key");
    EXPECT_EQ(findkey(h, FIND_LE, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("C-key"));
    EXPECT_EQ(recno, 2);
    setkey("Z");
    EXPECT_EQ(findkey(h, FIND_LE, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("C-key"));
    std::memset(key, 0x01, sizeof key);
    EXPECT_EQ(findkey(h, FIND_LE, key, &recno, &tag), 1);
    EXPECT_EQ(got(), ZERO_KEY);
    EXPECT_EQ(recno, 0);
    EXPECT_EQ(tag, 0);
}

TEST_F(SearchTest, FindEqForAnAbsentKeyGivesTheEntryBeforeItsPlace) {
    open();
    add({"A-key", "C-key"});
    setkey("C-key");
    EXPECT_EQ(findkey(h, FIND_EQ, key, &recno, &tag), 1);
    EXPECT_EQ(recno, 2);
    EXPECT_EQ(tag, 11);
    setkey("B-key");
    EXPECT_EQ(findkey(h, FIND_EQ, key, &recno, &tag), 0);
    EXPECT_EQ(ixerror, 0);
    EXPECT_EQ(got(), k("B-key")) << "the key buffer is not changed";
    EXPECT_EQ(recno, 1);
    EXPECT_EQ(tag, 10);
}

TEST_F(SearchTest, WalkingBackPastTheFirstKeyReachesTheSentinelThenStops) {
    open();
    add({"A-key", "C-key"});
    ASSERT_EQ(firstkey(h, key, &recno, &tag), 1);
    EXPECT_EQ(findkey(h, FIND_PREV, key, &recno, &tag), 1);
    EXPECT_EQ(got(), ZERO_KEY);
    EXPECT_EQ(recno, 0);
    EXPECT_EQ(tag, 0);
    setkey("unchanged");
    EXPECT_EQ(findkey(h, FIND_PREV, key, &recno, &tag), 0);
    EXPECT_EQ(findkey(h, FIND_PREV, key, &recno, &tag), 0);
    EXPECT_EQ(ixerror, 0);
    EXPECT_EQ(got(), k("unchanged")) << "a walk that ends at once leaves the outputs";
    EXPECT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 1);
    EXPECT_EQ(got(), ZERO_KEY);
    EXPECT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("A-key"));
}

TEST_F(SearchTest, WalkingOnPastTheLastKeyStopsAndOneStepBackReturnsIt) {
    open();
    add({"A-key", "C-key"});
    ASSERT_EQ(firstkey(h, key, &recno, &tag), 1);
    EXPECT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("C-key"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 0);
        EXPECT_EQ(ixerror, 0);
        EXPECT_EQ(got(), k("C-key"));
    }
    EXPECT_EQ(findkey(h, FIND_PREV, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("C-key"));
    EXPECT_EQ(recno, 2);
    EXPECT_EQ(findkey(h, FIND_PREV, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("A-key"));
}

TEST_F(SearchTest, StepsCrossLeavesThroughTheirLinksAndRecordTheLeafInThePath) {
    open();
    add({"k1", "k2", "k3", "k4", "k5", "k6", "k7"});  // leaves 7 and 9 under root 11
    reopen();
    ASSERT_EQ(firstkey(h, key, &recno, &tag), 1);
    EXPECT_EQ(h->level, 1);
    EXPECT_EQ(h->path[0], 11);
    EXPECT_EQ(h->path[1], 7);
    ASSERT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 1);
    ASSERT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("k3"));
    EXPECT_EQ(h->curnode, 7);
    ASSERT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("k4"));
    EXPECT_EQ(h->curnode, 9);
    EXPECT_EQ(h->curidx, 1);
    EXPECT_EQ(h->path[1], 9);
    ASSERT_EQ(findkey(h, FIND_PREV, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("k3"));
    EXPECT_EQ(h->curnode, 7);
    EXPECT_EQ(h->path[1], 7);
}

TEST_F(SearchTest, AWalkOverManyLeavesVisitsEveryKeyInOrderBothWays) {
    open();
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "key%05d", (i * 7919) % 300);
        texts.push_back(buf);
    }
    add(texts);
    std::vector<std::string> sorted;
    for (int i = 0; i < 300; ++i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "key%05d", i);
        sorted.push_back(k(buf));
    }
    std::vector<std::string> forward;
    for (auto r = firstkey(h, key, &recno, &tag); r != 0;
         r = findkey(h, FIND_NEXT, key, &recno, &tag)) {
        forward.push_back(got());
    }
    EXPECT_EQ(forward, sorted);
    std::vector<std::string> backward;
    while (findkey(h, FIND_PREV, key, &recno, &tag) != 0 && got() != ZERO_KEY) {
        backward.push_back(got());
    }
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(backward, sorted);
}

TEST_F(SearchTest, DeletedEntriesAreNeverReturned) {
    open();
    add({"k1", "k2", "k3", "k4", "k5", "k6", "k7"});  // leaves 7: S k1 k2 k3, 9: k4 .. k7
    ASSERT_EQ(closeindex(h), 1);
    h = nullptr;
    remove("k2");
    remove("k4");  // the first entry of leaf 9
    remove("k7");  // the last key of all
    open();

    setkey("k4");
    EXPECT_EQ(findkey(h, FIND_EQ, key, &recno, &tag), 0);
    EXPECT_EQ(ixerror, 0);
    EXPECT_EQ(recno, 4);
    EXPECT_EQ(tag, 0xFF);

    // FIND_LE landing on a deleted entry goes back to the nearest live one,
    // across the leaf boundary.
    setkey("k4");
    EXPECT_EQ(findkey(h, FIND_LE, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("k3"));
    setkey("k4x");
    EXPECT_EQ(findkey(h, FIND_LE, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("k3"));
    setkey("k2");
    EXPECT_EQ(findkey(h, FIND_LE, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("k1"));

    std::vector<std::string> walk;
    for (auto r = firstkey(h, key, &recno, &tag); r != 0;
         r = findkey(h, FIND_NEXT, key, &recno, &tag)) {
        walk.push_back(got());
    }
    EXPECT_EQ(walk, (std::vector<std::string>{k("k1"), k("k3"), k("k5"), k("k6")}));
    // The walk ended after passing k7: its outputs hold the entry visited last.
    EXPECT_EQ(got(), k("k7"));
    EXPECT_EQ(recno, 7);
    EXPECT_EQ(tag, 0xFF);

    setkey("k5");
    ASSERT_EQ(findkey(h, FIND_EQ, key, &recno, &tag), 1);
    EXPECT_EQ(findkey(h, FIND_PREV, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("k3"));
}

TEST_F(SearchTest, PeeknextNamesTheNextLiveEntryOfTheLeafWithoutMoving) {
    ASSERT_NO_FATAL_FAILURE(twoleaves());
    remove("k6");
    // Bytes behind the last entry of leaf 7 that look like a live entry,
    // as a damaged file may hold: they are no entry.
    Block leaf = testkit::readblock(path, 7);
    ASSERT_EQ(leaf[5], 4);
    std::memset(&leaf[6 + 4 * 35], 'z', 32);
    testkit::setle16(&leaf[6 + 4 * 35 + 33], 99);
    testkit::writeblock(path, 7, leaf);
    open();
    // Each hint, taken twice to show that it moves nothing, against what
    // the step after it finds: the next entry of the same leaf when it is
    // live, nothing across a leaf boundary, nothing before a deleted entry
    // (k6) and nothing at the end.
    struct Step {
        const char* found;
        std::uint16_t hint;
    };
    const Step steps[] = {{"k1", 2}, {"k2", 3}, {"k3", 0}, {"k4", 5}, {"k5", 0}, {"k7", 0}};
    ASSERT_EQ(firstkey(h, key, &recno, &tag), 1);
    for (const Step& s : steps) {
        EXPECT_EQ(got(), k(s.found));
        ixerror = 9;
        {
            IoFaults faults;
            EXPECT_EQ(peeknext(h), s.hint) << s.found;
            EXPECT_EQ(peeknext(h), s.hint) << s.found;
            EXPECT_TRUE(faults.reads.empty()) << "a hint reads nothing";
        }
        EXPECT_EQ(ixerror, 9) << "a hint leaves ixerror as it was";
        const std::uint16_t r = findkey(h, FIND_NEXT, key, &recno, &tag);
        if (s.hint != 0) {
            EXPECT_EQ(r, 1);
            EXPECT_EQ(recno, s.hint) << "the step finds what the hint named";
        }
    }
    EXPECT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 0);
    EXPECT_EQ(peeknext(nullptr), 0);

    // On an internal node (the position an insertion may leave) no hint.
    ASSERT_EQ(closeindex(h), 1);
    TempDir other;
    const std::string path2 = other.file("qindex.xxx");
    ASSERT_EQ(mkindex(path2.c_str(), 32, 4000), 1);
    h = openindex(path2.c_str());
    ASSERT_NE(h, nullptr);
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i) {
        texts.push_back("m" + std::to_string(100 + i));
    }
    add(texts);
    setkey("m100");
    ASSERT_EQ(findkey(h, FIND_EQ, key, &recno, &tag), 1);
    h->level = 0;
    ASSERT_EQ(getnode(h->root), 1);
    ASSERT_FALSE(h->node->leaf());
    setcurrent(1);
    EXPECT_EQ(peeknext(h), 0);
}

TEST_F(SearchTest, FirstkeyPassesADeletedFirstKey) {
    open();
    add({"k1", "k2"});
    ASSERT_EQ(closeindex(h), 1);
    h = nullptr;
    remove("k1");
    open();
    EXPECT_EQ(firstkey(h, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("k2"));
    EXPECT_EQ(recno, 2);
}

TEST_F(SearchTest, AnInvalidModeIsRefusedAndDoesNotMoveThePosition) {
    open();
    add({"k1", "k2", "k3"});
    ASSERT_EQ(firstkey(h, key, &recno, &tag), 1);
    const std::uint16_t node = h->curnode;
    const std::uint16_t idx = h->curidx;
    for (const std::uint16_t mode : {0, 5, 0xFFFF}) {
        setkey("k3");
        EXPECT_EQ(findkey(h, mode, key, &recno, &tag), 0);
        EXPECT_EQ(ixerror, 7);
        EXPECT_EQ(h->curnode, node);
        EXPECT_EQ(h->curidx, idx);
    }
    EXPECT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("k2"));
    EXPECT_EQ(ixerror, 0);
}

TEST_F(SearchTest, FirstkeyOfAFileWithoutTheSentinelReturnsTheKeyLength) {
    Block root = testkit::readblock(path, 7);
    std::memcpy(&root[6], key32("X-first").data(), 32);
    testkit::setle16(&root[6 + 33], 12);
    testkit::writeblock(path, 7, root);
    open();
    EXPECT_EQ(firstkey(h, key, &recno, &tag), 32);
    EXPECT_EQ(got(), k("X-first"));
    EXPECT_EQ(recno, 12);
}

// A chain of internal nodes, one entry each, from the root (block 5 of a
// file with one bitmap block) down to a leaf holding the sentinel.
void writechain(const std::string& path, int internal) {
    for (int i = 0; i <= internal; ++i) {
        const auto b = static_cast<std::uint16_t>(5 + 2 * i);
        Block n{};
        n[5] = 1;
        if (i == internal) {
            n[0] = 0xFF;
        } else {
            testkit::setle16(&n[6 + 33], static_cast<std::uint16_t>(b + 2));
        }
        testkit::writeblock(path, b, n);
    }
}

TEST(SearchDepthTest, ATreeOfNineLevelsIsSearchedAndATenthIsRefused) {
    TempDir dir;
    const std::string path = dir.file("qindex.xxx");
    char key[32];
    std::uint16_t recno = 1;
    std::uint8_t tag = 1;

    ASSERT_EQ(mkindex(path.c_str(), 32, 0), 1);
    writechain(path, 8);  // levels 0 to 7 internal, the leaf on level 8
    IndexHandle* h = openindex(path.c_str());
    ASSERT_NE(h, nullptr);
    std::memset(key, 'q', sizeof key);
    EXPECT_EQ(findkey(h, FIND_LE, key, &recno, &tag), 1);
    EXPECT_EQ(h->level, 8);
    EXPECT_EQ(keytext(key), ZERO_KEY);
    EXPECT_EQ(closeindex(h), 1);

    writechain(path, 9);  // an internal node on level 8
    h = openindex(path.c_str());
    ASSERT_NE(h, nullptr);
    std::memset(key, 'q', sizeof key);
    EXPECT_EQ(findkey(h, FIND_LE, key, &recno, &tag), 0);
    EXPECT_EQ(ixerror, 3);
    EXPECT_EQ(firstkey(h, key, &recno, &tag), 0);
    EXPECT_EQ(ixerror, 3);
    std::memset(key, 'q', sizeof key);
    EXPECT_EQ(addkey(h, key, 1, 0), 0);
    EXPECT_EQ(ixerror, 3);
    EXPECT_EQ(closeindex(h), 1);
}

// After a search refused for a tenth level the position stays on the
// internal node of level 8: a walk from there keeps the level inside the
// nine entries of the path.
TEST(SearchDepthTest, AWalkAfterARefusedDeepSearchStaysOnTheNineLevels) {
    TempDir dir;
    const std::string path = dir.file("qindex.xxx");
    char key[32];
    std::uint16_t recno = 1;
    std::uint8_t tag = 1;

    ASSERT_EQ(mkindex(path.c_str(), 32, 0), 1);
    writechain(path, 9);  // an internal node on level 8
    IndexHandle* h = openindex(path.c_str());
    ASSERT_NE(h, nullptr);
    std::memset(key, 'q', sizeof key);
    EXPECT_EQ(findkey(h, FIND_EQ, key, &recno, &tag), 0);
    EXPECT_EQ(ixerror, 3);
    EXPECT_EQ(h->level, 8);
    EXPECT_EQ(h->curnode, h->path[8]);
    for (const std::uint16_t mode : {FIND_NEXT, FIND_PREV, FIND_NEXT}) {
        findkey(h, mode, key, &recno, &tag);
        EXPECT_EQ(h->level, 8);
    }
    EXPECT_EQ(closeindex(h), 1);
}

TEST_F(SearchTest, ANodeThatCannotBeReadFailsTheSearchOrTheStepWithCode3) {
    open();
    add({"k1", "k2", "k3", "k4", "k5", "k6", "k7"});
    reopen();  // empty cache: every node comes from the file
    {
        IoFaults faults;
        faults.failread(11);
        setkey("k5");
        EXPECT_EQ(findkey(h, FIND_EQ, key, &recno, &tag), 0);
        EXPECT_EQ(ixerror, 3);
        EXPECT_EQ(firstkey(h, key, &recno, &tag), 0);
        EXPECT_EQ(ixerror, 3);
    }
    ASSERT_EQ(firstkey(h, key, &recno, &tag), 1);
    ASSERT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 1);
    ASSERT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 1);
    {
        IoFaults faults;
        faults.failread(9);
        EXPECT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 0);
        EXPECT_EQ(ixerror, 3);
    }
    // A new descent makes the position usable again.
    setkey("k4");
    EXPECT_EQ(findkey(h, FIND_EQ, key, &recno, &tag), 1);
    EXPECT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 1);
    EXPECT_EQ(got(), k("k5"));
}

// A damaged file can link a leaf to itself. A step that meets no live entry
// on such a cycle (an empty leaf, or one whose entries are all deleted)
// would go round it for ever; it fails with code 3 once it has crossed more
// nodes than the file has slots.
TEST_F(SearchTest, AStepAroundACycleOfLinksInADamagedFileFailsWithCode3) {
    for (const bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty leaf" : "leaf of deleted entries");
        ASSERT_NO_FATAL_FAILURE(twoleaves());
        Block leaf = testkit::readblock(path, 9);
        testkit::setle16(&leaf[1], 9);  // next: itself
        testkit::setle16(&leaf[3], 9);  // prev: itself
        if (empty) {
            leaf[5] = 0;
        } else {
            for (int i = 0; i < leaf[5]; ++i) {
                leaf[6 + i * 35 + 32] = 0xFF;
            }
        }
        testkit::writeblock(path, 9, leaf);
        open();

        ASSERT_EQ(firstkey(h, key, &recno, &tag), 1);
        ASSERT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 1);
        ASSERT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 1);
        EXPECT_EQ(got(), k("k3"));
        EXPECT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 0);
        EXPECT_EQ(ixerror, 3);

        setkey("k7");
        EXPECT_EQ(findkey(h, FIND_EQ, key, &recno, &tag), 0);  // lands in leaf 9
        EXPECT_EQ(findkey(h, FIND_PREV, key, &recno, &tag), 0);
        EXPECT_EQ(ixerror, 3);
        ASSERT_EQ(closeindex(h), 1);
        h = nullptr;
    }
}

// A leaf chain that loops (the shape that slots handed out again leave,
// when a bitmap block never reached the file): every step returns a key and
// crosses a node or two, so only the count since the walk began can end it.
TEST_F(SearchTest, AWalkRoundALoopOfLeavesHoldingKeysEndsWithCode3) {
    struct Case {
        const char* name;
        std::uint16_t leaf;  // the leaf whose link is bent back
        std::size_t link;    // offset of that link: 1 next, 3 prev
        std::uint16_t to;
        const char* start;  // the walk starts on this key
        std::uint16_t mode;
    };
    const Case cases[] = {
        {"next of the last leaf leads to the first", 9, 1, 7, "k1", FIND_NEXT},
        {"prev of the first leaf leads to the last", 7, 3, 9, "k7", FIND_PREV},
    };
    // The file's capacity: 2 bitmap blocks of 2048 slots, 7 entries a node.
    const std::size_t capacity = 2 * 2048 * 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(twoleaves());
        Block leaf = testkit::readblock(path, c.leaf);
        testkit::setle16(&leaf[c.link], c.to);
        testkit::writeblock(path, c.leaf, leaf);
        open();

        setkey(c.start);
        ASSERT_EQ(findkey(h, FIND_EQ, key, &recno, &tag), 1);
        std::size_t returned = 0;
        while (findkey(h, c.mode, key, &recno, &tag) == 1 && returned <= capacity) {
            ++returned;
        }
        EXPECT_EQ(ixerror, 3);
        EXPECT_GT(returned, 16u) << "the walk went round the loop";
        EXPECT_LE(returned, capacity);

        // A new search starts a new walk, which again gets as far as the loop.
        setkey(c.start);
        ASSERT_EQ(findkey(h, FIND_EQ, key, &recno, &tag), 1);
        EXPECT_EQ(findkey(h, c.mode, key, &recno, &tag), 1);
        EXPECT_EQ(ixerror, 0);
        ASSERT_EQ(closeindex(h), 1);
        h = nullptr;
    }
}

// Going to and fro is the caller's doing and never a cycle: each leg is
// counted on its own, however many entries the legs return together.
TEST_F(SearchTest, AWalkToAndFroOnASoundIndexNeverFailsHoweverLong) {
    open();
    add({"k1", "k2", "k3", "k4", "k5", "k6", "k7"});  // two leaves
    ASSERT_EQ(firstkey(h, key, &recno, &tag), 1);
    const int legs = 2 * 2048 + 10;  // each crosses a leaf: more nodes than the file has
    for (int leg = 0; leg < legs; ++leg) {
        const std::uint16_t mode = leg % 2 == 0 ? FIND_NEXT : FIND_PREV;
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(findkey(h, mode, key, &recno, &tag), 1) << "leg " << leg << " step " << i;
        }
        ASSERT_EQ(got(), k(mode == FIND_NEXT ? "k7" : "k1")) << "leg " << leg;
    }
    EXPECT_EQ(ixerror, 0);
}

struct LengthCase {
    std::uint16_t stored;
    const char* search;  // the diagnostic of srchnode and insert
    const char* add;     // the diagnostic of addkey
    const char* split;   // the diagnostic of split
    unsigned used;       // key bytes compared and copied
};

class KeyLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(KeyLengthTest, AHeaderKeyLengthOutside1To32IsReportedAndClamped) {
    const LengthCase c = GetParam();
    TempDir dir;
    const std::string path = dir.file("qindex.xxx");
    ASSERT_EQ(mkindex(path.c_str(), 32, 4000), 1);
    Block hdr = testkit::readblock(path, 1);
    testkit::setle16(&hdr[2], c.stored);
    testkit::writeblock(path, 1, hdr);
    IndexHandle* h = openindex(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->klen, c.used);

    char key[32];
    std::uint16_t recno = 0;
    std::uint8_t tag = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(firstkey(h, key, &recno, &tag), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(c.search));

    auto k = key32("Q-key");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(addkey(h, k.data(), 5, 0), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              std::string(c.add) + c.search + c.search);

    // Enough keys for splits: each is told by its own diagnostic.
    ::testing::internal::CaptureStdout();
    for (int i = 0; i < 80; ++i) {
        const std::string text =
            c.used == 1 ? std::string(1, static_cast<char>(0x21 + i))
                        : std::string{static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26)};
        auto more = key32(text);
        addkey(h, more.data(), static_cast<std::uint16_t>(10 + i), 0);
    }
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.split), std::string::npos);

    ::testing::internal::CaptureStdout();
    ASSERT_EQ(firstkey(h, key, &recno, &tag), 1);
    ::testing::internal::GetCapturedStdout();
    int walked = 1;
    char previous[32];
    std::memcpy(previous, key, sizeof previous);
    while (findkey(h, FIND_NEXT, key, &recno, &tag) != 0) {
        EXPECT_LT(std::memcmp(previous, key, c.used), 0) << "ascending over the bytes used";
        std::memcpy(previous, key, sizeof previous);
        ++walked;
    }
    EXPECT_GT(walked, 1);
    EXPECT_EQ(closeindex(h), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, KeyLengthTest,
    ::testing::Values(LengthCase{0, "\nkey size error (insert): 0  1",
                                 "\nkey size error(addkey):  0  1",
                                 "\nkey size error(split):  0  1", 1},
                      LengthCase{33, "\nkey size error (insert): 33  32",
                                 "\nkey size error(addkey):  33  32",
                                 "\nkey size error(split):  33  32", 32},
                      LengthCase{40000, "\nkey size error (insert): -25536  1",
                                 "\nkey size error(addkey):  40000  32",
                                 "\nkey size error(split):  40000  32", 1}));

}  // namespace
}  // namespace korvane
