// Waiting for an exclusive lock, with a word to the user.
//
// Runs that share a directory take turns with "qindex.xxx" through an
// exclusive flock. A run that finds the lock held waits for it; when the
// wait has lasted a second, the caller is told once (so that it can say why
// nothing seems to happen), and the wait goes on until the lock is free.
// The second is measured with an interval timer on SIGALRM, whose handler
// and timer are put back as they were before the call returns.
#pragma once

namespace korvane {

// Takes an exclusive flock on fd. When another process holds it for longer
// than a second, calls waiting(arg) once and goes on waiting. 0 when held;
// -1 with errno set when the lock cannot be taken.
int lockwait(int fd, void (*waiting)(void* arg), void* arg);

}  // namespace korvane
