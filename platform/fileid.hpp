// The identity of a file named by a path, to tell whether two paths lead to
// the same file.
//
// A path that leads to a file is known by the file's device and inode. A
// path that leads to no file (yet) is known by the file it would create:
// the device and inode of its directory and its last component. Two paths
// are the same file when both identities agree, so "out.txt" and
// "./out.txt" are the same missing file, and a hard link is the same
// existing file as its original.
#pragma once

#include <sys/types.h>

#include <string>

namespace korvane {

struct FileId {
    bool exists;       // the path leads to a file; dev and ino are that file's
    bool placed;       // the path leads to no file, but its directory exists
    dev_t dev;         // device of the file, or of the directory of a missing one
    ino_t ino;         // inode of the file, or of the directory of a missing one
    std::string name;  // last component of a missing file's path
};

FileId fileid(const char* path);

// True when a and b are the same file: both exist and agree in device and
// inode, or both are missing from the same directory under the same name.
bool samefile(const FileId& a, const FileId& b);

}  // namespace korvane
