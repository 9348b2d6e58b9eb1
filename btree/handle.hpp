// Index handle and node cache of the key index.
//
// openindex allocates a handle and its twelve node buffers, marks the file
// open in its header and reads the root and the first bitmap block;
// closeindex writes the held bitmap block and every dirty node back, marks
// the file closed and frees everything, also when a write fails. Every
// node that searches and insertions read or change passes through getnode
// and putnode, a write-back cache of twelve slots: a node's age counts the
// getnode calls for other nodes since it was last stored, and a miss with
// every slot in use evicts the oldest (the lowest slot on equal ages),
// writing it first when it is dirty.
//
// The current node is not a copy: `node` points at the buffer of the slot
// that holds it, as long as it is unchanged since it was fetched or stored,
// so a hit copies nothing. Whoever changes the current node asks for it
// with changenode, which moves it into the handle's `work` buffer first;
// a change therefore reaches the cache only through putnode, exactly as if
// `node` were a copy.
#pragma once

#include <cstdint>

namespace korvane {

// Makes node blkno of the current handle the current node (`node` points at
// its bytes, `curnode` is blkno; curentry stays entry curidx of it). Returns
// 1, or 0 with ixerror 3 when it is neither cached nor readable (`node` then
// holds what the failed read left in `work`). A failed store of a node just
// read is shown only by ixerror 3; the result is then still 1.
std::uint16_t getnode(std::uint16_t blkno);

// Stores `node` into the cache as the state of `curnode`, with dirty as its
// flag. Returns 1, or 0 with ixerror 3 when the evicted dirty node cannot be
// written; the cache is then unchanged and does not hold `node`.
std::uint16_t putnode(std::uint16_t dirty);

// The current node, ready to be changed: when `node` is a slot's buffer,
// its bytes are first copied into `work`, which becomes `node`. The bytes
// and the current entry stay what they were.
IndexNode& changenode();

// Makes blkno the current node in `work`, for a caller that writes the
// whole node before it reads any of it: nothing is copied, and the bytes
// are whatever `work` held. curidx stays; curentry follows it into `work`.
IndexNode& freshnode(std::uint16_t blkno);

}  // namespace korvane
