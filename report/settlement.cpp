// The settlement report: page headers, detail lines, group subtotals and the
// end of the report with totals, the summary by card and the batch lines.
//
// writereport walks the sort index twice with nextrec. The first walk
// (planreport) composes every line of the report in the 80-column layout
// without printing it, and stops at the first figure that its field cannot
// hold or that would touch the figure before it; the report is then written
// by the second walk (printreport) in the 80-column layout when there was
// none, else whole in the 132-column layout (layout.hpp), whose fields hold
// every figure a batch can reach. The first walk changes neither the output,
// nor the run's account, nor the charges file: the second fills them once.
// Each walk starts from the first key (firstfetch).
//
// Every line is built in one line buffer as wide as the layout (blank-filled,
// terminator behind its last position) and printed as a blank followed by
// the buffer up to its first zero byte; after each line the buffer is
// blanked again. A page holds at most 50 counted lines: the counter counts
// one per pass of the record loop (a record fetched or the last pass that
// finds none) and three per subtotal, and a header is printed when it
// passes 50.
//
// A charge is a fetched record whose gross is not 0. Sums are kept as 64-bit
// counts of hundredths so that no batch can wrap them; no figure is ever
// printed with lost digits. Both walks read the same records (the bytes the
// build kept), so the second finds every figure the first measured; should
// it still meet one that does not fit its layout, it stops before printing
// that line and the report stays unfinished, with a message. Sort field values
// outside 0 to 5 are taken as 1 (empty title, break length 0), so the tables
// below are never read outside their six rows.
//
// When the run keeps a charges file, each detail line also gives its row;
// when it keeps an account, each subtotal line is recorded as printed.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/msgbox.hpp"
#include "account/account.hpp"
#include "report/batch.hpp"
#include "report/cardtype.hpp"
#include "account/charges.hpp"
#include "report/fields.hpp"
#include "report/figures.hpp"
#include "report/layout.hpp"
#include "report/sortindex.hpp"
#include "account/summary.hpp"

namespace korvane {
namespace {

constexpr std::int32_t PAGE_LINES = 50;  // counted lines per page
constexpr char MISFIT_CAPTION[] = "KORVAN32 ERROR";

// Sort field titles and break lengths by sort field code 0 to 5.
constexpr const char* SORT_TITLES[6] = {
    "", "", "Authorization Time", "Server Number", "Card Number", "Card Type"};
constexpr std::int32_t BREAK_LENGTHS[6] = {0, 0, 0, 4, 0, 2};

// The report state, set by initreport and at the start of each walk.
struct ReportState {
    std::int32_t linecount;  // lines counted on the current page; above 50 a header is due
    std::int32_t pageno;     // number of the last page begun
    bool firstrecord;        // no record fetched yet
    std::int32_t breaklen;   // leading key bytes that make up the group part
    Sums group;              // the group since the last subtotal
};

// What a walk adds up besides the group: the figures of the end of the
// report. The second walk hands them to the run's account.
struct Tally {
    std::int32_t zerogross;  // accepted records passed over for a gross of 0
    Sums batch;
    std::int64_t notipgross;  // gross of the charges with a tip of 0 or below
    std::int64_t manual;      // charges entered manually
    std::int64_t cardcount[CARD_SUMMARY_ROWS];
    std::int64_t cardgross[CARD_SUMMARY_ROWS];
    std::int64_t cardtips[CARD_SUMMARY_ROWS];
};

// How a walk ended.
enum class WalkEnd { DONE, FETCH_FAILED, MISFIT };

ReportState rs;
Tally tally;
const ReportLayout* lay = &LAYOUT_80;  // the layout of the walk
bool printing = false;  // the second walk: lines, account and charges are written
bool misfit = false;    // a figure of the walk did not fit its field, or touched the one before
char line[LAYOUT_WIDTH_MAX + 1];  // the line buffer; line[lay->width] is the terminator

void clearline() {
    fillbytes(line, ' ', lay->width);
}

// Places text (no terminator) at pos.
void puttext(std::size_t pos, const char* text) {
    movebytes(text, line + pos, static_cast<std::uint16_t>(std::strlen(text)));
}

// Notes a misfit when the figure just placed in f touches a character
// before its field.
void checkgap(const Field& f) {
    if (f.pos > 0 && line[f.pos - 1] != ' ' && line[f.pos] != ' ') {
        misfit = true;
    }
}

// Places an amount of hundredths in field f; notes a misfit when the field
// cannot hold it.
void putamt(const Field& f, std::int64_t value) {
    if (!amountfield(value, line + f.pos, f.width)) {
        misfit = true;
        return;
    }
    checkgap(f);
}

// Places a count in field f, leading zeros blanked unless zerofill; notes a
// misfit when the field cannot hold it.
void putcount(const Field& f, std::int64_t value, bool zerofill) {
    if (!countfield(value, line + f.pos, f.width, zerofill)) {
        misfit = true;
        return;
    }
    checkgap(f);
}

// Prints the tip percentage of a scope into the percentage field when its
// tipped net is above 0; the zero byte behind it ends the printed line there.
void putpercent(const Sums& s) {
    if (s.tippednet <= 0) {
        return;
    }
    const Field& f = lay->percent;
    const double pct = static_cast<double>(s.tips) / static_cast<double>(s.tippednet) * 100.0;
    const int n = std::snprintf(line + f.pos, sizeof line - f.pos, "%*.1f %%",
                                static_cast<int>(f.width), pct);
    if (n < 0 || n - 2 > f.width) {
        misfit = true;
        return;
    }
    checkgap(f);
}

// Prints the line buffer with format (which holds one %s) and blanks it.
// Nothing is printed by the first walk, nor once a figure has not fit.
void printline(std::FILE* out, const char* format) {
    if (printing && !misfit) {
        std::fprintf(out, format, line);
    }
    clearline();
}

void printtext(std::FILE* out, const char* text) {
    if (printing && !misfit) {
        std::fputs(text, out);
    }
}

void pageheader(std::FILE* out, const char* path, const RunTime& when) {
    const std::int32_t page = rs.pageno;
    ++rs.pageno;
    rs.linecount = 1;
    if (!printing || misfit) {
        return;
    }
    char stamp[HEADER_TIME_MAX];
    headertime(when, stamp);
    std::fputc('\n', out);
    std::fputs(REPORT_TITLE, out);
    // The date and time are centred by a spacer measured from the header
    // text without it.
    const int n =
        std::snprintf(nullptr, 0, " File: %-12s%sPage %2d", path, stamp, static_cast<int>(page));
    const int pad = (80 - n) / 2;
    const int spacer = pad > 0 ? pad : 0;
    std::fprintf(out, "\n\n File: %-12s%*s%s%*sPage %2d", path, spacer, "", stamp, spacer, "",
                 static_cast<int>(rs.pageno));
    std::fprintf(out, "\n Sort by %s     %s", SORT_TITLES[sortfieldcode(primaryfield)],
                 SORT_TITLES[sortfieldcode(secondaryfield)]);
    std::fprintf(out, "\n\n %s", lay->headings);
}

void subtotal(std::FILE* out) {
    puttext(0, "Subtotal: ");
    movebytes(prevkey, line + lay->subtotal.key, static_cast<std::uint16_t>(rs.breaklen));
    putamt(lay->subtotal.gross, rs.group.gross);
    putamt(lay->subtotal.tips, rs.group.tips);
    putcount(lay->subtotal.count, rs.group.count, false);
    putpercent(rs.group);
    printline(out, "\n\n %s\n");
    if (printing && runaccount.keeplists) {
        runaccount.groups.push_back(
            GroupAccount{std::string(prevkey, static_cast<std::size_t>(rs.breaklen)), rs.group});
    }
    rs.group = Sums{};
}

void detail(std::FILE* out, std::int32_t gross) {
    const TransRecord& rec = recbuf;
    const auto& d = lay->detail;
    Tally& t = tally;
    ++t.batch.count;
    ++rs.group.count;
    const char* code = cardtype(rec.cardno);
    rs.group.gross += gross;
    t.batch.gross += gross;
    putamt(d.gross, gross);
    const std::int32_t tip = parseamt(rec.tipamt, sizeof rec.tipamt);
    t.batch.tips += tip;
    rs.group.tips += tip;
    if (tip > 0) {
        const std::int64_t net = std::int64_t{gross} - tip;
        t.batch.tippednet += net;
        rs.group.tippednet += net;
    } else {
        t.notipgross += gross;
    }
    putamt(d.tip, tip);
    if (rec.entrymode == '1') {
        ++t.manual;
    }
    movebytes(rec.refno, line + d.refno, sizeof rec.refno);
    movebytes(rec.orderno, line + d.orderno, sizeof rec.orderno);
    movebytes(rec.authdate + 0, line + d.date, 2);
    line[d.date + 2] = '-';
    movebytes(rec.authdate + 2, line + d.date + 3, 2);
    line[d.date + 5] = '-';
    movebytes(rec.authdate + 4, line + d.date + 6, 2);
    movebytes(rec.authtime + 0, line + d.time, 2);
    line[d.time + 2] = ':';
    movebytes(rec.authtime + 2, line + d.time + 3, 2);
    movebytes(rec.server, line + d.server, sizeof rec.server);
    movebytes(rec.cardno, line + d.cardno, sizeof rec.cardno);
    movebytes(rec.expdate, line + d.expdate, sizeof rec.expdate);
    movebytes(rec.authcode, line + d.authcode, sizeof rec.authcode);
    movebytes(code, line + d.code, 2);
    const bool shown = printing && !misfit;
    printline(out, "\n %s");
    const std::int16_t row = cardsummaryindex(code);
    ++t.cardcount[row];
    t.cardgross[row] += gross;
    t.cardtips[row] += tip;
    if (shown && chargesstream != nullptr) {
        writechargerow(chargesstream, rec, currecno, gross, tip, code);
    }
}

void endofreport(std::FILE* out) {
    const Tally& t = tally;
    putcount(lay->totals.count, t.batch.count, false);
    putamt(lay->totals.gross, t.batch.gross);
    putamt(lay->totals.tips, t.batch.tips);
    putpercent(t.batch);
    char dashes[LAYOUT_WIDTH_MAX + 3] = "\n ";
    fillbytes(dashes + 2, '-', lay->dashes);
    dashes[2 + lay->dashes] = '\0';
    printtext(out, dashes);
    printline(out, "\n %s");

    printtext(out, "\n\n Summary by card:");
    for (std::int16_t row = 0; row < CARD_SUMMARY_ROWS; ++row) {
        if (t.cardgross[row] == 0 && t.cardtips[row] == 0) {
            continue;
        }
        puttext(CARD_NAME_POS, cardsummaryname(row));
        putamt(lay->card.gross, t.cardgross[row]);
        putamt(lay->card.tips, t.cardtips[row]);
        putcount(lay->card.count, t.cardcount[row], false);
        printline(out, "\n %s");
    }

    puttext(0, " Total Batch Settlement:");
    putamt(lay->settlement.gross, t.batch.gross);
    putamt(lay->settlement.tips, t.batch.tips);
    putamt(lay->settlement.net, t.batch.gross - t.batch.tips);
    printline(out, "\n\n %s\n");

    puttext(0, "  CC Charges with    Tips:");
    putamt(lay->withtips.gross, t.batch.gross - t.notipgross);
    putamt(lay->withtips.tips, t.batch.tips);
    putamt(lay->withtips.net, t.batch.gross - t.batch.tips - t.notipgross);
    putpercent(t.batch);
    printline(out, "\n %s\n");

    puttext(0, "  CC Charges with NO Tips:");
    putamt(lay->notipsgross, t.notipgross);
    printline(out, "\n %s\n");

    puttext(0, "  CC Charges Manual Entry:");
    putcount(lay->manualcount, t.manual, true);
    printline(out, "\n %s\n");
}

// One walk over the index from its first key in the layout lay. The first
// walk (printing false) ends at its first misfit; the second at a misfit
// too, with nothing of that line printed.
WalkEnd walk(std::FILE* out, const char* path, const RunTime& when) {
    rs.linecount = PAGE_LINES;
    rs.pageno = 0;
    rs.firstrecord = true;
    rs.group = Sums{};
    tally = Tally{};
    misfit = false;
    firstfetch = 1;
    clearline();
    line[lay->width] = '\0';
    for (;;) {
        ++rs.linecount;
        if (rs.linecount > PAGE_LINES) {
            pageheader(out, path, when);
        }
        const std::int16_t got = nextrec();
        if (fetchfailed) {
            return WalkEnd::FETCH_FAILED;  // nextrec has said why
        }
        if (!rs.firstrecord &&
            (got == 0 ||
             std::strncmp(curkey, prevkey, static_cast<std::size_t>(rs.breaklen)) != 0)) {
            subtotal(out);
            rs.linecount += 3;
        }
        if (misfit) {
            return WalkEnd::MISFIT;
        }
        if (got == 0) {
            break;
        }
        rs.firstrecord = false;
        movebytes(curkey, prevkey, KEY_SIZE);
        const std::int32_t gross = parseamt(recbuf.grossamt, sizeof recbuf.grossamt);
        if (gross == 0) {
            ++tally.zerogross;
            continue;
        }
        detail(out, gross);
        if (misfit) {
            return WalkEnd::MISFIT;
        }
    }
    endofreport(out);
    return misfit ? WalkEnd::MISFIT : WalkEnd::DONE;
}

}  // namespace

void initreport(std::int16_t primary) {
    rs = ReportState{};
    startreport();
    rs.breaklen = BREAK_LENGTHS[sortfieldcode(primary)];
}

std::int16_t planreport() {
    lay = &LAYOUT_80;
    printing = false;
    switch (walk(nullptr, "", RunTime{})) {
        case WalkEnd::DONE:
            return LAYOUT_80.columns;
        case WalkEnd::MISFIT:
            return LAYOUT_132.columns;
        case WalkEnd::FETCH_FAILED:
            break;
    }
    return 0;
}

std::int16_t printreport(std::FILE* out, const char* path, const RunTime& when,
                         std::int16_t columns) {
    lay = columns == LAYOUT_132.columns ? &LAYOUT_132 : &LAYOUT_80;
    printing = true;
    const WalkEnd end = walk(out, path, when);
    printing = false;
    if (end == WalkEnd::MISFIT) {
        msgboxf(MISFIT_CAPTION,
                "Report Stopped Before A Figure Its Layout Cannot Show\r\n%s\r\nA figure does "
                "not fit the %d-column layout chosen for it",
                path, static_cast<int>(lay->columns));
    }
    if (end != WalkEnd::DONE) {
        return 0;
    }
    RunAccount& acc = runaccount;
    acc.zerogross = tally.zerogross;
    acc.batch = tally.batch;
    acc.notipgross = tally.notipgross;
    acc.manual = tally.manual;
    for (std::int16_t row = 0; row < CARD_SUMMARY_ROWS; ++row) {
        acc.cardcount[row] = tally.cardcount[row];
        acc.cardgross[row] = tally.cardgross[row];
        acc.cardtips[row] = tally.cardtips[row];
    }
    acc.layout = lay->columns;
    return 1;
}

std::int16_t writereport(std::FILE* out, const char* path, const RunTime& when) {
    const std::int16_t columns = planreport();
    if (columns == 0) {
        return 0;
    }
    return printreport(out, path, when, columns);
}

}  // namespace korvane
