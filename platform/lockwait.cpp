// Waiting for an exclusive lock, with a word to the user: see lockwait.hpp.
//
// Between two tries the wait sleeps 20 ms, so a lock given up is taken
// within about that time, at a cost of 50 tries a second while it waits.
#include "platform/lockwait.hpp"

#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace korvane {
namespace {

constexpr std::chrono::milliseconds TRY_EVERY{20};  // sleep between two tries
constexpr std::chrono::seconds SAY_AFTER{1};        // wait before the caller is told

}  // namespace

int lockwait(int fd, void (*waiting)(void* arg), void* arg) {
    const auto start = std::chrono::steady_clock::now();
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
        if (!told && std::chrono::steady_clock::now() - start >= SAY_AFTER) {
            told = true;
            waiting(arg);
        }
        std::this_thread::sleep_for(TRY_EVERY);
    }
}

}  // namespace korvane
