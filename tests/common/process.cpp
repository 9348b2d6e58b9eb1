// Running an executable from a test: see process.hpp.
//
// Three close-on-exec pipes are made before the fork: standard output,
// standard error and the start report. The child writes one byte to the
// report when it stops before exec ('E' its descriptors, directory or exec
// failed, 'S' its set-up step said no) and exits with 127; exec closes the
// report otherwise, so the parent, reading it to its end, knows which.
// The parent then makes its read ends of the output pipes non-blocking and
// drains them whenever it looks at the child. An exit is seen with waitid
// and WNOWAIT, which leaves the child a zombie until collect reaps it with
// wait4; while waiting, the parent polls a pidfd of the child with both
// pipes (without a pidfd it looks for the exit every 2 ms).
#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace korvane::testsupport {
namespace {

// Appends what the non-blocking fd holds now to text; false at its end or
// on an error.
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

void closefd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Pointers to the strings, then a null pointer, as exec wants them.
std::vector<char*> pointers(const std::vector<std::string>& words) {
    std::vector<char*> p;
    for (const std::string& w : words) {
        p.push_back(const_cast<char*>(w.c_str()));
    }
    p.push_back(nullptr);
    return p;
}

[[noreturn]] void childfail(int report, char why) {
    (void)!::write(report, &why, 1);
    ::_exit(127);
}

}  // namespace

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::vector<std::string> environment(const EnvChanges& changes, bool inherit) {
    std::vector<std::pair<std::string, std::string>> vars;
    for (char** e = environ; inherit && *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos) {
            vars.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
        }
    }
    for (const auto& [name, value] : changes) {
        for (auto it = vars.begin(); it != vars.end();) {
            it = it->first == name ? vars.erase(it) : it + 1;
        }
        if (value != UNSET) {
            vars.emplace_back(name, value);
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) {
        out.push_back(name + "=" + value);
    }
    return out;
}

Spawn spawn(const Command& cmd) {
    Spawn s;
    const std::vector<std::string> envstrings = environment(cmd.env, cmd.inherit);
    std::vector<std::string> words{cmd.exe};
    words.insert(words.end(), cmd.args.begin(), cmd.args.end());
    std::vector<char*> argv = pointers(words);
    std::vector<char*> envp = pointers(envstrings);

    int outpipe[2] = {-1, -1};
    int errpipe[2] = {-1, -1};
    int report[2] = {-1, -1};
    if (::pipe2(outpipe, O_CLOEXEC) != 0 || ::pipe2(errpipe, O_CLOEXEC) != 0 ||
        ::pipe2(report, O_CLOEXEC) != 0) {
        for (int fd : {outpipe[0], outpipe[1], errpipe[0], errpipe[1], report[0], report[1]}) {
            closefd(fd);
        }
        return s;
    }
    s.t0 = now();
    s.pid = ::fork();
    if (s.pid == 0) {
        ::close(report[0]);
        const int devnull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (devnull < 0 || ::dup2(devnull, 0) < 0 || ::dup2(outpipe[1], 1) < 0 ||
            ::dup2(errpipe[1], 2) < 0) {
            childfail(report[1], 'E');
        }
        if (cmd.setup && !cmd.setup(report[1])) {
            childfail(report[1], 'S');
        }
        if (!cmd.dir.empty() && ::chdir(cmd.dir.c_str()) != 0) {
            childfail(report[1], 'E');
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        childfail(report[1], 'E');
    }
    ::close(report[1]);
    ::close(outpipe[1]);
    ::close(errpipe[1]);
    if (s.pid < 0) {
        s.pid = -1;
        ::close(report[0]);
        ::close(outpipe[0]);
        ::close(errpipe[0]);
        return s;
    }
    s.outfd = outpipe[0];
    s.errfd = errpipe[0];
    ::fcntl(s.outfd, F_SETFL, O_NONBLOCK);
    ::fcntl(s.errfd, F_SETFL, O_NONBLOCK);
    char buf[64];
    for (;;) {
        const ssize_t n = ::read(report[0], buf, sizeof buf);
        if (n > 0) {
            s.said.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(report[0]);
    return s;
}

Child::Child(const Command& cmd) : s_(spawn(cmd)), timeout_s_(cmd.timeout_s) {
    started_ = s_.pid > 0 && s_.said.empty();
}

Child::Child(Spawn spawned, bool started, int timeout_s)
    : s_(std::move(spawned)), started_(started), timeout_s_(timeout_s) {}

Child::~Child() {
    if (s_.pid > 0 && !reaped_) {
        ::kill(s_.pid, SIGKILL);
        int status = 0;
        while (::waitpid(s_.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closefd(s_.outfd);
    closefd(s_.errfd);
}

bool Child::running() {
    if (s_.pid <= 0 || reaped_) {
        return false;
    }
    if (s_.outfd >= 0 && !drain(s_.outfd, result_.out)) {
        closefd(s_.outfd);
    }
    if (s_.errfd >= 0 && !drain(s_.errfd, result_.err)) {
        closefd(s_.errfd);
    }
    if (!exited_) {
        siginfo_t info{};
        const int got =
            ::waitid(P_PID, static_cast<id_t>(s_.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        // An error other than EINTR leaves nothing to wait for.
        if ((got == 0 && info.si_pid == s_.pid) || (got < 0 && errno != EINTR)) {
            exited_ = true;
            result_.wall_s = now() - s_.t0;
        }
    }
    return !exited_;
}

bool Child::await() {
    if (s_.pid <= 0 || reaped_ || awaited_) {
        return !result_.hung;
    }
    const double deadline = s_.t0 + timeout_s_;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, s_.pid, 0));
    while (running() || s_.outfd >= 0 || s_.errfd >= 0) {
        const double left = deadline - now();
        if (left <= 0) {
            result_.hung = true;
            result_.wall_s = now() - s_.t0;
            ::kill(s_.pid, SIGKILL);
            break;
        }
        pollfd p[3] = {
            {exited_ ? -1 : pidfd, POLLIN, 0}, {s_.outfd, POLLIN, 0}, {s_.errfd, POLLIN, 0}};
        const int wait_ms = (pidfd < 0 && !exited_) ? 2 : static_cast<int>(left * 1000) + 1;
        ::poll(p, 3, wait_ms);
    }
    if (pidfd >= 0) {
        ::close(pidfd);
    }
    awaited_ = true;
    return !result_.hung;
}

RunResult Child::collect(rusage* usage) {
    if (s_.pid <= 0 || reaped_) {
        return RunResult{};
    }
    await();
    int wstatus = 0;
    rusage ru{};
    pid_t got;
    while ((got = ::wait4(s_.pid, &wstatus, 0, &ru)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    closefd(s_.outfd);
    closefd(s_.errfd);
    if (usage != nullptr) {
        *usage = ru;
    }
    RunResult r = std::move(result_);
    r.started = started_;
    if (got == s_.pid) {
        if (WIFEXITED(wstatus)) {
            r.status = WEXITSTATUS(wstatus);
        } else if (WIFSIGNALED(wstatus)) {
            r.signal = WTERMSIG(wstatus);
            r.status = 128 + r.signal;
        }
    }
    if (r.hung) {
        r.status = -1;
    }
    return r;
}

RunResult run(const Command& cmd) {
    Child child(cmd);
    return child.collect();
}

}  // namespace korvane::testsupport
