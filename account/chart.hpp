// The activity histogram as a picture: the chart file of --chart.
//
// The chart is an SVG 1.1 document drawn from the label lines of the
// histogram exactly as the run printed them (the run's account keeps them
// in order, a wrap over midnight included), so that the picture and the
// text of one run always agree. Each label line is one bar, left to right
// in the order of the lines; its height is proportional to the line's
// marks on a y axis that runs from 0 to a round top (1, 2 or 5 times a
// power of ten per tick, at most five ticks above 0). Each bar carries a
// <title> for the pointer ("08:45–09:00: 2 authorisations", the quarter
// after 23:45 ending at 00:00). Above the plot stand the title
// "Distribution of Credit Authorization Activity", the transaction file's
// name, the run's date and time as the report's page headers show them,
// the total of marks and, when the histogram passed keys over, how many. A
// histogram without a label line gives the header and a box that says "no
// authorisations".
//
// Days: where the walk went on from 23:45 to 00:00 (into the keys of a
// later date), a dashed mark crosses the plot at the day's boundary, and
// below the axis stands the date of the key that took the walk there, as
// the report prints dates ("24-03-06" for the stored 240306); the first
// day's date stands at the start of the axis. Dates closer than DATE_ROOM
// units to the one named before are left out; the marks are always drawn.
//
// Size: the picture is drawn in a box of user units (its viewBox) and
// scales to the width of the window that shows it (width 100 %). Up to one
// day of bars, a bar takes 10 units; beyond that the bars share a plot of
// PLOT_MAX units, so that a week of quarters (672 bars) still shows with
// its text at a readable size. The box is W units wide, W the largest of
// MIN_WIDTH, 90 + min(10 × bars, PLOT_MAX) and an estimate of the header's
// text; its height is fixed by the header's lines. Under the bars, every
// HOUR_STEPS-th full hour is labelled ("08:00"), the first step of 1, 2,
// 3, 4, 6, 12 or 24 hours that leaves HOUR_ROOM units between two labels;
// when none does, no hour is labelled.
//
// More than MAX_BARS label lines (four weeks of quarters) are not drawn
// one by one: the chart then shows the 96 quarters of the day from 00:00,
// each bar the marks of that quarter on every day added, without day
// marks, under a title that says so. Whatever the input, the chart holds
// at most MAX_BARS bars, and the memory it takes while written is that of
// its header.
//
// The document stands alone: no script, no style sheet, no reference to
// any other file, fonts by generic family only. Text from the command line
// and dates from the records are made valid UTF-8 as in the summary and
// then escaped, so the document is well-formed XML whatever bytes they
// hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "account/account.hpp"
#include "account/summary.hpp"

namespace korvane {

// Most bars a chart draws: four weeks of quarters of an hour.
inline constexpr std::uint32_t MAX_BARS = 4 * 7 * 96;

// Narrowest chart, in user units.
inline constexpr int MIN_WIDTH = 560;

// Widest plot: the units that one day of bars takes at 10 units a bar.
inline constexpr int PLOT_MAX = 960;

// Least room between the starts of two hour labels, and of two dates.
inline constexpr int HOUR_ROOM = 40;
inline constexpr int DATE_ROOM = 64;

// True when the histogram h has more label lines than a chart draws bars,
// so that its chart adds every day into the quarters of one day.
bool chartfolds(const HistogramAccount& h);

// What the note on standard error says of such a chart (without the
// program's and the file's name).
std::string chartfoldnote(const HistogramAccount& h);

// Writes the chart of the histogram h for the run of facts to out: the
// whole SVG document, ending with a line feed. A failed write shows in the
// stream's error flag.
void writechart(std::FILE* out, const HistogramAccount& h, const RunFacts& facts);

// The document writechart writes, as a string.
std::string chartsvg(const HistogramAccount& h, const RunFacts& facts);

// bytes as XML character data, fit for an element's text or an attribute
// value in double quotes: made valid UTF-8 by utf8text; '&', '<', '>' and
// '"' escaped; control characters, which XML 1.0 cannot hold or would fold
// into blanks, shown as their control pictures (U+2400 + code, DEL as
// U+2421); the noncharacters U+FFFE and U+FFFF, which XML excludes, as
// U+FFFD.
std::string xmltext(std::string_view bytes);

}  // namespace korvane
