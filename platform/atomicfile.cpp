// Files written complete or not at all: see atomicfile.hpp.
#include "platform/atomicfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvane {

// The temporary name is built from the directory part of path, up to and including its last slash,
// so "out/r.txt" gives "out/.korvane32-XXXXXX" and a path with no slash puts it in the current
// directory; mkostemp fills in the Xs in a writable copy.
bool atomicopen(AtomicFile* f, const char* path) {
    f->path = path;
    f->stream = nullptr;
    const char* slash = std::strrchr(path, '/');
    const std::string dir = slash != nullptr ? std::string(path, slash + 1) : std::string();
    f->temp = dir + ".korvane32-XXXXXX";
    std::vector<char> name(f->temp.begin(), f->temp.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        f->temp.clear();
        return false;
    }
    // The name mkostemp chose is kept, so commit and discard rename or unlink the file actually
    // created.
    f->temp = name.data();
    f->stream = ::fdopen(fd, "w");
    if (f->stream == nullptr) {
        // errno is saved because close and unlink may overwrite it.
        const int saved = errno;
        ::close(fd);
        ::unlink(f->temp.c_str());
        f->temp.clear();
        errno = saved;
        return false;
    }
    return true;
}

bool atomiccommit(AtomicFile* f) {
    if (f->stream == nullptr) {
        errno = EBADF;
        return false;
    }
    // reason keeps only the first failure; the later steps still run, so the stream is always
    // closed.
    int reason = 0;
    if (std::ferror(f->stream) != 0) {
        reason = EIO;
    }
    if (std::fflush(f->stream) != 0 && reason == 0) {
        reason = errno;
    }
    if (reason == 0 && ::fsync(::fileno(f->stream)) != 0) {
        reason = errno;
    }
    // Permission bits come from a regular file already at path; without one, the mode mkostemp
    // gave stays.
    struct stat old {};
    if (reason == 0 && ::stat(f->path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(::fileno(f->stream), old.st_mode & 07777) != 0) {
        reason = errno;
    }
    if (std::fclose(f->stream) != 0 && reason == 0) {
        reason = errno;
    }
    f->stream = nullptr;
    if (reason == 0 && ::rename(f->temp.c_str(), f->path.c_str()) != 0) {
        reason = errno;
    }
    // On any failure the temporary file is removed and the final path keeps its old contents.
    if (reason != 0) {
        ::unlink(f->temp.c_str());
        f->temp.clear();
        errno = reason;
        return false;
    }
    f->temp.clear();
    return true;
}

// Both fields are cleared on every path, so this may be called after a commit or twice.
void atomicdiscard(AtomicFile* f) {
    if (f->stream != nullptr) {
        std::fclose(f->stream);
        f->stream = nullptr;
    }
    if (!f->temp.empty()) {
        ::unlink(f->temp.c_str());
        f->temp.clear();
    }
}

}  // namespace korvane
