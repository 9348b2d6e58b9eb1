// Runs of the real program that are measured and constrained.
//
// A Launch says what to run (an executable, its arguments, its directory,
// changes to the environment) and under which constraints: a file-size limit
// (RLIMIT_FSIZE, with SIGXFSZ ignored or left at its default), and a step
// run in the child after fork and before it changes directory, for example
// to make its own mount namespace. A Running is a started child; finish
// waits for it (with a time limit, past which it is killed) and gives an
// Outcome: what common/process.hpp's RunResult tells (exit status, standard
// output and error, the wall time from fork to exit) and the child's peak
// resident memory (ru_maxrss from wait4) and its read accounting from
// /proc/<pid>/io (bytes passed by read calls and the number of read calls),
// taken while the ended child is still a zombie, before it is reaped.
//
// A child forked from the test carries the test's resident memory into its
// ru_maxrss, whatever it execs; a launch with viashell set is started by
// /bin/sh instead, so that ru_maxrss is the program's own peak (plus the
// little that the shell held when it forked).
//
// Several Runnings can be alive at once, so runs can be started together.
// Standard output and error go to pipes (a file-size limit never stops the
// child's messages), drained while finish waits; a child that wrote more
// than a pipe holds while another one is being waited for would wait too.
// Standard input comes from /dev/null; no descriptor of the test leaks into
// a child.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/process.hpp"

namespace korvane::measure {

struct Launch {
    std::string exe;                // the executable
    std::vector<std::string> args;  // argv[1] on
    std::string dir;                // current directory of the run
    testsupport::EnvChanges env;    // applied to the test's environment without SOURCE_DATE_EPOCH
    std::int64_t fsizelimit = -1;   // RLIMIT_FSIZE in bytes; -1 leaves the limit alone
    bool ignorexfsz = true;         // SIGXFSZ ignored, so a write past the limit fails with EFBIG
    std::function<bool()> prepare;  // run in the child before chdir; false: the child does not run
    int timeout_s = 30;             // seconds before the child is killed
    bool viashell = false;          // started by /bin/sh, so maxrss is the executable's own
};

// What common/process.hpp's RunResult tells (started, hung, status, out,
// err, wall_s), and what the run used.
struct Outcome : testsupport::RunResult {
    long maxrss_kib = 0;      // peak resident memory, KiB
    std::uint64_t rchar = 0;  // bytes returned by its read calls
    std::uint64_t syscr = 0;  // number of its read calls
    bool ioknown = false;     // rchar and syscr were read
};

class Running {
public:
    explicit Running(const Launch& launch);
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    // Waits for the child (at most the launch's time limit) and collects it.
    Outcome finish();

private:
    std::optional<testsupport::Child> child_;  // none when no child was made
};

// Starts and finishes in one.
Outcome run(const Launch& launch);

}  // namespace korvane::measure
