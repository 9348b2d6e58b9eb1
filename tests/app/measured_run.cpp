// Measured and constrained runs of the program: see measured_run.hpp.
//
// The child is forked with its output descriptors on pipes (not files: a
// file-size limit of the child must not reach its messages); a
// close-on-exec pipe tells the parent whether the child reached exec (no
// byte) or stopped before (one byte: 'P' the prepare step failed, 'E' the
// set-up or exec failed). The parent polls the pidfd and both output pipes,
// so the wall time is that of the exit itself, then reads /proc/<pid>/io of the zombie
// (waitid with WNOWAIT leaves it unreaped) and finally reaps it with wait4
// for its resource usage.
//
// ru_maxrss counts the memory a process had before its exec too, and a
// child forked from the test starts with the test's own resident memory.
// So a run whose peak memory matters is started from /bin/sh, which is
// small: the shell forks the executable and ends, and the executable,
// orphaned, becomes a child of this process (made a subreaper for that).
#include "app/measured_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace korvane::measure {
namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<std::string> makeenv(const runner::EnvChanges& changes) {
    std::vector<std::pair<std::string, std::string>> vars;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos) {
            vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }
    auto set = [&vars](const std::string& name, const std::string& value) {
        for (auto it = vars.begin(); it != vars.end();) {
            it = it->first == name ? vars.erase(it) : it + 1;
        }
        if (value != runner::UNSET) {
            vars.emplace_back(name, value);
        }
    };
    set("SOURCE_DATE_EPOCH", runner::UNSET);
    for (const auto& [name, value] : changes) {
        set(name, value);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// Appends what the pipe holds now to text; false at its end (or an error).
bool drain(int fd, std::string& text) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n < 0 && errno == EAGAIN;
    }
}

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

[[noreturn]] void childfail(int report, char why) {
    (void)!::write(report, &why, 1);
    ::_exit(127);
}

}  // namespace

Running::Running(const Launch& launch) : timeout_s_(launch.timeout_s) {
    if (launch.viashell) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    const std::vector<std::string> envstrings = makeenv(launch.env);
    std::vector<char*> envp;
    for (const std::string& s : envstrings) {
        envp.push_back(const_cast<char*>(s.c_str()));
    }
    envp.push_back(nullptr);
    // Through the shell: it starts the executable in the background, writes
    // its process id to descriptor 3 (the report pipe) and ends.
    std::vector<std::string> words;
    if (launch.viashell) {
        words = {"/bin/sh", "-c", "\"$@\" 3>&- & echo $! >&3", "sh"};
    }
    words.push_back(launch.exe);
    words.insert(words.end(), launch.args.begin(), launch.args.end());
    std::vector<char*> argv;
    for (const std::string& w : words) {
        argv.push_back(const_cast<char*>(w.c_str()));
    }
    argv.push_back(nullptr);

    int outpipe[2];
    int errpipe[2];
    int report[2];
    if (::pipe2(outpipe, O_CLOEXEC) != 0) {
        return;
    }
    if (::pipe2(errpipe, O_CLOEXEC) != 0) {
        ::close(outpipe[0]);
        ::close(outpipe[1]);
        return;
    }
    outfd_ = outpipe[0];
    errfd_ = errpipe[0];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(outpipe[1]);
        ::close(errpipe[1]);
        return;
    }
    t0_ = now();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(report[0]);
        ::close(report[1]);
        ::close(outpipe[1]);
        ::close(errpipe[1]);
        return;
    }
    if (pid_ == 0) {
        ::close(report[0]);
        if (launch.prepare && !launch.prepare()) {
            childfail(report[1], 'P');
        }
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull < 0 || ::dup2(devnull, 0) < 0 || ::dup2(outpipe[1], 1) < 0 ||
            ::dup2(errpipe[1], 2) < 0 || ::chdir(launch.dir.c_str()) != 0) {
            childfail(report[1], 'E');
        }
        if (launch.fsizelimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(launch.fsizelimit),
                               static_cast<rlim_t>(launch.fsizelimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                childfail(report[1], 'E');
            }
        }
        ::signal(SIGXFSZ, launch.ignorexfsz ? SIG_IGN : SIG_DFL);
        if (launch.viashell && ::dup2(report[1], 3) < 0) {
            childfail(report[1], 'E');
        }
        ::execve(argv[0], argv.data(), envp.data());
        childfail(report[1], 'E');
    }
    ::close(report[1]);
    ::close(outpipe[1]);
    ::close(errpipe[1]);
    ::fcntl(outfd_, F_SETFL, O_NONBLOCK);
    ::fcntl(errfd_, F_SETFL, O_NONBLOCK);
    // Nothing: exec worked. 'P' or 'E': the child stopped before it. Via the
    // shell: the process id of the executable and a line end.
    std::string said;
    char c = 0;
    ssize_t n;
    while ((n = ::read(report[0], &c, 1)) != 0) {
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        said.push_back(c);
        if (c == '\n' || c == 'P' || c == 'E') {
            break;
        }
    }
    ::close(report[0]);
    if (!launch.viashell) {
        started_ = said.empty();
        return;
    }
    // The shell has ended or is about to; once it is reaped, the executable
    // is a child of this process, which is a subreaper.
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    if (said.empty() || said.back() != '\n') {
        pid_ = -1;
        return;
    }
    pid_ = static_cast<pid_t>(std::stol(said));
    started_ = true;
}

Running::~Running() {
    if (pid_ > 0 && !done_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (outfd_ >= 0) {
        ::close(outfd_);
    }
    if (errfd_ >= 0) {
        ::close(errfd_);
    }
}

Outcome Running::finish() {
    Outcome result;
    if (pid_ <= 0 || done_) {
        return result;
    }
    result.started = started_;
    const double deadline = t0_ + timeout_s_;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    bool outopen = true;
    bool erropen = true;
    bool exited = false;
    siginfo_t info{};
    while (!exited || outopen || erropen) {
        if (outopen) {
            outopen = drain(outfd_, result.out);
        }
        if (erropen) {
            erropen = drain(errfd_, result.err);
        }
        if (!exited) {
            info.si_pid = 0;
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid_) {
                exited = true;
                result.wall_s = now() - t0_;
            }
        }
        if (exited && !outopen && !erropen) {
            break;
        }
        const double left = deadline - now();
        if (left <= 0) {
            result.hung = true;
            ::kill(pid_, SIGKILL);
            break;
        }
        pollfd p[3] = {{exited ? -1 : pidfd, POLLIN, 0},
                       {outopen ? outfd_ : -1, POLLIN, 0},
                       {erropen ? errfd_ : -1, POLLIN, 0}};
        // Without a pidfd the exit is looked for every few milliseconds.
        const int wait_ms = (pidfd < 0 && !exited) ? 2 : static_cast<int>(left * 1000) + 1;
        ::poll(p, 3, wait_ms);
    }
    if (result.hung) {
        result.wall_s = now() - t0_;
    }
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    if (!result.hung) {
        result.ioknown = readio(pid_, &result.rchar, &result.syscr);
    }
    int wstatus = 0;
    rusage usage{};
    while (::wait4(pid_, &wstatus, 0, &usage) < 0 && errno == EINTR) {
    }
    done_ = true;
    result.maxrss_kib = usage.ru_maxrss;
    if (result.hung) {
        result.status = -1;
    } else if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.status = 128 + WTERMSIG(wstatus);
    }
    return result;
}

Outcome run(const Launch& launch) {
    Running r(launch);
    return r.finish();
}

}  // namespace korvane::measure
