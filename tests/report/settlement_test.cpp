// The settlement report: layout, groups, pages, totals and the fields that
// cannot hold their values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "platform/textout.hpp"
#include "report/batch.hpp"
#include "report/record_builder.hpp"
#include "report/report_fixture.hpp"

namespace korvane {
namespace {

using testsupport::readexisting;
using testsupport::writefile;

// A line printed from the line buffer: a blank and 80 characters.
std::string bufline(const std::string& text) {
    std::string s = text;
    s.resize(81, ' ');
    return s;
}

std::string blanks(std::size_t n) {
    return std::string(n, ' ');
}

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
        if (l.rfind(" ------", 0) == 0) {
            break;
        }
        if (l.rfind("1                             CREDIT CARD BATCH", 0) == 0) {
            out += "H";
        } else if (l.rfind(" File: ", 0) == 0) {
            out += trimright(l.substr(l.size() - 2)) + ",";
        } else if (l.rfind(" Subtotal: ", 0) == 0) {
            out += "Sub" + trimright(l.substr(12, 4)) + ",";
        } else if (l.size() == 81 && l[24] == ':' && l[15] == '-') {
            out += "D" + l.substr(1, 4) + ",";
        }
    }
    return out;
}

// The line of the output that starts with prefix; empty when none does.
std::string lineof(const std::string& output, const std::string& prefix) {
    for (const std::string& l : lines(output)) {
        if (l.rfind(prefix, 0) == 0) {
            return l;
        }
    }
    return {};
}

// Buffer positions p..p+n-1 of a printed buffer line.
std::string field(const std::string& line, std::size_t pos, std::size_t n) {
    return line.size() >= pos + 1 + n ? line.substr(pos + 1, n) : std::string("<short line>");
}

// A printed buffer line: a blank, then 80 characters holding the given
// texts at their buffer positions and blanks elsewhere; a line with a
// percentage (a text from position 55 ending in '%') ends there.
std::string printed(std::initializer_list<std::pair<std::size_t, std::string>> texts) {
    std::string buf(80, ' ');
    std::size_t end = 80;
    for (const auto& [pos, text] : texts) {
        buf.replace(pos, text.size(), text);
        if (pos == 55 && !text.empty() && text.back() == '%') {
            end = pos + text.size();
        }
    }
    return " " + buf.substr(0, end);
}

class SettlementTest : public ReportDirTest {};

TEST_F(SettlementTest, WorkedExampleByteForByte) {
    writefile("BATCH.DAT", transfile(examplecharges()));
    const RunResult r = runreport("BATCH.DAT", 3, 0);
    EXPECT_EQ(r.built, 1);
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output, crlf(examplereport()));
}

TEST_F(SettlementTest, EmptyBatchPrintsOneHeaderAndZeroTotals) {
    writefile("e.dat", transfile(std::vector<TransRecord>{}));
    const RunResult r = runreport("e.dat", 0, 0);
    EXPECT_EQ(r.written, 1);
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
    EXPECT_EQ(lineof(r.output, " Subtotal:  0010"),
              " Subtotal:  0010               60.00    4.00          2     26.7 %");
    EXPECT_EQ(lineof(r.output, " Subtotal:  0020"),
              bufline(" Subtotal:  0020               40.00     .00          2"));
    // After a subtotal the next detail line stands behind one empty line.
    EXPECT_NE(r.output.find("26.7 %\r\n\r\n 0001"), std::string::npos);
}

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
    EXPECT_EQ(lineof(r.output, " Subtotal:    "),
              bufline(" Subtotal:                     12.50     .00          1"));
    EXPECT_EQ(lineof(r.output, " Sort by"), " Sort by Card Type     ");
}

TEST_F(SettlementTest, FieldsWithoutGroupsGetOneSubtotalWithTheBatchFigures) {
    std::vector<TransRecord> recs = {
        RecordBuilder().set("refno", "0001").set("server", "0002").set("seqno", "0009").record(),
        RecordBuilder().set("refno", "0002").set("server", "0001").set("seqno", "0001").record(),
    };
    writefile("t.dat", transfile(recs));
    const char* titles[] = {"", "", "Authorization Time", "", "Card Number"};
    for (std::int16_t f : {0, 1, 2, 4}) {
        SCOPED_TRACE(f);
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
    const RunResult r = runreport("t.dat", 3, 0);
    EXPECT_EQ(tags(r.output), "H 1,D0001,Sub0001,Sub0005,D0003,Sub0009,");
    EXPECT_EQ(lineof(r.output, " Subtotal:  0005"),
              bufline(" Subtotal:  0005                 .00     .00          0"));
    EXPECT_EQ(lineof(r.output, " Subtotal:  0009"),
              bufline(" Subtotal:  0009               12.50     .00          1"));
    EXPECT_EQ(lineof(r.output, "    2 "), bufline("    2                          25.00     .00"));
}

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
    const RunResult r = runreport("t.dat", 0, 0);
    EXPECT_EQ(tags(r.output), "H 1," + detailtags(1, 50) + "H 2," + detailtags(51, 100) + "H 3," +
                                  detailtags(101, 120) + "Sub,");
}

TEST_F(SettlementTest, ZeroGrossRecordCountsALineOnThePage) {
    writefile("t.dat", pagedfile(60, 10));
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

TEST_F(SettlementTest, HeaderCentresTheDateAndTimeForPathsOfEveryLength) {
    writefile("t.dat", transfile({RecordBuilder().record()}));
    const RunTime when{1999, 12, 31, 0, 5};
    for (std::size_t len : {5u, 12u, 13u, 30u, 46u, 47u, 48u, 49u, 120u}) {
        SCOPED_TRACE(len);
        const std::string path = std::string(len - 5, 'p') + ".dat.";
        ASSERT_EQ(::link("t.dat", path.c_str()), 0);
        const RunResult r = runreport(path, 0, 0, when);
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
        RecordBuilder().amount("grossamt", 1000).amount("tipamt", -100).record(),
    };
    writefile("t.dat", transfile(recs));
    const RunResult r = runreport("t.dat", 0, 0);
    EXPECT_EQ(lineof(r.output, " Subtotal:"),
              bufline(" Subtotal:                     20.00-   1.00          2"));
    EXPECT_EQ(lineof(r.output, "    2 "), bufline("    2                          20.00-   1.00"));
}

// ---- Fields that cannot hold their values -----------------------------------

TEST_F(SettlementTest, DetailTipOutsideItsFieldPrintsAsterisks) {
    struct Case {
        std::int32_t tip;
        const char* shown;
    };
    const Case cases[] = {{99999, "999.99"},
                          {100000, "******"},
                          {-9999, "-99.99"},
                          {-10000, "******"},
                          {9999999, "******"}};
    std::vector<TransRecord> recs;
    int ref = 0;
    for (const Case& c : cases) {
        recs.push_back(RecordBuilder()
                           .number("refno", ++ref)
                           .amount("tipamt", c.tip)
                           .amount("grossamt", 100)
                           .record());
    }
    writefile("t.dat", transfile(recs));
    const RunResult r = runreport("t.dat", 0, 0);
    ref = 0;
    for (const Case& c : cases) {
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, " %04d", ++ref);
        EXPECT_EQ(field(lineof(r.output, prefix), 36, 6), c.shown) << c.tip;
    }
}

TEST_F(SettlementTest, SumsBeyondTheirFieldsPrintWholeWhereTheLineHasRoomElseAsterisks) {
    // VISA: two charges of 99999.99 with tips of 60000.00. Master Card:
    // -9999.99 with a tip of 5000.00 and 0.01 with a tip of 4999.99.
    // Gross 190000.00, tips 129999.99, gross - tips 60000.01, tipped net
    // 60000.01 (every tip is above 0). A gross too wide for its field
    // reaches left over the blanks before it; the tips after it would touch
    // it and show asterisks.
    std::vector<TransRecord> recs = {
        RecordBuilder().amount("grossamt", 9999999).amount("tipamt", 6000000).record(),
        RecordBuilder().amount("grossamt", 9999999).amount("tipamt", 6000000).record(),
        RecordBuilder()
            .set("cardno", "5100000000000000")
            .amount("grossamt", -999999)
            .amount("tipamt", 500000)
            .record(),
        RecordBuilder()
            .set("cardno", "5100000000000000")
            .amount("grossamt", 1)
            .amount("tipamt", 499999)
            .record(),
    };
    writefile("t.dat", transfile(recs));
    const RunResult r = runreport("t.dat", 0, 0);
    EXPECT_EQ(lineof(r.output, " Subtotal:"),
              printed({{0, "Subtotal: "},
                       {26, "190000.00"},
                       {35, "********"},
                       {53, "4"},
                       {55, "   216.7 %"}}));  // 12999999 / 6000001
    EXPECT_EQ(lineof(r.output, "    4 "),
              printed({{3, "4"}, {26, "190000.00"}, {35, "********"}, {55, "   216.7 %"}}));
    EXPECT_EQ(lineof(r.output, "   VISA"),
              printed({{2, "VISA"}, {26, "199999.98"}, {36, "*******"}, {50, "2"}}));
    // The lowest width 8 holds is -9999.99, the highest width 7 holds 9999.99.
    EXPECT_EQ(lineof(r.output, "   Master Card"),
              printed({{2, "Master Card"}, {27, "-9999.98"}, {36, "9999.99"}, {50, "2"}}));
    EXPECT_EQ(lineof(r.output, "  Total Batch"),
              printed({{0, " Total Batch Settlement:"},
                       {26, "190000.00"},
                       {36, "********"},
                       {47, "60000.01"}}));
    // Its label reaches position 25, where the blank before a whole gross
    // would have to be.
    EXPECT_EQ(lineof(r.output, "   CC Charges with    Tips"),
              printed({{0, "  CC Charges with    Tips:"},
                       {27, "********"},
                       {36, "********"},
                       {47, "60000.01"},
                       {55, "   216.7 %"}}));
    EXPECT_EQ(lineof(r.output, "   CC Charges with NO"),
              printed({{0, "  CC Charges with NO Tips:"}, {32, ".00"}}));
}

TEST_F(SettlementTest, NegativeSumsBeyondTheirFieldsPrintWholeWithTheirSign) {
    // Tips far above the gross: gross - tips is -29900.00, whole where the
    // line has room; a detail tip of 15000.00 touches the gross before it.
    std::vector<TransRecord> recs = {
        RecordBuilder().amount("grossamt", 5000).amount("tipamt", 1500000).record(),
        RecordBuilder().amount("grossamt", 5000).amount("tipamt", 1500000).record(),
    };
    writefile("t.dat", transfile(recs));
    const RunResult r = runreport("t.dat", 0, 0);
    EXPECT_EQ(field(lineof(r.output, " 0001"), 36, 6), "******");
    EXPECT_EQ(lineof(r.output, "  Total Batch"),
              printed({{0, " Total Batch Settlement:"},
                       {29, "100.00"},
                       {36, "30000.00"},
                       {46, "-29900.00"}}));
    // Tipped net below 0: no percentage.
    EXPECT_EQ(lineof(r.output, "   CC Charges with    Tips"),
              printed({{0, "  CC Charges with    Tips:"},
                       {29, "100.00"},
                       {36, "30000.00"},
                       {46, "-29900.00"}}));
    EXPECT_EQ(field(lineof(r.output, "   VISA"), 36, 7), "*******");  // 30000.00 touches the gross
}

TEST_F(SettlementTest, AmountsAtTheEdgesOfTheirFieldsPrintInFull) {
    // Batch gross exactly 99999.99; tips exactly -9999.99 in width 8.
    std::vector<TransRecord> recs = {
        RecordBuilder().amount("grossamt", 5000000).amount("tipamt", -999999).record(),
        RecordBuilder().amount("grossamt", 4999999).amount("tipamt", 0).record(),
    };
    writefile("t.dat", transfile(recs));
    const RunResult r = runreport("t.dat", 0, 0);
    const std::string tot = lineof(r.output, "    2 ");
    EXPECT_EQ(field(tot, 26, 9), " 99999.99");
    EXPECT_EQ(field(tot, 35, 8), "-9999.99");
    EXPECT_EQ(field(lineof(r.output, "   VISA"), 36, 7), "*******");  // -9999.99 in width 7
    EXPECT_EQ(field(lineof(r.output, "  Total Batch"), 45, 10), " 109999.98");
}

TEST_F(SettlementTest, TipPercentageComesFromSumsBeyond32Bits) {
    // 300 charges of 99999.99 with tips of 25000.00: sums near 3 * 10^9
    // hundredths, beyond a 32-bit count. 750000000 / 2249999700 = 33.3 %.
    std::vector<TransRecord> recs(
        300, RecordBuilder().amount("grossamt", 9999999).amount("tipamt", 2500000).record());
    writefile("t.dat", transfile(recs));
    const RunResult r = runreport("t.dat", 0, 0);
    EXPECT_EQ(lineof(r.output, "  300 "),
              printed({{1, "300"}, {24, "29999997.00"}, {35, "********"}, {55, "    33.3 %"}}));
    // Every figure of this line would reach the one before it.
    EXPECT_EQ(lineof(r.output, "   CC Charges with    Tips"),
              "   CC Charges with    Tips: ******** ********   ********    33.3 %");
}

TEST_F(SettlementTest, CountsAbove9999PrintWholeWhereTheLineHasRoom) {
    std::vector<TransRecord> recs(
        9999, RecordBuilder().amount("grossamt", 1).set("entrymode", "1").record());
    recs.push_back(RecordBuilder()
                       .set("cardno", "5100000000000000")
                       .amount("grossamt", 1)
                       .set("entrymode", "1")
                       .record());
    writefile("t.dat", transfile(recs));
    const RunResult r = runreport("t.dat", 0, 0);
    EXPECT_EQ(field(lineof(r.output, " Subtotal:"), 48, 6), " 10000");
    // The count of the totals line starts at position 0: it cannot grow.
    EXPECT_EQ(lineof(r.output, " ****").substr(0, 5), " ****");
    EXPECT_EQ(field(lineof(r.output, "   VISA"), 47, 4), "9999");
    EXPECT_EQ(field(lineof(r.output, "   Master Card"), 47, 4), "   1");
    EXPECT_EQ(lineof(r.output, "   CC Charges Manual"),
              printed({{0, "  CC Charges Manual Entry:"}, {30, "10000"}}));
    EXPECT_EQ(field(lineof(r.output, "  Total Batch"), 27, 8), "  100.00");
}

// A busy day: 1800 charges of about 80.00 with tips on about half. Every
// sum of the batch is beyond its field; every line that has room shows it
// whole, and nothing else of the report changes.
TEST_F(SettlementTest, ABusyDayShowsItsTotalsWholeOnEveryClosingLine) {
    std::vector<TransRecord> recs;
    std::int64_t gross = 0;
    std::int64_t tips = 0;
    std::int64_t notip = 0;
    for (int i = 0; i < 1800; ++i) {
        const std::int32_t g = 7000 + (i * 37) % 2000;
        const std::int32_t t = i % 2 == 0 ? 1000 + i % 500 : 0;
        recs.push_back(RecordBuilder().amount("grossamt", g).amount("tipamt", t).record());
        gross += g;
        tips += t;
        notip += t == 0 ? g : 0;
    }
    writefile("t.dat", transfile(recs));
    const RunResult r = runreport("t.dat", 0, 0);
    char buf[64];
    auto whole = [&buf](std::int64_t v) {
        std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(v / 100),
                      static_cast<long long>(v % 100));
        return std::string(buf);
    };
    const std::string g = whole(gross);
    ASSERT_EQ(g.size(), 9u);  // beyond 99999.99
    const std::string with = whole(gross - notip);
    const std::string none = whole(notip);
    ASSERT_EQ(with.size(), 8u);  // fits its field
    ASSERT_EQ(none.size(), 8u);
    EXPECT_EQ(field(lineof(r.output, " Subtotal:"), 25, 10), " " + g);
    EXPECT_EQ(field(lineof(r.output, " 1800" + blanks(22)), 25, 10), " " + g);
    EXPECT_EQ(field(lineof(r.output, "   VISA"), 25, 10), " " + g);
    EXPECT_EQ(field(lineof(r.output, "  Total Batch"), 25, 10), " " + g);
    EXPECT_EQ(field(lineof(r.output, "  Total Batch"), 36, 8), whole(tips));
    EXPECT_EQ(field(lineof(r.output, "  Total Batch"), 45, 10), " " + whole(gross - tips));
    EXPECT_EQ(field(lineof(r.output, "   CC Charges with    Tips"), 27, 8), with);
    EXPECT_EQ(field(lineof(r.output, "   CC Charges with NO"), 27, 8), none);
    // Only the card row's tips (width 7) touch the gross: a note, not an error.
    EXPECT_EQ(field(lineof(r.output, "   VISA"), 36, 7), "*******");
    EXPECT_EQ(r.errors, "");  // the note is the driver's, on success only
}

// ---- Records changed after the build, short pieces --------------------------

// The report prints the records the build read: a file cut short after
// the build changes nothing in it.
TEST_F(SettlementTest, FileCutAfterTheBuildChangesNothingInTheReport) {
    std::vector<TransRecord> recs;
    for (int i = 1; i <= 5; ++i) {
        recs.push_back(RecordBuilder().number("refno", i).record());
    }
    std::string outputs[2];
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        resetbatch();
        writefile("t.dat", transfile(recs));
        std::FILE* out = textopen("out.txt");
        ASSERT_NE(out, nullptr);
        initreport(0);
        ASSERT_EQ(crindex("t.dat"), 1);
        if (pass == 1) {
            ASSERT_EQ(::truncate("t.dat", 128 * 3), 0);
        }
        EXPECT_EQ(writereport(out, "t.dat", EXAMPLE_TIME), 1);
        ASSERT_EQ(std::fclose(out), 0);
        closeall();
        outputs[pass] = readexisting("out.txt");
    }
    EXPECT_EQ(tags(outputs[1]).substr(0, 38), "H 1,D0001,D0002,D0003,D0004,D0005,Sub,");
    EXPECT_EQ(outputs[1], outputs[0]);
}

TEST_F(SettlementTest, ShortFinalPiecePrintsBlanksForTheFieldsItLacks) {
    const std::string piece = RecordBuilder()
                                  .set("refno", "0077")
                                  .set("expdate", "0101")
                                  .set("authcode", "654321")
                                  .set("server", "0099")
                                  .raw()
                                  .substr(0, 100);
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
    EXPECT_EQ(second,
              bufline("      000001 25-03-14 12:30    12.50    .00 0099 4111111111111111       "
                      "654321 VI"));
}

}  // namespace
}  // namespace korvane
