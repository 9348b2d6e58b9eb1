// Files written complete or not at all.
//
// The bytes go to a temporary file created beside the final one (in the
// same directory, so that renaming it is atomic), permission 0600 less the
// umask. Committing flushes, syncs and closes it, gives it the permission
// bits of the file it replaces when there is one, and renames it over the
// final path; a reader sees the old file or the whole new one, never a
// part. Discarding closes and removes it. A path that is a symbolic link is
// replaced by the new file, not written through.
#pragma once

#include <cstdio>
#include <string>

namespace korvane {

struct AtomicFile {
    std::string path;       // the final path
    std::string temp;       // the temporary file beside it
    std::FILE* stream;      // open for writing on temp; null when none
};

// Creates the temporary file for path and opens f->stream on it. false with
// errno set when it cannot be created (nothing is left behind).
bool atomicopen(AtomicFile* f, const char* path);

// Flushes, syncs and closes the stream, checking each step, and renames the
// temporary file over the final path. false with errno set on any failure;
// the temporary file is then removed and the final path untouched.
bool atomiccommit(AtomicFile* f);

// Closes the stream and removes the temporary file; does nothing when none
// is open.
void atomicdiscard(AtomicFile* f);

}  // namespace korvane
