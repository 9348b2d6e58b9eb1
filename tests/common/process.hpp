// Running an executable from a test: the built program, a tool such as
// mkbatch, or a system command such as groff or cmake.
//
// A Command names the executable (a path, or a bare name looked up on
// PATH), its arguments, its current directory, changes to its environment,
// a set-up step and a time limit. spawn forks and execs it with standard
// input from /dev/null and standard output and error on pipes of their own
// (so a file-size limit of the child never cuts its messages); it returns
// once the child has reached exec or failed on the way, which a close-on-exec
// start report pipe tells. A Child owns a started child: running() tells
// without waiting whether it has exited, await() waits (draining both pipes,
// so a talkative child never blocks on a full pipe) until it has exited and
// both pipes are closed, killing it at the time limit, and collect() reaps
// it and gives a RunResult. await leaves the exited child unreaped, a
// zombie whose /proc entry can still be read, for callers that measure it.
// A Child that goes out of scope uncollected is killed and reaped, so no
// test leaves a process behind. run() starts and collects in one.
//
// In the child, in this order: standard input, output and error are set;
// the set-up step runs (resource limits, signal dispositions, a umask, a
// mount namespace of its own); the current directory is changed; exec.
// The set-up step gets the write end of the start report pipe, for a child
// that must tell the parent more than whether exec worked (it is closed at
// exec unless the step duplicates it). Several Childs can run at once.
// Descriptors of the test that are not close-on-exec are inherited.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvane::testsupport {

// Environment changes: name and value, applied in order; the value UNSET
// removes the name.
using EnvChanges = std::vector<std::pair<std::string, std::string>>;
inline const std::string UNSET = "\x01unset";

// The test's environment (or an empty one when inherit is false) with the
// changes applied, as NAME=value strings.
std::vector<std::string> environment(const EnvChanges& changes, bool inherit = true);

struct Command {
    std::string exe;                        // path of the executable; without a '/', found on PATH
    std::vector<std::string> args;          // argv[1] on
    std::string dir;                        // current directory of the child; "": the test's own
    EnvChanges env;                         // changes to the environment
    bool inherit = true;                    // changes apply to the test's environment, else to none
    std::function<bool(int report)> setup;  // run in the child before chdir; false: it stops there
    int timeout_s = 30;                     // seconds from the fork before the child is killed
};

// What a run did. status is the exit status, or 128 + the signal that
// ended it, or -1 when it has no end: it hung, or no child was made.
struct RunResult {
    bool started = false;  // the child reached exec
    bool hung = false;     // killed at the time limit
    int status = -1;       // see above
    int signal = 0;        // the signal that ended it; 0 when it exited by itself
    std::string out;       // everything it wrote to standard output
    std::string err;       // everything it wrote to standard error
    double wall_s = 0.0;   // seconds from the fork until its exit was seen (the kill when hung)
};

// A child just forked: what spawn gives and a Child takes over.
struct Spawn {
    pid_t pid = -1;    // the child; -1 when no child was made
    int outfd = -1;    // read end of its standard output pipe, non-blocking
    int errfd = -1;    // read end of its standard error pipe, non-blocking
    std::string said;  // what came through the start report pipe: "" once exec worked
    double t0 = 0.0;   // steady-clock seconds just before the fork
};

// Seconds of the steady clock.
double now();

// Forks and starts cmd; returns once the start report pipe has closed: at
// exec, or when the child stopped before (it then exits with status 127).
Spawn spawn(const Command& cmd);

class Child {
  public:
    // Starts cmd.
    explicit Child(const Command& cmd);
    // Takes over a spawned child; started: whether it counts as having reached exec.
    Child(Spawn spawned, bool started, int timeout_s);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return s_.pid; }
    bool started() const { return started_; }

    // True while the child has not exited; never blocks, drains the pipes.
    bool running();

    // Waits until the child has exited and both pipes have closed, or kills
    // it at the time limit; leaves it unreaped. False when it was killed.
    bool await();

    // Awaits the child if need be, reaps it (its resource usage into usage
    // when given) and gives what it did. Once only; later calls give an
    // empty result.
    RunResult collect(rusage* usage = nullptr);

  private:
    Spawn s_;               // the child and its pipes (closed once at their end)
    bool started_ = false;  // it reached exec
    int timeout_s_ = 30;    // seconds from s_.t0 before it is killed
    bool exited_ = false;   // its exit has been seen (it may not be reaped yet)
    bool awaited_ = false;  // await has returned
    bool reaped_ = false;   // collect has reaped it
    RunResult result_;      // output gathered so far, wall time, hung
};

// Starts cmd and collects it.
RunResult run(const Command& cmd);

}  // namespace korvane::testsupport
