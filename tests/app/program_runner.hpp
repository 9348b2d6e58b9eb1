// Running the real program from a test.
//
// runcommand starts an executable, the built program or a tool, in a given
// directory with the given arguments and environment changes, standard input
// from /dev/null, and collects its standard output, standard error and exit
// status. A run that takes longer than the time limit is killed, so a test
// that would hang fails instead.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korvane::runner {

struct RunResult {
    int status = -1;  // exit status; 128 + signal when killed; -1 when it could not run or hung
    std::string out;  // everything written to standard output
    std::string err;  // everything written to standard error
};

// Environment changes: name and value; a value of "\x01unset" removes it.
using EnvChanges = std::vector<std::pair<std::string, std::string>>;
inline const std::string UNSET = "\x01unset";

// Runs the executable exe (the program as KORVANE32_PATH names it, or a tool)
// with args (argv[1] on) in dir. The environment is that of the test, with
// SOURCE_DATE_EPOCH removed unless env sets it, and env applied. timeout_s:
// seconds before the run is killed.
RunResult runcommand(const std::string& exe, const std::vector<std::string>& args,
                     const std::string& dir, const EnvChanges& env = {}, int timeout_s = 30);

// "\r\n" pairs as "\n": for comparing message texts.
std::string foldcrlf(const std::string& text);

}  // namespace korvane::runner
