// The files a run writes besides its output, and its notes: see
// sidefiles.hpp.
#include "account/sidefiles.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/msgbox.hpp"
#include "platform/outfile.hpp"
#include "account/account.hpp"
#include "report/batch.hpp"
#include "account/chart.hpp"
#include "account/charges.hpp"
#include "report/notes.hpp"

namespace korvane {
namespace {

constexpr char FILE_CAPTION[] = "KORVAN32 ERROR";

// One side file: its name in messages, its path and how it is written.
struct Side {
    const char* title;  // "Summary File", "Charges File", "Chart File"
    const char* path;   // null when not asked for
    OutFile file;
};

constexpr int SIDES = 3;
// Module state shared by every function below: each entry's OutFile is resolved by checksidefiles,
// opened by opensidefiles, then finished by finishsidefiles or dropped by discardsidefiles. The
// index constants that follow must match the order of these initialisers.
Side sides[SIDES] = {
    {"Summary File", nullptr, {}}, {"Charges File", nullptr, {}}, {"Chart File", nullptr, {}}};
constexpr int SUMMARY = 0;
constexpr int CHARGES = 1;
constexpr int CHART = 2;

// The paths are read again on each check, so the paths current when checksidefiles runs are the
// ones used; a null path means that side file was not asked for.
void takepaths() {
    sides[SUMMARY].path = sidefiles.summary;
    sides[CHARGES].path = sidefiles.charges;
    sides[CHART].path = sidefiles.chart;
}

// "-" names standard output.
bool tostdout(const Side& s) {
    // Only the exact one-character path "-" counts. A null path is never standard output.
    return s.path != nullptr && std::strcmp(s.path, "-") == 0;
}

void failed(const Side& s, const char* what, const char* reason) {
    msgboxf(FILE_CAPTION, "Cannot %s %s\r\n%s\r\n%s", what, s.title, s.path, reason);
}

}  // namespace

// Two passes over the side files. The first resolves each one and compares its identity with the
// three given files, then with the side files before it. A clash is reported against the first
// match, in that order. For example, if charges and chart resolve to the same file, the message is
// "Chart File Cannot Be The Charges File". Only when every side file is distinct does the second
// pass run outcheck on each.
std::int16_t checksidefiles(const FileId& trans, const FileId& out, const FileId& index) {
    takepaths();
    for (int i = 0; i < SIDES; ++i) {
        Side& s = sides[i];
        if (s.path == nullptr) {
            continue;
        }
        if (const char* reason =
                tostdout(s) ? outstdout(&s.file, s.path) : outresolve(&s.file, s.path)) {
            failed(s, "Create", reason);
            return 0;
        }
        const FileId& id = s.file.id;
        const char* other = nullptr;
        if (samefile(id, trans)) {
            other = "Transaction File";
        } else if (samefile(id, out)) {
            other = "Output File";
        } else if (samefile(id, index)) {
            other = "Index File qindex.xxx";
        }
        // Only earlier entries are compared (j < i), and the loop stops at the first match.
        // Entries with a null path were never resolved, so they are skipped.
        for (int j = 0; j < i && other == nullptr; ++j) {
            if (sides[j].path != nullptr && samefile(id, sides[j].file.id)) {
                other = sides[j].title;
            }
        }
        if (other != nullptr) {
            msgboxf(FILE_CAPTION, "%s Cannot Be The %s\r\n%s", s.title, other, s.path);
            return 0;
        }
    }
    for (const Side& s : sides) {
        if (s.path == nullptr) {
            continue;
        }
        if (const char* reason = outcheck(s.file)) {
            failed(s, "Create", reason);
            return 0;
        }
    }
    return 1;
}

std::int16_t opensidefiles() {
    for (Side& s : sides) {
        // Stops at the first failure and reports errno's text. Files opened before it stay open.
        if (s.path != nullptr && !outopen(&s.file, false)) {
            failed(s, "Create", std::strerror(errno));
            return 0;
        }
    }
    // The header row is written only when the charges stream is non-null.
    chargesstream = sides[CHARGES].file.stream;
    if (chargesstream != nullptr) {
        writechargeshead(chargesstream);
    }
    return 1;
}

std::int16_t finishsidefiles(const RunFacts& facts) {
    // Cleared before anything is finished, so no charge is written into a finished file.
    chargesstream = nullptr;
    // The summary and the chart are written before the outfinish loop, so their bytes are part of
    // what is finished.
    if (sides[SUMMARY].file.stream != nullptr) {
        writesummary(sides[SUMMARY].file.stream, facts);
    }
    if (sides[CHART].file.stream != nullptr) {
        writechart(sides[CHART].file.stream, runaccount.histogram, facts);
    }
    for (Side& s : sides) {
        if (s.path != nullptr && !outfinish(&s.file)) {
            failed(s, "Write", std::strerror(errno));
            return 0;
        }
    }
    return 1;
}

// The first pass takes the side files not on standard output, the second the one that is, each
// pass in summary, charges, chart order. For example, summary "-" and chart "c.svg" give chart,
// then summary, and a count of 2. Both arrays need room for SIDES entries.
int listsidefiles(OutFile* files[], const char* titles[]) {
    int n = 0;
    for (const bool last : {false, true}) {
        for (Side& s : sides) {
            if (s.path != nullptr && tostdout(s) == last) {
                files[n] = &s.file;
                titles[n] = s.title;
                ++n;
            }
        }
    }
    return n;
}

void discardsidefiles() {
    chargesstream = nullptr;
    // Every entry is discarded, including those whose path is null.
    for (Side& s : sides) {
        outdiscard(&s.file);
    }
}

// The first two notes exclude each other: "none accepted" is only checked when some record
// followed the first. The 132-column note applies only to the report. The fold note applies only
// to the histogram, with a chart asked for, and only when chartfolds says the chart folds.
void addaccountnotes(bool histogram) {
    const RunAccount& acc = runaccount;
    if (acc.infile == 0) {
        addnote("no record after the first, which is always skipped");
    } else if (acc.accepted == 0) {
        addnote("no record accepted out of %d after the first", static_cast<int>(acc.infile));
    }
    if (acc.finalpiece != 0) {
        addnote("not a whole number of 128-byte records: its last piece, record %d, is %d bytes "
                "long",
                static_cast<int>(acc.finalrecno), static_cast<int>(acc.finalpiece));
    }
    if (!histogram && acc.layout == 132) {
        addnote("figures too wide for 80 columns; the report uses the 132-column layout");
    }
    if (histogram && sides[CHART].path != nullptr && chartfolds(acc.histogram)) {
        addnote("%s", chartfoldnote(acc.histogram).c_str());
    }
}

}  // namespace korvane
