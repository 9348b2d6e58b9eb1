// deps/need.sh, the step that make run, make test, make deb, make fuzz and
// .ci/run take first: it reads deps/packages, looks up the packages of the
// targets it is given, and installs the missing ones with apt-get as root,
// or, for anyone else, names them with the exact apt-get line and fails.
//
// The script runs with fake dpkg-query, apt-get and id in front of PATH:
// dpkg-query reports every package installed except those in $MISSING,
// apt-get writes its arguments to the file $APTLOG, and id -u prints
// $FAKE_UID, so both the root and the user path run on any machine and
// nothing is installed.
#include <sys/stat.h>

#include <cstdlib>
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
using testsupport::readfile;
using testsupport::RunResult;
using testsupport::writefile;

const fs::path kScript = fs::path(KORVANE_SOURCE_DIR) / "deps" / "need.sh";

class NeedPackages : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(bin_);
        tool("dpkg-query",
             "for a in \"$@\"; do pkg=$a; done\n"
             "case \" $MISSING \" in *\" $pkg \"*) echo 'unknown ok not-installed'; exit 1;; esac\n"
             "echo 'install ok installed'\n");
        tool("apt-get", "echo \"$*\" >> \"$APTLOG\"\n");
        tool("id", "echo \"$FAKE_UID\"\n");
    }

    void tool(const std::string& name, const std::string& body) {
        const fs::path path = bin_ / name;
        writefile(path.string(), "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
    }

    RunResult need(const std::vector<std::string>& targets, const std::string& missing, const std::string& uid) {
        testsupport::Command cmd;
        cmd.exe = "/bin/sh";
        cmd.args = {kScript.string()};
        cmd.args.insert(cmd.args.end(), targets.begin(), targets.end());
        const char* path = std::getenv("PATH");
        cmd.env = {{"PATH", bin_.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")},
                   {"MISSING", missing},
                   {"FAKE_UID", uid},
                   {"APTLOG", aptlog_.string()}};
        return testsupport::run(cmd);
    }

    std::string aptcalls() const { return readfile(aptlog_.string()); }

    testsupport::TempDir tmp_{"korvane-need"};
    const fs::path bin_{fs::path(tmp_.path()) / "bin"};
    const fs::path aptlog_{fs::path(tmp_.path()) / "apt.log"};
};

TEST_F(NeedPackages, NothingMissingIsQuietAndInstallsNothing) {
    const RunResult r = need({"build", "test"}, "", "1000");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(aptcalls(), "");
}

// A user who is not root gets the exact line to run as root, with the
// missing packages of the given targets in the order of the list, each once.
TEST_F(NeedPackages, UserGetsTheAptGetLineAndTheStepFails) {
    struct Case {
        std::vector<std::string> targets;
        const char* missing;
        const char* line;  // "" when nothing of it is wanted
    };
    const Case cases[] = {
        {{"test"}, "tmux nlohmann-json3-dev", "  apt-get install nlohmann-json3-dev tmux\n"},
        {{"build", "test", "deb"}, "cmake", "  apt-get install cmake\n"},
        {{"build"}, "libgtest-dev dpkg-dev", ""},
        {{"build", "test"}, "chromium", ""},
        {{"build", "test", "deb", "fuzz", "ci"}, "chromium dpkg-dev clang",
         "  apt-get install dpkg-dev clang chromium\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        const RunResult r = need(c.targets, c.missing, "1000");
        if (std::string(c.line).empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        ASSERT_GE(r.err.size(), std::string(c.line).size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - std::string(c.line).size()), c.line) << r.err;
    }
    EXPECT_EQ(aptcalls(), "") << "a user's run installs nothing";
}

TEST_F(NeedPackages, RootInstallsTheMissingPackagesWithApt) {
    const RunResult r = need({"test"}, "tmux libgtest-dev", "0");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(aptcalls(), "update\ninstall -y --no-install-recommends libgtest-dev tmux\n");
}

TEST_F(NeedPackages, NoTargetIsAUsageError) {
    const RunResult r = need({}, "", "0");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace korvane
