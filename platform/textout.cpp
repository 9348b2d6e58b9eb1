// Text-mode output streams: see textout.hpp.
//
// A glibc cookie stream: stdio gathers the caller's output in a buffer of
// 64 KiB and hands it to textwrite when the buffer is full, at fflush and at
// fclose. textwrite expands each '\n' to "\r\n" into a buffer twice that
// size, so that a whole buffer of stdio, whatever it holds, goes to the
// file with one write(2) (repeated only for a short write or EINTR). Both
// buffers belong to the stream, allocated once by textopen. Any failure
// returns -1 to stdio, which marks the stream's error flag.
#include "platform/textout.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace korvane {
namespace {

constexpr std::size_t TEXT_PIECE = 65536;  // bytes of stdio's buffer of the stream

struct TextCookie {
    int fd;                          // the output file, open for writing
    char expanded[2 * TEXT_PIECE];   // a piece with its line ends expanded
    char buffer[TEXT_PIECE];         // stdio's buffer of the stream
};

int lastfailure = 0;  // errno of the last write that failed

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            lastfailure = errno;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            lastfailure = errno;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

ssize_t textwrite(void* cookie, const char* buf, std::size_t size) {
    auto* c = static_cast<TextCookie*>(cookie);
    // stdio hands over at most its buffer's worth, except for a single
    // larger write of the caller's, which goes out a piece at a time.
    for (std::size_t done = 0; done < size;) {
        const std::size_t piece = size - done < TEXT_PIECE ? size - done : TEXT_PIECE;
        const char* from = buf + done;
        const char* const end = from + piece;
        char* to = c->expanded;
        while (from < end) {
            // The bytes up to the next line feed as they are, then CR LF.
            const auto* lf = static_cast<const char*>(std::memchr(from, '\n', end - from));
            const char* stop = lf != nullptr ? lf : end;
            std::memcpy(to, from, static_cast<std::size_t>(stop - from));
            to += stop - from;
            from = stop;
            if (lf != nullptr) {
                *to++ = '\r';
                *to++ = '\n';
                ++from;
            }
        }
        if (!write_all(c->fd, c->expanded, static_cast<std::size_t>(to - c->expanded))) {
            return -1;
        }
        done += piece;
    }
    return static_cast<ssize_t>(size);
}

int textclose(void* cookie) {
    auto* c = static_cast<TextCookie*>(cookie);
    const int rc = ::close(c->fd);
    std::free(c);
    return rc;
}

}  // namespace

int textwriteerror() {
    return lastfailure;
}

std::FILE* textopen(const char* path) {
    // The report holds full card numbers: a new file is the owner's alone.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    auto* cookie = static_cast<TextCookie*>(std::malloc(sizeof(TextCookie)));
    if (cookie == nullptr) {
        ::close(fd);
        errno = ENOMEM;
        return nullptr;
    }
    cookie->fd = fd;
    cookie_io_functions_t io{};
    io.write = textwrite;
    io.close = textclose;
    std::FILE* stream = fopencookie(cookie, "w", io);
    if (stream == nullptr) {
        const int saved = errno;
        textclose(cookie);
        errno = saved;
        return nullptr;
    }
    // Before any output, as setvbuf requires; it cannot fail for a buffer
    // given with its size.
    std::setvbuf(stream, cookie->buffer, _IOFBF, sizeof cookie->buffer);
    return stream;
}

}  // namespace korvane
