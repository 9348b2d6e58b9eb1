// Reading a transaction file front to back in large pieces.
//
// The index build reads every record of the transaction file once, in
// order. A RecordReader reads the file in pieces of 64 KiB (a multiple of
// the record size, so records never straddle two pieces of a regular file)
// and hands the records out one at a time, each copied into the caller's
// record buffer, exactly as single 128-byte reads would give them: a full
// record, then a final piece shorter than a record with blanks behind its
// bytes, then the end of the file. A file of n bytes so takes n / 65536 + 2
// read calls at most instead of one per record. Reads that return less
// than asked (a pipe, a signal) are followed by more until a whole record
// is there or the file ends.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "report/transrecord.hpp"

namespace korvane {

inline constexpr std::size_t READ_PIECE = 65536;  // bytes asked of one read call

struct RecordReader {
    int fd;              // the file, read from its current position on
    std::size_t next;    // first byte of `piece` not handed out yet
    std::size_t end;     // bytes of `piece` that hold data from the file
    bool ended;          // a read has returned 0: the file has no more
    char piece[READ_PIECE];  // the data read and not yet handed out, from `next` to `end`
};

// Makes reader read fd from its current position on, with nothing read yet.
void startreader(RecordReader& reader, int fd);

// Copies the next record into rec. Returns RECORD_SIZE for a whole record;
// 1 to 127 for a final piece shorter than a record, with blanks in rec
// behind its bytes; 0 at the end of the file, rec untouched; -1 with errno
// set when a read failed (interrupted reads are repeated).
ssize_t takerecord(RecordReader& reader, TransRecord& rec);

}  // namespace korvane
