// The settlement report: layout, groups, pages, totals, and the 132-column
// layout of the reports whose figures 80 columns cannot show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "platform/textout.hpp"
#include "account/account.hpp"
#include "report/batch.hpp"
#include "report/record_builder.hpp"
#include "report/report_fixture.hpp"

namespace korvane {
namespace {

using testsupport::readexisting;
using testsupport::writefile;

// A line printed from the line buffer: a blank and 80 characters.
std::string bufline(const std::string& text) {
    // Pads the text with blanks to 81 characters; resize also cuts a longer text to 81, so this
    // helper suits only lines that must be exactly that long.
    std::string s = text;
    s.resize(81, ' ');
    return s;
}

std::string blanks(std::size_t n) {
    return std::string(n, ' ');
}

// Splits on CRLF only; the text after the last CRLF becomes the last entry, so "a\r\nb\r\n" gives
// a, b and a final empty string.
std::vector<std::string> lines(const std::string& output) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        const std::size_t end = output.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(output.substr(at));
            return out;
        }
        out.push_back(output.substr(at, end - at));
        at = end + 2;
    }
}

// Only blanks are trimmed, not tabs or other white space.
std::string trimright(std::string s) {
    while (!s.empty() && s.back() == ' ') {
        s.pop_back();
    }
    return s;
}

// The report as a row of tags up to its dashes: H for a page header (with
// its page number), D and the reference number for a detail line, Sub and
// the group part for a subtotal.
std::string tags(const std::string& output) {
    std::string out;
    for (const std::string& l : lines(output)) {
        // rfind with position 0 is a starts-with test; tagging stops at the first dashes, so the
        // totals and the summary by card never add tags.
        if (l.rfind(" ------", 0) == 0) {
            break;
        }
        // A header adds only H; the page number comes from the File line after it, giving e.g. "H
        // 1,".
        if (l.rfind("1                             CREDIT CARD BATCH", 0) == 0) {
            out += "H";
        } else if (l.rfind(" File: ", 0) == 0) {
            // The last two characters are the page number as printed after Page, e.g. " 1";
            // trimming the right end keeps the leading blank.
            out += trimright(l.substr(l.size() - 2)) + ",";
        } else if (l.rfind(" Subtotal: ", 0) == 0) {
            // Columns 12 to 15 hold the group part: " Subtotal:  0010" gives "Sub0010," and a
            // blank group part gives "Sub,".
            out += "Sub" + trimright(l.substr(12, 4)) + ",";
        } else if (l.size() == 81 && l[24] == ':' && l[15] == '-') {
            out += "D" + l.substr(1, 4) + ",";
        }
    }
    return out;
}

// The line of the output that starts with prefix; empty when none does.
std::string lineof(const std::string& output, const std::string& prefix) {
    // The first matching line is returned; later lines with the same prefix are never looked at.
    for (const std::string& l : lines(output)) {
        if (l.rfind(prefix, 0) == 0) {
            return l;
        }
    }
    return {};
}

class SettlementTest : public ReportDirTest {};

// runreport takes the path, the primary and the secondary field; the worked example sorted by
// field 3 with no secondary field must match byte for byte, with one index built, one report
// written and an empty error text.
TEST_F(SettlementTest, WorkedExampleByteForByte) {
    writefile("BATCH.DAT", transfile(examplecharges()));
    const RunResult r = runreport("BATCH.DAT", 3, 0);
    EXPECT_EQ(r.built, 1);
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, crlf(examplereport()));
}

// An empty batch still gets one header, the dashes, a count of 0 with zero figures and the closing
// lines; the path is padded to 12 characters and the date and time stand 18 blanks in from either
// side, as (80 - 31 - 12) / 2 = 18.
TEST_F(SettlementTest, EmptyBatchPrintsOneHeaderAndZeroTotals) {
    writefile("e.dat", transfile(std::vector<TransRecord>{}));
    const RunResult r = runreport("e.dat", 0, 0);
    EXPECT_EQ(r.written, 1);
    // expect is written with bare newlines and passed through crlf before the comparison.
    const std::string expect =
        "\n1                             CREDIT CARD BATCH"
        "\n\n File: e.dat       " +
        blanks(18) + "03-05-2024  14:07" + blanks(18) + "Page  1" +
        "\n Sort by      "
        "\n\n Rf # Order    Date   Time   $-Gross $-Tips Serv Account number   Exp   Auth #"
        "\n -------------------------------------------------------"
        "\n" +
        bufline("    0                            .00     .00") +
        "\n\n Summary by card:"
        "\n\n" +
        bufline("  Total Batch Settlement:        .00      .00        .00") + "\n" + "\n" +
        bufline("   CC Charges with    Tips:      .00      .00        .00") + "\n" + "\n" +
        bufline("   CC Charges with NO Tips:      .00") + "\n" + "\n" +
        bufline("   CC Charges Manual Entry:     0000") + "\n";
    EXPECT_EQ(r.output, crlf(expect));
}

TEST_F(SettlementTest, ServerGroupsGetASubtotalAfterEachRun) {
    // Two servers alternate in the file: the report orders them 0010 then 0020 and keeps file
    // order within each group.
    std::vector<TransRecord> recs = {
        RecordBuilder()
            .set("refno", "0001")
            .set("server", "0020")
            .amount("grossamt", 1000)
            .record(),
        RecordBuilder()
            .set("refno", "0002")
            .set("server", "0010")
            .amount("grossamt", 2000)
            .amount("tipamt", 500)
            .record(),
        RecordBuilder()
            .set("refno", "0003")
            .set("server", "0020")
            .amount("grossamt", 3000)
            .record(),
        RecordBuilder()
            .set("refno", "0004")
            .set("server", "0010")
            .amount("grossamt", 4000)
            .amount("tipamt", -100)
            .record(),
    };
    writefile("t.dat", transfile(recs));
    const RunResult r = runreport("t.dat", 3, 0);
    EXPECT_EQ(tags(r.output), "H 1,D0002,D0004,Sub0010,D0001,D0003,Sub0020,");
    // Subtotal 0010 has gross 60.00 and tips 5.00 - 1.00 = 4.00; its 26.7 % is 4.00 over 15.00,
    // the gross less tip of 0002, the group's only record with a tip above 0.
    EXPECT_EQ(lineof(r.output, " Subtotal:  0010"),
              " Subtotal:  0010               60.00    4.00          2     26.7 %");
    // Group 0020 has no tips and so no percentage; its line is padded to full length, while a line
    // with a percentage ends at the % sign.
    EXPECT_EQ(lineof(r.output, " Subtotal:  0020"),
              bufline(" Subtotal:  0020               40.00     .00          2"));
    // After a subtotal the next detail line stands behind one empty line.
    EXPECT_NE(r.output.find("26.7 %\r\n\r\n 0001"), std::string::npos);
}

// Cards are grouped by the type the report gives their number: the 4 cards as VI, the 34 card as
// AX and the 6500 card as none, whose blank group part sorts first and still gets a subtotal.
TEST_F(SettlementTest, CardTypeGroupsIncludeUnclassifiedCards) {
    std::vector<TransRecord> recs = {
        RecordBuilder().set("refno", "0001").set("cardno", "4000000000000001").record(),
        RecordBuilder().set("refno", "0002").set("cardno", "6500000000000000").record(),
        RecordBuilder().set("refno", "0003").set("cardno", "3400000000000000").record(),
        RecordBuilder().set("refno", "0004").set("cardno", "4100000000000000").record(),
    };
    writefile("t.dat", transfile(recs));
    const RunResult r = runreport("t.dat", 5, 0);
    EXPECT_EQ(tags(r.output), "H 1,D0002,Sub,D0003,SubAX,D0001,D0004,SubVI,");
    // The blank group holds one record with the builder's gross of 12.50.
    EXPECT_EQ(lineof(r.output, " Subtotal:    "),
              bufline(" Subtotal:                     12.50     .00          1"));
    EXPECT_EQ(lineof(r.output, " Sort by"), " Sort by Card Type     ");
}

// Fields 0, 1, 2 and 4 order the records but form no groups, so one subtotal after the last detail
// line carries the batch figures: 2 records of 12.50.
TEST_F(SettlementTest, FieldsWithoutGroupsGetOneSubtotalWithTheBatchFigures) {
    std::vector<TransRecord> recs = {
        RecordBuilder().set("refno", "0001").set("server", "0002").set("seqno", "0009").record(),
        RecordBuilder().set("refno", "0002").set("server", "0001").set("seqno", "0001").record(),
    };
    writefile("t.dat", transfile(recs));
    // Sort-by titles indexed by field; fields 0 and 1 show none, and entry 3 is unused here.
    const char* titles[] = {"", "", "Authorization Time", "", "Card Number"};
    for (std::int16_t f : {0, 1, 2, 4}) {
        SCOPED_TRACE(f);
        // The secondary field is always 3, so its title follows the primary one after five blanks.
        const RunResult r = runreport("t.dat", f, 3);
        const std::string t = tags(r.output);
        EXPECT_EQ(t.substr(t.size() - 4), "Sub,");
        EXPECT_EQ(t.find("Sub"), t.size() - 4);  // the only subtotal, at the end
        EXPECT_EQ(lineof(r.output, " Subtotal:"),
                  bufline(" Subtotal:                     25.00     .00          2"));
        EXPECT_EQ(lineof(r.output, " Sort by"),
                  std::string(" Sort by ") + titles[f] + "     Server Number");
    }
}

TEST_F(SettlementTest, SortFieldOutsideTheCodesActsAsSequenceNumber) {
    std::vector<TransRecord> recs = {
        RecordBuilder().set("refno", "0001").set("seqno", "0009").set("server", "0001").record(),
        RecordBuilder().set("refno", "0002").set("seqno", "0001").set("server", "0002").record(),
    };
    writefile("t.dat", transfile(recs));
    for (std::int16_t f : {6, -1, 32767, -32768}) {
        SCOPED_TRACE(f);
        // Both fields are set to the same out-of-range value: the records come out in
        // sequence-number order, 0001 before 0009, with no title and one subtotal.
        const RunResult r = runreport("t.dat", f, f);
        EXPECT_EQ(tags(r.output), "H 1,D0002,D0001,Sub,");
        EXPECT_EQ(lineof(r.output, " Sort by"), " Sort by      ");
    }
}

TEST_F(SettlementTest, ZeroGrossRecordIsPassedOverButBelongsToItsGroup) {
    std::vector<TransRecord> recs = {
        RecordBuilder().set("refno", "0001").set("server", "0001").record(),
        RecordBuilder()
            .set("refno", "0002")
            .set("server", "0005")
            .amount("grossamt", 0)
            .amount("tipamt", 300)
            .record(),
        RecordBuilder().set("refno", "0003").set("server", "0009").record(),
        RecordBuilder().set("refno", "0004").set("server", "0009").amount("grossamt", 0).record(),
    };
    writefile("t.dat", transfile(recs));
    // Records with a gross of 0 print no detail line and are left out of counts and figures, their
    // tips too, yet their group still closes: 0005 gets a subtotal of zeros, and 0009 counts only
    // 0003.
    const RunResult r = runreport("t.dat", 3, 0);
    EXPECT_EQ(tags(r.output), "H 1,D0001,Sub0001,Sub0005,D0003,Sub0009,");
    EXPECT_EQ(lineof(r.output, " Subtotal:  0005"),
              bufline(" Subtotal:  0005                 .00     .00          0"));
    EXPECT_EQ(lineof(r.output, " Subtotal:  0009"),
              bufline(" Subtotal:  0009               12.50     .00          1"));
    // The batch line counts 2 of the 4 records, 2 × 12.50 = 25.00.
    EXPECT_EQ(lineof(r.output, "    2 "), bufline("    2                          25.00     .00"));
}

// refno runs from 1 to count, each gross is 1.00 except at zerogrossat, which gets 0; the default
// 0 matches no record, since i starts at 1.
std::string pagedfile(int count, int zerogrossat = 0) {
    std::vector<TransRecord> recs;
    for (int i = 1; i <= count; ++i) {
        recs.push_back(RecordBuilder()
                           .number("refno", i)
                           .amount("grossamt", i == zerogrossat ? 0 : 100)
                           .record());
    }
    return transfile(recs);
}

// The expected tags for detail lines from to to, zero-padded to four digits like the reference
// numbers.
std::string detailtags(int from, int to) {
    std::string s;
    char buf[16];
    for (int i = from; i <= to; ++i) {
        std::snprintf(buf, sizeof buf, "D%04d,", i);
        s += buf;
    }
    return s;
}

TEST_F(SettlementTest, PagesOfFiftyPassesStartBeforeCharges1And51And101) {
    writefile("t.dat", pagedfile(120));
    // With no groups each page holds 50 detail lines: headers stand before 1, 51 and 101, and the
    // single subtotal follows 120.
    const RunResult r = runreport("t.dat", 0, 0);
    EXPECT_EQ(tags(r.output), "H 1," + detailtags(1, 50) + "H 2," + detailtags(51, 100) + "H 3," +
                                  detailtags(101, 120) + "Sub,");
}

TEST_F(SettlementTest, ZeroGrossRecordCountsALineOnThePage) {
    writefile("t.dat", pagedfile(60, 10));
    // Record 10 prints nothing but still counts, so page 1 shows 49 detail lines and page 2 still
    // begins at 51.
    const RunResult r = runreport("t.dat", 0, 0);
    EXPECT_EQ(tags(r.output), "H 1," + detailtags(1, 9) + detailtags(11, 50) + "H 2," +
                                  detailtags(51, 60) + "Sub,");
}

TEST_F(SettlementTest, SubtotalDueWhenAPageBeginsStandsBelowTheNewHeader) {
    std::vector<TransRecord> recs;
    for (int i = 1; i <= 51; ++i) {
        recs.push_back(
            RecordBuilder().number("refno", i).set("server", i <= 50 ? "0001" : "0002").record());
    }
    writefile("t.dat", transfile(recs));
    // Record 51 both starts page 2 and changes the server: the header comes first, then the
    // subtotal for 0001 right under the column headings and one empty line.
    const RunResult r = runreport("t.dat", 3, 0);
    EXPECT_EQ(tags(r.output), "H 1," + detailtags(1, 50) + "H 2,Sub0001,D0051,Sub0002,");
    EXPECT_NE(r.output.find("Auth #\r\n\r\n Subtotal:  0001"), std::string::npos);
}

TEST_F(SettlementTest, SubtotalsCountThreeLines) {
    // Groups of 11 records: passes 1..11, subtotal (+3), ... A page holds
    // 50 counted lines, so the fifth group's records move to page 2 earlier
    // than without subtotals.
    std::vector<TransRecord> recs;
    for (int i = 1; i <= 60; ++i) {
        char server[8];
        // refs 1 to 11 get server 0000, 12 to 22 server 0001 and so on: six groups, the last
        // holding 5 records.
        std::snprintf(server, sizeof server, "%04d", (i - 1) / 11);
        recs.push_back(RecordBuilder().number("refno", i).set("server", server).record());
    }
    writefile("t.dat", transfile(recs));
    const RunResult r = runreport("t.dat", 3, 0);
    // Passes 12, 23 and 34 print a subtotal (+3 each): the counter passes
    // 50 at pass 42.
    EXPECT_EQ(tags(r.output), "H 1," + detailtags(1, 11) + "Sub0000," + detailtags(12, 22) +
                                  "Sub0001," + detailtags(23, 33) + "Sub0002," +
                                  detailtags(34, 41) + "H 2," + detailtags(42, 44) + "Sub0003," +
                                  detailtags(45, 55) + "Sub0004," + detailtags(56, 60) +
                                  "Sub0005,");
}

// One file is reached under paths of many lengths through hard links, each removed after use so
// that the next link can be made.
TEST_F(SettlementTest, HeaderCentresTheDateAndTimeForPathsOfEveryLength) {
    writefile("t.dat", transfile({RecordBuilder().record()}));
    const RunTime when{1999, 12, 31, 0, 5};
    for (std::size_t len : {5u, 12u, 13u, 30u, 46u, 47u, 48u, 49u, 120u}) {
        SCOPED_TRACE(len);
        const std::string path = std::string(len - 5, 'p') + ".dat.";
        ASSERT_EQ(::link("t.dat", path.c_str()), 0);
        const RunResult r = runreport(path, 0, 0, when);
        // The File line pads the path to at least 12 characters, then centres the date and time in
        // what 31 + that width leaves of 80: a width of 12 gives 18 blanks each side, 47 gives 1,
        // and from 48 on none, the line growing past 80.
        const std::size_t shown = std::max<std::size_t>(len, 12);
        const std::size_t n = 31 + shown;
        const std::size_t pad = n < 80 ? (80 - n) / 2 : 0;
        std::string filled = path;
        filled.resize(shown, ' ');
        EXPECT_EQ(lineof(r.output, " File: "),
                  " File: " + filled + blanks(pad) + "12-31-1999  00:05" + blanks(pad) + "Page  1");
        ::unlink(path.c_str());
    }
}

TEST_F(SettlementTest, SummaryByCardListsEveryRowWithAmountsInOrder) {
    const char* cards[] = {"4000000000000000", "5100000000000000", "6011000000000000",
                           "2014000000000000", "3528000000000000", "3000000000000000",
                           "3930000000000000", "3700000000000000", "6500000000000000",
                           "3400000000000000"};
    std::vector<TransRecord> recs;
    int i = 0;
    // Record i gets gross i.00 and tip .0i, so each row's figures show which cards fell in it:
    // American Express 18.00 and .18 are records 8 and 10. Rows follow a fixed order, not file
    // order, and the unclassified card is Other.
    for (const char* c : cards) {
        ++i;
        recs.push_back(RecordBuilder()
                           .set("cardno", c)
                           .amount("grossamt", 100 * i)
                           .amount("tipamt", i)
                           .record());
    }
    writefile("t.dat", transfile(recs));
    const RunResult r = runreport("t.dat", 0, 0);
    const std::size_t at = r.output.find("Summary by card:");
    ASSERT_NE(at, std::string::npos);
    const std::string expect =
        "Summary by card:"
        "\r\n" +
        bufline("   American Express            18.00     .18       2") + "\r\n" +
        bufline("   Carte Blanche                7.00     .07       1") + "\r\n" +
        bufline("   Diners Club                  6.00     .06       1") + "\r\n" +
        bufline("   Discover                     3.00     .03       1") + "\r\n" +
        bufline("   EnRoute                      4.00     .04       1") + "\r\n" +
        bufline("   JCB                          5.00     .05       1") + "\r\n" +
        bufline("   Master Card                  2.00     .02       1") + "\r\n" +
        bufline("   VISA                         1.00     .01       1") + "\r\n" +
        bufline("   Other                        9.00     .09       1") + "\r\n\r\n";
    // Compares only the stretch from the heading through the empty line after the last row.
    EXPECT_EQ(r.output.substr(at, expect.size()), expect);
}

TEST_F(SettlementTest, CardRowWhoseAmountsSumToZeroIsLeftOut) {
    std::vector<TransRecord> recs = {
        RecordBuilder().set("cardno", "4000000000000000").amount("grossamt", 1000).record(),
        RecordBuilder().set("cardno", "4000000000000000").amount("grossamt", -1000).record(),
        RecordBuilder()
            .set("cardno", "5100000000000000")
            .amount("grossamt", 0)
            .amount("tipamt", 200)
            .record(),
        RecordBuilder().set("cardno", "3400000000000000").amount("grossamt", 500).record(),
    };
    writefile("t.dat", transfile(recs));
    // The two VISA charges cancel to 0, and the Master Card charge has gross 0, so its tip of 2.00
    // is passed over; both rows are left out, while the batch counts 3: the -10.00 charge counts,
    // the zero-gross one does not.
    const RunResult r = runreport("t.dat", 0, 0);
    EXPECT_EQ(r.output.find("VISA"), std::string::npos);
    EXPECT_EQ(r.output.find("Master Card"), std::string::npos);
    EXPECT_NE(r.output.find("American Express"), std::string::npos);
    EXPECT_EQ(lineof(r.output, "    3 "), bufline("    3                           5.00     .00"));
}

TEST_F(SettlementTest, ClosingLinesSplitChargesWithAndWithoutTips) {
    std::vector<TransRecord> recs = {
        RecordBuilder()
            .amount("grossamt", 10000)
            .amount("tipamt", 1500)
            .set("entrymode", "1")
            .record(),
        RecordBuilder().amount("grossamt", 2000).amount("tipamt", 0).set("entrymode", "1").record(),
        RecordBuilder()
            .amount("grossamt", 3000)
            .amount("tipamt", -250)
            .set("entrymode", "2")
            .record(),
        RecordBuilder()
            .amount("grossamt", 500)
            .amount("tipamt", 100)
            .set("entrymode", "1")
            .record(),
    };
    writefile("t.dat", transfile(recs));
    // Only charges with a tip above 0 form the tipped line: 100.00 and 5.00 give 105.00; the -2.50
    // tip puts its 30.00 with the untipped 20.00 as 50.00, though that tip stays in the 13.50.
    // Manual entry counts the three records with entry mode 1.
    const RunResult r = runreport("t.dat", 0, 0);
    // gross 155.00, tips 13.50, tipped net 85.00 + 4.00, no-tip gross 50.00.
    EXPECT_EQ(lineof(r.output, "    4 "),
              "    4                         155.00   13.50                15.2 %");
    EXPECT_EQ(lineof(r.output, "  Total Batch"),
              bufline("  Total Batch Settlement:     155.00    13.50     141.50"));
    EXPECT_EQ(lineof(r.output, "   CC Charges with    Tips"),
              "   CC Charges with    Tips:   105.00    13.50      91.50    15.2 %");
    EXPECT_EQ(lineof(r.output, "   CC Charges with NO"),
              bufline("   CC Charges with NO Tips:    50.00"));
    EXPECT_EQ(lineof(r.output, "   CC Charges Manual"),
              bufline("   CC Charges Manual Entry:     0003"));
}

TEST_F(SettlementTest, GroupWithoutTipsShowsNoPercentage) {
    std::vector<TransRecord> recs = {
        RecordBuilder().amount("grossamt", 1000).amount("tipamt", 0).record(),
        RecordBuilder().amount("grossamt", 1500).amount("tipamt", 0).record(),
    };
    writefile("t.dat", transfile(recs));
    // A group whose tips are all 0 shows no percentage, and neither does the batch line; both are
    // padded to full length.
    const RunResult r = runreport("t.dat", 0, 0);
    EXPECT_EQ(lineof(r.output, " Subtotal:"),
              bufline(" Subtotal:                     25.00     .00          2"));
    EXPECT_EQ(lineof(r.output, "    2 "), bufline("    2                          25.00     .00"));
}

// ---- The 132-column layout --------------------------------------------------

// A printed line of the 132-column layout: a blank, then 101 characters
// holding the given texts at their buffer positions and blanks elsewhere; a
// line with a percentage (a text from position 77 ending in '%') ends there.
std::string wideline(std::initializer_list<std::pair<std::size_t, std::string>> texts) {
    std::string buf(101, ' ');
    std::size_t end = 101;
    for (const auto& [pos, text] : texts) {
        // Each text overwrites blanks at its position; a text ending in % at 77 cuts the line
        // right after it, otherwise all 101 characters are kept.
        buf.replace(pos, text.size(), text);
        if (pos == 77 && !text.empty() && text.back() == '%') {
            end = pos + text.size();
        }
    }
    return " " + buf.substr(0, end);
}

// Text right-aligned in n characters.
std::string right(const std::string& text, std::size_t n) {
    // A text longer than n is returned whole.
    return std::string(n > text.size() ? n - text.size() : 0, ' ') + text;
}

// The headings of the 80-column layout; columnsof tells the layouts apart by exact matches of
// these two lines.
const char HEADINGS_80[] =
    " Rf # Order    Date   Time   $-Gross $-Tips Serv Account number   Exp   Auth #";
const char HEADINGS_132[] =
    " Rf #  Order     Date    Time         $-Gross         $-Tips  Serv  Account number    Exp"
    "   Auth #";

// Which layout a report is in, by its column headings; checks on the way
// that no line is longer than 132 characters and that no asterisk shows.
int columnsof(const std::string& output) {
    // Returns 0 when neither heading appears; the length and asterisk checks fail the test but do
    // not stop the search.
    for (const std::string& l : lines(output)) {
        EXPECT_LE(l.size(), 132u) << l;
    }
    EXPECT_EQ(output.find('*'), std::string::npos);
    for (const std::string& l : lines(output)) {
        if (l == HEADINGS_80) {
            return 80;
        }
        if (l == HEADINGS_132) {
            return 132;
        }
    }
    return 0;
}

// Each case is the smallest step over what 80 columns show: its figure
// either fits its field with a blank before it, or the whole report is wide.
TEST_F(SettlementTest, TheFirstFigureThatEightyColumnsCannotShowMakesTheWholeReportWide) {
    // charges gives n copies of one record; plus appends one list to another.
    auto charges = [](int n, std::int32_t gross, std::int32_t tip) {
        return std::vector<TransRecord>(
            static_cast<std::size_t>(n),
            RecordBuilder().amount("grossamt", gross).amount("tipamt", tip).record());
    };
    auto plus = [](std::vector<TransRecord> a, const std::vector<TransRecord>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // A Master Card charge of .01, so the last case's totals line counts 10000 over two card rows
    // of 5000.
    auto mc = RecordBuilder().set("cardno", "5100000000000000").amount("grossamt", 1).record();
    struct Case {
        const char* what;
        std::vector<TransRecord> recs;
        std::int16_t primary;
        int columns;
    };
    // Worked: two charges of 50000.00 make a batch gross of 100000.00; ten charges of 999.99 plus
    // one of .09 make 9999.99; tips of 10.00 over a net of .02 give 50000.0 %, over a net of .01
    // 100000.0 %.
    const Case cases[] = {
        {"batch gross 99999.99", plus(charges(1, 5000000, 0), charges(1, 4999999, 0)), 0, 80},
        {"batch gross 100000.00", charges(2, 5000000, 0), 0, 132},
        {"detail tip 999.99", charges(1, 500000, 99999), 0, 80},
        {"detail tip 1000.00", charges(1, 500000, 100000), 0, 132},
        // Beside a tip that keeps the sums above 0.
        {"detail tip -99.99", plus(charges(1, 500000, -9999), charges(1, 500000, 10000)), 0, 80},
        {"detail tip -100.00", plus(charges(1, 500000, -10000), charges(1, 500000, 10001)), 0,
         132},
        {"tips 9999.99 beside a gross of 9999.99",
         plus(charges(10, 99999, 99999), charges(1, 9, 9)), 0, 80},
        {"tips 10000.00 beside a gross of 10000.00",
         plus(charges(10, 99999, 99999), charges(1, 10, 10)), 0, 132},
        {"group tips of -1.00 right behind the gross", charges(2, 1000, -50), 0, 132},
        {"a tip of 5000.00 on a record with a gross of 0", charges(1, 0, 500000), 0, 80},
        {"batch tip percentage 50000.0 beside the net", charges(1, 1002, 1000), 0, 80},
        {"batch tip percentage 100000.0 touches the net", charges(1, 1001, 1000), 0, 132},
        {"9999 charges", charges(9999, 1, 0), 0, 80},
        // By card type: every subtotal and card row counts 5000, the totals
        // line 10000.
        {"10000 charges", plus(charges(5000, 1, 0), std::vector<TransRecord>(5000, mc)), 5, 132},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writefile("t.dat", transfile(c.recs));
        const RunResult r = runreport("t.dat", c.primary, 0);
        EXPECT_EQ(r.written, 1);
        // Each case must still be written, whichever layout it ends up in.
        EXPECT_EQ(columnsof(r.output), c.columns);
    }
}

TEST_F(SettlementTest, WideLineKindsWithTheirNarrowestFigures) {
    // A tip of 1000.00 makes the report wide; a group of one record with a
    // gross of 0 gives zero figures.
    std::vector<TransRecord> recs = {
        RecordBuilder()
            .set("refno", "0001")
            .set("server", "0001")
            .amount("grossamt", 500)
            .amount("tipamt", 100000)
            .record(),
        RecordBuilder().set("refno", "0002").set("server", "0002").amount("grossamt", 0).record(),
        RecordBuilder()
            .set("refno", "0003")
            .set("server", "0003")
            .amount("grossamt", 9999999)
            .amount("tipamt", 1)
            .record(),
    };
    writefile("t.dat", transfile(recs));
    const RunResult r = runreport("t.dat", 3, 0);
    EXPECT_EQ(r.written, 1);
    // Batch: gross 100004.99, tips 1000.01, tipped net -995.00 + 99999.98 =
    // 99004.98, tip percentage 100001 / 9900498 = 1.0 %.
    const std::string expect =
        "\n1                             CREDIT CARD BATCH"
        "\n\n File: t.dat       " +
        blanks(18) + "03-05-2024  14:07" + blanks(18) + "Page  1" +
        "\n Sort by Server Number     "
        "\n\n" +
        HEADINGS_132 + "\n" +
        wideline({{0, "0001"},
                  {6, "000001"},
                  {14, "25-03-14"},
                  {24, "12:30"},
                  {31, right("5.00", 13)},
                  {46, right("1000.00", 13)},
                  {61, "0001"},
                  {67, "4111111111111111"},
                  {85, "1227"},
                  {91, "123456"},
                  {99, "VI"}}) +
        "\n\n" +
        wideline({{0, "Subtotal: "},
                  {11, "0001"},
                  {31, right("5.00", 13)},
                  {46, right("1000.00", 13)},
                  {61, right("1", 5)}}) +
        "\n\n\n" +
        wideline({{0, "Subtotal: "},
                  {11, "0002"},
                  {31, right(".00", 13)},
                  {46, right(".00", 13)},
                  {61, right("0", 5)}}) +
        "\n\n" +
        wideline({{0, "0003"},
                  {6, "000001"},
                  {14, "25-03-14"},
                  {24, "12:30"},
                  {31, right("99999.99", 13)},
                  {46, right(".01", 13)},
                  {61, "0003"},
                  {67, "4111111111111111"},
                  {85, "1227"},
                  {91, "123456"},
                  {99, "VI"}}) +
        "\n\n" +
        wideline({{0, "Subtotal: "},
                  {11, "0003"},
                  {31, right("99999.99", 13)},
                  {46, right(".01", 13)},
                  {61, right("1", 5)},
                  {77, right("0.0", 16) + " %"}}) +
        "\n\n " + std::string(77, '-') + "\n" +
        wideline({{0, right("2", 5)},
                  {31, right("100004.99", 13)},
                  {46, right("1000.01", 13)},
                  {77, right("1.0", 16) + " %"}}) +
        "\n\n Summary by card:\n" +
        wideline({{2, "VISA"},
                  {31, right("100004.99", 13)},
                  {46, right("1000.01", 13)},
                  {61, right("2", 5)}}) +
        "\n\n" +
        wideline({{0, " Total Batch Settlement:"},
                  {31, right("100004.99", 13)},
                  {46, right("1000.01", 13)},
                  {61, right("99004.98", 14)}}) +
        "\n\n" +
        wideline({{0, "  CC Charges with    Tips:"},
                  {31, right("100004.99", 13)},
                  {46, right("1000.01", 13)},
                  {61, right("99004.98", 14)},
                  {77, right("1.0", 16) + " %"}}) +
        "\n\n" + wideline({{0, "  CC Charges with NO Tips:"}, {31, right(".00", 13)}}) + "\n\n" +
        wideline({{0, "  CC Charges Manual Entry:"}, {39, "00000"}}) + "\n";
    EXPECT_EQ(r.output, crlf(expect));
}

TEST_F(SettlementTest, WideLineKindsWithTheirWidestFigures) {
    // 32767 manual charges of -9999.99 with tips of 99999.99: the lowest
    // gross and the highest tips a batch can sum to, and gross - tips
    // -3604369344.66, the widest figure of all.
    {
        const std::vector<TransRecord> recs(32767, RecordBuilder()
                                                       .amount("grossamt", -999999)
                                                       .amount("tipamt", 9999999)
                                                       .set("entrymode", "1")
                                                       .record());
        writefile("t.dat", transfile(recs));
        const RunResult r = runreport("t.dat", 0, 0);
        EXPECT_EQ(r.written, 1);
        EXPECT_EQ(columnsof(r.output), 132);
        // A negative figure keeps its minus sign in the first column of its field, with the digits
        // right-aligned, as "-     9999.99" shows.
        EXPECT_EQ(lineof(r.output, " 0001"),
                  wideline({{0, "0001"},
                            {6, "000001"},
                            {14, "25-03-14"},
                            {24, "12:30"},
                            {31, "-     9999.99"},
                            {46, "     99999.99"},
                            {61, "0007"},
                            {67, "4111111111111111"},
                            {85, "1227"},
                            {91, "123456"},
                            {99, "VI"}}));
        // Worked: 32767 × -9999.99 = -327669672.33 and 32767 × 99999.99 = 3276699672.33, each
        // filling its 13-character field exactly.
        EXPECT_EQ(lineof(r.output, " Subtotal:"), wideline({{0, "Subtotal: "},
                                                            {31, "-327669672.33"},
                                                            {46, "3276699672.33"},
                                                            {61, "32767"}}));
        EXPECT_EQ(lineof(r.output, " 32767"),
                  wideline({{0, "32767"}, {31, "-327669672.33"}, {46, "3276699672.33"}}));
        EXPECT_EQ(lineof(r.output, "   VISA"), wideline({{2, "VISA"},
                                                         {31, "-327669672.33"},
                                                         {46, "3276699672.33"},
                                                         {61, "32767"}}));
        // The net, 14 characters at 61, is the one figure wider than 13.
        EXPECT_EQ(lineof(r.output, "  Total Batch"),
                  wideline({{0, " Total Batch Settlement:"},
                            {31, "-327669672.33"},
                            {46, "3276699672.33"},
                            {61, "-3604369344.66"}}));
        EXPECT_EQ(lineof(r.output, "   CC Charges with    Tips"),
                  wideline({{0, "  CC Charges with    Tips:"},
                            {31, "-327669672.33"},
                            {46, "3276699672.33"},
                            {61, "-3604369344.66"}}));
        EXPECT_EQ(lineof(r.output, "   CC Charges Manual"),
                  wideline({{0, "  CC Charges Manual Entry:"}, {39, "32767"}}));
    }
    // The widest percentage: tips of 3276699672.32 over a tipped net of .01.
    {
        // 32766 records with equal gross and tips and one with a tip .01 lower, so only .01 of net
        // remains.
        std::vector<TransRecord> recs(
            32766, RecordBuilder().amount("grossamt", 9999999).amount("tipamt", 9999999).record());
        recs.push_back(
            RecordBuilder().amount("grossamt", 9999999).amount("tipamt", 9999998).record());
        writefile("t.dat", transfile(recs));
        const RunResult r = runreport("t.dat", 0, 0);
        EXPECT_EQ(columnsof(r.output), 132);
        // The percentage fills its 18 characters from 77, which makes this the longest line of the
        // layout at 96 characters with the leading blank.
        EXPECT_EQ(lineof(r.output, " Subtotal:"), wideline({{0, "Subtotal: "},
                                                            {31, "3276699672.33"},
                                                            {46, "3276699672.32"},
                                                            {61, "32767"},
                                                            {77, "32766996723200.0 %"}}));
        EXPECT_EQ(lineof(r.output, "   CC Charges with    Tips"),
                  wideline({{0, "  CC Charges with    Tips:"},
                            {31, "3276699672.33"},
                            {46, "3276699672.32"},
                            {61, right(".01", 14)},
                            {77, "32766996723200.0 %"}}));
    }
}

// The second walk meets a figure that the layout it was given cannot show:
// it stops before that line, says so, and leaves the account unfilled.
TEST_F(SettlementTest, PrintingStopsBeforeAFigureItsLayoutCannotShow) {
    // Record 0002's tip of 1000.00 needs the 132-column layout.
    std::vector<TransRecord> recs = {
        RecordBuilder().set("refno", "0001").record(),
        RecordBuilder().set("refno", "0002").amount("tipamt", 100000).record(),
        RecordBuilder().set("refno", "0003").record(),
    };
    writefile("t.dat", transfile(recs));
    std::FILE* out = textopen("out.txt");
    ASSERT_NE(out, nullptr);
    // The report is driven step by step here: initreport, crindex building one index, planreport
    // naming the layout the figures need, then printreport told to use 80 columns.
    initreport(0);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(crindex("t.dat"), 1);
    EXPECT_EQ(planreport(), 132);
    // printreport returns 0 after printing the header and record 0001 only.
    EXPECT_EQ(printreport(out, "t.dat", EXAMPLE_TIME, 80), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(std::fclose(out), 0);
    const std::string output = readexisting("out.txt");
    EXPECT_EQ(tags(output), "H 1,D0001,");
    EXPECT_EQ(output.find("0002"), std::string::npos);
    EXPECT_NE(err.find("Report Stopped Before A Figure Its Layout Cannot Show"), std::string::npos)
        << err;
    EXPECT_NE(err.find("t.dat"), std::string::npos) << err;
    EXPECT_EQ(runaccount.batch.count, 0);
    EXPECT_EQ(runaccount.layout, 0);
}

// ---- Records changed after the build, short pieces --------------------------

// The report prints the records the build read: a file cut short after
// the build changes nothing in it.
TEST_F(SettlementTest, FileCutAfterTheBuildChangesNothingInTheReport) {
    // Five records, refno 1 to 5; pass 0 prints them from the whole file, and pass 1 cuts the file
    // after crindex and before writereport.
    std::vector<TransRecord> recs;
    for (int i = 1; i <= 5; ++i) {
        recs.push_back(RecordBuilder().number("refno", i).record());
    }
    std::string outputs[2];
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Each pass resets the batch first and calls closeall last, so the two runs start alike.
        resetbatch();
        writefile("t.dat", transfile(recs));
        std::FILE* out = textopen("out.txt");
        ASSERT_NE(out, nullptr);
        initreport(0);
        ASSERT_EQ(crindex("t.dat"), 1);
        if (pass == 1) {
            // Keeps the first 128 * 3 = 384 bytes of the file.
            ASSERT_EQ(::truncate("t.dat", 128 * 3), 0);
        }
        EXPECT_EQ(writereport(out, "t.dat", EXAMPLE_TIME), 1);
        ASSERT_EQ(std::fclose(out), 0);
        closeall();
        outputs[pass] = readexisting("out.txt");
    }
    // 38 characters cover "H 1," (4), five detail tags of 6 and "Sub," (4): all five records still
    // print.
    EXPECT_EQ(tags(outputs[1]).substr(0, 38), "H 1,D0001,D0002,D0003,D0004,D0005,Sub,");
    EXPECT_EQ(outputs[1], outputs[0]);
}

TEST_F(SettlementTest, ShortFinalPiecePrintsBlanksForTheFieldsItLacks) {
    // The first 100 bytes of a record, appended after one full record as a short final piece.
    const std::string piece = RecordBuilder()
                                  .set("refno", "0077")
                                  .set("expdate", "0101")
                                  .set("authcode", "654321")
                                  .set("server", "0099")
                                  .raw()
                                  .substr(0, 100);
    // A full record filled with '8' outside the fields set, so its line cannot start with the
    // prefix lineof looks for below.
    std::string file = transfile({RecordBuilder::filled('8')
                                      .set("statusflag", "1")
                                      .set("voidflag", " ")
                                      .set("trancode", "6")
                                      .amount("grossamt", 100)
                                      .amount("tipamt", 0)
                                      .set("cardno", "4000000000000000")
                                      .record()});
    file += piece;
    writefile("t.dat", file);
    const RunResult r = runreport("t.dat", 0, 0);
    // The piece is the second detail line: refno and expiry lie beyond it.
    const std::string second = lineof(r.output, "      000001 25-03-14 12:30");
    // The refno and expiry are blank, the piece's server 0099 and auth code 654321 show, and gross
    // 12.50, date, time and card come from the builder's defaults.
    EXPECT_EQ(second,
              bufline("      000001 25-03-14 12:30    12.50    .00 0099 4111111111111111       "
                      "654321 VI"));
}

}  // namespace
}  // namespace korvane
