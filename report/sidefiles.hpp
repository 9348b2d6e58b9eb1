// The files a run writes besides its output, and its notes.
//
// With --summary the run's account is written as JSON, with --charges the
// charges of the report as CSV, with --chart the histogram as an SVG
// picture (chart.hpp). They are written only when the run succeeds,
// complete or not at all: each goes to a temporary file beside its final
// path, created before the output is opened (so that a path that cannot be
// written stops the run before anything else is touched) and renamed over
// the final path at the very end. The charges file fills while the report
// is written; the summary and the chart are written at the end, from the
// run's account. A run that fails removes the temporary files and leaves
// the final paths as they were.
//
// Notes: a run that succeeds says on standard error, one line each, when
// its report is in the 132-column layout, when the transaction file is not
// a whole number of 128-byte records (with the length of its last piece and
// that piece's record number), and when the chart adds every day into the
// quarters of one day because the histogram has more lines than it draws
// bars. Nothing else goes to standard error on success.
#pragma once

#include <cstdint>

#include "platform/fileid.hpp"
#include "report/summary.hpp"

namespace korvane {

// 1 when every side file asked for is another file than the transaction
// file, the output, "qindex.xxx" and each other; 0 after a message naming
// the first side file (in the order summary, charges, chart) that is not.
std::int16_t checksidefiles(const FileId& trans, const FileId& out, const FileId& index);

// Creates the temporary files of the side files asked for, and starts the
// charges file with its header row. 1 when done; 0 after a message naming
// the file (nothing is then left behind).
std::int16_t opensidefiles();

// Writes the summary and the chart and renames every side file into place;
// the run has succeeded. 1 when done; 0 after a message naming the file
// that could not be written (no temporary file is left behind).
std::int16_t commitsidefiles(const RunFacts& facts);

// Removes the temporary files of a run that failed.
void discardsidefiles();

// Prints the notes of a run that succeeded.
void printnotes(const char* transpath, bool histogram);

}  // namespace korvane
