// Reading a transaction file in large pieces: see recordreader.hpp.
//
// The store is filled from the front; nothing in it moves. Once fewer
// bytes than a record are left to hand out, the next read fills the room
// behind them (on a regular file, whose reads return all that was asked
// until the end, the piece always ends on a record). A final piece gets its
// blanks in the store itself, which always has room for them since the
// piece begins on a record and the room is a whole number of records.
#include "report/recordreader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane {

void startreader(RecordReader& reader, int fd, char* store, std::size_t room) {
    reader.fd = fd;
    reader.store = store;
    reader.room = room - room % RECORD_SIZE;
    reader.next = 0;
    reader.end = 0;
    reader.ended = false;
}

ssize_t takerecord(RecordReader& reader, TransRecord& rec) {
    while (reader.end - reader.next < RECORD_SIZE && !reader.ended) {
        const std::size_t space = reader.room - reader.end;
        // With the store full, one byte more tells whether the file ends.
        char probe = 0;
        char* into = space > 0 ? reader.store + reader.end : &probe;
        const ssize_t n = ::read(reader.fd, into, space == 0 ? 1 : (space < READ_PIECE ? space : READ_PIECE));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            reader.ended = true;
            break;
        }
        if (space == 0) {
            errno = EFBIG;
            return -1;
        }
        reader.end += static_cast<std::size_t>(n);
    }
    const std::size_t have = reader.end - reader.next;
    const std::size_t take = have < RECORD_SIZE ? have : RECORD_SIZE;
    if (take == 0) {
        return 0;
    }
    char* at = reader.store + reader.next;
    if (take < RECORD_SIZE) {
        std::memset(at + take, ' ', RECORD_SIZE - take);
    }
    std::memcpy(&rec, at, RECORD_SIZE);
    reader.next += take;
    return static_cast<ssize_t>(take);
}

bool keptrecord(const RecordReader& reader, std::size_t offset, TransRecord& rec) {
    if (offset % RECORD_SIZE != 0 || offset >= reader.next) {
        return false;
    }
    std::memcpy(&rec, reader.store + offset, RECORD_SIZE);
    return true;
}

void readahead(const RecordReader& reader, std::size_t offset) {
    if (offset % RECORD_SIZE != 0 || offset >= reader.next) {
        return;
    }
    for (std::size_t line = 0; line < RECORD_SIZE; line += 64) {
        __builtin_prefetch(reader.store + offset + line);
    }
}

}  // namespace korvane
