// A short digest of a run of bytes, for tests that record what was written
// (a block of the index file, a piece of output) without keeping the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::testsupport {

// The 32-bit FNV-1a digest of the n bytes at data.
std::uint32_t fnv1a32(const void* data, std::size_t n);

}  // namespace korvane::testsupport
