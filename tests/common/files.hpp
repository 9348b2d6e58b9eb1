// Whole files for tests: read one into a string, write one from bytes, and
// ask whether a path exists.
//
// Bytes pass unchanged both ways (binary mode, no line-end translation).
// Two readers differ only in what a file that cannot be opened gives:
// readfile gives "", for checks where a missing file and an empty one are
// alike; readexisting throws, for checks where a missing file must fail the
// test rather than compare as empty. writefile creates or truncates the
// file and throws when a write or the close fails, so a test never goes on
// with an input it did not make.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::testsupport {

// The whole file; "" when it cannot be opened.
std::string readfile(const std::string& path);

// The whole file; throws std::runtime_error when it cannot be opened.
std::string readexisting(const std::string& path);

// Makes path hold exactly bytes; throws std::runtime_error on failure.
void writefile(const std::string& path, std::string_view bytes);

// The names in directory dir, "." and ".." left out, in byte order; none
// when it cannot be read.
std::vector<std::string> namesin(const std::string& dir);

// lstat succeeds: a dangling symbolic link exists too.
bool exists(const std::string& path);

// A device that fails every write with ENOSPC, for tests that make a program
// write to one. As root, a node of the full device made in dir (as
// dir/full), so that a program that wrongly replaced it could not take the
// machine's /dev/full with it; otherwise /dev/full itself, which a user
// without root cannot replace. Throws std::runtime_error when neither can
// be had.
std::string fulldevice(const std::string& dir);

}  // namespace korvane::testsupport
