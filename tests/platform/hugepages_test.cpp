// advisehugepages: the advice covers exactly the whole 2 MiB-aligned pieces
// of the range it is given, never a byte outside it, as the kernel records
// it in the flags of the process's mappings (/proc/self/smaps, "hg").
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/hugepages.hpp"

namespace korvane {
namespace {

constexpr std::size_t MIB = 1024 * 1024;
constexpr std::size_t AREA = 8 * MIB;  // the part of each mapping the cases use

// An anonymous mapping with AREA bytes that begin on a HUGE_PAGE boundary.
class AlignedArea {
public:
    AlignedArea() {
        raw_ = ::mmap(nullptr, AREA + HUGE_PAGE, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        const auto at = reinterpret_cast<std::uintptr_t>(raw_);
        base_ = reinterpret_cast<char*>((at + HUGE_PAGE - 1) & ~std::uintptr_t{HUGE_PAGE - 1});
    }
    ~AlignedArea() { ::munmap(raw_, AREA + HUGE_PAGE); }
    AlignedArea(const AlignedArea&) = delete;
    AlignedArea& operator=(const AlignedArea&) = delete;
    bool ok() const { return raw_ != MAP_FAILED; }
    char* base() const { return base_; }

private:
    void* raw_;
    char* base_ = nullptr;
};

// The ranges inside [base, base + AREA) that the kernel has marked for huge
// pages, as byte offsets from base.
std::vector<std::pair<std::size_t, std::size_t>> advised(const char* base) {
    const auto lo = reinterpret_cast<std::uintptr_t>(base);
    const std::uintptr_t hi = lo + AREA;
    std::vector<std::pair<std::size_t, std::size_t>> out;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    while (std::getline(smaps, line)) {
        std::uintptr_t a = 0;
        std::uintptr_t b = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> a >> dash >> b && dash == '-') {
            start = a;
            end = b;
            continue;
        }
        if (line.rfind("VmFlags:", 0) == 0 && line.find(" hg") != std::string::npos &&
            start < hi && end > lo) {
            out.emplace_back((start > lo ? start : lo) - lo, (end < hi ? end : hi) - lo);
        }
    }
    return out;
}

struct AdviceCase {
    const char* what;
    std::size_t from;  // offset of the range from the aligned base
    std::size_t n;     // bytes of the range
    std::vector<std::pair<std::size_t, std::size_t>> expected;  // advised pieces
};

void PrintTo(const AdviceCase& c, std::ostream* os) { *os << c.what; }

class HugePagesTest : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(HugePagesTest, AdvisesTheWholeAlignedPiecesOfTheRangeOnly) {
    const AdviceCase& c = GetParam();
    AlignedArea area;
    ASSERT_TRUE(area.ok());
    {
        // A kernel without transparent huge pages refuses every such advice.
        AlignedArea probe;
        ASSERT_TRUE(probe.ok());
        if (::madvise(probe.base(), HUGE_PAGE, MADV_HUGEPAGE) != 0 && errno == EINVAL) {
            GTEST_SKIP() << "this kernel has no transparent huge pages";
        }
    }
    advisehugepages(area.base() + c.from, c.n);
    EXPECT_EQ(advised(area.base()), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, HugePagesTest,
    ::testing::Values(
        AdviceCase{"aligned at both ends", 0, 4 * MIB, {{0, 4 * MIB}}},
        AdviceCase{"ragged at both ends", 1 * MIB, 6 * MIB, {{2 * MIB, 6 * MIB}}},
        AdviceCase{"one byte short of a whole piece", 0, 2 * MIB - 1, {}},
        AdviceCase{"across a boundary without a whole piece", 1 * MIB, 2 * MIB, {}},
        AdviceCase{"ending one byte into a piece", 2 * MIB, 2 * MIB + 1, {{2 * MIB, 4 * MIB}}},
        AdviceCase{"empty", 2 * MIB, 0, {}}));

}  // namespace
}  // namespace korvane
