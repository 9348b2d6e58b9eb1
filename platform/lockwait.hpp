// Waiting for an exclusive lock, with a word to the user.
//
// Runs that share a directory take turns with "qindex.xxx" through an
// exclusive flock. A run that finds the lock held waits for it; when the
// wait has lasted a second, the caller is told once (so that it can say why
// nothing seems to happen), and the wait goes on until the lock is free.
// The wait uses no signal and no timer: it tries the lock without blocking,
// then again after each short sleep, and measures the second on the
// monotonic clock. So a caller's blocked signals, its SIGALRM handler and
// its interval timers (inherited across exec, for instance) are neither
// needed nor disturbed.
#pragma once

namespace korvane {

// Takes an exclusive flock on fd. When another process holds it for longer
// than a second, calls waiting(arg) once and goes on waiting. 0 when held;
// -1 with errno set when the lock cannot be taken.
int lockwait(int fd, void (*waiting)(void* arg), void* arg);

}  // namespace korvane
