// The charges file: see charges.hpp.
#include "account/charges.hpp"

#include <algorithm>
#include <cstring>

#include "report/cardtype.hpp"
#include "report/figures.hpp"
#include "account/summary.hpp"

namespace korvane {

std::FILE* chargesstream = nullptr;

namespace {

constexpr char HEADER[] =
    "record,reference,order,date,time,gross,tip,server,card,expiry,authorization,card_code,"
    "card_brand,manual";

// Writes one field of n bytes, quoted when it holds a comma, a quote, CR or LF.
void field(std::FILE* out, const char* text, std::size_t n) {
    bool quote = false;
    for (std::size_t i = 0; i < n && !quote; ++i) {
        quote = text[i] == ',' || text[i] == '"' || text[i] == '\r' || text[i] == '\n';
    }
    if (!quote) {
        std::fwrite(text, 1, n, out);
        return;
    }
    std::fputc('"', out);
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == '"') {
            std::fputc('"', out);
        }
        std::fputc(text[i], out);
    }
    std::fputc('"', out);
}

void field(std::FILE* out, const char* text) {
    field(out, text, std::strlen(text));
}

// Longest text field of a record (the card number).
constexpr std::size_t TEXT_MAX = 16;

// Writes a text field made of n record bytes (n at most TEXT_MAX): in
// UTF-8 as the summary's strings give them, with a leading apostrophe when
// its first character would make a spreadsheet read the cell as a formula.
void textfield(std::FILE* out, const char* bytes, std::size_t n) {
    char text[1 + 2 * TEXT_MAX];
    std::size_t at = 0;
    if (n > 0 && std::strchr("=+-@\t\r", bytes[0]) != nullptr && bytes[0] != '\0') {
        text[at++] = '\'';
    }
    at += utf8encode(bytes, std::min(n, TEXT_MAX), text + at);
    field(out, text, at);
}

void comma(std::FILE* out) {
    std::fputc(',', out);
}

}  // namespace

void writechargeshead(std::FILE* out) {
    std::fputs(HEADER, out);
    std::fputs("\r\n", out);
}

void writechargerow(std::FILE* out, const TransRecord& rec, std::uint16_t recno,
                    std::int32_t gross, std::int32_t tip, const char* code) {
    char text[FIGURE_TEXT_MAX];
    field(out, text, counttext(recno, text));
    comma(out);
    textfield(out, rec.refno, sizeof rec.refno);
    comma(out);
    textfield(out, rec.orderno, sizeof rec.orderno);
    comma(out);
    const char date[8] = {rec.authdate[0], rec.authdate[1], '-', rec.authdate[2],
                          rec.authdate[3], '-', rec.authdate[4], rec.authdate[5]};
    textfield(out, date, sizeof date);
    comma(out);
    const char time[5] = {rec.authtime[0], rec.authtime[1], ':', rec.authtime[2],
                          rec.authtime[3]};
    textfield(out, time, sizeof time);
    comma(out);
    field(out, text, amounttext(gross, text));
    comma(out);
    field(out, text, amounttext(tip, text));
    comma(out);
    textfield(out, rec.server, sizeof rec.server);
    comma(out);
    char card[sizeof rec.cardno];
    std::memcpy(card, rec.cardno, sizeof card);
    std::memset(card + 6, '*', 6);
    textfield(out, card, sizeof card);
    comma(out);
    textfield(out, rec.expdate, sizeof rec.expdate);
    comma(out);
    textfield(out, rec.authcode, sizeof rec.authcode);
    comma(out);
    const std::int16_t row = cardsummaryindex(code);
    field(out, code, row == CARD_SUMMARY_OTHER ? 0 : 2);
    comma(out);
    field(out, cardsummaryname(row));
    comma(out);
    field(out, rec.entrymode == '1' ? "1" : "0");
    std::fputs("\r\n", out);
}

}  // namespace korvane
