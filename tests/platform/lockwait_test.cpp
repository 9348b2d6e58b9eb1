// Waiting for the lock of a directory: taken at once when free; held by
// another for a while, waited for with one notice after a second, whatever
// the caller does with SIGALRM (blocked, or handled with an interval timer
// of its own running, which must run on undisturbed).
#include "platform/lockwait.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include "common/tempdir.hpp"

namespace korvane {
namespace {

std::atomic<int> notices{0};
std::atomic<int> alarms{0};

void notice(void*) { ++notices; }
void onalarm(int) { ++alarms; }

double seconds(const itimerval& t) {
    return static_cast<double>(t.it_value.tv_sec) + static_cast<double>(t.it_value.tv_usec) / 1e6;
}

class LockWaitTest : public ::testing::Test {
protected:
    testsupport::TempDir dir{"korvane-lockwait"};

    int opendir() const { return ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

    // Waits for the lock while another open of the directory holds it for
    // held_ms; the seconds the wait took.
    double waitheld(int held_ms) {
        const int holder = opendir();
        EXPECT_EQ(::flock(holder, LOCK_EX), 0);
        std::thread release([holder, held_ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(held_ms));
            ::close(holder);
        });
        const int fd = opendir();
        notices = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(lockwait(fd, notice, nullptr), 0);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        release.join();
        ::close(fd);
        return took.count();
    }
};

TEST_F(LockWaitTest, AFreeLockIsTakenAtOnceWithoutANotice) {
    const int fd = opendir();
    notices = 0;
    EXPECT_EQ(lockwait(fd, notice, nullptr), 0);
    EXPECT_EQ(notices, 0);
    const int other = opendir();
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "the lock is held";
    ::close(other);
    ::close(fd);
}

TEST_F(LockWaitTest, AHeldLockIsWaitedForWithOneNoticeAfterASecond) {
    const double took = waitheld(1500);
    EXPECT_EQ(notices, 1);
    EXPECT_GE(took, 1.4);
    EXPECT_LT(took, 3.0);
    EXPECT_GE(waitheld(300), 0.25);
    EXPECT_EQ(notices, 0) << "a wait shorter than a second says nothing";
}

TEST_F(LockWaitTest, TheNoticeComesWithSigalrmBlocked) {
    sigset_t alrm;
    sigset_t old;
    sigemptyset(&alrm);
    sigaddset(&alrm, SIGALRM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &alrm, &old), 0);
    waitheld(1500);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(notices, 1);
}

TEST_F(LockWaitTest, TheCallersIntervalTimerRunsOnDuringTheWait) {
    struct sigaction act {};
    act.sa_handler = onalarm;
    sigemptyset(&act.sa_mask);
    struct sigaction oldact {};
    ASSERT_EQ(::sigaction(SIGALRM, &act, &oldact), 0);
    alarms = 0;
    const itimerval ten{{0, 0}, {10, 0}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &ten, nullptr), 0);
    const double took = waitheld(1500);
    itimerval left{};
    ASSERT_EQ(::getitimer(ITIMER_REAL, &left), 0);
    struct sigaction now {};
    ::sigaction(SIGALRM, nullptr, &now);
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &oldact, nullptr);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(alarms, 0);
    EXPECT_EQ(now.sa_handler, onalarm) << "the caller's handler is in place";
    EXPECT_LE(seconds(left), 10.0 - took + 0.2) << "the timer was stopped during the wait";
    EXPECT_GT(seconds(left), 10.0 - took - 1.0);
}

}  // namespace
}  // namespace korvane
