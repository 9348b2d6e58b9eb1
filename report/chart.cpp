// The activity histogram as a picture: see chart.hpp.
//
// The document is written top to bottom as text: the header lines, then
// the plot (grid lines and tick labels of the y axis, the bars with their
// titles, the hour labels, the axes), or the box of an empty histogram.
// Coordinates are whole units except those on the y scale (the bars' tops
// and heights, the ticks and grid lines), written with two decimals. Every element is one of svg, title, rect, line and
// text; those that a reader may want to find carry a class: "bar",
// "hour", "tick", "grid", "axis", "heading", "file", "facts", "note",
// "empty".
#include "report/chart.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "report/batch.hpp"

namespace korvane {
namespace {

constexpr char TITLE[] = "Distribution of Credit Authorization Activity";
constexpr char EN_DASH[] = "\xE2\x80\x93";
constexpr char MIDDLE_DOT[] = "\xC2\xB7";

// Layout, in user units.
constexpr int MARGIN = 24;      // left edge of the header's text; right margin
constexpr int MIN_WIDTH = 560;  // narrowest chart
constexpr int AXIS_X = 64;      // the y axis; tick labels stand left of it
constexpr int PITCH = 10;       // from one bar to the next
constexpr int BAR_WIDTH = 8;    // the rest of the pitch is the gap
constexpr int GAP = PITCH - BAR_WIDTH;
constexpr int PLOT_HEIGHT = 240;   // from the x axis to the top tick
constexpr int LINE_STEP = 18;      // between the header's lines
constexpr int MAX_TICKS = 5;       // ticks above 0 at most
constexpr int CHAR_WIDTH = 8;      // generous width of a 13-unit character, for the width
constexpr int EMPTY_HEIGHT = 120;  // the box of an empty histogram

constexpr char BAR_FILL[] = "#3f6fa8";
constexpr char INK[] = "#222222";
constexpr char AXIS_INK[] = "#444444";
constexpr char GRID_INK[] = "#dddddd";
constexpr char QUIET_INK[] = "#666666";

void appendf(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));

void appendf(std::string* out, const char* format, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    // Every format here holds numbers and short fixed words only.
    out->append(buf, n > 0 ? std::min(static_cast<std::size_t>(n), sizeof buf - 1) : 0);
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

// The header: title, file, date and time with the total, and the note on
// keys passed over. Returns the y of the last line's baseline.
int header(std::string* out, const std::string& file, const std::string& facts,
           const std::string& note) {
    int y = 30;
    appendf(out, "<text class=\"heading\" x=\"%d\" y=\"%d\" font-size=\"18\" font-weight=\"bold\">",
            MARGIN, y);
    *out += TITLE;
    *out += "</text>\n";
    y += LINE_STEP + 4;
    appendf(out, "<text class=\"file\" x=\"%d\" y=\"%d\" font-size=\"13\">File: ", MARGIN, y);
    *out += file + "</text>\n";
    y += LINE_STEP;
    appendf(out, "<text class=\"facts\" x=\"%d\" y=\"%d\" font-size=\"13\">", MARGIN, y);
    *out += facts + "</text>\n";
    if (!note.empty()) {
        y += LINE_STEP;
        appendf(out, "<text class=\"note\" x=\"%d\" y=\"%d\" font-size=\"12\" fill=\"%s\">", MARGIN,
                y, QUIET_INK);
        *out += note + "</text>\n";
    }
    return y;
}

void plot(std::string* out, std::span<const QuarterAccount> quarters, int top, int width) {
    std::uint64_t peak = 0;
    for (const QuarterAccount& q : quarters) {
        peak = std::max<std::uint64_t>(peak, q.marks);
    }
    const Scale scale = scalefor(peak);
    const int bottom = top + PLOT_HEIGHT;
    const int right = AXIS_X + static_cast<int>(quarters.size()) * PITCH + GAP;
    const double unit = static_cast<double>(PLOT_HEIGHT) / static_cast<double>(scale.top);

    appendf(out,
            "<text x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"%s\">authorisations per quarter "
            "of an hour</text>\n",
            MARGIN, top - 14, QUIET_INK);
    for (std::uint64_t v = 0; v <= scale.top; v += scale.step) {
        const double y = bottom - static_cast<double>(v) * unit;
        if (v > 0) {
            appendf(out,
                    "<line class=\"grid\" x1=\"%d\" y1=\"%.2f\" x2=\"%d\" y2=\"%.2f\" "
                    "stroke=\"%s\" stroke-width=\"1\"/>\n",
                    AXIS_X, y, std::max(right, width - MARGIN), y, GRID_INK);
        }
        appendf(out,
                "<text class=\"tick\" x=\"%d\" y=\"%.2f\" font-size=\"11\" "
                "text-anchor=\"end\">%llu</text>\n",
                AXIS_X - 6, y + 4, static_cast<unsigned long long>(v));
    }
    for (std::size_t i = 0; i < quarters.size(); ++i) {
        const QuarterAccount& q = quarters[i];
        const int x = AXIS_X + static_cast<int>(i) * PITCH;
        const double h = static_cast<double>(q.marks) * unit;
        appendf(out,
                "<rect class=\"bar\" x=\"%d\" y=\"%.2f\" width=\"%d\" height=\"%.2f\" "
                "fill=\"%s\"><title>",
                x + GAP, bottom - h, BAR_WIDTH, h, BAR_FILL);
        *out += clocktime(q.quarter) + EN_DASH + clocktime(nextquarter(q.quarter)) + ": " +
                authorisations(q.marks) + "</title></rect>\n";
        if (q.quarter % 100 == 0) {
            // The hour's boundary is the middle of the gap before its bar.
            const int at = x + GAP / 2;
            appendf(out,
                    "<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" "
                    "stroke-width=\"1\"/>\n",
                    at, bottom, at, bottom + 4, AXIS_INK);
            appendf(out,
                    "<text class=\"hour\" x=\"%d\" y=\"%d\" font-size=\"11\" "
                    "text-anchor=\"middle\">",
                    at, bottom + 16);
            *out += clocktime(q.quarter) + "</text>\n";
        }
    }
    appendf(out,
            "<line class=\"axis\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" "
            "stroke-width=\"1\"/>\n",
            AXIS_X, top, AXIS_X, bottom, AXIS_INK);
    appendf(out,
            "<line class=\"axis\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"%s\" "
            "stroke-width=\"1\"/>\n",
            AXIS_X, bottom, right, bottom, AXIS_INK);
    appendf(out,
            "<text x=\"%d\" y=\"%d\" font-size=\"11\" fill=\"%s\">time of day, by the start "
            "of each quarter of an hour</text>\n",
            AXIS_X, bottom + 36, QUIET_INK);
}

}  // namespace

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

std::string chartsvg(std::span<const QuarterAccount> quarters, std::size_t outofday,
                     const RunFacts& facts) {
    std::uint64_t total = 0;
    for (const QuarterAccount& q : quarters) {
        total += q.marks;
    }
    const std::string file = xmltext(facts.transpath);
    char stamp[HEADER_TIME_MAX];
    headertime(facts.when, stamp);
    const std::string factsline =
        std::string(stamp) + " " + MIDDLE_DOT + " " + authorisations(total);
    std::string note;
    if (outofday > 0) {
        note = authorisations(outofday) + " with a time outside 0000 to 2399 " +
               (outofday == 1 ? "is" : "are") + " not shown";
    }
    std::string head;
    const int last = header(&head, file, factsline, note);

    const bool empty = quarters.empty();
    const int plottop = last + 40;
    const int height = empty ? last + 20 + EMPTY_HEIGHT + MARGIN : plottop + PLOT_HEIGHT + 50;
    const std::size_t textwidth =
        std::max(characters(file) + 6, characters(factsline)) * CHAR_WIDTH + 2 * MARGIN;
    const std::size_t barswidth = AXIS_X + quarters.size() * PITCH + GAP + MARGIN;
    const std::size_t width =
        std::max({static_cast<std::size_t>(MIN_WIDTH), textwidth, empty ? 0 : barswidth});
    const int w = static_cast<int>(std::min<std::size_t>(width, 0x7FFFFFFF));

    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    appendf(&out,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"%d\" "
            "height=\"%d\" viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" fill=\"%s\">\n",
            w, height, w, height, INK);
    out += std::string("<title>") + TITLE + "</title>\n";
    appendf(&out, "<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", w,
            height);
    out += head;
    if (empty) {
        const int boxtop = last + 20;
        appendf(&out,
                "<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#f6f6f6\" "
                "stroke=\"%s\" stroke-width=\"1\"/>\n",
                MARGIN, boxtop, w - 2 * MARGIN, EMPTY_HEIGHT, GRID_INK);
        appendf(&out,
                "<text class=\"empty\" x=\"%d\" y=\"%d\" font-size=\"16\" "
                "text-anchor=\"middle\" fill=\"%s\">no authorisations</text>\n",
                w / 2, boxtop + EMPTY_HEIGHT / 2 + 6, QUIET_INK);
    } else {
        plot(&out, quarters, plottop, w);
    }
    out += "</svg>\n";
    return out;
}

}  // namespace korvane
