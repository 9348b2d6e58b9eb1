// The settlement report: page headers, detail lines, group subtotals and the
// end of the report with totals, the summary by card and the batch lines.
//
// writereport makes one pass over the sort index with nextrec. Every line is
// built in one 80-character line buffer (blank-filled, terminator behind
// position 79) and printed as a blank followed by the buffer up to its first
// zero byte; after each line the 80 characters are blanked again. A page
// holds at most 50 counted lines: the counter counts one per pass of the
// record loop (a record fetched or the last pass that finds none) and three
// per subtotal, and a header is printed when it passes 50.
//
// A charge is a fetched record whose gross is not 0. Sums are kept as 64-bit
// counts of hundredths so that no batch can wrap them; the batch's sums live
// in the run's account, the group's here. An amount or count that its field
// cannot show is printed whole where the line has room for it (figures.hpp),
// else as asterisks over the whole field, never as truncated digits. Sort
// field values outside 0 to 5 are taken as 1 (empty title, break length 0),
// so the tables below are never read outside their six rows.
//
// When the run keeps a charges file, each detail line also gives its row;
// when it keeps an account, each subtotal line is recorded as printed.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "report/account.hpp"
#include "report/batch.hpp"
#include "report/cardtype.hpp"
#include "report/charges.hpp"
#include "report/fields.hpp"
#include "report/figures.hpp"
#include "report/sortindex.hpp"
#include "report/summary.hpp"

namespace korvane {
namespace {

constexpr std::int32_t PAGE_LINES = 50;  // counted lines per page
constexpr std::size_t LINE_WIDTH = 80;   // characters of the line buffer
constexpr std::size_t PCT_POS = 55;      // first position of a tip percentage

// Sort field titles and break lengths by sort field code 0 to 5.
constexpr const char* SORT_TITLES[6] = {
    "", "", "Authorization Time", "Server Number", "Card Number", "Card Type"};
constexpr std::int32_t BREAK_LENGTHS[6] = {0, 0, 0, 4, 0, 2};

// The report state, set by initreport and changed only by writereport.
struct ReportState {
    std::int32_t linecount;  // lines counted on the current page; above 50 a header is due
    std::int32_t pageno;     // number of the last page begun
    bool firstrecord;        // no record fetched yet
    std::int32_t breaklen;   // leading key bytes that make up the group part
    Sums group;              // the group since the last subtotal
};

ReportState rs;
char line[LINE_WIDTH + 1];  // the line buffer; line[80] is always the terminator

void clearline() {
    fillbytes(line, ' ', LINE_WIDTH);
}

// Places text (no terminator) at pos.
void puttext(std::size_t pos, const char* text) {
    movebytes(text, line + pos, static_cast<std::uint16_t>(std::strlen(text)));
}

// Places the whole text of a figure that its field (width characters at
// pos) cannot hold, or asterisks over the field where the line has no room.
void putwhole(std::size_t pos, std::size_t width, const char* text, std::size_t len) {
    const std::size_t last = pos + width - 1;
    if (!placewhole(line, LINE_WIDTH, last, text, len)) {
        fillasterisks(line, last, width);
        runaccount.asterisks = true;
    }
}

// Places an amount of hundredths in width characters at pos; whole, or
// asterisks, when the field cannot hold it.
void putamt(std::size_t pos, std::int64_t value, std::int32_t width) {
    std::int64_t top = 1;  // 10^(width - 2)
    for (std::int32_t i = 0; i < width - 2; ++i) {
        top *= 10;
    }
    if (value > top * 10 - 1 || value < -(top - 1)) {
        char text[FIGURE_TEXT_MAX];
        putwhole(pos, static_cast<std::size_t>(width), text, amounttext(value, text));
        return;
    }
    fmtamt(static_cast<std::int32_t>(value), line + pos, width);
}

// Places a count in four characters at pos, leading zeros blanked unless
// zerofill; whole, or asterisks, when it is above 9999.
void putcount(std::size_t pos, std::int64_t value, bool zerofill) {
    if (value > 9999 || value < 0) {
        char text[FIGURE_TEXT_MAX];
        putwhole(pos, 4, text, counttext(value, text));
        return;
    }
    fmtint(static_cast<std::int32_t>(value), line + pos, 4);
    if (!zerofill) {
        blankzeros(line + pos, 4);
    }
}

// Prints the tip percentage of a scope from position 55 when its tipped net
// is above 0; the zero byte behind it ends the printed line there.
void putpercent(const Sums& s) {
    if (s.tippednet <= 0) {
        return;
    }
    const double pct = static_cast<double>(s.tips) / static_cast<double>(s.tippednet) * 100.0;
    std::snprintf(line + PCT_POS, sizeof line - PCT_POS, "%8.1lf %%", pct);
}

// Prints the line buffer with format (which holds one %s) and blanks it.
void printline(std::FILE* out, const char* format) {
    std::fprintf(out, format, line);
    clearline();
}

void pageheader(std::FILE* out, const char* path, const RunTime& when) {
    char stamp[HEADER_TIME_MAX];
    headertime(when, stamp);
    std::fputs("\n1                             CREDIT CARD BATCH", out);
    // The date and time are centred by a spacer measured from the header
    // text without it.
    const int n = std::snprintf(nullptr, 0, " File: %-12s%sPage %2d", path, stamp,
                                static_cast<int>(rs.pageno));
    const int pad = (80 - n) / 2;
    const int spacer = pad > 0 ? pad : 0;
    ++rs.pageno;
    std::fprintf(out, "\n\n File: %-12s%*s%s%*sPage %2d", path, spacer, "", stamp, spacer, "",
                 static_cast<int>(rs.pageno));
    std::fprintf(out, "\n Sort by %s     %s", SORT_TITLES[sortfieldcode(primaryfield)],
                 SORT_TITLES[sortfieldcode(secondaryfield)]);
    std::fputs("\n\n Rf # Order    Date   Time   ", out);
    std::fputs("$-Gross $-Tips Serv Account number ", out);
    std::fputs("  Exp   Auth #", out);
    rs.linecount = 1;
}

void subtotal(std::FILE* out) {
    puttext(0, "Subtotal: ");
    movebytes(prevkey, line + 11, static_cast<std::uint16_t>(rs.breaklen));
    putamt(27, rs.group.gross, 8);
    putamt(35, rs.group.tips, 8);
    putcount(50, rs.group.count, false);
    putpercent(rs.group);
    printline(out, "\n\n %s\n");
    if (runaccount.keeplists) {
        runaccount.groups.push_back(
            GroupAccount{std::string(prevkey, static_cast<std::size_t>(rs.breaklen)), rs.group});
    }
    rs.group = Sums{};
}

void detail(std::FILE* out, std::int32_t gross) {
    const TransRecord& rec = recbuf;
    RunAccount& acc = runaccount;
    ++acc.batch.count;
    ++rs.group.count;
    const char* code = cardtype(rec.cardno);
    rs.group.gross += gross;
    acc.batch.gross += gross;
    putamt(27, gross, 8);
    const std::int32_t tip = parseamt(rec.tipamt, sizeof rec.tipamt);
    acc.batch.tips += tip;
    rs.group.tips += tip;
    if (tip > 0) {
        const std::int64_t net = std::int64_t{gross} - tip;
        acc.batch.tippednet += net;
        rs.group.tippednet += net;
    } else {
        acc.notipgross += gross;
    }
    putamt(36, tip, 6);
    if (rec.entrymode == '1') {
        ++acc.manual;
    }
    movebytes(rec.refno, line + 0, sizeof rec.refno);
    movebytes(rec.orderno, line + 5, sizeof rec.orderno);
    movebytes(rec.authdate + 0, line + 12, 2);
    line[14] = '-';
    movebytes(rec.authdate + 2, line + 15, 2);
    line[17] = '-';
    movebytes(rec.authdate + 4, line + 18, 2);
    movebytes(rec.authtime + 0, line + 21, 2);
    line[23] = ':';
    movebytes(rec.authtime + 2, line + 24, 2);
    movebytes(rec.server, line + 43, sizeof rec.server);
    movebytes(rec.cardno, line + 48, sizeof rec.cardno);
    movebytes(rec.expdate, line + 65, sizeof rec.expdate);
    movebytes(rec.authcode, line + 71, sizeof rec.authcode);
    movebytes(code, line + 78, 2);
    printline(out, "\n %s");
    const std::int16_t row = cardsummaryindex(code);
    ++acc.cardcount[row];
    acc.cardgross[row] += gross;
    acc.cardtips[row] += tip;
    if (chargesstream != nullptr) {
        writechargerow(chargesstream, rec, currecno, gross, tip, code);
    }
}

void endofreport(std::FILE* out) {
    const RunAccount& acc = runaccount;
    putcount(0, acc.batch.count, false);
    putamt(27, acc.batch.gross, 8);
    putamt(35, acc.batch.tips, 8);
    putpercent(acc.batch);
    std::fputs("\n -------------------------------------------------------", out);
    printline(out, "\n %s");

    std::fputs("\n\n Summary by card:", out);
    for (std::int16_t row = 0; row < CARD_SUMMARY_ROWS; ++row) {
        if (acc.cardgross[row] == 0 && acc.cardtips[row] == 0) {
            continue;
        }
        puttext(2, cardsummaryname(row));
        putamt(27, acc.cardgross[row], 8);
        putamt(36, acc.cardtips[row], 7);
        putcount(47, acc.cardcount[row], false);
        printline(out, "\n %s");
    }

    puttext(0, " Total Batch Settlement:");
    putamt(27, acc.batch.gross, 8);
    putamt(36, acc.batch.tips, 8);
    putamt(47, acc.batch.gross - acc.batch.tips, 8);
    printline(out, "\n\n %s\n");

    puttext(0, "  CC Charges with    Tips:");
    putamt(27, acc.batch.gross - acc.notipgross, 8);
    putamt(36, acc.batch.tips, 8);
    putamt(47, acc.batch.gross - acc.batch.tips - acc.notipgross, 8);
    putpercent(acc.batch);
    printline(out, "\n %s\n");

    puttext(0, "  CC Charges with NO Tips:");
    putamt(27, acc.notipgross, 8);
    printline(out, "\n %s\n");

    puttext(0, "  CC Charges Manual Entry:");
    putcount(31, acc.manual, true);
    printline(out, "\n %s\n");
}

}  // namespace

void initreport(std::int16_t primary) {
    rs = ReportState{};
    startreport();
    rs.linecount = PAGE_LINES;
    rs.pageno = 0;
    rs.firstrecord = true;
    rs.breaklen = BREAK_LENGTHS[sortfieldcode(primary)];
}

std::int16_t writereport(std::FILE* out, const char* path, const RunTime& when) {
    clearline();
    line[LINE_WIDTH] = '\0';
    for (;;) {
        ++rs.linecount;
        if (rs.linecount > PAGE_LINES) {
            pageheader(out, path, when);
        }
        const std::int16_t got = nextrec();
        if (fetchfailed) {
            return 0;  // nextrec has said why; the report stays unfinished
        }
        if (!rs.firstrecord &&
            (got == 0 ||
             std::strncmp(curkey, prevkey, static_cast<std::size_t>(rs.breaklen)) != 0)) {
            subtotal(out);
            rs.linecount += 3;
        }
        if (got == 0) {
            break;
        }
        rs.firstrecord = false;
        movebytes(curkey, prevkey, KEY_SIZE);
        const std::int32_t gross = parseamt(recbuf.grossamt, sizeof recbuf.grossamt);
        if (gross == 0) {
            ++runaccount.zerogross;
            continue;
        }
        detail(out, gross);
    }
    endofreport(out);
    return 1;
}

}  // namespace korvane
