// A private temporary directory for one test.
//
// TempDir makes a fresh directory with mkdtemp under $TMPDIR (/tmp when that
// is unset or empty), named after a prefix that tells which suite made it,
// and removes it with everything in it when it goes out of scope. Tests
// write only there, never into the current directory of the test runner.
// Removal does not depend on what a test left behind: directories that a
// test made read-only are made writable again first (permission bits bind
// every user but root), symbolic links are removed, never followed, and a
// failure to remove is ignored, since a destructor cannot fail a test.
#pragma once

#include <string>

namespace korvane::testsupport {

class TempDir {
  public:
    // Makes $TMPDIR/<prefix>-XXXXXX; throws std::runtime_error when mkdtemp fails.
    explicit TempDir(const std::string& prefix = "korvane-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory, an absolute path without a trailing slash.
    const std::string& path() const { return path_; }
    // The path of name inside the directory (name may contain slashes).
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;  // never empty once constructed
};

}  // namespace korvane::testsupport
