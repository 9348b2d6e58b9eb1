// Waiting for an exclusive lock, with a word to the user: see lockwait.hpp.
//
// Between two tries the wait sleeps 20 ms, so a lock given up is taken
// within about that time, at a cost of 50 tries a second while it waits.
#include "platform/lockwait.hpp"

#include <sys/file.h>

#include <cerrno>
#include <ctime>

namespace korvane {
namespace {

constexpr long TRY_EVERY_NS = 20L * 1000 * 1000;  // sleep between two tries
constexpr long SAY_AFTER_NS = 1000L * 1000 * 1000;  // wait before the caller is told

// Nanoseconds on the monotonic clock.
long long nowns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

}  // namespace

int lockwait(int fd, void (*waiting)(void* arg), void* arg) {
    const long long start = nowns();
    bool told = false;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            return -1;
        }
        if (!told && nowns() - start >= SAY_AFTER_NS) {
            told = true;
            waiting(arg);
        }
        const timespec pause{0, TRY_EVERY_NS};
        ::nanosleep(&pause, nullptr);  // cut short by a signal: the next try comes sooner
    }
}

}  // namespace korvane
