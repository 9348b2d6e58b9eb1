// A short digest of a run of bytes: see digest.hpp.
#include "common/digest.hpp"

namespace korvane::testsupport {

std::uint32_t fnv1a32(const void* data, std::size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) {
        h = (h ^ p[i]) * 16777619u;
    }
    return h;
}

}  // namespace korvane::testsupport
