// Running the real program from a test.
//
// runcommand starts an executable, the built program or a tool, in a given
// directory with the given arguments and environment changes, through
// common/process.hpp: standard input from /dev/null, standard output, error
// and exit status collected, and a run that takes longer than the time
// limit killed, so a test that would hang fails instead. A run of the
// program never sees the test's SOURCE_DATE_EPOCH unless the test sets it,
// so that its report dates are the test's choice.
#pragma once

#include <string>
#include <vector>

#include "common/process.hpp"

namespace korvane::runner {

// env with SOURCE_DATE_EPOCH removed first: the environment changes for a
// run of the program or a tool.
testsupport::EnvChanges programenv(const testsupport::EnvChanges& env);

// Runs the executable exe (the program as KORVANE32_PATH names it, or a tool)
// with args (argv[1] on) in dir, with the test's environment changed by
// programenv(env). timeout_s: seconds before the run is killed.
testsupport::RunResult runcommand(const std::string& exe, const std::vector<std::string>& args,
                                  const std::string& dir, const testsupport::EnvChanges& env = {},
                                  int timeout_s = 30);

// How a settlement report of the program begins in its file: a file that
// begins so is an earlier output that a run may replace.
inline const std::string REPORT_START = "\r\n1                             CREDIT CARD BATCH";

// A stand-in for an earlier report of the program: its beginning, then
// text of its own, so that what a run leaves of it can be told.
inline std::string earlierreport(const std::string& text) {
    return REPORT_START + "\r\n" + text;
}

// "\r\n" pairs as "\n": for comparing message texts.
std::string foldcrlf(const std::string& text);

}  // namespace korvane::runner
