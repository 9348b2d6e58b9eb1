// The run's summary: see summary.hpp.
//
// The document is built as an ordered JSON object, so the members keep the
// order in which they are added here, and written by the JSON library.
#include "report/summary.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "report/account.hpp"
#include "report/batch.hpp"
#include "report/cardtype.hpp"
#include "report/figures.hpp"

namespace korvane {
namespace {

using Json = nlohmann::ordered_json;

constexpr char VERSION[] = "1.0";

// Formats value with amounttext into a stack buffer and keeps exactly the length it returns, so
// the member is a JSON string in the report's figure form rather than a number.
Json amount(std::int64_t value) {
    char text[FIGURE_TEXT_MAX];
    return std::string(text, amounttext(value, text));
}

// Gives JSON null when percenttext declines to produce a figure for these sums, so a reader can
// tell "no percentage" from a value.
Json percent(const Sums& s) {
    std::string text;
    if (!percenttext(s, &text)) {
        return nullptr;
    }
    return text;
}

// Length of the well-formed UTF-8 sequence at p (n bytes left), 0 when the
// byte at p does not begin one.
std::size_t sequence(const unsigned char* p, std::size_t n) {
    // Bytes below 0x80 are always one byte long, so ASCII is copied as it stands.
    const unsigned char c = p[0];
    if (c < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;  // bounds of the second byte
    unsigned char hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong form
        hi = c == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;  // no overlong form
        hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // Checking n first keeps the read of p[1] inside the buffer; for example E0 9F is rejected by
    // lo = A0, while E0 A0 80 passes as a three-byte sequence.
    if (n < len || p[1] < lo || p[1] > hi) {
        return 0;
    }
    // Bytes after the second only need to be continuation bytes; the narrow bounds apply to the
    // second byte alone.
    for (std::size_t i = 2; i < len; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) {
            return 0;
        }
    }
    return len;
}

Json records(bool histogram) {
    const RunAccount& acc = runaccount;
    Json r;
    r["in_file"] = acc.infile;
    r["final_piece_bytes"] = acc.finalpiece;
    r["accepted"] = acc.accepted;
    Json rejected;
    // Runs rule 1 to FILTER_RULES, so each test of the filter gets one member, in the filter's
    // order, keyed by rulename.
    for (int rule = RULE_STATUS; rule <= FILTER_RULES; ++rule) {
        rejected[rulename(static_cast<FilterRule>(rule))] = acc.rejected[rule];
    }
    r["rejected"] = rejected;
    // Histogram runs leave out zero_gross and charges.
    if (!histogram) {
        r["zero_gross"] = acc.zerogross;
        r["charges"] = acc.batch.count;
    }
    return r;
}

Json rejectedrecords() {
    const RunAccount& acc = runaccount;
    Json list = Json::array();
    // Record numbers start at 1 because record 0 of the file is skipped. Accepted records
    // (RULE_NONE) are left out, so the list is in file order.
    for (std::int32_t recno = 1; recno <= acc.infile; ++recno) {
        const auto rule = static_cast<FilterRule>(acc.rule[recno]);
        if (rule != RULE_NONE) {
            list.push_back(Json{{"record", recno}, {"rule", rulename(rule)}});
        }
    }
    return list;
}

void addreport(Json& doc) {
    const RunAccount& acc = runaccount;
    const Sums& b = acc.batch;
    Json totals;
    totals["charges"] = b.count;
    totals["gross"] = amount(b.gross);
    totals["tips"] = amount(b.tips);
    totals["net"] = amount(b.gross - b.tips);
    // Charges without tips are taken out of the with_tips figures. For example, gross 10000, tips
    // 1500 and notipgross 2000 give with_tips gross 8000 and net 6500, while totals net is 8500.
    totals["with_tips"] = Json{{"gross", amount(b.gross - acc.notipgross)},
                               {"tips", amount(b.tips)},
                               {"net", amount(b.gross - b.tips - acc.notipgross)}};
    totals["no_tips"] = Json{{"gross", amount(acc.notipgross)}};
    totals["manual"] = acc.manual;
    totals["tip_percent"] = percent(b);
    doc["totals"] = totals;

    Json groups = Json::array();
    for (const GroupAccount& g : acc.groups) {
        groups.push_back(Json{{"key", utf8text(g.key)},
                              {"count", g.sums.count},
                              {"gross", amount(g.sums.gross)},
                              {"tips", amount(g.sums.tips)},
                              {"tip_percent", percent(g.sums)}});
    }
    doc["groups"] = groups;

    Json cards = Json::array();
    for (std::int16_t row = 0; row < CARD_SUMMARY_ROWS; ++row) {
        // The catch-all row has an empty code. Every other row takes its code from
        // cardsummarycode.
        const std::string code = row == CARD_SUMMARY_OTHER ? "" : cardsummarycode(row);
        cards.push_back(Json{{"code", code},
                             {"name", cardsummaryname(row)},
                             {"count", acc.cardcount[row]},
                             {"gross", amount(acc.cardgross[row])},
                             {"tips", amount(acc.cardtips[row])}});
    }
    doc["cards"] = cards;
}

void addhistogram(Json& doc) {
    const RunAccount& acc = runaccount;
    Json lines = Json::array();
    for (const QuarterAccount& q : acc.quarters) {
        char quarter[8];
        // Written as four zero-filled digits, so a quarter of 15 gives "0015".
        std::snprintf(quarter, sizeof quarter, "%04d", static_cast<int>(q.quarter));
        lines.push_back(Json{{"quarter", quarter}, {"marks", q.marks}});
    }
    doc["histogram"] = lines;
    Json passed = Json::array();
    for (const OutOfDayAccount& k : acc.outofday) {
        passed.push_back(Json{{"record", k.recno},
                              {"time", utf8text(std::string_view(k.time, sizeof k.time))}});
    }
    doc["times_out_of_range"] = passed;
}

}  // namespace

std::string utf8text(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    // A well-formed sequence is copied unchanged. Any other byte is read as a Latin-1 code point
    // and written as two bytes: 0xE9 becomes C3 A9. Only bytes 0x80 to 0xFF reach that branch, so
    // the lead byte is always C2 or C3. The output is therefore always valid UTF-8, which the JSON
    // library's dump requires.
    while (i < bytes.size()) {
        const std::size_t len = sequence(p + i, bytes.size() - i);
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
            continue;
        }
        out.push_back(static_cast<char>(0xC0 | (p[i] >> 6)));
        out.push_back(static_cast<char>(0x80 | (p[i] & 0x3F)));
        ++i;
    }
    return out;
}

std::size_t headertime(const RunTime& when, char out[HEADER_TIME_MAX]) {
    // "%.2u" prints at least two digits with a leading zero, as the
    // traditional "%02.2u" does (its zero flag adds nothing once a precision
    // is given). Every field is at most 65535, so the text always fits.
    const int n = std::snprintf(out, HEADER_TIME_MAX, "%.2u-%.2u-%.2u  %.2u:%.2u",
                                static_cast<unsigned>(when.month), static_cast<unsigned>(when.day),
                                static_cast<unsigned>(when.year), static_cast<unsigned>(when.hour),
                                static_cast<unsigned>(when.minute));
    // A negative snprintf result, which means an encoding error, becomes length 0. Otherwise the
    // result is the number of characters written, not counting the terminator.
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string summaryjson(const RunFacts& facts) {
    Json doc;
    doc["program"] = "korvane32";
    doc["version"] = VERSION;
    doc["transaction_file"] = utf8text(facts.transpath);
    doc["output_file"] = utf8text(facts.outpath);
    char when[32];
    // Gives year-first text with zero-filled fields; year 2024, month 3, day 5 at 14:07 gives
    // "2024-03-05T14:07".
    std::snprintf(when, sizeof when, "%04u-%02u-%02uT%02u:%02u",
                  static_cast<unsigned>(facts.when.year), static_cast<unsigned>(facts.when.month),
                  static_cast<unsigned>(facts.when.day), static_cast<unsigned>(facts.when.hour),
                  static_cast<unsigned>(facts.when.minute));
    doc["run_time"] = when;
    doc["mode"] = facts.histogram ? "histogram" : "report";
    // Both fields are written as stored, without going through sortfieldcode.
    doc["sort"] = Json{{"primary", primaryfield}, {"secondary", secondaryfield}};
    if (!facts.histogram) {
        // Only report runs carry a layout, and it is written as a string.
        doc["layout"] = std::to_string(runaccount.layout);
    }
    doc["records"] = records(facts.histogram);
    doc["rejected_records"] = rejectedrecords();
    if (facts.histogram) {
        addhistogram(doc);
    } else {
        addreport(doc);
    }
    // The document is indented by two spaces and ends with a newline.
    return doc.dump(2) + "\n";
}

}  // namespace korvane
