// Reading a transaction file front to back in large pieces, and keeping it.
//
// The index build reads every record of the transaction file once, in
// order. A RecordReader reads the file in pieces of 256 KiB into a store
// that the caller provides, large enough for the whole file, and hands the
// records out one at a time, each copied into the caller's record buffer,
// exactly as single 128-byte reads would give them: a full record, then a
// final piece shorter than a record with blanks behind its bytes, then the
// end of the file. A file of n bytes so takes n / 262144 + 2 read calls at
// most instead of one per record. Reads that return less than asked (a
// pipe, a signal) are followed by more until a whole record is there or the
// file ends.
//
// The store keeps every record handed out, the final piece with the same
// blanks behind it, so that the report can take each record again from
// memory (keptrecord) instead of reading it back from the file: what it
// prints is then exactly what the build filtered and indexed, whatever
// happens to the file meanwhile.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "report/transrecord.hpp"

namespace korvane {

inline constexpr std::size_t READ_PIECE = 262144;  // bytes asked of one read call

struct RecordReader {
    int fd;             // the file, read from its current position on
    char* store;        // the file's bytes in file order, from its position at the start
    std::size_t room;   // bytes of `store`, a multiple of RECORD_SIZE
    std::size_t next;   // first byte of `store` not handed out yet
    std::size_t end;    // bytes of `store` that hold data from the file
    bool ended;         // a read has returned 0: the file has no more
};

// Makes reader read fd from its current position on into store (room
// bytes, a multiple of RECORD_SIZE), with nothing read yet.
void startreader(RecordReader& reader, int fd, char* store, std::size_t room);

// Copies the next record into rec. Returns RECORD_SIZE for a whole record;
// 1 to 127 for a final piece shorter than a record, with blanks in rec
// behind its bytes; 0 at the end of the file, rec untouched; -1 with errno
// set when a read failed (interrupted reads are repeated), or with EFBIG
// when the file holds more than the store's room.
ssize_t takerecord(RecordReader& reader, TransRecord& rec);

// Copies the record that begins at byte offset of what the reader has read
// into rec, as takerecord handed it out (a final piece with its blanks).
// false, rec untouched, when no record handed out begins there.
bool keptrecord(const RecordReader& reader, std::size_t offset, TransRecord& rec);

// Asks the processor to bring the record that begins at byte offset of
// what the reader has read into its cache, so that a keptrecord of it soon
// after does not wait for memory; nothing happens when no record handed
// out begins there. Changes nothing that can be seen.
void readahead(const RecordReader& reader, std::size_t offset);

}  // namespace korvane
