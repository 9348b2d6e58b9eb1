// Measured and constrained runs of the program: see measured_run.hpp.
//
// The child is started by common/process.hpp's spawn, with the constraints
// as its set-up step; a step that fails (the prepare step, or the limit)
// stops the child before exec, so it counts as not started. finish lets the
// Child wait until the exit, which leaves it a zombie; reads /proc/<pid>/io
// of the zombie, and only then reaps it with wait4 for its resource usage.
//
// ru_maxrss counts the memory a process had before its exec too, and a
// child forked from the test starts with the test's own resident memory.
// So a run whose peak memory matters is started from /bin/sh, which is
// small: the shell starts the executable in the background, writes its
// process id to descriptor 3 (the start report pipe) and ends; the
// executable, orphaned, becomes a child of this process (made a subreaper
// for that), and the Child follows it from then on.
#include "app/measured_run.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <utility>

#include "app/program_runner.hpp"

namespace korvane::measure {
namespace {

// rchar and syscr of a process from /proc/<pid>/io; false when unreadable.
bool readio(pid_t pid, std::uint64_t* rchar, std::uint64_t* syscr) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string name;
    std::uint64_t value = 0;
    bool gotr = false;
    bool gots = false;
    while (in >> name >> value) {
        if (name == "rchar:") {
            *rchar = value;
            gotr = true;
        } else if (name == "syscr:") {
            *syscr = value;
            gots = true;
        }
    }
    return gotr && gots;
}

}  // namespace

Running::Running(const Launch& launch) {
    if (launch.viashell) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    testsupport::Command cmd;
    if (launch.viashell) {
        cmd.exe = "/bin/sh";
        cmd.args = {"-c", "\"$@\" 3>&- & echo $! >&3", "sh", launch.exe};
    } else {
        cmd.exe = launch.exe;
    }
    cmd.args.insert(cmd.args.end(), launch.args.begin(), launch.args.end());
    cmd.dir = launch.dir;
    cmd.env = runner::programenv(launch.env);
    cmd.timeout_s = launch.timeout_s;
    cmd.setup = [&launch](int report) {
        if (launch.prepare && !launch.prepare()) {
            return false;
        }
        if (launch.fsizelimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(launch.fsizelimit),
                               static_cast<rlim_t>(launch.fsizelimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                return false;
            }
        }
        ::signal(SIGXFSZ, launch.ignorexfsz ? SIG_IGN : SIG_DFL);
        return !launch.viashell || ::dup2(report, 3) == 3;
    };
    testsupport::Spawn spawned = testsupport::spawn(cmd);
    if (spawned.pid <= 0) {
        return;
    }
    bool started = spawned.said.empty();
    if (launch.viashell) {
        // The shell has ended or is about to, having said the process id of
        // the executable and a line end; once the shell is reaped, the
        // executable is a child of this process, which is a subreaper.
        int status = 0;
        while (::waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {
        }
        started = !spawned.said.empty() && spawned.said.back() == '\n';
        spawned.pid = started ? static_cast<pid_t>(std::stol(spawned.said)) : -1;
    }
    child_.emplace(std::move(spawned), started, launch.timeout_s);
}

Outcome Running::finish() {
    Outcome result;
    if (!child_ || child_->pid() <= 0) {
        return result;
    }
    if (child_->await()) {
        result.ioknown = readio(child_->pid(), &result.rchar, &result.syscr);
    }
    rusage usage{};
    static_cast<testsupport::RunResult&>(result) = child_->collect(&usage);
    result.maxrss_kib = usage.ru_maxrss;
    child_.reset();
    return result;
}

Outcome run(const Launch& launch) {
    Running r(launch);
    return r.finish();
}

}  // namespace korvane::measure
