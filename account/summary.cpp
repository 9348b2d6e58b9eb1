// The run's summary: see summary.hpp.
//
// The document is written by the JSON library, as one ordered JSON object
// dumped with an indent of two, but never held whole: its small members are
// built as one object, which is dumped without its closing brace, and the
// lists that grow with the batch (the rejected records, the subtotals, the
// label lines of the histogram, the keys passed over) follow one element at
// a time, each element dumped alone and indented to its depth. The text is
// the same as the dump of the whole object would be (members and elements
// in the same order, the same indents and separators; a dumped value holds
// no raw line feed, so indenting after each one is safe), while the memory
// it takes is that of one element.
#include "account/summary.hpp"

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "account/account.hpp"
#include "report/batch.hpp"
#include "report/cardtype.hpp"
#include "report/figures.hpp"

namespace korvane {
namespace {

using Json = nlohmann::ordered_json;

constexpr char VERSION[] = "1.0";

Json amount(std::int64_t value) {
    char text[FIGURE_TEXT_MAX];
    return std::string(text, amounttext(value, text));
}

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
    const unsigned char c = p[0];
    if (c < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80;  // bounds of the second byte
    unsigned char hi = 0xBF;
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
    if (n < len || p[1] < lo || p[1] > hi) {
        return 0;
    }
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
    for (int rule = RULE_STATUS; rule <= FILTER_RULES; ++rule) {
        rejected[rulename(static_cast<FilterRule>(rule))] = acc.rejected[rule];
    }
    r["rejected"] = rejected;
    if (!histogram) {
        r["zero_gross"] = acc.zerogross;
        r["charges"] = acc.batch.count;
    }
    return r;
}

// Writes text to out.
void put(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

// Writes the dump of value as it stands at the given depth of indentation
// (in units of two blanks) of the whole document: every line after its
// first indented by the depth.
void putvalue(std::FILE* out, const Json& value, int depth) {
    const std::string text = value.dump(2);
    const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
    std::size_t from = 0;
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
        std::fwrite(text.data() + from, 1, nl + 1 - from, out);
        put(out, indent);
        from = nl + 1;
    }
    std::fwrite(text.data() + from, 1, text.size() - from, out);
}

// Writes the members of a JSON array at depth 1 of the document, one
// element at a time: begin, then element for each, then end.
class ArrayWriter {
  public:
    explicit ArrayWriter(std::FILE* out) : out_(out) {}

    void element(const Json& value) {
        put(out_, count_ == 0 ? "[\n    " : ",\n    ");
        putvalue(out_, value, 2);
        ++count_;
    }

    void end() { put(out_, count_ == 0 ? "[]" : "\n  ]"); }

  private:
    std::FILE* out_;
    std::size_t count_ = 0;
};

// Begins the member name of the document's top object, after the members
// before it.
void member(std::FILE* out, const char* name) {
    put(out, ",\n  " + Json(name).dump() + ": ");
}

void rejectedrecords(std::FILE* out) {
    const RunAccount& acc = runaccount;
    member(out, "rejected_records");
    ArrayWriter list(out);
    for (std::int32_t recno = 1; recno <= acc.infile; ++recno) {
        const auto rule = static_cast<FilterRule>(acc.rule[recno]);
        if (rule != RULE_NONE) {
            list.element(Json{{"record", recno}, {"rule", rulename(rule)}});
        }
    }
    list.end();
}

void addreport(std::FILE* out) {
    const RunAccount& acc = runaccount;
    const Sums& b = acc.batch;
    Json totals;
    totals["charges"] = b.count;
    totals["gross"] = amount(b.gross);
    totals["tips"] = amount(b.tips);
    totals["net"] = amount(b.gross - b.tips);
    totals["with_tips"] = Json{{"gross", amount(b.gross - acc.notipgross)},
                               {"tips", amount(b.tips)},
                               {"net", amount(b.gross - b.tips - acc.notipgross)}};
    totals["no_tips"] = Json{{"gross", amount(acc.notipgross)}};
    totals["manual"] = acc.manual;
    totals["tip_percent"] = percent(b);
    member(out, "totals");
    putvalue(out, totals, 1);

    member(out, "groups");
    ArrayWriter groups(out);
    for (const GroupAccount& g : acc.groups) {
        groups.element(Json{{"key", utf8text(g.key)},
                            {"count", g.sums.count},
                            {"gross", amount(g.sums.gross)},
                            {"tips", amount(g.sums.tips)},
                            {"tip_percent", percent(g.sums)}});
    }
    groups.end();

    member(out, "cards");
    ArrayWriter cards(out);
    for (std::int16_t row = 0; row < CARD_SUMMARY_ROWS; ++row) {
        const std::string code = row == CARD_SUMMARY_OTHER ? "" : cardsummarycode(row);
        cards.element(Json{{"code", code},
                           {"name", cardsummaryname(row)},
                           {"count", acc.cardcount[row]},
                           {"gross", amount(acc.cardgross[row])},
                           {"tips", amount(acc.cardtips[row])}});
    }
    cards.end();
}

void addhistogram(std::FILE* out) {
    const HistogramAccount& h = runaccount.histogram;
    member(out, "histogram");
    // A histogram can have millions of label lines (about 95 for each key
    // that lies a quarter before the one before it): their elements, of one
    // fixed shape with a four-digit string and a count, are printed in the
    // library's layout directly rather than built and dumped one by one.
    eachline(h, [out](std::uint32_t n, std::int16_t quarter, std::uint32_t marks) {
        std::fprintf(out, "%s    {\n      \"quarter\": \"%04d\",\n      \"marks\": %lu\n    }",
                     n == 0 ? "[\n" : ",\n", static_cast<int>(quarter),
                     static_cast<unsigned long>(marks));
    });
    put(out, h.lines == 0 ? "[]" : "\n  ]");
    member(out, "times_out_of_range");
    ArrayWriter passed(out);
    for (const OutOfDayAccount& k : h.outofday) {
        passed.element(
            Json{{"record", k.recno}, {"time", utf8text(std::string_view(k.time, sizeof k.time))}});
    }
    passed.end();
}

}  // namespace

std::size_t utf8encode(const char* bytes, std::size_t n, char* out) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < n) {
        const std::size_t len = sequence(p + i, n - i);
        if (len > 0) {
            std::memcpy(out + o, bytes + i, len);
            o += len;
            i += len;
            continue;
        }
        out[o++] = static_cast<char>(0xC0 | (p[i] >> 6));
        out[o++] = static_cast<char>(0x80 | (p[i] & 0x3F));
        ++i;
    }
    return o;
}

std::string utf8text(std::string_view bytes) {
    std::string out(2 * bytes.size(), '\0');
    out.resize(utf8encode(bytes.data(), bytes.size(), out.data()));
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
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void writesummary(std::FILE* out, const RunFacts& facts) {
    Json doc;
    doc["program"] = "korvane32";
    doc["version"] = VERSION;
    doc["transaction_file"] = utf8text(facts.transpath);
    doc["output_file"] = utf8text(facts.outpath);
    char when[32];
    std::snprintf(when, sizeof when, "%04u-%02u-%02uT%02u:%02u",
                  static_cast<unsigned>(facts.when.year), static_cast<unsigned>(facts.when.month),
                  static_cast<unsigned>(facts.when.day), static_cast<unsigned>(facts.when.hour),
                  static_cast<unsigned>(facts.when.minute));
    doc["run_time"] = when;
    doc["mode"] = facts.histogram ? "histogram" : "report";
    doc["sort"] = Json{{"primary", primaryfield}, {"secondary", secondaryfield}};
    if (!facts.histogram) {
        doc["layout"] = std::to_string(runaccount.layout);
    }
    doc["records"] = records(facts.histogram);
    // The small members as dumped, without the object's closing "\n}"; the
    // lists follow as further members.
    const std::string head = doc.dump(2);
    std::fwrite(head.data(), 1, head.size() - 2, out);
    rejectedrecords(out);
    if (facts.histogram) {
        addhistogram(out);
    } else {
        addreport(out);
    }
    put(out, "\n}\n");
}

}  // namespace korvane
