// make install and make uninstall (packaging/installtree.sh): install puts
// the program, the compressed manual page, the copyright and the changelog
// under DESTDIR/PREFIX and notes what it made; uninstall with the same
// PREFIX and DESTDIR takes exactly that away again, the directories install
// made included, and leaves what was there before or was added since;
// with another PREFIX it refuses and removes nothing.
//
// The script runs on the build tree of this test and keeps its notes there,
// so the whole sequence is one test: no other test may install from this
// tree with the script at the same time.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/process.hpp"
#include "common/tempdir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;

const fs::path kScript = fs::path(KORVANE_SOURCE_DIR) / "packaging" / "installtree.sh";
const char* const kInstalled[] = {"usr/bin/korvane32", "usr/share/man/man1/korvane32.1.gz",
                                  "usr/share/doc/korvane32/copyright", "usr/share/doc/korvane32/changelog.gz"};

RunResult installtree(const std::string& mode, const std::string& prefix, const fs::path& destdir) {
    testsupport::Command cmd;
    cmd.exe = "/bin/sh";
    cmd.args = {kScript.string(), mode, fs::path(KORVANE32_PATH).parent_path().string(), prefix};
    cmd.env = {{"DESTDIR", destdir.string()}};
    cmd.timeout_s = 120;
    return testsupport::run(cmd);
}

// Every path under `root`, relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> out;
    if (!fs::exists(root)) {
        return out;
    }
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        out.push_back(fs::relative(e.path(), root).string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(InstallTree, UninstallTakesAwayExactlyWhatInstallPutAndNothingElse) {
    testsupport::TempDir tmp("korvane-install");
    const fs::path fresh = fs::path(tmp.path()) / "dest";  // does not exist yet

    RunResult r = installtree("install", "/usr", fresh);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* file : kInstalled) {
        EXPECT_TRUE(fs::is_regular_file(fresh / file)) << file;
    }
    EXPECT_EQ(tree(fresh).size(), 11u) << "four files and the seven directories above them";

    r = installtree("uninstall", "/usr/local", fresh);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("give the PREFIX and DESTDIR of that make install"), std::string::npos) << r.err;
    EXPECT_EQ(tree(fresh).size(), 11u) << "a refused uninstall removes nothing";

    r = installtree("uninstall", "/usr", fresh);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(fresh)) << "left behind: " << testing::PrintToString(tree(fresh));

    r = installtree("uninstall", "/usr", fresh);
    EXPECT_EQ(r.status, 1) << "nothing left to uninstall";

    // What was there before the install, or came since, stays.
    const fs::path dest = fs::path(tmp.path()) / "used";
    fs::create_directories(dest / "usr" / "share" / "man" / "man1");
    testsupport::writefile((dest / "usr" / "share" / "man" / "man1" / "other.1").string(), "other\n");

    r = installtree("install", "/usr", dest);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    testsupport::writefile((dest / "usr" / "share" / "doc" / "korvane32" / "notes").string(), "mine\n");

    r = installtree("uninstall", "/usr", dest);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> left = {"usr",
                                           "usr/share",
                                           "usr/share/doc",
                                           "usr/share/doc/korvane32",
                                           "usr/share/doc/korvane32/notes",
                                           "usr/share/man",
                                           "usr/share/man/man1",
                                           "usr/share/man/man1/other.1"};
    EXPECT_EQ(tree(dest), left);
}

}  // namespace
}  // namespace korvane
