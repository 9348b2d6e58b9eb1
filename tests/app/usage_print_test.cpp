// Without a terminal the usage dialog prints its texts instead: the caption
// and the texts of the visible static controls in template order, the sort
// field list as six lines, and exit status 0. A standard output that cannot
// take the text gives a message on standard error and status 1.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/usage_text.hpp"
#include "app/usage.hpp"
#include "common/files.hpp"
#include "common/tempdir.hpp"

namespace korvane {
namespace {

using testsupport::readfile;

class UsagePrint : public ::testing::Test {
protected:
    // Runs showusage() with standard output (and error) sent to files or
    // devices; returns its result.
    std::int32_t runto(const std::string& outpath, const std::string& errpath) {
        std::fflush(stdout);
        std::fflush(stderr);
        int savedout = dup(STDOUT_FILENO);
        int savederr = dup(STDERR_FILENO);
        int out = open(outpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(out, 0);
        EXPECT_GE(err, 0);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        std::int32_t rc = showusage();
        std::fflush(stdout);
        std::fflush(stderr);
        std::clearerr(stdout);
        dup2(savedout, STDOUT_FILENO);
        dup2(savederr, STDERR_FILENO);
        close(out);
        close(err);
        close(savedout);
        close(savederr);
        return rc;
    }

    testsupport::TempDir dir_{"korvane-usage"};
};

TEST_F(UsagePrint, NoTerminalPrintsTheTextsInTemplateOrderAndReturnsZero) {
    std::string out = dir_.file("out");
    std::string err = dir_.file("err");
    EXPECT_EQ(runto(out, err), 0);
    EXPECT_EQ(readfile(out), USAGE_TEXT);
    EXPECT_EQ(readfile(err), "");
}

TEST_F(UsagePrint, UnwritableOutputIsReportedNotSilent) {
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    std::string err = dir_.file("err");
    EXPECT_EQ(runto("/dev/full", err), 1);
    std::string msg = readfile(err);
    EXPECT_NE(msg.find("cannot write the usage text"), std::string::npos) << msg;
}

}  // namespace
}  // namespace korvane
