// Advice to back large buffers with huge pages.
//
// A buffer that a run fills from end to end (the bytes of the transaction
// file) costs one page fault, one page to clear and one TLB entry for every
// 4 KiB when the kernel backs it with ordinary pages. Huge pages of 2 MiB
// cut that by 512, which matters for a run of a few tens of milliseconds.
// The advice covers only the 2 MiB-aligned pieces that lie whole inside
// the range given, so it never makes a run hold more memory than the bytes
// it touches; a buffer meant for it is aligned to HUGE_PAGE. It is advice:
// where the kernel has no huge pages to give (transparent huge pages off,
// no free 2 MiB of memory), the buffer works with ordinary pages as before.
#pragma once

#include <cstddef>

namespace korvane {

inline constexpr std::size_t HUGE_PAGE = 2 * 1024 * 1024;  // bytes of one huge page

// Asks for huge pages under the whole HUGE_PAGE-aligned pieces of the n
// bytes at p. The result of the request is not looked at.
void advisehugepages(void* p, std::size_t n);

}  // namespace korvane
