// In-memory image of the blocks of an index file.
//
// A caller that owns its index file (nothing else writes or replaces it
// from its mkindex to its last closeindex; the batch run's "qindex.xxx" is
// made afresh under the lock of its directory) switches keeping on with
// keepimage. From then on mkindex and openindex give each file an image: a
// copy of every block that has passed between the file and the module,
// made by mkindex's writes, by every read and by every write. readblk
// serves each block the image holds from memory, with no system call; a
// block it does not hold is read from the file as before.
//
// Kept for reads only (KEEP_READS), an image changes no write: every block
// reaches the file exactly when and where the node cache and the header
// and bitmap code send it, and the image takes each block once the file
// has taken it. Kept with its writes (KEEP_WRITES), an image also takes the
// writes of every block but the header: writeblk stores the block in the
// image and marks its units dirty, and nothing reaches the file until
// flushimage writes the dirty units in ascending order, each run of
// adjacent held units as one transfer (closeindex flushes before it marks
// the file closed). The header is still written at once, so that the file
// is marked open from openindex on. Since every write of the module moves
// the same 256 bytes to the same place either way, the file after the
// flush is byte for byte the file the immediate writes would have made.
//
// The image counts 128-byte units as block numbers count them: unit u is
// the 128 bytes at offset (u - 1) * 128, so block n covers units n and n + 1
// and even block numbers (only found in damaged files) need no special case.
// Its invariant: the bytes of every clean unit it holds are the bytes that
// the file holds there, and the bytes of every dirty unit are those the
// file is to get there, newer than the file's; a dirty unit is always held.
// So a block read from the image is what a read of the file would give
// once the dirty units are written. A transfer that moved all 256 bytes (a
// read, or an immediate write) makes both units held and clean with those
// bytes; an immediate write that failed, in full or in part, drops both
// units, since the file may now hold anything there; a failed read changes
// nothing. A flush that fails leaves the units it could not write dirty.
//
// Memory: one allocation through ixio.alloc per file, 16 KiB of held and
// dirty bits and room for every slot the file's bitmap can hand out (512
// KiB per bitmap block, 8 MiB for a file of 16). Nothing in the room is
// written before a block is stored there, so the pages the system really
// supplies are those of the blocks the run has used: resident memory grows
// with the index, by 256 bytes per slot in use. Blocks beyond the room
// (damaged files only) are never held, and their writes reach the file at
// once. When the allocation fails the file simply has no image, and its
// writes too reach the file at once.
//
// One image per file (device and inode), shared by every handle open on it,
// so that a write through one handle is what a read through another sees.
// It lives while a handle uses it; the image that mkindex makes waits for
// the next openindex, which takes it when it opens the same file and drops
// it otherwise. Once the last handle of a file is closed the image is gone,
// and a later open reads the file afresh; an image dropped with dirty units
// (a flush that failed) loses them, and the file keeps its open mark.
#pragma once

#include <cstdint>

namespace korvane {

struct BlockImage;  // defined in blockimage.cpp

// A new image for the file on descriptor fd, with room for nbitmap bitmap
// blocks (taken as 1 to 16) and one use; null while keeping is off, when
// fd cannot be told apart from other files, or without memory.
BlockImage* makeimage(int fd, std::uint16_t nbitmap);

// Makes image (null for none) the one that waits for the next openindex;
// an image still waiting from before is dropped.
void leaveimage(BlockImage* image);

// The image of the file on descriptor fd, with one more use: the one that
// mkindex left waiting, when fd is its file, or the one of a handle open on
// it; null when there is none. The image left waiting is handed over or
// dropped in any case, so it serves at most the first open after mkindex.
BlockImage* findimage(int fd);

// Gives up one use of image (null is allowed); the last use frees it.
void releaseimage(BlockImage* image);

// Copies block blkno into buf (256 bytes) when image holds both of its
// units; false, with buf untouched, otherwise (also for a null image).
bool imageread(const BlockImage* image, std::uint16_t blkno, std::uint8_t* buf);

// Takes buf (256 bytes) as what the file now holds in block blkno.
void imagestore(BlockImage* image, std::uint16_t blkno, const std::uint8_t* buf);

// Forgets block blkno after a write of it failed.
void imageforget(BlockImage* image, std::uint16_t blkno);

// Takes buf (256 bytes) as the new content of block blkno, to reach the
// file at the next flush: true when image keeps its writes and has room for
// the whole block; false, with nothing changed, otherwise (the caller then
// writes the block at once).
bool imagedefer(BlockImage* image, std::uint16_t blkno, const std::uint8_t* buf);

// The first run of units to write from unit `from` on: it begins with a
// dirty unit, goes on over held units and ends with the last dirty unit
// before a unit that is not held. Sets *unit, *count and *bytes (the run's
// bytes, count * 128 of them) and returns true; false when no unit from
// `from` on is dirty (also for a null image).
bool imagedirtyrun(const BlockImage* image, std::uint32_t from, std::uint32_t* unit,
                   std::uint32_t* count, const std::uint8_t** bytes);

// Marks count units from unit clean: the file now holds their bytes.
void imageclean(BlockImage* image, std::uint32_t unit, std::uint32_t count);

}  // namespace korvane
