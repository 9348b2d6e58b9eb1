// Text-mode output streams: see textout.hpp.
//
// A glibc cookie stream: stdio buffers the caller's output and hands it to
// textwrite, which expands each '\n' to "\r\n" in a fixed chunk buffer and
// writes the chunks with write(2), retrying short writes and EINTR. Any
// failure returns -1 to stdio, which marks the stream's error flag.
#include "platform/textout.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace korvane {
namespace {

struct TextCookie {
    int fd;  // the output file, open for writing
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
    const int fd = static_cast<TextCookie*>(cookie)->fd;
    char chunk[8192];
    std::size_t used = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (used + 2 > sizeof chunk) {
            if (!write_all(fd, chunk, used)) {
                return -1;
            }
            used = 0;
        }
        if (buf[i] == '\n') {
            chunk[used++] = '\r';
        }
        chunk[used++] = buf[i];
    }
    if (used > 0 && !write_all(fd, chunk, used)) {
        return -1;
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
    }
    return stream;
}

}  // namespace korvane
