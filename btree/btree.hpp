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
// Nothing is thread-safe; the module keeps one current handle.
#pragma once

#include <cstdint>

namespace korvane {

struct IndexHandle;  // opaque outside the key index module

// Modes of findkey.
inline constexpr std::uint16_t FIND_EQ = 1;    // the live entry equal to the key
inline constexpr std::uint16_t FIND_LE = 2;    // the last live entry at or before the key
inline constexpr std::uint16_t FIND_NEXT = 3;  // the next live entry after the position
inline constexpr std::uint16_t FIND_PREV = 4;  // the live entry before the position

// Last-error code of the module, 0 to 10; cleared on entry by openindex,
// findkey, firstkey and addkey.
extern std::int16_t ixerror;

// Creates a new, empty index file (fails if the path exists).
std::uint16_t mkindex(const char* path, std::uint16_t keylen, std::uint16_t sizehint);

// Opens an existing index file; null on failure.
IndexHandle* openindex(const char* path);

// Writes every waiting change, marks the file closed, closes it and frees
// the handle. The handle must not be used afterwards.
std::uint16_t closeindex(IndexHandle* handle);

// Adds key (keylen bytes; the buffer also serves as work space and must be
// at least 32 bytes) with its number and tag.
std::uint16_t addkey(IndexHandle* handle, char* key, std::uint16_t recno, std::uint8_t tag);

// Searches (FIND_EQ, FIND_LE) or walks (FIND_NEXT, FIND_PREV); key is a
// 32-byte buffer, read by the searches and written with the key found.
std::uint16_t findkey(IndexHandle* handle, std::uint16_t mode, char* key, std::uint16_t* recno,
                      std::uint8_t* tag);

// Positions on the first live key and returns it; 0 when there is none.
std::uint16_t firstkey(IndexHandle* handle, char* key, std::uint16_t* recno, std::uint8_t* tag);

}  // namespace korvane
