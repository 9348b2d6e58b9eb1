// The files a run writes: every one in whole or not at all, and never a
// file that is not the run's to replace.
//
// One owner for every file the run writes (the output and each side file)
// and for every temporary file: a run goes through these steps, each for
// all of its files before the next one begins.
//
// 1. outresolve: the path is resolved before anything is opened for
//    writing. Symbolic links are followed to the file they name (a dangling
//    link names its missing target), and the directory is made canonical,
//    so that two spellings of one file have one identity (id). What is at
//    the path decides how the file is written:
//    - a regular file, or nothing yet: replaced. The bytes go to a
//      temporary file beside the resolved path and are renamed over it at
//      the end; a link at the path stays a link and its target is replaced;
//    - a character device (/dev/null, a terminal), a FIFO, or a path that
//      reaches its file through a descriptor of the process (/dev/stdout,
//      /proc/self/fd/N): written in place, never replaced, removed or
//      chmod'ed; a regular file reached that way is appended to, as the
//      descriptor's owner (a shell's >>) would;
//    - a directory, a socket or a block device: refused.
//    Or outstdout: the file is the process's standard output itself
//    (descriptor 1, whatever it is open on), written in place through that
//    descriptor and never by a name, and spooled: its bytes are kept in an
//    unnamed file in memory until outcommit copies them there, so a run
//    that fails writes nothing of it.
// 2. outcheck: the path is writable as it will be written (its directory
//    writable and searchable for a file replaced, the file itself writable
//    where it exists, and in a sticky directory not another user's file),
//    so that a run that cannot put a file in place fails before it touches
//    anything.
// 3. outopen: the temporary file (mode 0600) is created, or the file in
//    place opened, and a stream put on it (textout.hpp: CR LF text or
//    bytes as they are); a failed write keeps its errno.
// 4. outfinish: the stream is flushed and closed; a temporary file is
//    synced and given the mode of the file it replaces (permission bits
//    only: never setuid, setgid or sticky) or 0600 for a new file, and,
//    where the run may, its owner and group.
// 5. outcommit: the temporary files are renamed over their paths (and a
//    spool copied to standard output), then each directory that received
//    one is synced once, so a rename the run reported survives a power
//    loss. Or outdiscard: the temporary file (or spool) is removed and the
//    path left as it was.
//
// Interruption: between outguard and outrelease, SIGINT, SIGTERM, SIGHUP
// and SIGPIPE remove every temporary file and every scratch file the run
// registered (outscratch), and the process then ends by the same signal,
// so its parent sees the usual status. The handler only calls unlink on
// paths prepared beforehand; a path is registered with those signals
// blocked, so none can be created and not known to the handler. A signal
// that the run inherited as ignored stays ignored.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/fileid.hpp"

namespace korvane {

inline constexpr std::size_t OUT_PATH_MAX = 4096;  // bytes of a temporary file's path

struct OutFile {
    // Set by outresolve.
    std::string given;    // the path as named
    std::string target;   // replaced: the resolved path; in place: the path opened
    std::string dir;      // replaced: the canonical directory of target
    bool inplace = false;   // written in place (device, FIFO, descriptor), never replaced
    bool spooled = false;   // standard output, by outstdout: fd is the spool until outcommit
    bool existed = false;   // a file was there
    struct stat old {};     // that file, when it existed
    FileId id{};            // the file's identity, for telling files apart
    // Set by outopen.
    int fd = -1;                 // the temporary file, or the file in place
    std::FILE* stream = nullptr;  // writes to fd
    int failure = 0;             // errno of the first write that failed
    char temp[OUT_PATH_MAX] = {};  // the temporary file; "" when none
};

// Resolves path into f as step 1 says. Null when it can be written; else
// the reason, for the line after the path of a message.
const char* outresolve(OutFile* f, const char* path);

// Resolves the process's standard output into f, to be written through
// its descriptor and spooled, as step 1 says. Null when it can be written;
// else the reason. given: how the user named it, for messages.
const char* outstdout(OutFile* f, const char* given);

// Checks that the resolved file can be written as step 2 says. Null when
// it can; else the reason.
const char* outcheck(const OutFile& f);

// Reads up to size bytes from the start of the existing file that f will
// replace, for a look at what it holds. The number of bytes read (0 for a
// new or empty file), or -1 with errno set.
long outpeek(const OutFile& f, char* buf, std::size_t size);

// Creates the temporary file, or opens the file in place, and the stream on
// it: CR LF text when crlf, else bytes as written. false with errno set
// (nothing is then left behind).
bool outopen(OutFile* f, bool crlf);

// Flushes and closes the stream and readies the temporary file for its
// rename (step 4). false with errno set, the write's own errno when a
// write failed; the temporary file is then still there, for outdiscard.
bool outfinish(OutFile* f);

// Renames the finished temporary files of files[0..count-1] into place in
// that order (files written in place have none; a spool is copied to
// standard output, and standard output synced when it is a regular file),
// then syncs each directory that received one. -1 when all are in place; i (0 to count - 1) when the
// rename of files[i] failed, errno set: the files before it are in place,
// and the temporary files of it and of those after it are removed; count
// when every file is in place but a directory could not be synced (errno
// set). The scratch files registered are kept.
int outcommit(OutFile* const files[], int count);

// Closes what is open of f and removes its temporary file; the path is
// left as it was. Does nothing for a file never opened.
void outdiscard(OutFile* f);

// Installs the handlers of the interrupting signals for a run.
void outguard();

// Registers a file the run made for itself (the index), to be removed if
// a signal interrupts the run. At most a few; false when there is no room.
bool outscratch(const char* path);

// Forgets every registered path and restores the signal dispositions of
// before outguard. Ends the run's use of this module.
void outrelease();

}  // namespace korvane
