// The batch fuzz target's model of what a run that succeeded must have
// written besides its output, and the checks of the side files against it.
//
// batch_fuzz.cpp computes the model from the input bytes alone (the
// transaction file, the options, the run's moment); sidefile_check.cpp
// reads each side file back with a real parser (nlohmann-json for the
// summary, libcsv in strict mode for the charges file, libxml2 for the
// chart) and compares what it finds with the model. A check that fails
// ends the process through fuzzfail, which libFuzzer reports as a finding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzmodel {

// Ends the process with the message (a finding).
[[noreturn]] void fuzzfail(const std::string& what);

// Sums of one scope of the report, in hundredths.
struct Sums {
    std::int64_t count = 0;
    std::int64_t gross = 0;
    std::int64_t tips = 0;
    std::int64_t tippednet = 0;  // gross - tip of the charges with a tip above 0
};

// One subtotal line: the group part of its key (as bytes) and its sums.
struct Group {
    std::string key;
    Sums sums;
};

// One charge of the report, in report order.
struct Charge {
    unsigned recno;
    std::string rec;  // the record's 128 bytes
    std::int64_t gross;
    std::int64_t tip;
    int row;           // its row of the summary by card
    std::string code;  // its card code, "" when no range matches
};

// One label line of the histogram.
struct Line {
    int quarter;  // HHMM
    std::uint32_t marks;
};

// Where a day of the histogram begins: its first line and the date bytes of
// the key that took the walk there.
struct Day {
    std::uint32_t line;
    std::string date;  // 6 bytes
};

// A key the histogram passed over: its record and its four time bytes.
struct OutOfDay {
    unsigned recno;
    std::string time;
};

inline constexpr int CARD_ROWS = 9;

struct Account {
    // The run.
    std::string transpath;
    std::string outpath;
    std::string runtime;   // "YYYY-MM-DDTHH:MM"
    std::string rundate;   // "MM-DD-YYYY  HH:MM", as the page headers
    bool histogram = false;
    int primary = 0;  // the sort fields used
    int secondary = 0;
    int layout = 0;  // 80 or 132, report only

    // The records.
    int infile = 0;
    int finalpiece = 0;
    int accepted = 0;
    int rejected[5] = {};  // by rule 1 status, 2 void, 3 trancode, 4 tip_point
    std::vector<std::pair<unsigned, int>> rejectedrecords;  // record, rule

    // The report.
    int zerogross = 0;
    Sums batch;
    std::int64_t notip = 0;
    std::int64_t manual = 0;
    std::int64_t cardcount[CARD_ROWS] = {};
    std::int64_t cardgross[CARD_ROWS] = {};
    std::int64_t cardtips[CARD_ROWS] = {};
    std::vector<Group> groups;
    std::vector<Charge> charges;

    // The histogram.
    std::vector<Line> lines;
    std::vector<Day> days;
    std::vector<OutOfDay> outofday;
};

// Bytes as the run's text encoding gives them: well-formed UTF-8 as it is,
// every other byte as the character of its code.
std::string utf8of(const std::string& bytes);

// True when bytes are well-formed UTF-8 throughout.
bool validutf8(const std::string& bytes);

// An amount of hundredths as the summary and the charges file write it.
std::string amountstring(std::int64_t v);

// Each file as written by a run that succeeded, checked against the model.
void checksummary(const std::string& json, const Account& model);
void checkcharges(const std::string& csv, const Account& model);
void checkchart(const std::string& svg, const Account& model);

}  // namespace fuzzmodel
