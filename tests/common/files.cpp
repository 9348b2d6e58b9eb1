// Whole files for tests: see files.hpp.
//
// Reading goes through std::ifstream in binary mode; writing through stdio,
// whose fwrite count and fclose result tell every failure, a full disk
// found only at the close included.
#include "common/files.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace korvane::testsupport {
namespace {

// The whole file into text; false when it cannot be opened.
bool slurp(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

std::string readfile(const std::string& path) {
    std::string text;
    slurp(path, text);
    return text;
}

std::string readexisting(const std::string& path) {
    std::string text;
    if (!slurp(path, text)) {
        throw std::runtime_error("cannot read " + path);
    }
    return text;
}

void writefile(const std::string& path, std::string_view bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        throw std::runtime_error("cannot create " + path);
    }
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), f);
    const bool closed = std::fclose(f) == 0;
    if (written != bytes.size() || !closed) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string fulldevice(const std::string& dir) {
    if (::geteuid() == 0) {
        const std::string path = dir + "/full";
        if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0 ||
            ::chmod(path.c_str(), 0666) != 0) {
            throw std::runtime_error("cannot make " + path + ": " + std::strerror(errno));
        }
        return path;
    }
    if (::access("/dev/full", W_OK) != 0) {
        throw std::runtime_error("no /dev/full to write to");
    }
    return "/dev/full";
}

std::vector<std::string> namesin(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.emplace_back(e->d_name);
        }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace korvane::testsupport
