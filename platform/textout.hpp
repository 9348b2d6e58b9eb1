// Text-mode output streams, and binary streams that keep a write's errno.
//
// The report file is written the way a Windows text-mode stream writes a
// file: every line feed byte that passes through the stream, also one
// that comes from record data, reaches the file as CR LF. The stream is a
// C stdio stream (fprintf, fputc, fflush, fclose work on it) whose writes go
// through a translating layer; a failed write of the file makes ferror true
// and a failed flush or close returns EOF, so the caller checks the usual way.
#pragma once

#include <cstdio>

namespace korvane {

// Opens path for writing as a text-mode stream: created with permission
// 0600 less the umask (the report holds card numbers), or truncated when it
// exists, keeping its permission. Null with errno set when the file cannot
// be opened.
std::FILE* textopen(const char* path);

// A stream that writes to the descriptor fd, which stays open when the
// stream is closed: the file's owner (outfile.hpp) syncs and closes it.
// With crlf every line feed reaches the file as CR LF, as above; without,
// the bytes pass unchanged. A write is continued after a short one until
// it completes or fails; the errno of the first failed write is kept in
// *failure (when not null) and in textwriteerror(). Null with errno set
// when no stream can be made.
std::FILE* textstream(int fd, bool crlf, int* failure);

// The errno of the last write of a text stream that failed, 0 when none
// has: the reason behind an error flag that a later flush cannot tell.
int textwriteerror();

}  // namespace korvane
