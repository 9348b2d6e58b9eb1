// The chart of --chart: the histogram as an SVG picture.
//
// Every chart is parsed as XML by libxml2, strictly (no recovery, no
// network), and read back into its box, bars, hour labels, day marks and
// dates, ticks and header texts, which are checked against the label lines
// that were drawn: built here for chartsvg itself, and read from the text
// histogram of the same run for the program. The size of the box is held
// to the rule of the manual page by a table of worked-out values. Where
// Chromium is installed, a screenshot of a chart shows that a browser draws
// the bars and the day marks where the document puts them.
#include "account/chart.hpp"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/files.hpp"
#include "common/process.hpp"
#include "common/tempdir.hpp"
#include "report/batch.hpp"
#include "report/record_builder.hpp"
#include "report/report_fixture.hpp"

namespace korvane {
namespace {

using testsupport::exists;
using testsupport::readexisting;
using testsupport::writefile;

// --- The chart read back -----------------------------------------------------------

struct Bar {
    double x, y, width, height;
    std::string title;
};

struct Label {
    double x, y;
    std::string text;
};

// What a chart shows, as a reader finds it in the document.
struct Chart {
    bool wellformed = false;
    std::string error;                        // libxml2's message when not well-formed
    double width = 0, height = 0;             // of the viewBox, whose origin is 0 0
    std::map<std::string, std::string> root;  // attributes of the root element
    std::vector<Bar> bars;                    // in document order
    std::vector<Label> hours;
    std::vector<double> days;  // x of each day mark
    std::vector<Label> dates;
    std::vector<Label> ticks;
    std::map<std::string, std::string> texts;  // text of the other classed elements
    std::set<std::string> elements;            // names of every element
    std::vector<std::string> references;       // attributes that could reach outside

    // The text of the element of class cls; "" when there is none.
    std::string text(const std::string& cls) const {
        const auto it = texts.find(cls);
        return it != texts.end() ? it->second : "";
    }
};

std::string attr(xmlNode* node, const char* name) {
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (v == nullptr) {
        return "";
    }
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

double num(xmlNode* node, const char* name) {
    return std::atof(attr(node, name).c_str());
}

std::string content(xmlNode* node) {
    xmlChar* v = xmlNodeGetContent(node);
    std::string s(v != nullptr ? reinterpret_cast<const char*>(v) : "");
    xmlFree(v);
    return s;
}

void walk(xmlNode* node, Chart* c) {
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        const std::string name(reinterpret_cast<const char*>(node->name));
        c->elements.insert(name);
        for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
            const std::string an(reinterpret_cast<const char*>(a->name));
            const std::string value = attr(node, an.c_str());
            if (an.find("href") != std::string::npos || value.find("url(") != std::string::npos ||
                an.rfind("on", 0) == 0) {
                c->references.push_back(an + "=" + value);
            }
        }
        const std::string cls = attr(node, "class");
        if (cls == "bar") {
            std::string title;
            for (xmlNode* k = node->children; k != nullptr; k = k->next) {
                if (k->type == XML_ELEMENT_NODE &&
                    std::string(reinterpret_cast<const char*>(k->name)) == "title") {
                    title = content(k);
                }
            }
            c->bars.push_back(Bar{num(node, "x"), num(node, "y"), num(node, "width"),
                                  num(node, "height"), title});
        } else if (cls == "hour") {
            c->hours.push_back(Label{num(node, "x"), num(node, "y"), content(node)});
        } else if (cls == "day") {
            EXPECT_EQ(num(node, "x1"), num(node, "x2"));  // a vertical mark
            c->days.push_back(num(node, "x1"));
        } else if (cls == "date") {
            c->dates.push_back(Label{num(node, "x"), num(node, "y"), content(node)});
        } else if (cls == "tick") {
            c->ticks.push_back(Label{num(node, "x"), num(node, "y"), content(node)});
        } else if (!cls.empty()) {
            c->texts[cls] = content(node);
        }
        walk(node->children, c);
    }
}

Chart readchart(const std::string& svg) {
    Chart c;
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(xmlNewParserCtxt(),
                                                                    xmlFreeParserCtxt);
    xmlDoc* doc =
        xmlCtxtReadMemory(ctxt.get(), svg.data(), static_cast<int>(svg.size()), "chart.svg",
                          nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    c.wellformed = doc != nullptr && ctxt->wellFormed != 0 && ctxt->nsWellFormed != 0;
    if (!c.wellformed) {
        const xmlError* e = xmlCtxtGetLastError(ctxt.get());
        c.error = e != nullptr && e->message != nullptr ? e->message : "no document";
    }
    if (doc != nullptr) {
        xmlNode* root = xmlDocGetRootElement(doc);
        if (root != nullptr) {
            for (xmlAttr* a = root->properties; a != nullptr; a = a->next) {
                const char* an = reinterpret_cast<const char*>(a->name);
                c.root[an] = attr(root, an);
            }
            if (root->ns != nullptr) {
                c.root["namespace"] = reinterpret_cast<const char*>(root->ns->href);
            }
            double x = -1, y = -1;
            std::sscanf(attr(root, "viewBox").c_str(), "%lf %lf %lf %lf", &x, &y, &c.width,
                        &c.height);
            EXPECT_EQ(x, 0.0);
            EXPECT_EQ(y, 0.0);
            walk(root, &c);
        }
        xmlFreeDoc(doc);
    }
    return c;
}

// --- Label lines and what the chart must show for them -----------------------------

// "HHMM" label line with its marks.
struct Line {
    int quarter;
    unsigned marks;
};

std::string hhmm(int q) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d:%02d", q / 100 % 24, q % 100);
    return buf;
}

// The label lines of a text histogram: "HHMM: X..." after the title.
std::vector<Line> histogramlines(const std::string& text) {
    std::vector<Line> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(from, end - from);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.size() >= 6 && line[4] == ':' && line[5] == ' ' &&
            line.find_first_not_of("0123456789") == 4) {
            const std::size_t marks = line.size() - 6;
            EXPECT_EQ(line.find_first_not_of('X', 6), std::string::npos) << line;
            lines.push_back(
                Line{std::atoi(line.substr(0, 4).c_str()), static_cast<unsigned>(marks)});
        }
        from = end + 1;
    }
    return lines;
}

std::string count(unsigned marks) {
    return marks == 0   ? "no authorisations"
           : marks == 1 ? "1 authorisation"
                        : std::to_string(marks) + " authorisations";
}

// Hours from one labelled hour to the next under n bars, by the rule of the
// manual page: a bar takes 10 units up to 96 bars and 960 / n beyond, and
// hour labels are the first step of 1, 2, 3, 4, 6, 12 or 24 hours that
// puts them at least 40 units apart; 0 when none does.
int hourstep(std::size_t n) {
    const double pitch = n <= 96 ? 10.0 : 960.0 / static_cast<double>(n);
    for (const int h : {1, 2, 3, 4, 6, 12, 24}) {
        if (4 * h * pitch >= 40 - 1e-9) {
            return h;
        }
    }
    return 0;
}

// Checks that chart draws exactly lines: one bar each, in order, with its
// title, heights in one proportion to the marks, bars left to right at one
// pitch inside the box, and the start time under every full hour of the
// hour step (hourstep) and nowhere else.
void expectbars(const Chart& c, const std::vector<Line>& lines) {
    ASSERT_TRUE(c.wellformed) << c.error;
    ASSERT_EQ(c.bars.size(), lines.size());
    unsigned peak = 0;
    for (const Line& l : lines) {
        peak = std::max(peak, l.marks);
    }
    ASSERT_GT(peak, 0u);
    // The proportion, from the tallest bar.
    double unit = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].marks == peak) {
            unit = c.bars[i].height / peak;
        }
    }
    ASSERT_GT(unit, 0.0);
    const double bottom = c.bars[0].y + c.bars[0].height;
    std::vector<Label> hours;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE("bar " + std::to_string(i) + " of quarter " +
                     std::to_string(lines[i].quarter));
        const Bar& b = c.bars[i];
        const int next =
            (lines[i].quarter + 15) % 100 <= 59 ? lines[i].quarter + 15 : lines[i].quarter + 55;
        EXPECT_EQ(b.title, hhmm(lines[i].quarter) + "\xE2\x80\x93" + hhmm(next) + ": " +
                               count(lines[i].marks));
        EXPECT_NEAR(b.height, lines[i].marks * unit, 0.011);
        EXPECT_NEAR(b.y + b.height, bottom, 0.011);  // every bar stands on the axis
        EXPECT_GT(b.width, 0.0);
        if (i > 0) {
            EXPECT_NEAR(b.x - c.bars[i - 1].x, c.bars[1].x - c.bars[0].x, 0.011);
            EXPECT_GE(b.x + 0.011, c.bars[i - 1].x + c.bars[i - 1].width);  // no overlap
        }
        EXPECT_GT(b.x, 0.0);
        EXPECT_LE(b.x + b.width, c.width);
        const int step = hourstep(lines.size());
        if (lines[i].quarter % 100 == 0 && step != 0 && lines[i].quarter / 100 % step == 0) {
            hours.push_back(Label{b.x, 0, hhmm(lines[i].quarter)});
        }
    }
    ASSERT_EQ(c.hours.size(), hours.size());
    for (std::size_t k = 0; k < hours.size(); ++k) {
        EXPECT_EQ(c.hours[k].text, hours[k].text) << k;
        // Under the bar's start, below the axis.
        EXPECT_NEAR(c.hours[k].x, hours[k].x, c.bars[0].width);
        EXPECT_GT(c.hours[k].y, bottom);
    }
    // The top tick stands at the height of its value.
    ASSERT_GE(c.ticks.size(), 2u);
    for (const Label& t : c.ticks) {
        const double value = std::atof(t.text.c_str());
        EXPECT_NEAR(bottom - value * unit, t.y - 4, 0.011) << t.text;
    }
    EXPECT_GE(std::atof(c.ticks.back().text.c_str()), peak);
}

// The document stands alone and is an SVG 1.1 document.
void expectselfcontained(const Chart& c) {
    ASSERT_TRUE(c.wellformed) << c.error;
    EXPECT_EQ(c.root.at("namespace"), "http://www.w3.org/2000/svg");
    EXPECT_EQ(c.root.at("version"), "1.1");
    EXPECT_EQ(c.root.at("font-family"), "sans-serif");
    for (const std::string& e : c.elements) {
        EXPECT_TRUE(e == "svg" || e == "title" || e == "rect" || e == "line" || e == "text") << e;
    }
    EXPECT_TRUE(c.references.empty()) << c.references.front();
}

const RunFacts FACTS{"BATCH.DAT", "out.txt", EXAMPLE_TIME, true};

// The date of day k of a made-up account: 240305, 240306, ...
std::string dayof(std::size_t k) {
    return std::to_string(240305 + k);
}

// The account the walk keeps of consecutive label lines (each the quarter
// after the one before), with outofday keys passed over: a day begins at
// the first line and at every 0000 after it, dayof(0), dayof(1), ...
HistogramAccount account(const std::vector<Line>& lines, std::size_t outofday = 0) {
    HistogramAccount h{};
    h.lines = static_cast<std::uint32_t>(lines.size());
    for (std::uint32_t i = 0; i < h.lines; ++i) {
        const int q = lines[i].quarter;
        if (i == 0) {
            h.first = static_cast<std::int16_t>(q);
        } else {
            const int before = lines[i - 1].quarter;
            EXPECT_EQ(q, ((before + 15) % 100 <= 59 ? before + 15 : before + 55) % 2400) << i;
        }
        if (i == 0 || q == 0) {
            DayStart d{i, {}};
            std::memcpy(d.date, dayof(h.days.size()).data(), sizeof d.date);
            h.days.push_back(d);
        }
        if (lines[i].marks > 0) {
            h.marked.push_back(MarkedLine{i, lines[i].marks});
        }
    }
    h.outofday.resize(outofday);
    return h;
}

// n label lines from 0000 on, the marks of line i given by marks(i).
template <typename F>
std::vector<Line> days(std::size_t n, F marks) {
    std::vector<Line> lines;
    for (std::size_t i = 0; i < n; ++i) {
        const int k = static_cast<int>(i % 96);
        lines.push_back(Line{k / 4 * 100 + k % 4 * 15, marks(i)});
    }
    return lines;
}

// --- chartsvg ----------------------------------------------------------------------

TEST(ChartSvg, DrawsEveryLabelLineAsABarInOrder) {
    struct Case {
        const char* name;
        std::vector<Line> lines;
        std::size_t outofday;
        const char* facts;
        const char* note;  // "" for none
    };
    const Case cases[] = {
        {"two at 0847 and one at 0912",
         {{800, 0}, {815, 0}, {830, 0}, {845, 2}, {900, 1}},
         0,
         "03-05-2024  14:07 \xC2\xB7 3 authorisations",
         ""},
        {"one authorisation",
         {{1200, 0}, {1215, 0}, {1230, 1}},
         0,
         "03-05-2024  14:07 \xC2\xB7 1 authorisation",
         ""},
        {"over midnight, the quarter after 2345 ending at 00:00",
         {{2300, 0}, {2315, 0}, {2330, 0}, {2345, 1}, {0, 1}, {15, 0}, {30, 4}},
         0,
         "03-05-2024  14:07 \xC2\xB7 6 authorisations",
         ""},
        {"keys passed over",
         {{1000, 3}},
         2,
         "03-05-2024  14:07 \xC2\xB7 3 authorisations",
         "2 authorisations with a time outside 0000 to 2399 are not shown"},
        {"one key passed over",
         {{1000, 1}},
         1,
         "03-05-2024  14:07 \xC2\xB7 1 authorisation",
         "1 authorisation with a time outside 0000 to 2399 is not shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Chart chart = readchart(chartsvg(account(c.lines, c.outofday), FACTS));
        expectselfcontained(chart);
        expectbars(chart, c.lines);
        EXPECT_EQ(chart.text("heading"), "Distribution of Credit Authorization Activity");
        EXPECT_EQ(chart.text("file"), "File: BATCH.DAT");
        EXPECT_EQ(chart.text("facts"), c.facts);
        EXPECT_EQ(chart.text("note"), c.note);
        EXPECT_EQ(chart.texts.count("empty"), 0u);
    }
}

TEST(ChartSvg, YAxisHasAHandfulOfRoundTicksFromZeroToThePeakOrJustAbove) {
    const std::pair<unsigned, std::vector<std::string>> cases[] = {
        {1, {"0", "1"}},
        {2, {"0", "1", "2"}},
        {5, {"0", "1", "2", "3", "4", "5"}},
        {6, {"0", "2", "4", "6"}},
        {7, {"0", "2", "4", "6", "8"}},
        {13, {"0", "5", "10", "15"}},
        {100, {"0", "20", "40", "60", "80", "100"}},
        {101, {"0", "50", "100", "150"}},
        {32767, {"0", "10000", "20000", "30000", "40000"}},
    };
    for (const auto& [peak, ticks] : cases) {
        SCOPED_TRACE(peak);
        const std::vector<Line> lines = {{1300, peak / 2}, {1315, peak}, {1330, 0}};
        const Chart chart = readchart(chartsvg(account(lines), FACTS));
        std::vector<std::string> shown;
        for (const Label& t : chart.ticks) {
            shown.push_back(t.text);
        }
        EXPECT_EQ(shown, ticks);
        expectbars(chart, lines);
    }
}

TEST(ChartSvg, AnEmptyHistogramSaysNoAuthorisations) {
    for (std::size_t outofday : {0, 3}) {
        SCOPED_TRACE(outofday);
        const Chart chart = readchart(chartsvg(account({}, outofday), FACTS));
        expectselfcontained(chart);
        EXPECT_TRUE(chart.bars.empty());
        EXPECT_TRUE(chart.hours.empty());
        EXPECT_TRUE(chart.ticks.empty());
        EXPECT_EQ(chart.text("empty"), "no authorisations");
        EXPECT_EQ(chart.text("heading"), "Distribution of Credit Authorization Activity");
        EXPECT_EQ(chart.text("facts"), "03-05-2024  14:07 \xC2\xB7 no authorisations");
        EXPECT_EQ(chart.texts.count("note"), outofday > 0 ? 1u : 0u);
    }
}

TEST(ChartSvg, ItsBoxFollowsTheSizeRuleAndScalesToTheWindow) {
    // The manual's rule: a box W units wide, W the largest of 560, 90 + 10
    // units a bar up to 960 (one day of bars), and 8 units a character of
    // the header's longest line plus 48 (11 units a character of the
    // title); 416 high, 18 more for each further header line (a folded
    // chart's, the note on keys passed over). Worked out by hand:
    struct Case {
        const char* name;
        std::size_t lines;
        std::size_t outofday;
        std::size_t namelength;  // 0: "BATCH.DAT"
        double width, height;
        std::size_t bars;
        int hourstep;  // 0: no hour labelled
    };
    const Case cases[] = {
        {"one line", 1, 0, 0, 560, 416, 1, 1},                // 90 + 10 = 100; the title 543
        {"47 lines", 47, 0, 0, 560, 416, 47, 1},              // 90 + 470 = 560
        {"48 lines", 48, 0, 0, 570, 416, 48, 1},              // 90 + 480
        {"a day", 96, 0, 0, 1050, 416, 96, 1},                // 90 + 960
        {"a day and a quarter", 97, 0, 0, 1050, 416, 97, 2},  // 9.90 a bar: 39.6 < 40
        {"two days", 192, 0, 0, 1050, 416, 192, 2},           // 5 a bar
        {"a week", 672, 0, 0, 1050, 416, 672, 12},            // 1.43 a bar: 7 hours at least
        {"four weeks", 2688, 0, 0, 1050, 416, 2688, 0},       // 0.36 a bar: a day is 34
        {"four weeks and a quarter, folded", 2689, 0, 0, 1050, 434, 96, 1},
        {"folded, with a note", 3000, 2, 0, 1050, 452, 96, 1},
        {"a note", 10, 1, 0, 560, 434, 10, 1},  // the note: 62 characters, 544
        // "File: " and 300 characters: 306 x 8 + 48.
        {"a long file name", 10, 0, 300, 2496, 416, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.namelength == 0 ? "BATCH.DAT" : std::string(c.namelength, 'n');
        const RunFacts facts{name.c_str(), "out.txt", EXAMPLE_TIME, true};
        const std::vector<Line> lines =
            days(c.lines, [](std::size_t i) { return static_cast<unsigned>(1 + i % 5); });
        const Chart chart = readchart(chartsvg(account(lines, c.outofday), facts));
        ASSERT_TRUE(chart.wellformed) << chart.error;
        EXPECT_EQ(chart.root.at("width"), "100%");
        EXPECT_EQ(chart.root.count("height"), 0u);
        EXPECT_EQ(chart.width, c.width);
        EXPECT_EQ(chart.height, c.height);
        EXPECT_EQ(chart.bars.size(), c.bars);
        if (c.bars == c.lines) {
            expectbars(chart, lines);
        }
        EXPECT_EQ(hourstep(c.bars), c.hourstep);
        EXPECT_EQ(chart.hours.empty(), c.hourstep == 0);
        for (const Bar& b : chart.bars) {
            EXPECT_LE(b.x + b.width, c.width - 24 + 0.011) << b.title;  // the right margin
        }
    }
}

TEST(ChartSvg, EachDayOfTheWalkIsMarkedAndItsDateNamedBelowTheAxis) {
    // 22:00 to 23:45, a whole day, then 00:00 to 00:30: three days.
    std::vector<Line> lines = {{2200, 0}, {2215, 1}, {2230, 0}, {2245, 0},
                               {2300, 0}, {2315, 0}, {2330, 0}, {2345, 0}};
    for (const Line& l : days(96, [](std::size_t i) { return i == 4 ? 1u : 0u; })) {
        lines.push_back(l);
    }
    lines.insert(lines.end(), {{0, 0}, {15, 0}, {30, 1}});
    ASSERT_EQ(lines.size(), 8u + 96u + 3u);
    const Chart chart = readchart(chartsvg(account(lines), FACTS));
    expectselfcontained(chart);
    expectbars(chart, lines);
    // A mark between the bars of 23:45 and 00:00, none before the first day.
    ASSERT_EQ(chart.days.size(), 2u);
    for (const auto& [k, line] : {std::pair<int, std::size_t>{0, 8}, {1, 104}}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(chart.bars[line].title.substr(0, 5), "00:00");
        EXPECT_GE(chart.days[k], chart.bars[line - 1].x + chart.bars[line - 1].width - 0.011);
        EXPECT_LE(chart.days[k], chart.bars[line].x + 0.011);
    }
    // Each day's date as the report prints it, where the day begins, below
    // the hour labels.
    ASSERT_EQ(chart.dates.size(), 3u);
    const char* names[] = {"24-03-05", "24-03-06", "24-03-07"};
    const double at[] = {chart.bars[0].x, chart.days[0], chart.days[1]};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(chart.dates[k].text, names[k]);
        EXPECT_NEAR(chart.dates[k].x, at[k], 4.0);
        EXPECT_GT(chart.dates[k].y, chart.hours.front().y);
    }
    // One day: its date and no mark.
    const Chart one = readchart(chartsvg(account({{800, 1}, {815, 2}}), FACTS));
    EXPECT_TRUE(one.days.empty());
    ASSERT_EQ(one.dates.size(), 1u);
    EXPECT_EQ(one.dates[0].text, "24-03-05");
}

TEST(ChartSvg, DatesCloserThanTheirRoomAreLeftOutButEveryDayIsMarked) {
    // Four weeks: a day is 96 x 960 / 2688 = 34.3 units, so every other
    // date is named (at least 64 units apart); a week: 137 units, every one.
    for (const auto& [n, named] : {std::pair<std::size_t, std::size_t>{2688, 14}, {672, 7}}) {
        SCOPED_TRACE(n);
        const Chart chart =
            readchart(chartsvg(account(days(n, [](std::size_t) { return 1u; })), FACTS));
        EXPECT_EQ(chart.days.size(), n / 96 - 1);
        ASSERT_EQ(chart.dates.size(), named);
        for (std::size_t k = 0; k < named; ++k) {
            EXPECT_EQ(chart.dates[k].text, "24-03-" + dayof(k * (n / 96 / named)).substr(4));
        }
    }
}

TEST(ChartSvg, MoreThanFourWeeksOfLinesAreDrawnAsTheQuartersOfTheDayWithEveryDayAdded) {
    // 30 days and a quarter from 0000: marks (i % 7) on line i.
    const std::size_t n = 30 * 96 + 1;
    const auto marks = [](std::size_t i) { return static_cast<unsigned>(i % 7); };
    const std::vector<Line> lines = days(n, marks);
    std::vector<Line> quarters = days(96, [](std::size_t) { return 0u; });
    for (std::size_t i = 0; i < n; ++i) {
        quarters[i % 96].marks += marks(i);
    }
    const HistogramAccount h = account(lines);
    EXPECT_TRUE(chartfolds(h));
    const Chart chart = readchart(chartsvg(h, FACTS));
    expectselfcontained(chart);
    expectbars(chart, quarters);
    EXPECT_TRUE(chart.days.empty());
    EXPECT_TRUE(chart.dates.empty());
    EXPECT_EQ(chart.text("heading"),
              "Distribution of Credit Authorization Activity by Quarter of the Day");
    EXPECT_EQ(chart.text("fold"), "every day added: 31 days, 2881 quarters of an hour");
    EXPECT_EQ(chartfoldnote(h),
              "the histogram has 2881 label lines, more than the 2688 bars (four weeks of "
              "quarters) that a chart draws; the chart shows instead the 96 quarters of the "
              "day with the marks of all 31 days added");
    // Four weeks exactly are still drawn line by line.
    EXPECT_FALSE(chartfolds(account(days(2688, marks))));
}

TEST(XmlText, EscapesMarkupAndShowsWhatXmlCannotHold) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"batch.dat", "batch.dat"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f"},
        {"b\xE9.dat", "b\xC3\xA9.dat"},      // a byte that is not UTF-8
        {"b\xC3\xA9.dat", "b\xC3\xA9.dat"},  // UTF-8 stays
        {"a\tb\nc\rd",
         "a\xE2\x90\x89"
         "b\xE2\x90\x8A"
         "c\xE2\x90\x8D"
         "d"},
        {std::string("\x01\x1F\x7F", 3), "\xE2\x90\x81\xE2\x90\x9F\xE2\x90\xA1"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xC2\x85", "\xC2\x85"},  // a C1 control is an XML character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xmltext(c.in), c.out) << testing::PrintToString(c.in);
        // Every result is text an XML parser takes back as it was meant.
        const RunFacts named{c.in.c_str(), "out.txt", EXAMPLE_TIME, true};
        const Chart chart = readchart(chartsvg(account({}), named));
        ASSERT_TRUE(chart.wellformed) << chart.error;
    }
}

// --- Through the program -------------------------------------------------------------

class ChartTest : public ReportDirTest {
  protected:
    ProgramResult run(const std::vector<std::string>& args) {
        std::vector<std::string> all = {KORVANE32_PATH};
        all.insert(all.end(), args.begin(), args.end());
        return runprogram(all, dir(), {EXAMPLE_EPOCH});
    }

    // A batch made by mkbatch, written to name.
    void made(const std::string& name, int records, int seed) {
        const ProgramResult r =
            runprogram({std::string(KORVANE_TOOLS_DIR) + "/mkbatch", "--records",
                        std::to_string(records), "--seed", std::to_string(seed), name},
                       dir());
        ASSERT_EQ(r.status, 0) << r.errors;
    }
};

unsigned total(const std::vector<Line>& lines) {
    unsigned n = 0;
    for (const Line& l : lines) {
        n += l.marks;
    }
    return n;
}

TEST_F(ChartTest, TheChartOfARunDrawsItsHistogram) {
    // The sample batch spans two dates with times over the whole day, so
    // its histogram wraps over midnight; the larger batch is denser.
    writefile("sample.dat", readexisting(std::string(KORVANE_SOURCE_DIR) + "/samples/batch.dat"));
    made("big.dat", 6000, 3);
    for (const char* file : {"sample.dat", "big.dat"}) {
        SCOPED_TRACE(file);
        const ProgramResult r = run({"--chart", "c.svg", file, "hist.txt", "-HIST", "x"});
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(r.errors, "");
        const std::vector<Line> lines = histogramlines(readexisting("hist.txt"));
        ASSERT_GT(lines.size(), 96u);  // more than a day: a wrap over midnight
        const Chart chart = readchart(readexisting("c.svg"));
        expectselfcontained(chart);
        expectbars(chart, lines);
        EXPECT_EQ(chart.text("file"), std::string("File: ") + file);
        EXPECT_EQ(chart.text("facts"), "03-05-2024  14:07 \xC2\xB7 " + count(total(lines)));
        EXPECT_EQ(chart.texts.count("note"), 0u);
    }
}

TEST_F(ChartTest, AWrapOverMidnightAndKeysPassedOverAreDrawnAsTheTextHasThem) {
    // 1400 on one date, then 1000 on the next: the lines go on through 2345
    // and wrap to 0000; a time of 2500 has no line.
    const std::vector<TransRecord> recs = {
        RecordBuilder().set("authdate", "240305").set("authtime", "1400").record(),
        RecordBuilder().set("authdate", "240306").set("authtime", "1000").record(),
        RecordBuilder().set("authdate", "240306").set("authtime", "2500").record(),
    };
    writefile("t.dat", transfile(recs));
    const ProgramResult r = run({"t.dat", "hist.txt", "-HIST", "x", "--chart=c.svg"});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::vector<Line> lines = histogramlines(readexisting("hist.txt"));
    ASSERT_EQ(lines.size(), 40u + 41u);
    const Chart chart = readchart(readexisting("c.svg"));
    ASSERT_NO_FATAL_FAILURE(expectbars(chart, lines));
    EXPECT_EQ(chart.bars[39].title,
              "23:45\xE2\x80\x93"
              "00:00: no authorisations");
    EXPECT_EQ(chart.bars[40].title,
              "00:00\xE2\x80\x93"
              "00:15: no authorisations");
    EXPECT_EQ(chart.bars[80].title,
              "10:00\xE2\x80\x93"
              "10:15: 1 authorisation");
    EXPECT_EQ(chart.hours.front().text, "14:00");
    EXPECT_EQ(chart.hours.back().text, "10:00");
    EXPECT_EQ(chart.text("note"), "1 authorisation with a time outside 0000 to 2399 is not shown");
    // The wrap is the start of the next date's keys.
    ASSERT_EQ(chart.days.size(), 1u);
    EXPECT_NEAR(chart.days[0], chart.bars[40].x, chart.bars[0].width);
    ASSERT_EQ(chart.dates.size(), 2u);
    EXPECT_EQ(chart.dates[0].text, "24-03-05");
    EXPECT_EQ(chart.dates[1].text, "24-03-06");
}

TEST_F(ChartTest, AThreeDayBatchIsMarkedAtEachMidnightWithItsDates) {
    // Keys in date order, not in record order: 5 March at 21:10, 6 March at
    // 02:00 and 21:59, 7 March at 00:20; a record of 6 March at 22:00 with
    // no time after it on that day stands with its day.
    const std::vector<TransRecord> recs = {
        RecordBuilder().set("authdate", "240306").set("authtime", "0200").record(),
        RecordBuilder().set("authdate", "240307").set("authtime", "0020").record(),
        RecordBuilder().set("authdate", "240305").set("authtime", "2110").record(),
        RecordBuilder().set("authdate", "240306").set("authtime", "2159").record(),
        RecordBuilder().set("authdate", "240306").set("authtime", "2200").record(),
    };
    writefile("t.dat", transfile(recs));
    const ProgramResult r = run({"--chart", "c.svg", "t.dat", "hist.txt", "-HIST", "x"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    const std::vector<Line> lines = histogramlines(readexisting("hist.txt"));
    // 21:00 to 23:45 (12 lines), a whole day, 00:00 and 00:15.
    ASSERT_EQ(lines.size(), 12u + 96u + 2u);
    const Chart chart = readchart(readexisting("c.svg"));
    expectselfcontained(chart);
    expectbars(chart, lines);
    ASSERT_EQ(chart.days.size(), 2u);
    const std::size_t midnights[] = {12, 108};
    for (std::size_t k = 0; k < 2; ++k) {
        const Bar& before = chart.bars[midnights[k] - 1];
        const Bar& after = chart.bars[midnights[k]];
        EXPECT_EQ(before.title.substr(0, 5), "23:45");
        EXPECT_EQ(after.title.substr(0, 5), "00:00");
        EXPECT_GE(chart.days[k], before.x + before.width - 0.011);
        EXPECT_LE(chart.days[k], after.x + 0.011);
    }
    ASSERT_EQ(chart.dates.size(), 3u);
    EXPECT_EQ(chart.dates[0].text, "24-03-05");
    EXPECT_EQ(chart.dates[1].text, "24-03-06");
    EXPECT_EQ(chart.dates[2].text, "24-03-07");
    EXPECT_NEAR(chart.dates[0].x, chart.bars[0].x, 4.0);
    EXPECT_NEAR(chart.dates[1].x, chart.days[0], 4.0);
    EXPECT_NEAR(chart.dates[2].x, chart.days[1], 4.0);
}

TEST_F(ChartTest, AHistogramOfMillionsOfLinesIsDrawnAsTheQuartersOfTheDayWithANote) {
    // 32767 records, each on the next date a quarter of an hour before the
    // one before it: the walk goes round almost a whole day for each.
    constexpr int RECORDS = 32767;
    std::vector<TransRecord> recs;
    std::vector<Line> quarters = days(96, [](std::size_t) { return 0u; });
    int minutes = 23 * 60 + 45;
    for (int i = 0; i < RECORDS; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "%06d", i + 1);
        recs.push_back(RecordBuilder()
                           .set("authdate", date)
                           .number("authtime", minutes / 60 * 100 + minutes % 60)
                           .record());
        ++quarters[static_cast<std::size_t>(minutes / 15)].marks;
        minutes = (minutes + 24 * 60 - 15) % (24 * 60);
    }
    writefile("step.dat", transfile(recs));
    const ProgramResult r = run({"--chart", "c.svg", "step.dat", "hist.txt", "-HIST", "x"});
    ASSERT_EQ(r.status, 0) << r.errors;
    // The text histogram is as long as ever: its label lines are counted.
    const std::string text = readexisting("hist.txt");
    const std::size_t labels =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) - 2;
    ASSERT_GT(labels, 3000000u);
    // Every walk from a quarter to the one before it passes midnight once,
    // except from 00:00 to 23:45 on the next date.
    const std::size_t dayscount = 1 + (RECORDS - 1) - (RECORDS - 1 + 1) / 96;
    EXPECT_EQ(r.errors, "korvane32: note: step.dat: the histogram has " + std::to_string(labels) +
                            " label lines, more than the 2688 bars (four weeks of quarters) that a "
                            "chart draws; the chart shows instead the 96 quarters of the day with "
                            "the marks of all " +
                            std::to_string(dayscount) + " days added\n");
    const std::string svg = readexisting("c.svg");
    EXPECT_LT(svg.size(), 300u * 1024);
    const Chart chart = readchart(svg);
    expectselfcontained(chart);
    expectbars(chart, quarters);
    EXPECT_TRUE(chart.days.empty());
    EXPECT_EQ(chart.text("heading"),
              "Distribution of Credit Authorization Activity by Quarter of the Day");
    EXPECT_EQ(chart.text("facts"), "03-05-2024  14:07 \xC2\xB7 32767 authorisations");
}

TEST_F(ChartTest, AnEmptyHistogramGivesAChartThatSaysNoAuthorisations) {
    const std::vector<TransRecord> recs = {
        RecordBuilder().set("statusflag", "0").record(),
        RecordBuilder().set("voidflag", "V").record(),
    };
    writefile("t.dat", transfile(recs));
    const ProgramResult r = run({"t.dat", "hist.txt", "-HIST", "x", "--chart", "c.svg"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_TRUE(histogramlines(readexisting("hist.txt")).empty());
    const Chart chart = readchart(readexisting("c.svg"));
    expectselfcontained(chart);
    EXPECT_TRUE(chart.bars.empty());
    EXPECT_EQ(chart.text("empty"), "no authorisations");
}

TEST_F(ChartTest, AFileNameWithMarkupAndAByteThatIsNotUtf8IsShownAsItsCharacters) {
    const std::string name = "a&b<c\xE9.dat";
    writefile(name, transfile(examplecharges()));
    const ProgramResult r = run({name, "hist.txt", "-HIST", "x", "--chart", "c.svg"});
    ASSERT_EQ(r.status, 0) << r.errors;
    const Chart chart = readchart(readexisting("c.svg"));
    expectselfcontained(chart);
    EXPECT_EQ(chart.text("file"), "File: a&b<c\xC3\xA9.dat");
    expectbars(chart, histogramlines(readexisting("hist.txt")));
}

// --- Written like the other side files --------------------------------------------

// The names in a directory.
std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

unsigned modeof(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST_F(ChartTest, TheChartIsANewFileOfItsOwnWrittenOnlyWhenTheRunSucceeds) {
    writefile("BATCH.DAT", transfile(examplecharges()));
    const ProgramResult ok = run({"BATCH.DAT", "hist.txt", "-HIST", "x", "--chart", "new.svg"});
    ASSERT_EQ(ok.status, 0) << ok.errors;
    EXPECT_EQ(modeof("new.svg"), 0600u);

    writefile("old.svg", "an earlier chart");
    writefile("out.txt", "the user's histogram");
    const std::string full = testsupport::fulldevice(dir());
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"BATCH.DAT", "out.txt", "-HIST", "x", "--chart", "out.txt"},
         1,
         "KORVAN32 ERROR\nChart File Cannot Be The Output File\nout.txt\n"},
        {{"BATCH.DAT", "out.txt", "-HIST", "x", "--chart", "./BATCH.DAT"},
         1,
         "KORVAN32 ERROR\nChart File Cannot Be The Transaction File\n./BATCH.DAT\n"},
        {{"BATCH.DAT", "out.txt", "-HIST", "x", "--chart", "qindex.xxx"},
         1,
         "KORVAN32 ERROR\nChart File Cannot Be The Index File qindex.xxx\nqindex.xxx\n"},
        {{"BATCH.DAT", "out.txt", "-HIST", "x", "--summary", "old.svg", "--chart", "./old.svg"},
         1,
         "KORVAN32 ERROR\nChart File Cannot Be The Summary File\n./old.svg\n"},
        {{"BATCH.DAT", "out.txt", "-HIST", "x", "--chart", "nodir/c.svg"},
         1,
         "KORVAN32 ERROR\nCannot Create Chart File\nnodir/c.svg\nNo such file or directory\n"},
        {{"BATCH.DAT", full, "-HIST", "x", "--chart", "old.svg"}, 1, nullptr},
        {{"BATCH.DAT", "out.txt", "-SP", "3", "x", "--chart", "old.svg"},
         2,
         "KORVANE32 ERROR\nOption --chart Needs -HIST\nThe chart is drawn from the histogram\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ::unlink("qindex.xxx");
        const std::set<std::string> before = listing(dir());
        const ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        if (c.says != nullptr) {
            EXPECT_EQ(r.errors, c.says);
        } else {
            EXPECT_NE(r.errors.find("Cannot Write Output File"), std::string::npos) << r.errors;
        }
        EXPECT_EQ(readexisting("old.svg"), "an earlier chart");
        EXPECT_EQ(readexisting("out.txt"), "the user's histogram");
        // No temporary file, no chart, nothing else left behind (the index a
        // run builds stays, as after every run).
        std::set<std::string> after = listing(dir());
        after.erase("qindex.xxx");
        EXPECT_EQ(after, before);
    }
}

// --- In a browser ---------------------------------------------------------------------

// A PNG read into 8-bit RGB pixels.
struct Picture {
    unsigned width = 0, height = 0;
    std::vector<unsigned char> rgb;

    const unsigned char* at(unsigned x, unsigned y) const {
        return &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    }
};

bool readpng(const std::string& path, Picture* p) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    p->width = image.width;
    p->height = image.height;
    p->rgb.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, p->rgb.data(), 0, nullptr) != 0;
}

bool near(const unsigned char* px, int r, int g, int b) {
    return std::abs(px[0] - r) <= 12 && std::abs(px[1] - g) <= 12 && std::abs(px[2] - b) <= 12;
}

std::string chromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return "";
}

TEST_F(ChartTest, ABrowserDrawsTheBarsWhereTheChartPutsThem) {
    const std::string browser = chromium();
    if (browser.empty()) {
        GTEST_SKIP() << "Chromium is not installed (apt-get install chromium)";
    }
    writefile("batch.dat", readexisting(std::string(KORVANE_SOURCE_DIR) + "/samples/batch.dat"));
    const ProgramResult r = run({"--chart", "c.svg", "batch.dat", "hist.txt", "-HIST", "x"});
    ASSERT_EQ(r.status, 0) << r.errors;
    const Chart chart = readchart(readexisting("c.svg"));
    ASSERT_TRUE(chart.wellformed) << chart.error;
    const auto w = static_cast<unsigned>(chart.width);
    const auto h = static_cast<unsigned>(chart.height);

    testsupport::TempDir profile("korvane-chromium");
    testsupport::Command cmd;
    cmd.exe = browser;
    cmd.args = {"--headless",
                "--no-sandbox",
                "--disable-gpu",
                "--disable-quic",
                "--no-first-run",
                "--disable-background-networking",
                "--disable-component-update",
                "--disable-sync",
                "--hide-scrollbars",
                "--force-device-scale-factor=1",
                "--user-data-dir=" + profile.path(),
                "--screenshot=" + dir() + "/shot.png",
                "--window-size=" + std::to_string(w) + "," + std::to_string(h),
                "file://" + dir() + "/c.svg"};
    cmd.dir = dir();
    cmd.timeout_s = 120;
    const testsupport::RunResult shot = testsupport::run(cmd);
    ASSERT_EQ(shot.status, 0) << shot.err;
    if (const char* keep = std::getenv("KORVANE_KEEP_SCREENSHOT")) {
        writefile(keep, readexisting(dir() + "/shot.png"));
    }

    Picture p;
    ASSERT_TRUE(readpng(dir() + "/shot.png", &p));
    ASSERT_EQ(p.width, w);
    ASSERT_EQ(p.height, h);
    // A white page with the bars in their colour where the chart puts them.
    EXPECT_TRUE(near(p.at(2, 2), 255, 255, 255));
    EXPECT_TRUE(near(p.at(w - 3, h - 3), 255, 255, 255));
    int drawn = 0;
    for (const Bar& b : chart.bars) {
        if (b.height < 4) {
            continue;
        }
        const auto x = static_cast<unsigned>(b.x + b.width / 2);
        const auto y = static_cast<unsigned>(b.y + b.height / 2);
        EXPECT_TRUE(near(p.at(x, y), 0x3f, 0x6f, 0xa8)) << b.title;
        // Above the bar's top, the page.
        EXPECT_FALSE(near(p.at(x, static_cast<unsigned>(b.y) - 2), 0x3f, 0x6f, 0xa8)) << b.title;
        ++drawn;
    }
    EXPECT_GT(drawn, 20);
    // The title is drawn: dark pixels in its line.
    int ink = 0;
    for (unsigned y = 14; y < 34; ++y) {
        for (unsigned x = 24; x < 420; ++x) {
            ink += p.at(x, y)[0] < 100 ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 300);
}

}  // namespace
}  // namespace korvane
