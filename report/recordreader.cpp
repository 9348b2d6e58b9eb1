// Reading a transaction file in large pieces: see recordreader.hpp.
//
// A piece is refilled only once fewer bytes than a record are left in it:
// the rest (nothing on a regular file, whose reads return all that was
// asked until the end) moves to the front and the read fills the room
// behind it.
#include "report/recordreader.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane {

void startreader(RecordReader& reader, int fd) {
    reader.fd = fd;
    reader.next = 0;
    reader.end = 0;
    reader.ended = false;
}

ssize_t takerecord(RecordReader& reader, TransRecord& rec) {
    if (reader.end - reader.next < RECORD_SIZE && !reader.ended) {
        const std::size_t left = reader.end - reader.next;
        std::memmove(reader.piece, reader.piece + reader.next, left);
        reader.next = 0;
        reader.end = left;
        while (reader.end < RECORD_SIZE) {
            const ssize_t n = ::read(reader.fd, reader.piece + reader.end, READ_PIECE - reader.end);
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
            reader.end += static_cast<std::size_t>(n);
        }
    }
    const std::size_t have = reader.end - reader.next;
    const std::size_t take = have < RECORD_SIZE ? have : RECORD_SIZE;
    if (take == 0) {
        return 0;
    }
    auto* buf = reinterpret_cast<char*>(&rec);
    std::memcpy(buf, reader.piece + reader.next, take);
    if (take < RECORD_SIZE) {
        std::memset(buf + take, ' ', RECORD_SIZE - take);
    }
    reader.next += take;
    return static_cast<ssize_t>(take);
}

}  // namespace korvane
