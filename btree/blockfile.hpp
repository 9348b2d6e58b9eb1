// Block I/O and node allocation of the key index.
//
// readblk and writeblk move one 256-byte block between the current handle's
// file and memory with one positioned system call (pread or pwrite at
// (blkno - 1) * 128); a write that moves only part of the block is
// continued with the rest, so only an errno (or a call that moves nothing)
// fails it. A block number of 0, a read of any other size than 256 bytes
// or a failed write gives ixerror 3. When the file's image keeps its writes
// (KEEP_WRITES), writeblk stores every block but the header in the image
// instead, and flushimage writes them all at the end. newnode hands out the first free
// slot of the held bitmap block, moving on to the next bitmap block when the
// held one is full. mkindex (declared in btree.hpp) creates a new file.
//
// All transfers and the allocation of handles go through `ixio`, a table of
// function pointers that tests replace to make a chosen transfer or
// allocation fail; `ixiocount` counts the transfer calls made through it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace korvane {

// The system calls and the allocator the module uses.
struct IndexIo {
    ssize_t (*pread)(int fd, void* buf, std::size_t n, off_t offset);  // ::pread
    ssize_t (*pwrite)(int fd, const void* buf, std::size_t n, off_t offset);  // ::pwrite
    void* (*alloc)(std::size_t n);  // std::malloc; the memory is given back with std::free
};
extern IndexIo ixio;

// Transfer calls made through ixio since the program started.
struct IndexIoCount {
    std::uint64_t reads;   // pread calls
    std::uint64_t writes;  // pwrite calls (a continued write counts each call)
};
extern IndexIoCount ixiocount;

// The default table: the real system calls and std::malloc.
IndexIo defaultio();

// Reads block blkno of the current handle's file into buf (256 bytes).
// Returns 1, or 0 with ixerror 3; buf may then hold part of the block.
std::uint16_t readblk(std::uint16_t blkno, std::uint8_t* buf);

// Writes buf (256 bytes) to block blkno of the current handle's file.
// Returns 1, or 0 with ixerror 3.
std::uint16_t writeblk(std::uint16_t blkno, const std::uint8_t* buf);

// Writes the units of the current handle's image that the file does not
// have yet (KEEP_WRITES), in ascending order, each run of adjacent units in
// one transfer. Returns 1 when every one was written (also when there was
// none, or no image), or 0 with ixerror 3 and the reason in ixerrno; the
// runs after a failed one are still tried.
std::uint16_t flushimage();

// Marks the first free slot as taken and returns its block number (odd,
// never 0); 0 when no slot is free, or when the next bitmap block cannot be
// read or the full one cannot be written back (ixerror 3).
std::uint16_t newnode();

}  // namespace korvane
