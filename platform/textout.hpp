// Text-mode output streams.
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

// The errno of the last write of a text stream that failed, 0 when none
// has: the reason behind an error flag that a later flush cannot tell.
int textwriteerror();

}  // namespace korvane
