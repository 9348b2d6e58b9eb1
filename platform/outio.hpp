// The system calls through which the files a run writes reach the disk.
//
// Every byte of the output and of the side files leaves through `outio`'s
// write (textout.hpp), every such file is synced through its fsync, put in
// place through its rename and its directory synced through its dirsync
// (outfile.hpp). The table holds the real system calls unless a test or a
// fuzz target replaces an entry to make a chosen call fail or come up
// short; the program itself never changes it. One indirect call per
// system call, so the seam costs nothing beside the call it makes.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace korvane {

struct OutIo {
    ssize_t (*write)(int fd, const void* buf, std::size_t n);  // ::write
    int (*fsync)(int fd);                                   // ::fsync of a file written
    int (*rename)(const char* from, const char* to);        // ::rename of a temporary file
    int (*dirsync)(int fd);                                 // ::fsync of a directory
};
extern OutIo outio;

// The default table: the real system calls.
OutIo defaultoutio();

}  // namespace korvane
