// Counting this process's read and write system calls: see iocalls.hpp.
#include "common/iocalls.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace korvane::testsupport {
namespace {

// syscr and syscw now; -1 each when they cannot be read. One read call.
void counts(long* reads, long* writes) {
    *reads = -1;
    *writes = -1;
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) {
        return;
    }
    text[n] = '\0';
    const char* r = std::strstr(text, "syscr:");
    const char* w = std::strstr(text, "syscw:");
    if (r != nullptr && w != nullptr) {
        *reads = std::atol(r + 6);
        *writes = std::atol(w + 6);
    }
}

}  // namespace

CallCounter::CallCounter() {
    long r0 = 0;
    long w0 = 0;
    counts(&r0, &w0);
    counts(&readsat_, &writesat_);
    if (r0 < 0 || readsat_ < 0) {
        readsat_ = -1;
        writesat_ = -1;
        return;
    }
    readsextra_ = readsat_ - r0;
}

long CallCounter::reads() const {
    long r = 0;
    long w = 0;
    counts(&r, &w);
    return known() && r >= 0 ? r - readsat_ - readsextra_ : -1;
}

long CallCounter::writes() const {
    long r = 0;
    long w = 0;
    counts(&r, &w);
    return known() && w >= 0 ? w - writesat_ : -1;
}

}  // namespace korvane::testsupport
