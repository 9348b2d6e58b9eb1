// Busy batches made by mkbatch, read back from the report of the real
// program: a restaurant's day of 2000 records and a night of 32767, sorted
// by server and card type. Their sums are too wide for 80 columns, so the
// report is in the 132-column layout; every figure is compared with sums
// worked out here from the record bytes: the charges of the detail lines
// from their columns, and every figure of the subtotals, the totals, the
// card rows and the closing lines by splitting the line at its blanks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "report/cardtype.hpp"
#include "report/report_fixture.hpp"

namespace korvane {
namespace {

using testsupport::readexisting;

// Running sums for one group, one card row or the whole batch.
struct Sums {
    std::int64_t count = 0;
    std::int64_t gross = 0;
    std::int64_t tips = 0;
    // Gross minus tip, summed only over charges with a positive tip; it is the divisor of
    // percent(). A charge of 1000 with tip 150 adds 850. A charge with no tip adds nothing.
    std::int64_t tippednet = 0;

    void add(std::int64_t g, std::int64_t t) {
        ++count;
        gross += g;
        tips += t;
        if (t > 0) {
            tippednet += g - t;
        }
    }
};

// One accepted record in the order of the report's keys.
struct Entry {
    std::string server;
    std::string code;  // card code, two characters
    // Position in the file counting from 1; stable_sort keeps this order among equal keys.
    int recno;
    std::string refno;
    std::int64_t gross;
    std::int64_t tip;
    // True when the entrymode byte is '1'.
    bool manual;
};

// An eight-character amount field nnnnn.nn as hundredths.
std::int64_t amountof(const std::string& f) {
    // Drops the separator at position 5 and parses the rest: "00123.45" becomes "0012345", which
    // is 12345. "-0001.00" becomes "-000100", which is -100.
    return std::strtoll((f.substr(0, 5) + f.substr(6, 2)).c_str(), nullptr, 10);
}

// An amount of 0 or more as the report shows it: ".05", "148237.94".
std::string shown(std::int64_t v) {
    char buf[40];
    // Below one unit the report shows no leading zero: 5 becomes ".05". 14823794 becomes
    // "148237.94".
    if (v < 100) {
        std::snprintf(buf, sizeof buf, ".%02lld", static_cast<long long>(v));
    } else {
        std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(v / 100),
                      static_cast<long long>(v % 100));
    }
    return buf;
}

std::string percent(const Sums& s) {
    char buf[40];
    // Tips as a share of the tipped net, one decimal: tips 150 over 850 gives 17.647, shown as
    // "17.6".
    std::snprintf(buf, sizeof buf, "%.1f",
                  static_cast<double>(s.tips) / static_cast<double>(s.tippednet) * 100.0);
    return buf;
}

// Splits at any run of white space, so figures can be compared without knowing their columns.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    std::string w;
    while (in >> w) {
        out.push_back(w);
    }
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    // Splits at CR LF only. The text after the last CR LF becomes a final element, which is empty
    // when the text ends in CR LF.
    for (std::size_t i = text.find("\r\n"); i != std::string::npos; i = text.find("\r\n", from)) {
        out.push_back(text.substr(from, i - from));
        from = i + 2;
    }
    out.push_back(text.substr(from));
    return out;
}

// Columns of a printed line by buffer position (a blank comes first).
std::string at(const std::string& line, std::size_t pos, std::size_t n) {
    // Buffer position pos is line index pos + 1, past the leading control column. A line too short
    // yields "<short>", which matches no expected value and so fails visibly.
    return line.size() >= pos + 1 + n ? line.substr(pos + 1, n) : std::string("<short>");
}

// Text right-aligned in n characters.
std::string right(const std::string& text, std::size_t n) {
    return std::string(n > text.size() ? n - text.size() : 0, ' ') + text;
}

class WideBatchTest : public ReportDirTest {
  protected:
    void check(int records);
};

void WideBatchTest::check(int records) {
    const ProgramResult made = runprogram(
        {std::string(KORVANE_TOOLS_DIR) + "/mkbatch", "--records", std::to_string(records), "b.dat"},
        dir());
    ASSERT_EQ(made.status, 0) << made.errors;
    const std::string file = readexisting("b.dat");
    // One first record plus the requested number of records, 128 bytes each.
    ASSERT_EQ(file.size(), static_cast<std::size_t>(records + 1) * 128);

    // The accepted records in key order: server, card code, record number.
    std::vector<Entry> entries;
    // Starts at 1 to skip the first record at offset 0.
    for (int n = 1; n <= records; ++n) {
        const std::string r = file.substr(static_cast<std::size_t>(n) * 128, 128);
        // The same four bytes the acceptance filter reads: 8, 29, 79 and 66.
        if (r[8] != '1' || r[29] == 'V' || r[79] != '6' || r[66] != '.') {
            continue;
        }
        // Fields are read from the offsets named in the layout test: server 90, cardno 45, refno
        // 117, grossamt 69, tipamt 61 and entrymode 107.
        entries.push_back(Entry{r.substr(90, 4), std::string(cardtype(r.data() + 45), 2), n,
                                r.substr(117, 4), amountof(r.substr(69, 8)),
                                amountof(r.substr(61, 8)), r[107] == '1'});
    }
    // Sorting is stable, so record number stays the third key without being compared.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.server != b.server ? a.server < b.server : a.code < b.code;
    });
    Sums batch;
    std::int64_t notip = 0;
    std::int64_t manual = 0;
    std::vector<std::pair<std::string, Sums>> groups;
    std::map<std::int16_t, Sums> cards;
    std::vector<const Entry*> charges;
    for (const Entry& e : entries) {
        // A group opens when its server first appears, before the zero-gross check. A server whose
        // charges all have gross 0 still expects a subtotal with zero sums.
        if (groups.empty() || groups.back().first != e.server) {
            groups.emplace_back(e.server, Sums{});
        }
        // Charges with gross 0 count nowhere: not in the detail lines, sums, card rows or closing
        // lines.
        if (e.gross == 0) {
            continue;
        }
        charges.push_back(&e);
        groups.back().second.add(e.gross, e.tip);
        batch.add(e.gross, e.tip);
        // The std::map visits card rows in ascending summary index, which is the order the report
        // is read in below.
        cards[cardsummaryindex(e.code.c_str())].add(e.gross, e.tip);
        notip += e.tip > 0 ? 0 : e.gross;
        manual += e.manual ? 1 : 0;
    }
    // 9999999 hundredths, or 99999.99, is the widest eight-character amount. Only a larger gross
    // tests the 132-column layout.
    ASSERT_GT(batch.gross, 9999999) << "a batch whose gross 80 columns cannot show";

    const ProgramResult r = runprogram({KORVANE32_PATH, "b.dat", "out.txt", "-SP", "3", "-SS", "5"},
                                       dir(), {EXAMPLE_EPOCH});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors,
              "korvane32: note: b.dat: figures too wide for 80 columns; the report uses the "
              "132-column layout\n");
    const std::string output = readexisting("out.txt");
    EXPECT_EQ(output.find('*'), std::string::npos);
    const std::vector<std::string> report = lines(output);

    std::size_t detail = 0;
    std::size_t group = 0;
    std::size_t dashes = 0;
    for (std::size_t i = 0; i < report.size(); ++i) {
        const std::string& l = report[i];
        EXPECT_LE(l.size(), 132u) << l;
        // Detail lines are recognized by length 102 with ':' at buffer position 26 and '-' at 16.
        // They are matched to charges strictly in order, so the report's sort must equal the key
        // order built above.
        if (l.size() == 102 && at(l, 26, 1) == ":" && at(l, 16, 1) == "-") {
            // A detail line: the next charge with its gross and tip.
            ASSERT_LT(detail, charges.size()) << l;
            const Entry& e = *charges[detail++];
            EXPECT_EQ(at(l, 0, 4), e.refno) << l;
            EXPECT_EQ(at(l, 61, 4), e.server) << l;
            EXPECT_EQ(at(l, 99, 2), e.code) << l;
            // Gross occupies 13 columns from buffer position 31, and tip 13 from 46, both
            // right-aligned.
            EXPECT_EQ(at(l, 31, 13), right(shown(e.gross), 13)) << l;
            EXPECT_EQ(at(l, 46, 13), right(shown(e.tip), 13)) << l;
        } else if (l.rfind(" Subtotal: ", 0) == 0) {
            ASSERT_LT(group, groups.size()) << l;
            const auto& [key, g] = groups[group++];
            std::vector<std::string> want = {"Subtotal:", key, shown(g.gross), shown(g.tips),
                                             std::to_string(g.count)};
            // The percentage and its "%" appear only for a group with some tipped net; otherwise
            // the line ends at the count.
            if (g.tippednet > 0) {
                want.push_back(percent(g));
                want.push_back("%");
            }
            EXPECT_EQ(words(l), want) << l;
        } else if (l == " " + std::string(77, '-')) {
            dashes = i;
        }
    }
    EXPECT_EQ(detail, charges.size());
    EXPECT_EQ(group, groups.size());
    ASSERT_GT(dashes, 0u);

    std::vector<std::string> want = {std::to_string(batch.count), shown(batch.gross),
                                     shown(batch.tips), percent(batch), "%"};
    EXPECT_EQ(words(report.at(dashes + 1)), want);

    // The card summary starts two lines below the totals line.
    ASSERT_EQ(report.at(dashes + 3), " Summary by card:");
    std::size_t row = dashes + 4;
    for (const auto& [index, s] : cards) {
        const std::vector<std::string> w = words(report.at(row++));
        const std::string name = cardsummaryname(index);
        ASSERT_GE(w.size(), 4u);
        std::string shownname = w[0];
        // A card name may contain blanks. Every word but the last three is rejoined with single
        // blanks to rebuild it.
        for (std::size_t i = 1; i + 3 < w.size(); ++i) {
            shownname += " " + w[i];
        }
        EXPECT_EQ(shownname, name);
        EXPECT_EQ(std::vector<std::string>(w.end() - 3, w.end()),
                  (std::vector<std::string>{shown(s.gross), shown(s.tips), std::to_string(s.count)}))
            << name;
    }
    // A blank line right after the last expected row shows the report has no extra card rows.
    EXPECT_EQ(report.at(row), "");

    // Returns the words after the first line that begins with the label. A missing label fails the
    // test and yields an empty list, which also mismatches.
    auto closing = [&report](const std::string& label) {
        for (const std::string& l : report) {
            if (l.rfind(label, 0) == 0) {
                return words(l.substr(label.size()));
            }
        }
        ADD_FAILURE() << "no line " << label;
        return std::vector<std::string>();
    };
    EXPECT_EQ(closing("  Total Batch Settlement:"),
              (std::vector<std::string>{shown(batch.gross), shown(batch.tips),
                                        shown(batch.gross - batch.tips)}));
    // batch.gross - notip is the gross of tipped charges. With a 1000 charge tipped 150 and a 500
    // charge untipped, notip is 500. The line then shows 1000, 150, 850 and 17.6 %.
    EXPECT_EQ(closing("   CC Charges with    Tips:"),
              (std::vector<std::string>{shown(batch.gross - notip), shown(batch.tips),
                                        shown(batch.gross - batch.tips - notip), percent(batch),
                                        "%"}));
    EXPECT_EQ(closing("   CC Charges with NO Tips:"), std::vector<std::string>{shown(notip)});
    char manualtext[8];
    // The manual-entry count is shown as five zero-padded digits: 37 becomes "00037".
    std::snprintf(manualtext, sizeof manualtext, "%05lld", static_cast<long long>(manual));
    EXPECT_EQ(closing("   CC Charges Manual Entry:"), std::vector<std::string>{manualtext});
}

TEST_F(WideBatchTest, ARestaurantDayReadsBackFigureByFigure) {
    check(2000);
}

TEST_F(WideBatchTest, TheLargestBatchReadsBackFigureByFigure) {
    check(32767);
}

}  // namespace
}  // namespace korvane
