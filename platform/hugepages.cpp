// Advice to back large buffers with huge pages: see hugepages.hpp.
#include "platform/hugepages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace korvane {

void advisehugepages(void* p, std::size_t n) {
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + HUGE_PAGE - 1) & ~std::uintptr_t{HUGE_PAGE - 1};
    const std::uintptr_t last = (begin + n) & ~std::uintptr_t{HUGE_PAGE - 1};
    if (n > 0 && last > first) {
        (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
}

}  // namespace korvane
