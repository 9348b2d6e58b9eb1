// openindex, closeindex and the node cache: the open mark, every failure of
// an open or a close without a leaked descriptor or handle, and the rules of
// the cache (ages, the eviction choice, write-back of dirty nodes only).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "btree/btree_internal.hpp"
#include "common/tempdir.hpp"
#include "index_checker.hpp"
#include "index_testkit.hpp"

namespace korvane {
namespace {

using testkit::Block;
using testkit::IoFaults;
using testsupport::TempDir;

class HandleTest : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("qindex.xxx");
    IndexHandle* h = nullptr;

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
    std::uint16_t isopenmark() { return testkit::le16(&testkit::readblock(path, 1)[8]); }

    // Writes leaf nodes into blocks 9, 11, .., each with the sentinel-free
    // key "N<block>" so that getnode has real nodes to read.
    void writenodes(int count) {
        for (int i = 0; i < count; ++i) {
            const auto b = static_cast<std::uint16_t>(9 + 2 * i);
            testkit::writeblock(path, b, leafblock(b));
        }
    }
    static Block leafblock(std::uint16_t b) {
        Block n{};
        n[0] = 0xFF;
        n[5] = 1;
        const auto k = testkit::key32("N" + std::to_string(b));
        std::memcpy(&n[6], k.data(), 32);
        testkit::setle16(&n[6 + 33], b);
        return n;
    }
    int slotof(std::uint16_t b) const {
        for (int i = 0; i < CACHE_SLOTS; ++i) {
            if (h->slots[i].blkno == b) {
                return i;
            }
        }
        return -1;
    }
};

TEST_F(HandleTest, OpenPositionsOnTheRootAndMarksTheFileOpenUntilClose) {
    open();
    EXPECT_EQ(ixerror, 0);
    EXPECT_EQ(ixhandle, h);
    EXPECT_EQ(h->root, 7);
    EXPECT_EQ(h->keylen, 32);
    EXPECT_EQ(h->maxkeys, 7);
    EXPECT_EQ(h->nbitmap, 2);
    EXPECT_EQ(h->bmblock, 3);
    EXPECT_EQ(h->bitmap[0], 0xF0);
    EXPECT_EQ(h->level, 0);
    EXPECT_EQ(h->path[0], 7);
    EXPECT_EQ(h->curnode, 7);
    EXPECT_EQ(h->curidx, 1);
    EXPECT_EQ(h->curentry, h->node->bytes + 6);
    EXPECT_EQ(Block(std::to_array(h->node->bytes)), testkit::readblock(path, 7));
    for (const CacheSlot& slot : h->slots) {
        EXPECT_EQ(slot.blkno, 0) << "the cache is empty after the open";
        EXPECT_NE(slot.buf, nullptr);
    }
    EXPECT_EQ(isopenmark(), 1);
    EXPECT_EQ(closeindex(h), 1);
    h = nullptr;
    EXPECT_EQ(ixhandle, nullptr);
    EXPECT_EQ(isopenmark(), 0);
}

TEST_F(HandleTest, AFileNotClosedCleanlyOpensWithCode10) {
    Block hdr = testkit::readblock(path, 1);
    hdr[8] = 1;
    testkit::writeblock(path, 1, hdr);
    open();
    EXPECT_EQ(ixerror, 10);
    EXPECT_EQ(isopenmark(), 1);
    EXPECT_EQ(closeindex(h), 1);
    h = nullptr;
    EXPECT_EQ(isopenmark(), 0);
    open();
    EXPECT_EQ(ixerror, 0);
}

TEST_F(HandleTest, AMissingFileIsNotCreated) {
    const std::string missing = dir.file("none.xxx");
    ixerror = 0;
    EXPECT_EQ(openindex(missing.c_str()), nullptr);
    EXPECT_EQ(ixerror, 9);
    EXPECT_EQ(testkit::filesize(missing), -1);
}

struct OpenFailure {
    const char* what;
    bool read;             // a read fails, else a write
    std::uint16_t block;   // of this block
    bool wasopen;          // the header's open mark before the open
    std::int16_t code;     // ixerror after the failed open
    std::uint16_t markafter;  // the header's open mark after the failed open
};

class OpenFailureTest : public HandleTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, ReleasesTheHandleClosesTheFileAndRestoresTheMark) {
    const OpenFailure c = GetParam();
    if (c.wasopen) {
        Block hdr = testkit::readblock(path, 1);
        hdr[8] = 1;
        testkit::writeblock(path, 1, hdr);
    }
    for (const bool shortxfer : {false, true}) {
        const int fds = testkit::openfds();
        IoFaults faults;
        faults.shorttransfers(shortxfer);
        if (c.read) {
            faults.failread(c.block);
        } else {
            faults.failwrite(c.block);
        }
        EXPECT_EQ(openindex(path.c_str()), nullptr) << c.what;
        EXPECT_EQ(ixerror, c.code) << c.what;
        EXPECT_EQ(ixhandle, nullptr);
        EXPECT_EQ(testkit::openfds(), fds) << "the file is closed again";
        faults.clear();
        EXPECT_EQ(isopenmark(), c.markafter) << c.what;
    }
    open();  // the file is still usable
    EXPECT_EQ(ixerror, c.wasopen ? 10 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFailureTest,
    ::testing::Values(OpenFailure{"header unreadable", true, 1, false, 5, 0},
                      OpenFailure{"header not writable", false, 1, false, 6, 0},
                      OpenFailure{"root unreadable", true, 7, false, 5, 0},
                      OpenFailure{"first bitmap block unreadable", true, 3, false, 5, 0},
                      OpenFailure{"root unreadable, unclean before", true, 7, true, 5, 1},
                      OpenFailure{"bitmap unreadable, unclean before", true, 3, true, 5, 1}));

TEST_F(HandleTest, EachFailedAllocationGivesCode8WithNothingLeftOpen) {
    // The handle and then its twelve node buffers: thirteen allocations.
    for (int nth = 1; nth <= 13; ++nth) {
        const int fds = testkit::openfds();
        IoFaults faults;
        faults.failalloc(nth);
        EXPECT_EQ(openindex(path.c_str()), nullptr) << "allocation " << nth;
        EXPECT_EQ(ixerror, 8);
        EXPECT_EQ(testkit::openfds(), fds);
        EXPECT_TRUE(faults.reads.empty()) << "nothing is read before the memory is there";
    }
    EXPECT_EQ(isopenmark(), 0);
}

TEST_F(HandleTest, TheFirstGetnodeOfTheRootReadsItAndStoresItCleanInSlot0) {
    open();
    IoFaults faults;
    ASSERT_EQ(getnode(7), 1);
    EXPECT_EQ(faults.reads, (std::vector<std::uint16_t>{7}));
    EXPECT_EQ(h->slots[0].blkno, 7);
    EXPECT_EQ(h->slots[0].dirty, 0);
    EXPECT_EQ(h->slots[0].age, 0);
    EXPECT_EQ(h->curnode, 7);
    ASSERT_EQ(getnode(7), 1);
    EXPECT_EQ(faults.reads.size(), 1u) << "a hit costs no file access";
}

TEST_F(HandleTest, AHitDoesNotAgeItsOwnSlotButAgesTheOthers) {
    writenodes(3);
    open();
    ASSERT_EQ(getnode(9), 1);   // slot 0
    ASSERT_EQ(getnode(11), 1);  // slot 1; slot 0 age 1
    ASSERT_EQ(getnode(13), 1);  // slot 2; slot 0 age 2, slot 1 age 1
    ASSERT_EQ(getnode(9), 1);   // a hit on slot 0
    EXPECT_EQ(h->slots[0].age, 2);
    EXPECT_EQ(h->slots[1].age, 2);
    EXPECT_EQ(h->slots[2].age, 1);
    EXPECT_EQ(h->slots[3].age, 0) << "empty slots do not age";
    EXPECT_EQ(Block(std::to_array(h->node->bytes)), leafblock(9));
}

TEST_F(HandleTest, AMissWithEverySlotInUseEvictsTheOldestLowestSlotFirst) {
    writenodes(16);
    open();
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(getnode(static_cast<std::uint16_t>(9 + 2 * i)), 1);
    }
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(h->slots[i].age, 11 - i);
    }
    IoFaults faults;
    ASSERT_EQ(getnode(33), 1);
    EXPECT_EQ(slotof(33), 0) << "slot 0 was the oldest";
    EXPECT_EQ(slotof(9), -1);
    EXPECT_TRUE(faults.writes.empty()) << "a clean victim is simply overwritten";

    // Equal greatest ages: the lowest such slot is taken.
    for (CacheSlot& slot : h->slots) {
        slot.age = 4;
    }
    h->slots[5].age = 9;
    h->slots[8].age = 9;
    ASSERT_EQ(getnode(35), 1);
    EXPECT_EQ(slotof(35), 5);

    // No age above 0: slot 0.
    for (CacheSlot& slot : h->slots) {
        slot.age = 0;
    }
    std::memcpy(freshnode(37).bytes, leafblock(37).data(), 256);
    ASSERT_EQ(putnode(0), 1);
    EXPECT_EQ(slotof(37), 0);
}

TEST_F(HandleTest, ADirtyVictimIsWrittenToItsBlockBeforeTheSlotIsReused) {
    writenodes(13);
    open();
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(getnode(static_cast<std::uint16_t>(9 + 2 * i)), 1);
    }
    // Change node 9 (slot 0, the oldest) and store it: its age goes to 0.
    ASSERT_EQ(getnode(9), 1);
    changenode().bytes[200] = 0x5A;
    ASSERT_EQ(putnode(1), 1);
    EXPECT_EQ(slotof(9), 0) << "a cached node keeps its slot whatever the ages";
    EXPECT_EQ(h->slots[0].age, 0);
    EXPECT_EQ(h->slots[0].dirty, 1);
    // Age slot 0 above every other one, then miss.
    h->slots[0].age = 100;
    IoFaults faults;
    ASSERT_EQ(getnode(33), 1);
    EXPECT_EQ(faults.writes, (std::vector<std::uint16_t>{9}));
    EXPECT_EQ(testkit::readblock(path, 9)[200], 0x5A);
    EXPECT_EQ(slotof(33), 0);
    EXPECT_EQ(h->slots[0].dirty, 0);
}

TEST_F(HandleTest, AFailedWriteOfADirtyVictimLeavesTheCacheUnchanged) {
    writenodes(13);
    open();
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(getnode(static_cast<std::uint16_t>(9 + 2 * i)), 1);
        changenode().bytes[200] = static_cast<std::uint8_t>(i + 1);
        ASSERT_EQ(putnode(1), 1);
    }
    CacheSlot before[CACHE_SLOTS];
    std::memcpy(before, h->slots, sizeof before);
    Block contents[CACHE_SLOTS];
    for (int i = 0; i < CACHE_SLOTS; ++i) {
        std::memcpy(contents[i].data(), h->slots[i].buf->bytes, 256);
    }
    IoFaults faults;
    faults.failallwrites();
    std::memcpy(freshnode(33).bytes, leafblock(33).data(), 256);
    ixerror = 0;
    EXPECT_EQ(putnode(1), 0);
    EXPECT_EQ(ixerror, 3);
    for (int i = 0; i < CACHE_SLOTS; ++i) {
        EXPECT_EQ(h->slots[i].blkno, before[i].blkno);
        EXPECT_EQ(h->slots[i].dirty, 1);
        EXPECT_EQ(h->slots[i].age, before[i].age);
        EXPECT_EQ(Block(std::to_array(h->slots[i].buf->bytes)), contents[i]);
    }
    // getnode of an uncached node still makes it current; the failed store
    // shows only in ixerror.
    ixerror = 0;
    EXPECT_EQ(getnode(33), 1);
    EXPECT_EQ(ixerror, 3);
    EXPECT_EQ(slotof(33), -1);
    faults.clear();
}

// The cache as a copy of the current node would make it: twelve slots,
// each with its own bytes, the current node's own bytes, and the file.
// getnode, putnode, a change to the current node and a new current node
// follow the rules of handle.hpp with every byte copied.
struct CopyingCache {
    struct Slot {
        std::uint16_t blkno = 0;
        std::uint16_t dirty = 0;
        std::int16_t age = 0;
        Block bytes{};
    };
    Slot slots[CACHE_SLOTS];
    Block node{};
    std::uint16_t curnode = 0;
    std::map<std::uint16_t, Block> file;  // blocks as written to the file

    void put(std::uint16_t dirty) {
        Slot* chosen = nullptr;
        for (Slot& s : slots) {
            if (s.blkno == curnode) {
                chosen = &s;
                break;
            }
        }
        for (Slot& s : slots) {
            if (chosen == nullptr && s.blkno == 0) {
                chosen = &s;
            }
        }
        if (chosen == nullptr) {
            chosen = &slots[0];
            for (Slot& s : slots) {
                if (s.age > chosen->age) {
                    chosen = &s;
                }
            }
            if (chosen->dirty != 0) {
                file[chosen->blkno] = chosen->bytes;
            }
        }
        *chosen = Slot{curnode, dirty, 0, node};
    }
    void get(std::uint16_t b) {
        bool hit = false;
        for (Slot& s : slots) {
            if (s.blkno == 0) {
                continue;
            }
            if (s.blkno == b) {
                node = s.bytes;
                hit = true;
            } else if (s.age < INT16_MAX) {
                ++s.age;
            }
        }
        curnode = b;
        if (!hit) {
            node = file.at(b);
            put(0);
        }
    }
};

TEST_F(HandleTest, TheCacheKeepsEveryRuleOfACopiedCurrentNode) {
    // Reads, changes, stores and new nodes in a fixed pseudo-random order
    // over 20 nodes, more than the cache holds, so that clean and dirty
    // nodes are evicted and fetched again; after every step the slots, the
    // current node and the file are what the copying cache gives.
    constexpr int NODES = 20;
    writenodes(NODES);
    CopyingCache model;
    for (int i = 0; i < NODES; ++i) {
        const auto b = static_cast<std::uint16_t>(9 + 2 * i);
        model.file[b] = leafblock(b);
    }
    open();
    model.curnode = 7;  // the root, current after the open and in no slot
    model.node = testkit::readblock(path, 7);
    model.file[7] = model.node;
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int step = 0; step < 4000; ++step) {
        const auto b = static_cast<std::uint16_t>(9 + 2 * next(NODES));
        const std::uint32_t op = next(10);
        if (op < 5) {
            ASSERT_EQ(getnode(b), 1);
            model.get(b);
        } else if (op < 8) {
            // A change, stored at once or (op 7) left unstored until the
            // next getnode drops it.
            const auto at = static_cast<std::size_t>(6 + next(250));
            const auto v = static_cast<std::uint8_t>(next(256));
            changenode().bytes[at] = v;
            model.node[at] = v;
            if (op < 7) {
                ASSERT_EQ(putnode(1), 1);
                model.put(1);
            }
        } else if (op == 8) {
            // A whole new content for a node, as a split writes one.
            Block fresh{};
            fresh.fill(static_cast<std::uint8_t>(step));
            std::memcpy(freshnode(b).bytes, fresh.data(), fresh.size());
            model.curnode = b;
            model.node = fresh;
            ASSERT_EQ(putnode(1), 1);
            model.put(1);
        } else {
            ASSERT_EQ(putnode(0), 1) << "the current node stored clean again";
            model.put(0);
        }
        ASSERT_EQ(h->curnode, model.curnode) << "step " << step;
        ASSERT_EQ(Block(std::to_array(h->node->bytes)), model.node) << "step " << step;
        ASSERT_EQ(h->curentry, h->node->entry(h->curidx, entrysize())) << "step " << step;
        std::set<const IndexNode*> buffers{h->work};
        for (int i = 0; i < CACHE_SLOTS; ++i) {
            const CacheSlot& slot = h->slots[i];
            ASSERT_EQ(slot.blkno, model.slots[i].blkno) << "step " << step << " slot " << i;
            ASSERT_EQ(slot.dirty, model.slots[i].dirty) << "step " << step << " slot " << i;
            ASSERT_EQ(slot.age, model.slots[i].age) << "step " << step << " slot " << i;
            ASSERT_EQ(Block(std::to_array(slot.buf->bytes)), model.slots[i].bytes)
                << "step " << step << " slot " << i;
            buffers.insert(slot.buf);
        }
        ASSERT_EQ(buffers.size(), std::size_t{CACHE_SLOTS} + 1) << "no buffer is shared";
    }
    for (const auto& [b, bytes] : model.file) {
        EXPECT_EQ(testkit::readblock(path, b), bytes) << "block " << b << " before the close";
    }
    for (const CopyingCache::Slot& slot : model.slots) {
        if (slot.dirty != 0) {
            model.file[slot.blkno] = slot.bytes;
        }
    }
    EXPECT_EQ(closeindex(h), 1);
    h = nullptr;
    for (const auto& [b, bytes] : model.file) {
        EXPECT_EQ(testkit::readblock(path, b), bytes) << "block " << b << " after the close";
    }
}

TEST_F(HandleTest, ANodeStoredUnderAnotherNumberByHandKeepsItsOwnBuffer) {
    // A caller that moves curnode by hand, as the fields allow, stores the
    // bytes of the current node as the new number's; the slot it came from
    // keeps its own bytes and buffer.
    writenodes(2);
    open();
    ASSERT_EQ(getnode(9), 1);
    h->curnode = 13;
    ASSERT_EQ(putnode(1), 1);
    ASSERT_NE(slotof(9), -1);
    ASSERT_NE(slotof(13), -1);
    const CacheSlot& from = h->slots[slotof(9)];
    const CacheSlot& to = h->slots[slotof(13)];
    EXPECT_NE(from.buf, to.buf);
    EXPECT_EQ(Block(std::to_array(to.buf->bytes)), leafblock(9));
    EXPECT_EQ(to.dirty, 1);
    changenode().bytes[100] = 0x44;
    ASSERT_EQ(putnode(1), 1);
    EXPECT_EQ(Block(std::to_array(from.buf->bytes)), leafblock(9)) << "node 9 is not changed";
    EXPECT_EQ(to.buf->bytes[100], 0x44);
}

TEST_F(HandleTest, AgesStopAtTheirLargestValue) {
    writenodes(2);
    open();
    ASSERT_EQ(getnode(9), 1);
    ASSERT_EQ(getnode(11), 1);
    h->slots[0].age = 32766;
    ASSERT_EQ(getnode(11), 1);
    ASSERT_EQ(getnode(11), 1);
    ASSERT_EQ(getnode(11), 1);
    EXPECT_EQ(h->slots[0].age, 32767);
}

TEST_F(HandleTest, CloseWritesTheBitmapBlockTheDirtySlotsAndTheHeaderButNoCleanSlot) {
    writenodes(4);
    open();
    ASSERT_EQ(getnode(9), 1);
    ASSERT_EQ(getnode(11), 1);
    changenode().bytes[100] = 0x11;
    ASSERT_EQ(putnode(1), 1);
    ASSERT_EQ(getnode(13), 1);
    ASSERT_EQ(getnode(15), 1);
    changenode().bytes[100] = 0x22;
    ASSERT_EQ(putnode(1), 1);
    ASSERT_EQ(newnode(), 9);  // changes the held bitmap block (the nodes above were
                              // written behind the bitmap's back)
    changenode().bytes[101] = 0x33;  // a change to the current node that was never stored
    IoFaults faults;
    EXPECT_EQ(closeindex(h), 1);
    h = nullptr;
    EXPECT_EQ(faults.writes, (std::vector<std::uint16_t>{3, 11, 15, 1}));
    EXPECT_EQ(faults.reads, (std::vector<std::uint16_t>{1})) << "the header is read afresh";
    EXPECT_EQ(testkit::readblock(path, 11)[100], 0x11);
    EXPECT_EQ(testkit::readblock(path, 15)[100], 0x22);
    EXPECT_EQ(testkit::readblock(path, 15)[101], 0);
    EXPECT_EQ(testkit::readblock(path, 3)[0], 0xF8);
    EXPECT_EQ(isopenmark(), 0);
}

TEST_F(HandleTest, CloseOfAnUnchangedIndexWritesTheBitmapBlockAndTheHeaderOnly) {
    open();
    ASSERT_EQ(getnode(7), 1);
    IoFaults faults;
    EXPECT_EQ(closeindex(h), 1);
    h = nullptr;
    EXPECT_EQ(faults.writes, (std::vector<std::uint16_t>{3, 1}));
    const auto check = testkit::checkindex(path);
    EXPECT_TRUE(check.ok()) << check.describe();
}

struct CloseFailure {
    const char* what;
    bool read;
    std::uint16_t block;
    std::int16_t code;
    std::uint16_t markafter;
};

class CloseFailureTest : public HandleTest, public ::testing::WithParamInterface<CloseFailure> {};

TEST_P(CloseFailureTest, FreesEverythingClosesTheFileAndReportsTheFirstFailure) {
    const CloseFailure c = GetParam();
    writenodes(3);
    open();
    for (const std::uint16_t b : {9, 11, 13}) {
        ASSERT_EQ(getnode(b), 1);
        changenode().bytes[100] = static_cast<std::uint8_t>(b);
        ASSERT_EQ(putnode(1), 1);
    }
    const int fds = testkit::openfds();
    IoFaults faults;
    if (c.read) {
        faults.failread(c.block);
    } else {
        faults.failwrite(c.block);
    }
    ixerror = 0;
    EXPECT_EQ(closeindex(h), 0) << c.what;
    h = nullptr;
    EXPECT_EQ(ixerror, c.code) << c.what;
    EXPECT_EQ(ixhandle, nullptr);
    EXPECT_EQ(testkit::openfds(), fds - 1) << "the file is closed whatever failed";
    faults.clear();
    EXPECT_EQ(isopenmark(), c.markafter) << c.what;
    // The other dirty nodes reached the file all the same.
    for (const std::uint16_t b : {9, 11, 13}) {
        if (c.read || b != c.block) {
            EXPECT_EQ(testkit::readblock(path, b)[100], b) << c.what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CloseFailureTest,
    ::testing::Values(CloseFailure{"a dirty node not writable", false, 11, 6, 1},
                      CloseFailure{"bitmap block not writable", false, 3, 6, 1},
                      CloseFailure{"header unreadable", true, 1, 5, 1},
                      CloseFailure{"header not writable", false, 1, 6, 1}));

TEST_F(HandleTest, ADamagedHeaderOrNodeCountIsHeldToWhatTheBuffersHold) {
    Block hdr = testkit::readblock(path, 1);
    testkit::setle16(&hdr[4], 250);  // maxkeys beyond what a node holds
    testkit::setle16(&hdr[6], 40);   // more bitmap blocks than block numbers allow
    testkit::writeblock(path, 1, hdr);
    open();
    EXPECT_EQ(h->maxkeys, 7);
    EXPECT_EQ(h->nbitmap, 16);
    for (int i = 1; i <= 100; ++i) {
        auto kb = testkit::numkey(static_cast<unsigned>(i));
        ASSERT_EQ(addkey(h, kb.data(), static_cast<std::uint16_t>(i), 0), 1);
    }
    EXPECT_EQ(closeindex(h), 1);
    h = nullptr;

    // A leaf whose count byte says 255: only the entries a node can hold
    // are looked at.
    TempDir other;
    const std::string path2 = other.file("qindex.xxx");
    ASSERT_EQ(mkindex(path2.c_str(), 32, 0), 1);
    Block root = testkit::readblock(path2, 5);
    root[5] = 255;
    testkit::writeblock(path2, 5, root);
    h = openindex(path2.c_str());
    ASSERT_NE(h, nullptr);
    char key[32];
    std::uint16_t recno = 0;
    std::uint8_t tag = 0;
    std::memset(key, 0x7F, sizeof key);
    EXPECT_EQ(findkey(h, FIND_LE, key, &recno, &tag), 1);
    EXPECT_EQ(h->curidx, 7);
    while (findkey(h, FIND_NEXT, key, &recno, &tag) != 0) {
    }
    EXPECT_EQ(h->curidx, 8);
    auto kb = testkit::key32("new");
    EXPECT_EQ(addkey(h, kb.data(), 1, 0), 1) << "a full node is split";
}

TEST_F(HandleTest, NullHandlesAreRefusedWithoutTouchingIxerror) {
    char key[32] = {};
    std::uint16_t recno = 0;
    std::uint8_t tag = 0;
    ixerror = 8;
    EXPECT_EQ(closeindex(nullptr), 0);
    EXPECT_EQ(addkey(nullptr, key, 1, 0), 0);
    EXPECT_EQ(findkey(nullptr, FIND_EQ, key, &recno, &tag), 0);
    EXPECT_EQ(firstkey(nullptr, key, &recno, &tag), 0);
    EXPECT_EQ(ixerror, 8);
}

TEST_F(HandleTest, TwoHandlesAreUsedInTurn) {
    TempDir other;
    const std::string path2 = other.file("qindex.xxx");
    ASSERT_EQ(mkindex(path2.c_str(), 32, 0), 1);
    open();
    IndexHandle* h2 = openindex(path2.c_str());
    ASSERT_NE(h2, nullptr);
    auto a = testkit::key32("first file");
    auto b = testkit::key32("second file");
    EXPECT_EQ(addkey(h, a.data(), 1, 0), 1);
    EXPECT_EQ(addkey(h2, b.data(), 2, 0), 1);
    char key[32];
    std::uint16_t recno = 0;
    std::uint8_t tag = 0;
    EXPECT_EQ(firstkey(h, key, &recno, &tag), 1);
    EXPECT_EQ(testkit::keytext(key), testkit::keytext(a.data()));
    EXPECT_EQ(firstkey(h2, key, &recno, &tag), 1);
    EXPECT_EQ(testkit::keytext(key), testkit::keytext(b.data()));
    EXPECT_EQ(closeindex(h2), 1);
    EXPECT_EQ(findkey(h, FIND_NEXT, key, &recno, &tag), 0);
    EXPECT_EQ(ixerror, 0);
}

}  // namespace
}  // namespace korvane
