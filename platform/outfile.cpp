// The files a run writes: see outfile.hpp.
//
// Links are followed by hand (lstat and readlink, at most 40 of them), so
// that a dangling link yields the name it points at; each hop notes whether
// the link lives on /proc, which makes the file a descriptor of the process
// and so written in place. The directory of the last name is made
// canonical with realpath.
//
// The writes of the streams, the file's sync, the renames and the
// directory syncs are made through outio.hpp's table of system calls.
//
// The registry of paths for the signal handler is a fixed table of
// NUL-terminated paths, each with a live flag of type sig_atomic_t that is
// set only after its path is complete and cleared before the slot is
// reused; the handler reads nothing else. Every change to it is made with
// the interrupting signals blocked.
#include "platform/outfile.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/outio.hpp"
#include "platform/textout.hpp"

namespace korvane {
namespace {

constexpr int MAX_LINKS = 40;  // links followed before a path is a loop
constexpr int SLOTS = 8;       // registered paths: four temporary files, the index, room
constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int NSIGNALS = sizeof SIGNALS / sizeof SIGNALS[0];
constexpr char TEMP_NAME[] = ".korvane32-XXXXXX";

char slotpath[SLOTS][OUT_PATH_MAX];
volatile sig_atomic_t slotlive[SLOTS];

struct sigaction oldactions[NSIGNALS];
bool guarded = false;
bool installed[NSIGNALS];

extern "C" void oninterrupt(int sig) {
    for (int i = 0; i < SLOTS; ++i) {
        if (slotlive[i] != 0) {
            ::unlink(slotpath[i]);
        }
    }
    // End by the same signal: its default action, once this handler returns
    // and the signal is unblocked again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

// Blocks the interrupting signals while alive, restoring the mask after.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (const int sig : SIGNALS) {
            sigaddset(&set, sig);
        }
        ::sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t old_;
};

// Registers path; the caller blocks the signals. false when no slot is free.
bool enlist(const char* path) {
    for (int i = 0; i < SLOTS; ++i) {
        if (slotlive[i] == 0) {
            std::snprintf(slotpath[i], OUT_PATH_MAX, "%s", path);
            slotlive[i] = 1;
            return true;
        }
    }
    return false;
}

// Forgets path; the caller blocks the signals.
void delist(const char* path) {
    for (int i = 0; i < SLOTS; ++i) {
        if (slotlive[i] != 0 && std::strcmp(slotpath[i], path) == 0) {
            slotlive[i] = 0;
            return;
        }
    }
}

// The directory part of path ("." when it has none) and its last name.
void splitpath(const std::string& path, std::string* dir, std::string* name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *name = path;
    } else {
        *dir = slash == 0 ? "/" : path.substr(0, slash);
        *name = path.substr(slash + 1);
    }
}

bool onproc(const std::string& dir) {
    struct statfs fs {};
    return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// What a file that can be neither replaced nor written in place is.
const char* refusedkind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return std::strerror(EISDIR);
    }
    if (S_ISSOCK(mode)) {
        return "a socket, not a file, device or pipe";
    }
    if (S_ISBLK(mode)) {
        return "a block device: a disk is never written";
    }
    return "not a regular file, device or pipe";
}

// Makes f the file st at path, written in place and never replaced.
void writeinplace(OutFile* f, const char* path, const struct stat& st) {
    f->inplace = true;
    f->existed = true;
    f->old = st;
    f->target = path;
    f->id = FileId{true, false, st.st_dev, st.st_ino, {}};
}

// Copies the spool of f to standard output and closes it; standard output
// is synced when it is a regular file. false with errno set.
bool copyspool(OutFile* f) {
    if (f->fd < 0) {
        errno = EBADF;
        return false;
    }
    std::fflush(stdout);  // nothing the process printed may follow the document
    char buf[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(f->fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        at += n;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(STDOUT_FILENO, buf + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w < 0) {
                return false;
            }
            done += w;
        }
    }
    if (S_ISREG(f->old.st_mode) && ::fsync(STDOUT_FILENO) != 0) {
        return false;
    }
    ::close(f->fd);
    f->fd = -1;
    return true;
}

}  // namespace

const char* outresolve(OutFile* f, const char* path) {
    *f = OutFile{};
    f->given = path;
    struct stat st {};
    const bool present = ::stat(path, &st) == 0;
    if (!present && errno != ENOENT) {
        return std::strerror(errno);
    }
    if (present && !S_ISREG(st.st_mode)) {
        if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
            return refusedkind(st.st_mode);
        }
        writeinplace(f, path, st);
        return nullptr;
    }
    // A regular file, or none: follow the links to the name of the file.
    std::string cur = path;
    bool viaproc = false;
    for (int hops = 0;; ++hops) {
        struct stat ls {};
        if (::lstat(cur.c_str(), &ls) != 0) {
            if (errno == ENOENT) {
                break;
            }
            return std::strerror(errno);
        }
        if (!S_ISLNK(ls.st_mode)) {
            break;
        }
        if (hops == MAX_LINKS) {
            return std::strerror(ELOOP);
        }
        std::string dir;
        std::string name;
        splitpath(cur, &dir, &name);
        viaproc = viaproc || onproc(dir);
        std::vector<char> link(static_cast<std::size_t>(ls.st_size > 0 ? ls.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(cur.c_str(), link.data(), link.size());
        if (n < 0) {
            return std::strerror(errno);
        }
        if (static_cast<std::size_t>(n) >= link.size()) {
            return std::strerror(ENAMETOOLONG);  // the link changed while it was read
        }
        const std::string to(link.data(), static_cast<std::size_t>(n));
        cur = !to.empty() && to[0] == '/' ? to : dir + "/" + to;
    }
    if (present && viaproc) {
        // A regular file that a descriptor of the process names.
        writeinplace(f, path, st);
        return nullptr;
    }
    std::string dir;
    std::string name;
    splitpath(cur, &dir, &name);
    if (name.empty() || name == "." || name == "..") {
        return std::strerror(EISDIR);
    }
    char* canonical = ::realpath(dir.c_str(), nullptr);
    if (canonical == nullptr) {
        return std::strerror(errno);
    }
    f->dir = canonical;
    std::free(canonical);
    f->target = (f->dir == "/" ? "" : f->dir) + "/" + name;
    if (f->target.size() + sizeof TEMP_NAME >= OUT_PATH_MAX) {
        return std::strerror(ENAMETOOLONG);
    }
    struct stat now {};
    if (::lstat(f->target.c_str(), &now) == 0) {
        if (!S_ISREG(now.st_mode)) {
            // Only a file that changed since the first look gets here.
            return refusedkind(now.st_mode);
        }
        f->existed = true;
        f->old = now;
    } else if (errno != ENOENT) {
        return std::strerror(errno);
    }
    f->id = fileid(f->target.c_str());
    return nullptr;
}

const char* outstdout(OutFile* f, const char* given) {
    *f = OutFile{};
    f->given = given;
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0) {
        return std::strerror(errno);
    }
    f->inplace = true;
    f->spooled = true;
    f->existed = true;
    f->old = st;
    f->target = "/dev/stdout";
    f->id = FileId{true, false, st.st_dev, st.st_ino, {}};
    return nullptr;
}

const char* outcheck(const OutFile& f) {
    if (f.spooled) {
        const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
        if (flags < 0) {
            return std::strerror(errno);
        }
        return (flags & O_ACCMODE) == O_RDONLY ? std::strerror(EBADF) : nullptr;
    }
    if (f.inplace) {
        return ::faccessat(AT_FDCWD, f.target.c_str(), W_OK, AT_EACCESS) == 0 ? nullptr
                                                                             : std::strerror(errno);
    }
    if (::faccessat(AT_FDCWD, f.dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        return std::strerror(errno);
    }
    if (!f.existed) {
        return nullptr;
    }
    if (::faccessat(AT_FDCWD, f.target.c_str(), W_OK, AT_EACCESS) != 0) {
        return std::strerror(errno);
    }
    // In a sticky directory only the owner of a file, the owner of the
    // directory or the superuser may rename over it.
    struct stat dirst {};
    if (::stat(f.dir.c_str(), &dirst) != 0) {
        return std::strerror(errno);
    }
    const uid_t me = ::geteuid();
    if ((dirst.st_mode & S_ISVTX) != 0 && me != 0 && f.old.st_uid != me && dirst.st_uid != me) {
        return std::strerror(EPERM);
    }
    return nullptr;
}

long outpeek(const OutFile& f, char* buf, std::size_t size) {
    if (!f.existed || f.inplace || f.old.st_size == 0) {
        return 0;
    }
    const int fd = ::open(f.target.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return static_cast<long>(got);
}

bool outopen(OutFile* f, bool crlf) {
    f->failure = 0;
    f->temp[0] = '\0';
    if (f->spooled) {
        f->fd = ::memfd_create("korvane32-stdout", MFD_CLOEXEC);
        if (f->fd < 0) {
            return false;
        }
    } else if (f->inplace) {
        // No O_CREAT and no O_TRUNC: the file is written as it is; a
        // regular one (a descriptor's) is appended to.
        const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISREG(f->old.st_mode) ? O_APPEND : 0);
        do {
            f->fd = ::open(f->target.c_str(), flags);
        } while (f->fd < 0 && errno == EINTR);
        if (f->fd < 0) {
            return false;
        }
    } else {
        std::string templ = f->dir == "/" ? std::string("/") : f->dir + "/";
        templ += TEMP_NAME;
        std::snprintf(f->temp, sizeof f->temp, "%s", templ.c_str());
        const SignalsBlocked blocked;
        f->fd = ::mkostemp(f->temp, O_CLOEXEC);
        if (f->fd < 0) {
            f->temp[0] = '\0';
            return false;
        }
        if (!enlist(f->temp)) {
            ::close(f->fd);
            ::unlink(f->temp);
            f->fd = -1;
            f->temp[0] = '\0';
            errno = EMFILE;
            return false;
        }
    }
    f->stream = textstream(f->fd, crlf, &f->failure);
    if (f->stream == nullptr) {
        const int saved = errno;
        outdiscard(f);
        errno = saved;
        return false;
    }
    return true;
}

bool outfinish(OutFile* f) {
    int reason = 0;
    if (f->stream != nullptr) {
        const bool flushed = std::fflush(f->stream) == 0;
        const int flusherr = errno;
        const bool clean = std::ferror(f->stream) == 0;
        const bool closed = std::fclose(f->stream) == 0;
        f->stream = nullptr;
        if (!flushed || !clean || !closed) {
            reason = f->failure != 0 ? f->failure : (!flushed ? flusherr : EIO);
        }
    }
    if (f->fd < 0) {
        errno = reason != 0 ? reason : EBADF;
        return false;
    }
    if (f->spooled) {
        // The spool stays open for outcommit (or outdiscard).
        errno = reason;
        return reason == 0;
    }
    const bool regular = !f->inplace || S_ISREG(f->old.st_mode);
    if (reason == 0 && regular && outio.fsync(f->fd) != 0) {
        reason = errno;
    }
    if (reason == 0 && !f->inplace) {
        if (f->existed) {
            // The owner and group of the file replaced, where the run may
            // give them; else the group alone; else they stay the run's.
            if (::fchown(f->fd, f->old.st_uid, f->old.st_gid) != 0) {
                (void)::fchown(f->fd, static_cast<uid_t>(-1), f->old.st_gid);
            }
        }
        const mode_t mode = f->existed ? (f->old.st_mode & 0777) : 0600;
        if (::fchmod(f->fd, mode) != 0) {
            reason = errno;
        }
    }
    if (::close(f->fd) != 0 && reason == 0) {
        reason = errno;
    }
    f->fd = -1;
    if (reason != 0) {
        errno = reason;
        return false;
    }
    return true;
}

int outcommit(OutFile* const files[], int count) {
    const SignalsBlocked blocked;
    for (int i = 0; i < count; ++i) {
        OutFile* f = files[i];
        if (f->spooled && !copyspool(f)) {
            const int reason = errno;
            for (int j = i; j < count; ++j) {
                outdiscard(files[j]);
            }
            errno = reason;
            return i;
        }
        if (f->temp[0] == '\0') {
            continue;
        }
        if (outio.rename(f->temp, f->target.c_str()) != 0) {
            const int reason = errno;
            for (int j = i; j < count; ++j) {
                outdiscard(files[j]);
            }
            errno = reason;
            return i;
        }
        delist(f->temp);
        f->temp[0] = '\0';
    }
    // One sync of each directory that received a file.
    int reason = 0;
    for (int i = 0; i < count; ++i) {
        const OutFile* f = files[i];
        if (f->inplace) {
            continue;
        }
        bool seen = false;
        for (int j = 0; j < i && !seen; ++j) {
            seen = !files[j]->inplace && files[j]->dir == f->dir;
        }
        if (seen) {
            continue;
        }
        const int fd = ::open(f->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || outio.dirsync(fd) != 0) {
            if (reason == 0) {
                reason = errno;
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (reason != 0) {
        errno = reason;
        return count;
    }
    return -1;
}

void outdiscard(OutFile* f) {
    if (f->stream != nullptr) {
        std::fclose(f->stream);
        f->stream = nullptr;
    }
    if (f->fd >= 0) {
        ::close(f->fd);
        f->fd = -1;
    }
    if (f->temp[0] != '\0') {
        const SignalsBlocked blocked;
        ::unlink(f->temp);
        delist(f->temp);
        f->temp[0] = '\0';
    }
}

void outguard() {
    if (guarded) {
        return;
    }
    guarded = true;
    for (int i = 0; i < NSIGNALS; ++i) {
        installed[i] = false;
        if (::sigaction(SIGNALS[i], nullptr, &oldactions[i]) != 0 ||
            oldactions[i].sa_handler == SIG_IGN) {
            continue;  // ignored when the run began: it stays ignored
        }
        struct sigaction act {};
        act.sa_handler = oninterrupt;
        sigemptyset(&act.sa_mask);
        for (const int sig : SIGNALS) {
            sigaddset(&act.sa_mask, sig);
        }
        installed[i] = ::sigaction(SIGNALS[i], &act, nullptr) == 0;
    }
}

bool outscratch(const char* path) {
    const SignalsBlocked blocked;
    delist(path);
    return enlist(path);
}

void outrelease() {
    const SignalsBlocked blocked;
    for (int i = 0; i < SLOTS; ++i) {
        slotlive[i] = 0;
    }
    if (guarded) {
        for (int i = 0; i < NSIGNALS; ++i) {
            if (installed[i]) {
                ::sigaction(SIGNALS[i], &oldactions[i], nullptr);
            }
        }
        guarded = false;
    }
}

}  // namespace korvane
