// The activity histogram as a picture: see chart.hpp.
//
// The document is written top to bottom as text, straight to its stream:
// the header lines, then the plot (grid lines and tick labels of the y
// axis, the bars with their titles, the hour labels, the day marks and
// their dates, the axes), or the box of an empty histogram. The bars are
// made first from the account's label lines (at most MAX_BARS of them, or
// the 96 quarters of a folded chart), so that the scale is known before the
// first is drawn. Coordinates are written with at most two decimals. Every
// element is one of svg, title, rect, line and text; those that a reader
// may want to find carry a class: "bar", "hour", "day", "date", "tick",
// "grid", "axis", "heading", "file", "facts", "fold", "note", "empty".
#include "account/chart.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "report/batch.hpp"

namespace korvane {
namespace {

constexpr char FOLD_TITLE[] = "Distribution of Credit Authorization Activity by Quarter of the Day";
constexpr char EN_DASH[] = "\xE2\x80\x93";
constexpr char MIDDLE_DOT[] = "\xC2\xB7";

// Layout, in user units.
constexpr int MARGIN = 24;  // left edge of the header's text; right margin
constexpr int AXIS_X = 64;  // the y axis; tick labels stand left of it
constexpr int PITCH = 10;   // from one bar to the next, up to PLOT_MAX / PITCH bars
constexpr int GAP = 2;      // of the pitch, the gap before a bar (in proportion when narrower)
constexpr int PLOT_HEIGHT = 240;        // from the x axis to the top tick
constexpr int BELOW_PLOT = 66;          // from the x axis to the bottom: hours, dates, caption
constexpr int LINE_STEP = 18;           // between the header's lines
constexpr int MAX_TICKS = 5;            // ticks above 0 at most
constexpr int CHAR_WIDTH = 8;           // generous width of a 13-unit character, for the width
constexpr int HEADING_CHAR_WIDTH = 11;  // the same for the 18-unit bold title
constexpr int EMPTY_HEIGHT = 120;       // the box of an empty histogram
constexpr int HOUR_STEPS[] = {1, 2, 3, 4, 6, 12, 24};

constexpr char BAR_FILL[] = "#3f6fa8";
constexpr char INK[] = "#222222";
constexpr char AXIS_INK[] = "#444444";
constexpr char GRID_INK[] = "#dddddd";
constexpr char QUIET_INK[] = "#666666";
constexpr char DAY_INK[] = "#8a5a00";

void printf_(std::FILE* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void printf_(std::FILE* out, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vfprintf(out, format, ap);
    va_end(ap);
}

void puts_(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

// A length in user units with at most two decimals, trailing zeros
// dropped: "64", "70.5", "120.36".
std::string units(double v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    std::string s(buf);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') {
        s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

// "no authorisations", "1 authorisation", "12 authorisations".
std::string authorisations(std::uint64_t count) {
    if (count == 0) {
        return "no authorisations";
    }
    return std::to_string(count) + (count == 1 ? " authorisation" : " authorisations");
}

// A quarter's start (HHMM) as "HH:MM"; the day's end 2400 as "00:00".
std::string clocktime(std::int32_t hhmm) {
    char buf[16];
    if (hhmm == 2400) {
        hhmm = 0;
    }
    std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(hhmm / 100),
                  static_cast<int>(hhmm % 100));
    return buf;
}

// A date as the report prints it: the stored six bytes in pairs joined by
// '-', made fit for XML.
std::string datetext(const char date[6]) {
    const char text[8] = {date[0], date[1], '-', date[2], date[3], '-', date[4], date[5]};
    return xmltext(std::string_view(text, sizeof text));
}

// Characters (not bytes) of a UTF-8 text.
std::size_t characters(const std::string& utf8) {
    return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The y axis: the value of its top and the step between its ticks, the
// smallest step of 1, 2 or 5 times a power of ten that needs at most
// MAX_TICKS ticks above 0 for peak.
struct Scale {
    std::uint64_t step;
    std::uint64_t top;
};

Scale scalefor(std::uint64_t peak) {
    if (peak == 0) {
        peak = 1;  // no marks at all: an axis from 0 to 1
    }
    for (std::uint64_t power = 1;; power *= 10) {
        for (const std::uint64_t factor : {1, 2, 5}) {
            const std::uint64_t step = factor * power;
            const std::uint64_t ticks = (peak + step - 1) / step;
            if (ticks <= MAX_TICKS) {
                return Scale{step, ticks * step};
            }
        }
    }
}

// The bars of the chart of h: one per label line, or, when the chart
// folds, one per quarter of the day from 0000 with the marks of every day.
std::vector<QuarterAccount> barsof(const HistogramAccount& h) {
    std::vector<QuarterAccount> bars;
    if (chartfolds(h)) {
        bars.resize(DAY_QUARTERS);
        for (std::int32_t k = 0; k < DAY_QUARTERS; ++k) {
            bars[static_cast<std::size_t>(k)].quarter =
                static_cast<std::int16_t>(k / 4 * 100 + k % 4 * 15);
        }
        for (const MarkedLine& m : h.marked) {
            const std::int16_t q = linequarter(h, m.line);
            bars[static_cast<std::size_t>(q / 100 * 4 + q % 100 / 15)].marks += m.marks;
        }
        return bars;
    }
    bars.reserve(h.lines);
    eachline(h, [&bars](std::uint32_t, std::int16_t quarter, std::uint32_t marks) {
        bars.push_back(QuarterAccount{quarter, marks});
    });
    return bars;
}

// The texts of the header, the heading included.
struct Header {
    std::string heading;
    std::string file;   // "File: " and the name
    std::string facts;  // date and time, total
    std::string fold;   // what a folded chart adds up; "" when it does not fold
    std::string note;   // keys passed over; "" when none
};

// Estimated width of the header's text with its margins.
std::size_t textwidth(const Header& t) {
    const std::size_t body =
        std::max({characters(t.file), characters(t.facts), characters(t.fold), characters(t.note)});
    return std::max(characters(t.heading) * HEADING_CHAR_WIDTH, body * CHAR_WIDTH) + 2 * MARGIN;
}

// The y of the baseline of the header's last line.
int lastbaseline(const Header& t) {
    return 30 + LINE_STEP + 4 + LINE_STEP + (t.fold.empty() ? 0 : LINE_STEP) +
           (t.note.empty() ? 0 : LINE_STEP);
}

// Writes the header, its lines LINE_STEP apart (the first a little more).
void header(std::FILE* out, const Header& t) {
    int y = 30;
    printf_(out, "<text class=\"heading\" x=\"%d\" y=\"%d\" font-size=\"18\" font-weight=\"bold\">",
            MARGIN, y);
    puts_(out, t.heading + "</text>\n");
    y += LINE_STEP + 4;
    printf_(out, "<text class=\"file\" x=\"%d\" y=\"%d\" font-size=\"13\">", MARGIN, y);
    puts_(out, t.file + "</text>\n");
    y += LINE_STEP;
    printf_(out, "<text class=\"facts\" x=\"%d\" y=\"%d\" font-size=\"13\">", MARGIN, y);
    puts_(out, t.facts + "</text>\n");
    for (const auto& [cls, text] : {std::pair<const char*, const std::string&>{"fold", t.fold},
                                    std::pair<const char*, const std::string&>{"note", t.note}}) {
        if (!text.empty()) {
            y += LINE_STEP;
            printf_(out, "<text class=\"%s\" x=\"%d\" y=\"%d\" font-size=\"12\" fill=\"%s\">", cls,
                    MARGIN, y, QUIET_INK);
            puts_(out, text + "</text>\n");
        }
    }
}

// The plot of bars; days are the day starts to mark (empty for a folded
// chart). top: the y of the top tick; width: the chart's.
void plot(std::FILE* out, const std::vector<QuarterAccount>& bars,
          const std::vector<DayStart>& days, int top, int width) {
    std::uint64_t peak = 0;
    for (const QuarterAccount& q : bars) {
        peak = std::max<std::uint64_t>(peak, q.marks);
    }
    const Scale scale = scalefor(peak);
    const int bottom = top + PLOT_HEIGHT;
    const std::size_t n = bars.size();
    const int plotwidth = static_cast<int>(std::min<std::size_t>(n * PITCH, PLOT_MAX));
    const double pitch = static_cast<double>(plotwidth) / static_cast<double>(n);
    const double gap = pitch * GAP / PITCH;
    const double right = AXIS_X + plotwidth + gap;
    const double unit = static_cast<double>(PLOT_HEIGHT) / static_cast<double>(scale.top);
    int hourstep = 0;  // hours from one labelled hour to the next; 0: none labelled
    for (const int step : HOUR_STEPS) {
        if (step * 4 * pitch >= HOUR_ROOM - 0.005) {
            hourstep = step;
            break;
        }
    }

    printf_(out,
            "<text x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"%s\">authorisations per quarter "
            "of an hour</text>\n",
            MARGIN, top - 14, QUIET_INK);
    for (std::uint64_t v = 0; v <= scale.top; v += scale.step) {
        const std::string y = units(bottom - static_cast<double>(v) * unit);
        if (v > 0) {
            printf_(out,
                    "<line class=\"grid\" x1=\"%d\" y1=\"%s\" x2=\"%s\" y2=\"%s\" "
                    "stroke=\"%s\" stroke-width=\"1\"/>\n",
                    AXIS_X, y.c_str(), units(std::max<double>(right, width - MARGIN)).c_str(),
                    y.c_str(), GRID_INK);
        }
        printf_(out,
                "<text class=\"tick\" x=\"%d\" y=\"%s\" font-size=\"11\" "
                "text-anchor=\"end\">%llu</text>\n",
                AXIS_X - 6, units(bottom - static_cast<double>(v) * unit + 4).c_str(),
                static_cast<unsigned long long>(v));
    }
    for (std::size_t i = 0; i < n; ++i) {
        const QuarterAccount& q = bars[i];
        const double x = AXIS_X + static_cast<double>(i) * pitch;
        const double h = static_cast<double>(q.marks) * unit;
        printf_(out,
                "<rect class=\"bar\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\" "
                "fill=\"%s\"><title>",
                units(x + gap).c_str(), units(bottom - h).c_str(), units(pitch - gap).c_str(),
                units(h).c_str(), BAR_FILL);
        puts_(out, clocktime(q.quarter) + EN_DASH + clocktime(nextquarter(q.quarter)) + ": " +
                       authorisations(q.marks) + "</title></rect>\n");
        if (hourstep != 0 && q.quarter % 100 == 0 && q.quarter / 100 % hourstep == 0) {
            // The hour's boundary is the middle of the gap before its bar.
            const std::string at = units(x + gap / 2);
            printf_(out,
                    "<line x1=\"%s\" y1=\"%d\" x2=\"%s\" y2=\"%d\" stroke=\"%s\" "
                    "stroke-width=\"1\"/>\n",
                    at.c_str(), bottom, at.c_str(), bottom + 4, AXIS_INK);
            printf_(out,
                    "<text class=\"hour\" x=\"%s\" y=\"%d\" font-size=\"11\" "
                    "text-anchor=\"middle\">",
                    at.c_str(), bottom + 16);
            puts_(out, clocktime(q.quarter) + "</text>\n");
        }
    }
    // The days: a mark at each boundary after the first day, and the dates
    // that have room below the hours.
    double named = 0;  // x of the last date written
    for (std::size_t k = 0; k < days.size(); ++k) {
        const DayStart& d = days[k];
        const double x = AXIS_X + static_cast<double>(d.line) * pitch + gap / 2;
        const std::string at = units(x);
        if (d.line > 0) {
            printf_(out,
                    "<line class=\"day\" x1=\"%s\" y1=\"%d\" x2=\"%s\" y2=\"%d\" "
                    "stroke=\"%s\" stroke-width=\"1\" stroke-dasharray=\"4 3\"/>\n",
                    at.c_str(), top, at.c_str(), bottom + 22, DAY_INK);
        }
        if (k == 0 || x - named >= DATE_ROOM - 0.005) {
            printf_(out, "<text class=\"date\" x=\"%s\" y=\"%d\" font-size=\"11\" fill=\"%s\">",
                    units(x + 3).c_str(), bottom + 32, DAY_INK);
            puts_(out, datetext(d.date) + "</text>\n");
            named = x;
        }
    }
    printf_(out,
            "<line class=\"axis\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" "
            "stroke-width=\"1\"/>\n",
            AXIS_X, top, AXIS_X, bottom, AXIS_INK);
    printf_(out,
            "<line class=\"axis\" x1=\"%d\" y1=\"%d\" x2=\"%s\" y2=\"%d\" stroke=\"%s\" "
            "stroke-width=\"1\"/>\n",
            AXIS_X, bottom, units(right).c_str(), bottom, AXIS_INK);
    printf_(out,
            "<text x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"%s\">time of day, by the start "
            "of each quarter of an hour</text>\n",
            AXIS_X, bottom + 52, QUIET_INK);
}

}  // namespace

bool chartfolds(const HistogramAccount& h) {
    return h.lines > MAX_BARS;
}

std::string chartfoldnote(const HistogramAccount& h) {
    return "the histogram has " + std::to_string(h.lines) + " label lines, more than the " +
           std::to_string(MAX_BARS) +
           " bars (four weeks of quarters) that a chart draws; the chart shows instead the " +
           std::to_string(DAY_QUARTERS) + " quarters of the day with the marks of all " +
           std::to_string(h.days.size()) + " days added";
}

std::string xmltext(std::string_view bytes) {
    const std::string text = utf8text(bytes);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            // U+2400 + c, U+2421 for DEL: E2 90 80+c, E2 90 A1.
            out += "\xE2\x90";
            out.push_back(static_cast<char>(c == 0x7F ? 0xA1 : 0x80 + c));
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            out += "\xEF\xBF\xBD";  // U+FFFE, U+FFFF
            i += 2;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

void writechart(std::FILE* out, const HistogramAccount& h, const RunFacts& facts) {
    const bool folds = chartfolds(h);
    const std::vector<QuarterAccount> bars = barsof(h);
    std::uint64_t total = 0;
    for (const MarkedLine& m : h.marked) {
        total += m.marks;
    }
    Header t;
    t.heading = folds ? FOLD_TITLE : HISTOGRAM_TITLE;
    t.file = "File: " + xmltext(facts.transpath);
    char stamp[HEADER_TIME_MAX];
    headertime(facts.when, stamp);
    t.facts = std::string(stamp) + " " + MIDDLE_DOT + " " + authorisations(total);
    if (folds) {
        t.fold = "every day added: " + std::to_string(h.days.size()) + " days, " +
                 std::to_string(h.lines) + " quarters of an hour";
    }
    const std::size_t outofday = h.outofday.size();
    if (outofday > 0) {
        t.note = authorisations(outofday) + " with a time outside 0000 to 2399 " +
                 (outofday == 1 ? "is" : "are") + " not shown";
    }

    const bool empty = bars.empty();
    const int last = lastbaseline(t);
    const int plottop = last + 40;
    const int height =
        empty ? last + 20 + EMPTY_HEIGHT + MARGIN : plottop + PLOT_HEIGHT + BELOW_PLOT;
    const std::size_t barswidth =
        AXIS_X + std::min<std::size_t>(bars.size() * PITCH, PLOT_MAX) + GAP + MARGIN;
    const std::size_t width =
        std::max({static_cast<std::size_t>(MIN_WIDTH), textwidth(t), empty ? 0 : barswidth});
    const int w = static_cast<int>(std::min<std::size_t>(width, 0x7FFFFFFF));

    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", out);
    printf_(out,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"100%%\" "
            "viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" fill=\"%s\">\n",
            w, height, INK);
    puts_(out, "<title>" + t.heading + "</title>\n");
    printf_(out, "<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", w,
            height);
    header(out, t);
    if (empty) {
        const int boxtop = last + 20;
        printf_(out,
                "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#f6f6f6\" "
                "stroke=\"%s\" stroke-width=\"1\"/>\n",
                MARGIN, boxtop, w - 2 * MARGIN, EMPTY_HEIGHT, GRID_INK);
        printf_(out,
                "<text class=\"empty\" x=\"%d\" y=\"%d\" font-size=\"16\" "
                "text-anchor=\"middle\" fill=\"%s\">no authorisations</text>\n",
                w / 2, boxtop + EMPTY_HEIGHT / 2 + 6, QUIET_INK);
    } else {
        static const std::vector<DayStart> none;
        plot(out, bars, folds ? none : h.days, plottop, w);
    }
    std::fputs("</svg>\n", out);
}

std::string chartsvg(const HistogramAccount& h, const RunFacts& facts) {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    if (out == nullptr) {
        return "";
    }
    writechart(out, h, facts);
    std::fclose(out);
    std::string svg(text, size);
    std::free(text);
    return svg;
}

}  // namespace korvane
