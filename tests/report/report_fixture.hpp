// Fixtures for tests of the sort index, the settlement report and the
// histogram.
//
// ReportDirTest gives every test a private temporary directory as its
// current directory (where "qindex.xxx" is made) and a fresh batch module
// state; it releases the index, the lock and the directory afterwards.
// Helpers run the index build, the report and the histogram in-process,
// capture what they print to standard error, and run the real program with
// its own environment, current directory and captured output, through
// common/process.hpp.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/process.hpp"
#include "common/tempdir.hpp"
#include "platform/clock.hpp"
#include "report/record_builder.hpp"

namespace korvane {

// The moment of the worked example: 5 March 2024, 14:07.
inline constexpr RunTime EXAMPLE_TIME{2024, 3, 5, 14, 7};

// What an in-process run left behind.
struct RunResult {
    std::int32_t built;    // result of crindex; -1 when not called by the helper
    std::int32_t written;  // result of writereport or histogram; -1 when not called
    std::string output;    // bytes of the output file
    std::string errors;    // what was written to standard error
};

// What a run of the real program left behind.
struct ProgramResult {
    int status;           // exit status; -1 when it did not exit normally
    std::string stdout_;  // its standard output
    std::string errors;   // its standard error
};

class ReportDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The private directory (absolute), the current directory during the test.
    const std::string& dir() const { return dir_.path(); }

  private:
    testsupport::TempDir dir_{"korvane-report"};  // removed after TearDown
    int olddir_ = -1;
};

// Closes the index if it is open and ends the index use (lock, descriptor).
void closeall();

// Builds the index of path by the given fields and writes the report into
// "out.txt" (a CR LF text stream) in the current directory.
RunResult runreport(const std::string& path, std::int16_t primary, std::int16_t secondary,
                    const RunTime& when = EXAMPLE_TIME);

// Writes the histogram of path into "out.txt" in the current directory.
RunResult runhistogram(const std::string& path);

// Builds the index of path and fetches every record with nextrec; returns
// the records fetched, in order, with their keys in keys (when not null).
std::vector<std::string> fetchall(const std::string& path, std::int16_t primary,
                                  std::int16_t secondary, std::vector<std::string>* keys = nullptr);

// A started run of the program; killed if it goes before it is finished.
using Spawned = testsupport::Child;

// Starts the program with args (args[0] is the program) in directory cwd
// with the environment variables env ("NAME=value") added to a minimal one
// (TZ=UTC, LC_ALL=C); throws when no process can be made. A run is killed
// after 120 seconds.
Spawned startprogram(const std::vector<std::string>& args, const std::string& cwd,
                     const std::vector<std::string>& env = {});

// True while the started program has not ended.
bool stillrunning(Spawned& s);

// Waits for the started program to end and collects what it wrote.
ProgramResult finishprogram(Spawned& s);

// startprogram and finishprogram in one.
ProgramResult runprogram(const std::vector<std::string>& args, const std::string& cwd,
                         const std::vector<std::string>& env = {});

// The transaction records of the worked example of the settlement report:
// three charges of server 0042.
std::vector<TransRecord> examplecharges();

// Its report for the transaction file BATCH.DAT, sorted by server, run on
// 5 March 2024 at 14:07, with LF line ends.
std::string examplereport();

// SOURCE_DATE_EPOCH of 5 March 2024 14:07 UTC.
inline constexpr char EXAMPLE_EPOCH[] = "SOURCE_DATE_EPOCH=1709647620";

// Text with CR LF line ends from text with LF line ends.
std::string crlf(const std::string& text);

}  // namespace korvane
