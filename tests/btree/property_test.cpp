// Many keys in ascending, descending and random order (several seeds, up to
// 32767 keys in a file made with size hint 16399): after closeindex the
// file keeps every invariant, and after openindex again a walk forward with
// firstkey and FIND_NEXT, and one back with FIND_PREV, returns exactly the
// keys added, in order, with their numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "btree/btree_internal.hpp"
#include "common/tempdir.hpp"
#include "index_checker.hpp"
#include "index_testkit.hpp"

namespace korvane {
namespace {

using testsupport::TempDir;

// Builds each case's keys as 32-byte strings, each numbered by the order in which it is added, and
// adds them all to a fresh index. It then closes the index and compares the checker's entries with
// the same pairs sorted. Finally it reopens the index and walks the keys both ways, and looks up a
// sample by FIND_EQ. Each case's seed drives one mt19937, so a case gets the same keys on every
// run. A step back is asked only after the forward walk has ended.
enum class Order { Ascending, Descending, Random, RandomBytes };

struct PropertyCase {
    Order order;
    int count;
    unsigned seed;
};

// The array follows the enumerator order of Order, so a case prints as, for example,
// "Random32767Seed1".
std::string name(const ::testing::TestParamInfo<PropertyCase>& info) {
    const char* order[] = {"Ascending", "Descending", "Random", "RandomBytes"};
    return std::string(order[static_cast<int>(info.param.order)]) +
           std::to_string(info.param.count) + "Seed" + std::to_string(info.param.seed);
}

// The keys to add, in the order of adding, each with its number.
std::vector<std::pair<std::string, std::uint16_t>> makekeys(const PropertyCase& c) {
    std::vector<std::pair<std::string, std::uint16_t>> keys;
    std::mt19937 rng(c.seed);
    // Draws 32 bytes per key and keeps only ones not seen before, so the case gets count distinct
    // keys. A repeated draw uses no number, so numbers stay 1 to count without gaps.
    if (c.order == Order::RandomBytes) {
        std::map<std::string, bool> seen;
        std::uniform_int_distribution<int> byte(0, 255);
        while (static_cast<int>(keys.size()) < c.count) {
            std::string k(32, '\0');
            for (char& ch : k) {
                ch = static_cast<char>(byte(rng));
            }
            if (seen.emplace(k, true).second) {
                // keys.size() + 1 is taken before the new element is added: the first key gets 1.
                keys.emplace_back(k, static_cast<std::uint16_t>(keys.size() + 1));
            }
        }
        return keys;
    }
    // For Ascending and Descending the generator is never used. Count is at most 32767, so every
    // number fits in the 16-bit record number.
    for (int i = 1; i <= c.count; ++i) {
        const auto k = testkit::numkey(static_cast<unsigned>(i));
        keys.emplace_back(std::string(k.data(), 32), static_cast<std::uint16_t>(i));
    }
    if (c.order == Order::Descending) {
        std::reverse(keys.begin(), keys.end());
    } else if (c.order == Order::Random) {
        for (std::size_t i = keys.size(); i > 1; --i) {  // Fisher-Yates, the same everywhere
            // The modulo can favour small j slightly, but it gives the same order on any platform
            // for a given seed.
            const std::size_t j = rng() % i;
            std::swap(keys[i - 1], keys[j]);
        }
    }
    return keys;
}

class PropertyTest : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(PropertyTest, EveryKeyComesBackInOrderWithItsNumberAndTheFileKeepsItsInvariants) {
    const PropertyCase c = GetParam();
    TempDir dir;
    const std::string path = dir.file("qindex.xxx");
    ASSERT_EQ(mkindex(path.c_str(), 32, 16399), 1);
    IndexHandle* h = openindex(path.c_str());
    ASSERT_NE(h, nullptr);

    const auto keys = makekeys(c);
    char key[32];
    for (const auto& [text, number] : keys) {
        std::memcpy(key, text.data(), 32);
        ASSERT_EQ(addkey(h, key, number, 0), 1) << "ixerror " << ixerror;
    }
    // A sample of duplicates is refused.
    for (std::size_t i = 0; i < keys.size(); i += 997) {
        std::memcpy(key, keys[i].first.data(), 32);
        // The number passed is 1, but a refused duplicate changes nothing, so later checks still
        // expect the first number.
        EXPECT_EQ(addkey(h, key, 1, 0), 0);
        EXPECT_EQ(ixerror, 1);
    }
    ASSERT_EQ(closeindex(h), 1);

    auto sorted = keys;
    // Keys are distinct, so the pairs sort by key alone. std::string compares chars as unsigned,
    // the same byte order as memcmp, which the random-byte keys need.
    std::sort(sorted.begin(), sorted.end());
    const auto check = testkit::checkindex(path);
    ASSERT_TRUE(check.ok()) << check.describe();
    ASSERT_EQ(check.entries.size(), sorted.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        ASSERT_EQ(check.entries[i].key, sorted[i].first) << i;
        ASSERT_EQ(check.entries[i].ptr, sorted[i].second) << i;
    }

    h = openindex(path.c_str());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ixerror, 0);
    std::uint16_t recno = 0;
    std::uint8_t tag = 0;
    std::size_t n = 0;
    for (auto r = firstkey(h, key, &recno, &tag); r != 0;
         r = findkey(h, FIND_NEXT, key, &recno, &tag)) {
        ASSERT_LT(n, sorted.size());
        ASSERT_EQ(std::string(key, 32), sorted[n].first) << n;
        ASSERT_EQ(recno, sorted[n].second) << n;
        // Every key was added with tag 0.
        ASSERT_EQ(tag, 0);
        ++n;
    }
    EXPECT_EQ(ixerror, 0);
    EXPECT_EQ(n, sorted.size());
    // The forward walk ended past the last key, so the first FIND_PREV returns that last key;
    // sorted.size() steps reach the first key.
    for (std::size_t i = sorted.size(); i > 0; --i) {
        ASSERT_EQ(findkey(h, FIND_PREV, key, &recno, &tag), 1) << i;
        ASSERT_EQ(std::string(key, 32), sorted[i - 1].first) << i;
    }
    // Looks up every 101st key in adding order, so the probes spread over the whole file whatever
    // the order.
    for (std::size_t i = 0; i < keys.size(); i += 101) {
        std::memcpy(key, keys[i].first.data(), 32);
        ASSERT_EQ(findkey(h, FIND_EQ, key, &recno, &tag), 1);
        EXPECT_EQ(recno, keys[i].second);
    }
    EXPECT_EQ(closeindex(h), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, PropertyTest,
    ::testing::Values(PropertyCase{Order::Ascending, 32767, 0},
                      PropertyCase{Order::Descending, 32767, 0},
                      PropertyCase{Order::Random, 32767, 1}, PropertyCase{Order::Random, 5000, 2},
                      PropertyCase{Order::Random, 5000, 3}, PropertyCase{Order::Random, 5000, 4},
                      PropertyCase{Order::Ascending, 3000, 0},
                      PropertyCase{Order::RandomBytes, 8000, 5},
                      PropertyCase{Order::RandomBytes, 3000, 6}),
    name);

}  // namespace
}  // namespace korvane
