// The files a run writes besides its output, and its notes.
//
// With --summary the run's account is written as JSON, with --charges the
// charges of the report as CSV, with --chart the histogram as an SVG
// picture (chart.hpp). They are written like the output (outfile.hpp):
// resolved and checked before anything is opened for writing, written to
// a temporary file beside the resolved path (or in place, for a device, a
// FIFO or a descriptor), and put in place by the driver together with the
// output only when the whole run has succeeded. A side file named "-" is the
// process's standard output: written in place through its descriptor, its
// bytes kept until the other files are in place and then copied there, so a
// run that fails writes nothing of it. The charges file fills
// while the report is written; the summary and the chart are written at
// the end, from the run's account. A run that fails removes the temporary
// files and leaves the final paths as they were.
//
// Notes (notes.hpp) on the account: when the transaction file has no
// record after the first or none was accepted, when it is not a whole
// number of 128-byte records (with the length of its last piece and that
// piece's record number), when the report is in the 132-column layout,
// and when the chart adds every day into the quarters of one day because
// the histogram has more lines than it draws bars.
#pragma once

#include <cstdint>

#include "platform/fileid.hpp"
#include "platform/outfile.hpp"
#include "account/summary.hpp"

namespace korvane {

// Resolves every side file asked for and checks that each is another
// file than the transaction file, the output, "qindex.xxx" and each other,
// then that each can be written as it will be. 1 when so; 0 after a
// message naming the first side file (in the order summary, charges,
// chart) that is not.
std::int16_t checksidefiles(const FileId& trans, const FileId& out, const FileId& index);

// Opens the side files asked for (checked by checksidefiles), and starts
// the charges file with its header row. 1 when done; 0 after a message
// naming the file, with the files opened before it left to
// discardsidefiles, which a run that fails calls.
std::int16_t opensidefiles();

// Writes the summary and the chart and finishes every side file, ready to
// be put in place; the run has succeeded so far. 1 when done; 0 after a
// message naming the file that could not be written, the temporary files
// left to discardsidefiles, which a run that fails calls.
std::int16_t finishsidefiles(const RunFacts& facts);

// The side files asked for, in the order summary, charges, chart, the one
// on standard output last, into files with their titles ("Summary File",
// ...) into titles; their count (at most 3).
int listsidefiles(OutFile* files[], const char* titles[]);

// Removes the temporary files of a run that failed.
void discardsidefiles();

// Adds the notes on the run's account (notes.hpp) of a run that has
// succeeded so far: no record after the first or none accepted, a last
// piece shorter than a record, the 132-column layout, a chart that folds
// its days.
void addaccountnotes(bool histogram);

}  // namespace korvane
