// A private temporary directory for one test: see tempdir.hpp.
//
// Removal walks the tree first, giving every real directory (lstat, so no
// link is followed) owner read, write and search permission, so that its
// entries can be listed and unlinked; then std::filesystem::remove_all,
// which does not follow links either, removes the whole tree. Plain files
// need no permission of their own to be unlinked.
#include "common/tempdir.hpp"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace korvane::testsupport {
namespace {

// Gives dir and every directory below it owner rwx; dir must be a directory
// reached without following a link.
void makewritable(const std::string& dir) {
    ::chmod(dir.c_str(), 0700);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    std::vector<std::string> subdirs;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) {
            continue;
        }
        const std::string entry = dir + "/" + e->d_name;
        struct stat st {};
        if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            subdirs.push_back(entry);
        }
    }
    ::closedir(d);
    for (const std::string& sub : subdirs) {
        makewritable(sub);
    }
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    const std::string templ =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + templ + ": " + std::strerror(errno));
    }
    path_ = std::filesystem::absolute(buf.data()).string();
}

TempDir::~TempDir() {
    makewritable(path_);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace korvane::testsupport
