// The key index: a disk B-tree of fixed-length keys.
//
// Keys of 1 to 32 bytes, each with a one-byte tag and a 16-bit number, are
// kept in ascending unsigned-byte order in one file of 256-byte nodes. This
// header is all that callers see: the handle is opaque, and the operations
// report success as 1 and failure as 0 with the reason left in `ixerror`.
// The file format and the internal operations are in btree_internal.hpp.
//
// Use: mkindex once to create a file, openindex, addkey for each key,
// firstkey and findkey(FIND_NEXT) to walk the keys in order, closeindex.
// Nothing is thread-safe; the module keeps one current handle. Every
// operation given a null handle returns 0 and leaves `ixerror` as it was
// (so the code of the openindex that gave null stays visible).
#pragma once

#include <cstdint>

namespace korvane {

struct IndexHandle;  // opaque outside the key index module

// Modes of findkey.
inline constexpr std::uint16_t FIND_EQ = 1;    // the live entry equal to the key
inline constexpr std::uint16_t FIND_LE = 2;    // the last live entry at or before the key
inline constexpr std::uint16_t FIND_NEXT = 3;  // the next live entry after the position
inline constexpr std::uint16_t FIND_PREV = 4;  // the live entry before the position

// Last-error code of the module; cleared on entry by openindex, findkey,
// firstkey and addkey (not by mkindex and closeindex):
//   0  no error (an absent key or the end of the keys is no error)
//   1  addkey: the key is present already as a live entry
//   2  addkey: the search ended on a level beyond 8
//   3  a block cannot be read or written, a node cannot be made current,
//      or a search meets an internal node on level 8
//   4  addkey: no free node slot for a split or a new root
//   5  header, root or first bitmap block unreadable at open; header
//      unreadable at close; header unreadable or unwritable for a new root
//   6  header not writable at open or close; a changed node or the bitmap
//      cannot be written at close
//   7  findkey: mode outside 1 to 4
//   8  openindex: no memory for the handle or its node buffers
//   9  mkindex: the file cannot be created, a write or close failed, or the
//      key length is outside 1 to 32 or the size hint above 32767;
//      openindex: the file cannot be opened
//   10 openindex: the file was not closed cleanly (the open succeeds)
extern std::int16_t ixerror;

// Why the first block transfer failed since the last public operation began
// (openindex, closeindex, findkey, firstkey, addkey, and mkindex for its own
// file): the errno it left ("No space left on device", "File too large"),
// or IXERR_SHORT when a read ended inside a block (the end of the file) or
// a write call moved nothing without an error; 0 when no transfer failed.
// A write that moves only part of its bytes is continued with the rest
// until it completes or fails with an errno. ixerrwrite tells whether it was a write. The
// open of the file by mkindex and openindex counts as a transfer here.
inline constexpr int IXERR_SHORT = -1;
extern int ixerrno;
extern bool ixerrwrite;

// ixerrno as text for a message: the system's reason, a sentence for
// IXERR_SHORT, "" for 0.
const char* ixreason();

// How the files that mkindex creates and openindex opens from now on are
// kept in memory (keepimage). KEEP_NONE (the default): not at all; every
// block is read from and written to the file when the module needs it.
// KEEP_READS: each file gets an image in memory of every block the module
// writes to it or reads from it, and later reads of those blocks are served
// from memory; every write still reaches the file when and where it would.
// KEEP_WRITES: as KEEP_READS, and the image also takes the writes of every
// block but the header, which reach the file only when closeindex writes
// them, in ascending order and adjacent blocks together, before it marks
// the file closed; the file is then the same, byte for byte, as with
// immediate writes, and a failure of those writes is closeindex's failure.
// Memory grows with the index: 256 bytes per node slot used, at most 8 MiB
// for a full-size file. Only for a caller that owns the file: nothing else
// (no other process, and no handle opened on it while keeping was off) may
// write or replace it from mkindex or openindex until its last closeindex.
// Switching off drops an image that mkindex left for the next open; open
// handles keep theirs.
inline constexpr std::uint16_t KEEP_NONE = 0;
inline constexpr std::uint16_t KEEP_READS = 1;
inline constexpr std::uint16_t KEEP_WRITES = 2;
void keepimage(std::uint16_t how);

// Creates a new, empty index file with keys of keylen bytes (1 to 32) and
// room for sizehint node slots (0 to 32767), permission 0600 whatever the
// umask; fails when the path exists. Returns 1 with the whole file written, or 0 with ixerror 9
// and no file left behind. Leaves ixerror alone on success.
std::uint16_t mkindex(const char* path, std::uint16_t keylen, std::uint16_t sizehint);

// Opens an existing index file and marks it open in its header. Returns the
// handle, or null with ixerror 9, 8, 5 or 6 and nothing left allocated or
// open; on success ixerror is 0, or 10 when the file had not been closed
// cleanly.
IndexHandle* openindex(const char* path);

// Writes every waiting change (the cache's and, with KEEP_WRITES, the
// image's), marks the file closed, closes it and frees the handle, also
// when a write fails. Returns 1, or 0 with ixerror 5 or 6 and the reason
// in ixerrno; a file whose changes could not all be written keeps its open
// mark. The
// handle must not be used afterwards, whatever the result.
std::uint16_t closeindex(IndexHandle* handle);

// Adds key (keylen bytes) with its number and tag. The buffer must be 32
// bytes: it also serves as work space, and when a split posts a separator
// into an existing parent it holds that separator after the call. Returns 1
// when the key was added or a deleted entry of the same key revived; 0 with
// ixerror 1 (present), 2, 3, 4 or 5. After a failure that left the tree
// changed half-way (ixerror 3, 4 or 5 after a split) every later addkey on
// the handle fails with the same code.
std::uint16_t addkey(IndexHandle* handle, char* key, std::uint16_t recno, std::uint8_t tag);

// Searches (FIND_EQ, FIND_LE) from the root or steps (FIND_NEXT, FIND_PREV)
// from the position the call before left. key is a 32-byte buffer, read by
// the searches and written with the key found by FIND_LE, FIND_NEXT and
// FIND_PREV; recno and tag receive the entry's number and tag. Returns 1
// when a live entry was found, else 0 (ixerror 3 or 7 on failure, 0 for
// "not there" and "no further key"). Deleted entries (tag 0xFF) are never
// returned. Every walk ends on any file: one that crosses more nodes, or
// visits more entries, in one direction since its last search than the
// file can hold is going round a cycle of links and fails with ixerror 3.
std::uint16_t findkey(IndexHandle* handle, std::uint16_t mode, char* key, std::uint16_t* recno,
                      std::uint8_t* tag);

// Positions on the first live key past the all-zero sentinel and returns
// it; 0 when there is none (key all zero, recno and tag 0) or the search
// failed (ixerror 3).
std::uint16_t firstkey(IndexHandle* handle, char* key, std::uint16_t* recno, std::uint8_t* tag);

// The number of the entry after the current position when it lies in the
// node the position is on and is live, for a caller that wants to fetch
// ahead what the next FIND_NEXT will most likely give; 0 when there is no
// such entry (the next key lies in another node, or there is none). A hint
// only: it moves nothing, reads nothing from the file, and leaves ixerror
// as it was.
std::uint16_t peeknext(IndexHandle* handle);

}  // namespace korvane
