// The batch run's shared state and operations.
//
// One batch run per process: the driver (runbatch) checks the arguments and
// opens the files, the sort index build (crindex) indexes the accepted
// records of the transaction file in "qindex.xxx", and the settlement report
// (writereport) or the activity histogram (histogram) walks the keys in
// order. The state they share lives here, one of each for the process, as
// plain module-level variables; nothing is re-entrant or thread-safe.
//
// The sort key (32 bytes, blank-filled, no terminator, compared as unsigned
// bytes) is the part of the primary sort field, directly followed by the
// part of the secondary sort field and the record number in six zero-filled
// digits. Its layout is part of the index file's contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "btree/btree.hpp"
#include "platform/clock.hpp"
#include "report/transrecord.hpp"

namespace korvane {

inline constexpr std::size_t KEY_SIZE = 32;         // bytes of a sort key
inline constexpr char INDEX_FILE[] = "qindex.xxx";  // the index, in the current directory

// How the two outputs of a run begin: the title line of a settlement
// report's pages (after a line feed) and the title of a histogram (after a
// form feed).
inline constexpr char REPORT_TITLE[] = "1                             CREDIT CARD BATCH";
inline constexpr char HISTOGRAM_TITLE[] = "Distribution of Credit Authorization Activity";
inline constexpr std::int32_t MAX_RECORDS = 32767;  // records after the first that a run takes

// Sort field codes of -SP and -SS.
inline constexpr std::int16_t SORT_NONE = 0;
inline constexpr std::int16_t SORT_SEQNO = 1;
inline constexpr std::int16_t SORT_DATETIME = 2;
inline constexpr std::int16_t SORT_SERVER = 3;
inline constexpr std::int16_t SORT_CARDNO = 4;
inline constexpr std::int16_t SORT_CARDTYPE = 5;

// Exit statuses of the process.
inline constexpr std::int32_t EXIT_DONE = 0;    // report or histogram written, or usage shown
inline constexpr std::int32_t EXIT_FAILED = 1;  // any failure after the syntax check
inline constexpr std::int32_t EXIT_SYNTAX = 2;  // the syntax-error message

// --- Module state -----------------------------------------------------------

extern TransRecord recbuf;        // the record just read (build) or fetched (report)
extern std::int16_t transfd;      // transaction file, read-only descriptor of crindex; -1 when closed
extern std::int16_t runtransfd;   // transaction file as the driver opened and checked it, read
                                  // by crindex through this descriptor; -1 outside a driver's run
extern std::FILE* outstream;      // output file, a text-mode stream
extern std::int16_t primaryfield;    // sort field of -SP, 0 unless given
extern std::int16_t secondaryfield;  // sort field of -SS, 0 unless given
extern char curkey[KEY_SIZE];     // key being indexed or just fetched
extern char prevkey[KEY_SIZE];    // key of the record handled before the current one
extern IndexHandle* indexhandle;  // the open index "qindex.xxx"; null when not open
extern std::int16_t firstfetch;   // 1 until the first call of nextrec
extern std::int32_t runstatus;    // the exit status the run asks for
extern std::uint16_t currecno;    // record number of the record nextrec fetched last

// Files a run writes besides its output when it succeeds, as the long
// options named them; null when not asked for.
struct SideFiles {
    const char* summary;  // --summary: the run's account as JSON
    const char* charges;  // --charges: the charges as CSV
    const char* chart;    // --chart: the histogram as an SVG picture
};
extern SideFiles sidefiles;

// --strict: a run that has anything to note fails instead (notes.hpp).
extern bool strictnotes;

// The command-line text past the last token kept, when the line held more
// tokens than are kept (begins with the first token passed over); null
// when none was. Set by the application object before runbatch.
extern const char* passedover;

// Sets every item of the module state to its value at program start
// (closing nothing); lets tests run several batches in one process.
void resetbatch();

// --- Operations ---------------------------------------------------------------

// The batch run: argv[1..argc] are the command-line tokens (argv[0] unused).
// Returns 1 when a settlement report was written and closed, else 0; sets
// runstatus to the process exit status.
std::int32_t runbatch(std::int32_t argc, char* argv[]);

// Builds the sort index of the transaction file at path by primaryfield and
// secondaryfield. 1 when built; 0 after an error message.
std::int16_t crindex(const char* path);

// Fetches the next accepted record in key order into recbuf and its key into
// curkey. 1 when fetched; 0 when none is left, or after an error message when
// the record could not be read back (fetchfailed is then set).
std::int16_t nextrec();
extern bool fetchfailed;  // set by nextrec when a record could not be read back

// Sets the report state up for a run sorted by the given primary field.
void initreport(std::int16_t primary);

// Writes the settlement report to out: planreport, then printreport in the
// layout it chose. 1 when complete; 0 when it stopped because a record could
// not be read back or the transaction file changed (after an error message).
std::int16_t writereport(std::FILE* out, const char* path, const RunTime& when);

// The layout the report needs, from a walk over the index that prints
// nothing and changes neither the run's account nor the charges file: 80
// when every figure fits its field of the 80-column layout without touching
// the one before it, else 132. 0 when a record could not be read back
// (after an error message).
std::int16_t planreport();

// Writes the settlement report to out in the layout of columns (80 or 132)
// and fills the run's account. 1 when complete; 0 when a record could not
// be read back, or a figure does not fit the layout (the report then ends
// before that figure's line), after an error message.
std::int16_t printreport(std::FILE* out, const char* path, const RunTime& when,
                         std::int16_t columns);

// Writes the activity histogram of the transaction file at path to
// outstream. 1 when written; 0 when the index could not be built or a key
// could not be read (after an error message).
std::int16_t histogram(const char* path);

// Start of the quarter of an hour after the one that starts at t (HHMM).
std::int16_t nextquarter(std::int16_t t);

// Closes the index that crindex built, which is when its blocks are
// written to "qindex.xxx". 1 when it is complete in the file (also when no
// index is open); 0 after an error message naming the index file and the
// reason (a full disk, the file-size limit), with "qindex.xxx" removed.
std::int16_t finishindex();

// Ends the use of the index: releases the lock on the index that crindex
// took and closes the transaction descriptor. Safe to call when neither is held.
void endindex();

}  // namespace korvane
