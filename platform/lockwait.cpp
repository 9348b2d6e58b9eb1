// Waiting for an exclusive lock, with a word to the user: see lockwait.hpp.
#include "platform/lockwait.hpp"

#include <sys/file.h>
#include <sys/time.h>

#include <cerrno>
#include <csignal>

namespace korvane {
namespace {

volatile std::sig_atomic_t ticked = 0;  // the timer has fired since the wait began

void ontick(int) {
    ticked = 1;
}

}  // namespace

int lockwait(int fd, void (*waiting)(void* arg), void* arg) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        return 0;
    }
    if (errno != EWOULDBLOCK) {
        return -1;
    }
    // Without SA_RESTART the timer's signal ends a blocked flock with EINTR.
    struct sigaction tick {};
    tick.sa_handler = ontick;
    sigemptyset(&tick.sa_mask);
    struct sigaction oldaction {};
    ::sigaction(SIGALRM, &tick, &oldaction);
    ticked = 0;
    const itimerval second{{1, 0}, {1, 0}};
    itimerval oldtimer{};
    ::setitimer(ITIMER_REAL, &second, &oldtimer);
    bool told = false;
    int rc = 0;
    for (;;) {
        rc = ::flock(fd, LOCK_EX);
        if (rc == 0 || errno != EINTR) {
            break;
        }
        if (ticked != 0 && !told) {
            told = true;
            const itimerval off{};
            ::setitimer(ITIMER_REAL, &off, nullptr);
            waiting(arg);
        }
    }
    const int saved = errno;
    ::setitimer(ITIMER_REAL, &oldtimer, nullptr);
    ::sigaction(SIGALRM, &oldaction, nullptr);
    errno = saved;
    return rc;
}

}  // namespace korvane
