// The activity histogram as a picture: the chart file of --chart.
//
// The chart is an SVG 1.1 document drawn from the label lines of the
// histogram exactly as the run printed them (the run's account keeps them
// in order, a wrap over midnight included), so that the picture and the
// text of one run always agree. Each label line is one bar, left to right
// in the order of the lines, 8 units wide every 10 units; its height is
// proportional to the line's marks on a y axis that runs from 0 to a round
// top (1, 2 or 5 times a power of ten per tick, at most five ticks above
// 0). Under the bar of every full hour stands the quarter's start time
// ("08:00"); each bar carries a <title> for the pointer ("08:45–09:00: 2
// authorisations", the quarter after 23:45 ending at 00:00). Above the plot
// stand the title "Distribution of Credit Authorization Activity", the
// transaction file's name, the run's date and time as the report's page
// headers show them, the total of marks and, when the histogram passed
// keys over, how many. A histogram without a label line gives the header
// and a box that says "no authorisations".
//
// The document stands alone: no script, no style sheet, no reference to
// any other file, fonts by generic family only. Text from the command line
// is made valid UTF-8 as in the summary and then escaped, so the document
// is well-formed XML whatever bytes the file name holds.
//
// The width grows with the number of bars (10 units each) and never falls
// below 560 units or the estimated width of the header's text; user units
// are CSS pixels at the document's natural size.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "report/account.hpp"
#include "report/summary.hpp"

namespace korvane {

// The chart of the label lines quarters (in printed order), with outofday
// keys passed over, for the run of facts: the whole SVG document, ending
// with a line feed.
std::string chartsvg(std::span<const QuarterAccount> quarters, std::size_t outofday,
                     const RunFacts& facts);

// bytes as XML character data, fit for an element's text or an attribute
// value in double quotes: made valid UTF-8 by utf8text; '&', '<', '>' and
// '"' escaped; control characters, which XML 1.0 cannot hold or would fold
// into blanks, shown as their control pictures (U+2400 + code, DEL as
// U+2421); the noncharacters U+FFFE and U+FFFF, which XML excludes, as
// U+FFFD.
std::string xmltext(std::string_view bytes);

}  // namespace korvane
