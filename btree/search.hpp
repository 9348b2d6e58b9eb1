// Key search and traversal of the key index.
//
// srchnode searches the current node linearly and leaves the position on
// the entry found, or on the last entry below the key. findkey descends
// from the root through the node cache for FIND_EQ and FIND_LE, and steps
// along the current level's next and prev links for FIND_NEXT and
// FIND_PREV, passing over deleted entries (tag 0xFF). firstkey positions on
// the sentinel with FIND_LE and steps once forward. findkey and firstkey
// are declared in btree.hpp.
#pragma once

#include <cstdint>

namespace korvane {

// Searches the current node for key (klen bytes) and makes the entry found
// current: the entry equal to key, else the last entry below it, else entry
// 1; in an empty node curidx 0. Writes the entry's ptr and tag to the
// outputs (0 and 0 in an empty node). Returns 1 when the key is equal.
std::uint16_t srchnode(const char* key, std::uint16_t* ptr, std::uint8_t* tag);

// Prints the key-size diagnostic of srchnode and insert to standard output
// when the header's key length, read as a signed 16-bit value, lies outside
// 1 to 32: the stored length and the length used instead.
void checkkeysize();

}  // namespace korvane
