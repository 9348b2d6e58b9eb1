// Counting this process's read and write system calls, for tests of code
// that promises a number of them (one read per piece of a file, one write
// per buffer of output). The counts come from /proc/self/io (syscr and
// syscw); looking at them costs calls of their own, which a CallCounter
// measures when it starts and leaves out.
#pragma once

namespace korvane::testsupport {

class CallCounter {
  public:
    CallCounter();  // starts counting from here

    // False when the system does not give the counts (no /proc, or no task
    // I/O accounting); reads() and writes() are then -1.
    bool known() const { return readsat_ >= 0; }

    // Read and write calls made since the counter started.
    long reads() const;
    long writes() const;

  private:
    long readsat_ = -1;      // syscr when counting started
    long writesat_ = -1;     // syscw when counting started
    long readsextra_ = 0;    // read calls that one look at the counts costs
};

}  // namespace korvane::testsupport
