// Running part of a test as a user whom permission bits bind: see
// unprivileged.hpp.
//
// A child that cannot become the user exits with status 125 before it
// does anything else; runas reports that as -1, so a test never mistakes
// a subject that ran as root for one that ran as the user.
#include "common/unprivileged.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace korvane::testsupport {
namespace {

// Exit status of a child that could not become the user; runas reports it as -1, so a body must
// never return 125 itself.
constexpr int CANNOT_BECOME = 125;

// The copies runnableby made, by the path they copy; their directories are
// removed when the test program ends.
struct Copies {
    // Maps each original path to its copy's path; runnableby holds it as a function-local static,
    // so the destructor runs at normal program exit.
    std::map<std::string, std::string> made;
    ~Copies() {
        for (const auto& [from, copy] : made) {
            std::error_code ignored;
            // Removes the copy's whole directory, not just the file, and ignores errors, since
            // nothing is left at exit to report them to.
            std::filesystem::remove_all(std::filesystem::path(copy).parent_path(), ignored);
        }
    }
};

}  // namespace

TestUser unprivileged() {
    // A user other than root is already bound by permission bits, so drop is false and become does
    // nothing.
    if (::geteuid() != 0) {
        return TestUser{::geteuid(), ::getegid(), false};
    }
    const passwd* pw = ::getpwnam("nobody");
    if (pw == nullptr) {
        throw std::runtime_error("the test runs as root and there is no user \"nobody\"");
    }
    return TestUser{pw->pw_uid, pw->pw_gid, true};
}

void handover(const std::string& path, const TestUser& user) {
    if (user.drop && ::chown(path.c_str(), user.uid, user.gid) != 0) {
        throw std::runtime_error("chown " + path + ": " + std::strerror(errno));
    }
}

bool become(const TestUser& user) {
    if (!user.drop) {
        return true;
    }
    // The order matters: supplementary groups and the gid can only be changed while still root, so
    // setresuid comes last, and geteuid confirms the switch took.
    return ::setgroups(0, nullptr) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0 &&
           ::setresuid(user.uid, user.uid, user.uid) == 0 && ::geteuid() == user.uid;
}

bool reachable(const std::string& path, const TestUser& user) {
    // On a directory, X_OK asks for search permission, checked against the child's ids, which
    // become has set.
    const ChildRun r = runas(user, [&path] { return ::access(path.c_str(), X_OK) == 0 ? 0 : 1; });
    return r.status == 0;
}

ChildRun runas(const TestUser& user, const std::function<int()>& body) {
    ChildRun result;
    int errpipe[2];
    if (::pipe2(errpipe, O_CLOEXEC) != 0) {
        return result;
    }
    const pid_t pid = ::fork();
    // dup2 gives fd 2 a copy of the write end without O_CLOEXEC, so standard error survives an
    // exec in body, while the original pipe ends do not leak.
    if (pid == 0) {
        ::dup2(errpipe[1], 2);
        if (!become(user)) {
            ::_exit(CANNOT_BECOME);
        }
        const int status = body();
        // _exit skips stdio flushing, so buffered stderr output must be flushed here or it is
        // lost.
        std::fflush(stderr);
        ::_exit(status & 0xFF);
    }
    ::close(errpipe[1]);
    // The parent's write end is closed already, so a read later sees end of file once the child
    // exits; on fork failure status stays -1.
    if (pid < 0) {
        ::close(errpipe[0]);
        return result;
    }
    char buf[4096];
    for (;;) {
        // Draining the pipe before waitpid keeps a child that writes more than the pipe holds from
        // blocking forever.
        const ssize_t n = ::read(errpipe[0], buf, sizeof buf);
        if (n > 0) {
            result.err.append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(errpipe[0]);
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus) == CANNOT_BECOME ? -1 : WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        // For example, SIGKILL (9) gives 137.
        result.status = 128 + WTERMSIG(wstatus);
    }
    return result;
}

std::string runnableby(const std::string& path, const TestUser& user) {
    if (reachable(path, user)) {
        return path;
    }
    static Copies copies;
    const auto known = copies.made.find(path);
    if (known != copies.made.end()) {
        return known->second;
    }
    // mkdtemp rewrites the X's in place, so the template must be a writable array.
    char dir[] = "/tmp/korvane-program-XXXXXX";
    // mkdtemp makes the directory 0700; 0755 lets the other user search it.
    if (::mkdtemp(dir) == nullptr || ::chmod(dir, 0755) != 0) {
        throw std::runtime_error(std::string("cannot make a directory for a copy of ") + path +
                                 ": " + std::strerror(errno));
    }
    const std::filesystem::path copy = std::filesystem::path(dir) / std::filesystem::path(path).filename();
    std::filesystem::copy_file(path, copy);
    std::filesystem::permissions(copy, std::filesystem::perms(0755));
    // Recorded before the check below, so the directory is removed at exit even when that check
    // throws.
    copies.made[path] = copy.string();
    if (!reachable(copy.string(), user)) {
        throw std::runtime_error("user " + std::to_string(user.uid) + " cannot run " +
                                 copy.string());
    }
    return copy.string();
}

}  // namespace korvane::testsupport
