// Key insertion and node split of the key index.
//
// addkey (declared in btree.hpp) searches the key with FIND_EQ, revives a
// deleted entry of the same key in place, or inserts the key into its leaf;
// a full node is split first, the new node's first key is posted into the
// parent on the path of the search, and a split of the root grows a new
// root whose block number goes into the header at once. split keeps the
// lower half (plus one when the search position lies in the upper half) in
// the node and moves the rest into a new node to its right, linking both
// neighbours.
#pragma once

#include <cstdint>

namespace korvane {

// Places the entry (key, tag, ptr) into the current node at its place in
// key order, overwriting an entry of the same key, and makes it current.
// The caller makes sure that the node has room.
void insert(const char* key, std::uint16_t ptr, std::uint8_t tag);

// Splits the current node, which is full, and places the entry (key, tag,
// ptr) in the half where it belongs. Writes the new node's first key into
// sep (32 bytes) and returns the new node's block number; 0 on failure with
// ixerror 4 (no free node; nothing changed) or 3 (a neighbour cannot be made
// current or a changed node cannot be stored; the tree is then damaged).
std::uint16_t split(const char* key, std::uint16_t ptr, std::uint8_t tag, char* sep);

}  // namespace korvane
