// The run's account: what happened to every record, and the figures of the
// report or the histogram, kept so that the run can give an exact account
// of itself (the summary file and the notes on standard error).
//
// The index build fills in the records: how many the transaction file
// holds after the first, the length of a final piece shorter than a
// record, and for every record the first filter test it failed (or none).
// The settlement report adds the records it passed over for a gross of 0,
// each subtotal line as printed, the totals and the rows of the summary by
// card; the histogram adds its label lines with their marks, where each
// day of the walk begins, and the keys whose time no quarter of the day
// holds. Sums are the 64-bit counts of hundredths the report adds up,
// whatever its fields can show.
//
// One account per process, like the rest of the batch run's state; the
// index build starts it afresh. The per-record rules are a fixed table
// indexed by record number; the lists of subtotals and of the histogram
// grow with the run and are kept only when the run was asked for an
// account or a chart. Every list holds at most one entry per key of the
// index (the histogram's days one more), so the account's memory is bounded
// by the records a run takes, however many label lines the histogram
// prints: the label lines themselves are not stored, since their quarters
// follow one another from the first, and only those with marks are kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/batch.hpp"
#include "report/cardtype.hpp"
#include "report/transrecord.hpp"

namespace korvane {

// Sums of one scope of the report, in hundredths.
struct Sums {
    std::int64_t count;      // charges
    std::int64_t gross;      // gross of every charge
    std::int64_t tips;       // tip of every charge, whatever its sign
    std::int64_t tippednet;  // gross - tip of the charges with a tip above 0
};

// One subtotal line as printed.
struct GroupAccount {
    std::string key;  // the group part of the key (break-length bytes), "" without groups
    Sums sums;
};

// One label line of the histogram: the quarter's start (HHMM) and its marks.
struct QuarterAccount {
    std::int16_t quarter;
    std::uint32_t marks;
};

// A label line with marks, by its place among the label lines (0 the first).
struct MarkedLine {
    std::uint32_t line;
    std::uint32_t marks;
};

// Where a day of the histogram's walk begins: the label line (0 for the
// first day; after it, every line where the walk went on from 2345 to 0000)
// and the date of the key that took the walk there, as the record holds it.
struct DayStart {
    std::uint32_t line;
    char date[6];
};

// A key the histogram passed over: its record and the four time bytes.
struct OutOfDayAccount {
    std::uint16_t recno;
    char time[4];
};

// The histogram's label lines in order. Line 0 is the quarter first, each
// further line the quarter after the one before (after 2345 comes 0000).
struct HistogramAccount {
    std::int16_t first;                     // HHMM of line 0, a full hour
    std::uint32_t lines;                    // label lines; 0 when none
    std::vector<MarkedLine> marked;         // the lines with marks, by line
    std::vector<DayStart> days;             // by line; days[0] at line 0 when lines > 0
    std::vector<OutOfDayAccount> outofday;  // in key order
};

// The quarters of the day, 0000 to 2345.
inline constexpr std::int32_t DAY_QUARTERS = 96;

// The quarter (HHMM) of label line n of h.
std::int16_t linequarter(const HistogramAccount& h, std::uint32_t n);

// Calls each(n, quarter, marks) for every label line n of h, in order: its
// quarter (HHMM) and its marks (0 for a line without any).
template <typename Each>
void eachline(const HistogramAccount& h, Each each) {
    auto marked = h.marked.begin();
    for (std::uint32_t n = 0; n < h.lines; ++n) {
        std::uint32_t marks = 0;
        if (marked != h.marked.end() && marked->line == n) {
            marks = marked->marks;
            ++marked;
        }
        each(n, linequarter(h, n), marks);
    }
}

struct RunAccount {
    bool keeplists;  // keep the subtotals and label lines (an account or a chart was asked for)

    // The transaction file, as the index build read it.
    std::int32_t infile;      // records after the first, a final piece included
    std::int32_t finalpiece;  // bytes of a final piece shorter than a record; 0 when none
    std::int32_t finalrecno;  // record number of that piece (0: the file is shorter than a record)
    std::int32_t accepted;    // records that passed the filter
    std::int32_t rejected[FILTER_RULES + 1];   // by the first test failed, 1 to 4
    std::uint8_t rule[MAX_RECORDS + 1];        // FilterRule of records 1 .. infile

    // The settlement report.
    std::int32_t zerogross;  // accepted records passed over for a gross of 0
    Sums batch;              // the whole batch
    std::int64_t notipgross;  // gross of the charges with a tip of 0 or below
    std::int64_t manual;      // charges entered manually
    std::int64_t cardcount[CARD_SUMMARY_ROWS];
    std::int64_t cardgross[CARD_SUMMARY_ROWS];
    std::int64_t cardtips[CARD_SUMMARY_ROWS];
    std::int16_t layout;  // columns of the report's layout: 80 or 132; 0 before it is written
    std::vector<GroupAccount> groups;

    // The histogram.
    HistogramAccount histogram;
};

extern RunAccount runaccount;

// Starts the whole account afresh; the lists are kept only when keeplists
// is set.
void resetaccount(bool keeplists);

// Start the account's records (the index build), its report figures
// (initreport) and its histogram (histogram) afresh.
void startrecords();
void startreport();
void starthistogram();

// The tip percentage of a scope as the report prints it, without its
// blanks and '%' ("18.6"), into out; false (out empty) when the report
// prints none, that is when the tipped net is not above 0.
bool percenttext(const Sums& s, std::string* out);

}  // namespace korvane
