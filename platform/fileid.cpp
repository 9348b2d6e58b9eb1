// The identity of a file named by a path: see fileid.hpp.
#include "platform/fileid.hpp"

#include <sys/stat.h>

#include <cstring>

namespace korvane {

FileId fileid(const char* path) {
    struct stat st {};
    if (::stat(path, &st) == 0) {
        return FileId{true, false, st.st_dev, st.st_ino, {}};
    }
    // The directory is "/" for "/x", "a" for "a/b" and "." for "b".
    const char* slash = std::strrchr(path, '/');
    std::string dir = ".";
    if (slash == path) {
        dir = "/";
    } else if (slash != nullptr) {
        dir.assign(path, static_cast<std::size_t>(slash - path));
    }
    const char* name = slash != nullptr ? slash + 1 : path;
    // A path ending in a slash has an empty name and is neither existing nor placed.
    if (*name == '\0' || ::stat(dir.c_str(), &st) != 0) {
        return FileId{false, false, 0, 0, {}};
    }
    return FileId{false, true, st.st_dev, st.st_ino, name};
}

bool samefile(const FileId& a, const FileId& b) {
    if (a.exists && b.exists) {
        return a.dev == b.dev && a.ino == b.ino;
    }
    // An existing path never matches a missing one.
    return a.placed && b.placed && a.dev == b.dev && a.ino == b.ino && a.name == b.name;
}

}  // namespace korvane
