// Text-mode output streams: see textout.hpp.
//
// A glibc cookie stream: stdio gathers the caller's output in a buffer of
// 64 KiB and hands it to textwrite when the buffer is full, at fflush and at
// fclose. textwrite expands each '\n' to "\r\n" into a buffer twice that
// size (a binary stream copies nothing and writes stdio's bytes as they
// are), so that a whole buffer of stdio, whatever it holds, goes to the
// file with one write(2) (made through outio.hpp's seam), continued after
// a short write or EINTR until it is complete or fails. Both buffers belong
// to the stream, allocated once when it is opened. Any failure returns -1
// to stdio, which marks the stream's error flag, and keeps the write's
// errno where the opener asked.
#include "platform/textout.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/outio.hpp"

namespace korvane {
namespace {

constexpr std::size_t TEXT_PIECE = 65536;  // bytes of stdio's buffer of the stream

struct TextCookie {
    int fd;                          // the output file, open for writing
    bool crlf;                       // line feeds become CR LF
    bool ownsfd;                     // closing the stream closes fd
    int* failure;                    // where the first failed write's errno goes; may be null
    char expanded[2 * TEXT_PIECE];   // a piece with its line ends expanded
    char buffer[TEXT_PIECE];         // stdio's buffer of the stream
};

int lastfailure = 0;  // errno of the last write that failed

// Keeps the errno of a write that failed, for textwriteerror and the
// stream's opener.
void failedwith(TextCookie* c, int reason) {
    lastfailure = reason;
    if (c->failure != nullptr && *c->failure == 0) {
        *c->failure = reason;
    }
    errno = reason;
}

bool write_all(TextCookie* c, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = outio.write(c->fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failedwith(c, errno);
            return false;
        }
        if (n == 0) {
            failedwith(c, EIO);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

ssize_t textwrite(void* cookie, const char* buf, std::size_t size) {
    auto* c = static_cast<TextCookie*>(cookie);
    if (!c->crlf) {
        return write_all(c, buf, size) ? static_cast<ssize_t>(size) : -1;
    }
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
        if (!write_all(c, c->expanded, static_cast<std::size_t>(to - c->expanded))) {
            return -1;
        }
        done += piece;
    }
    return static_cast<ssize_t>(size);
}

int textclose(void* cookie) {
    auto* c = static_cast<TextCookie*>(cookie);
    const int rc = c->ownsfd ? ::close(c->fd) : 0;
    std::free(c);
    return rc;
}

// A stream on fd; null with errno set when none can be made (fd is then
// left open).
std::FILE* openstream(int fd, bool crlf, bool ownsfd, int* failure) {
    auto* cookie = static_cast<TextCookie*>(std::malloc(sizeof(TextCookie)));
    if (cookie == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    cookie->fd = fd;
    cookie->crlf = crlf;
    cookie->ownsfd = false;  // until the stream exists, fd stays the caller's
    cookie->failure = failure;
    cookie_io_functions_t io{};
    io.write = textwrite;
    io.close = textclose;
    std::FILE* stream = fopencookie(cookie, "w", io);
    if (stream == nullptr) {
        const int saved = errno;
        std::free(cookie);
        errno = saved;
        return nullptr;
    }
    cookie->ownsfd = ownsfd;
    // Before any output, as setvbuf requires; it cannot fail for a buffer
    // given with its size.
    std::setvbuf(stream, cookie->buffer, _IOFBF, sizeof cookie->buffer);
    return stream;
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
    std::FILE* stream = openstream(fd, true, true, nullptr);
    if (stream == nullptr) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return stream;
}

std::FILE* textstream(int fd, bool crlf, int* failure) {
    return openstream(fd, crlf, false, failure);
}

}  // namespace korvane
