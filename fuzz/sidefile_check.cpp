// The side files of a run read back with real parsers and compared with
// the model: see account_model.hpp.
//
// - The summary: parsed by nlohmann-json, which refuses a text that is not
//   JSON or not valid UTF-8; the documented members stand in the documented
//   order (members the manual does not name may stand between them), and
//   every count, amount (as its exact string), percentage, rejected record,
//   subtotal, row of the summary by card, label line and passed-over key
//   equals the model's.
// - The charges file: parsed by libcsv in strict mode with no blanks
//   trimmed, every line end reported: each row ends with CR LF, the header
//   row is the documented one, then one row of 14 fields per charge in
//   report order, each text field the record's bytes in the run's encoding
//   with an apostrophe before a first character that a spreadsheet would
//   take for a formula, the card's characters 7 to 12 masked; and no cell
//   at all begins with such a character unless it is a negative amount.
// - The chart: parsed by libxml2 without network or DTD: well-formed, no
//   DTD, only svg, title, rect, line and text elements with the attributes
//   the chart uses (nothing that scripts, styles or refers to another
//   file), one bar per label line (or the 96 quarters of the day when the
//   histogram has more lines than the chart draws), each bar's title naming
//   its quarter and its count, the header naming the file, the run's moment
//   and the total, the note and the day marks as the model has them.
#include <csv.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "fuzz/account_model.hpp"
#include "report/cardtype.hpp"

namespace fuzzmodel {
namespace {

// Checks three side files of a run against the model: the summary, the charges file and the chart.
// Each of checksummary, checkcharges and checkchart takes the file's text and the Account, parses
// it and compares every part with the model. The first disagreement reaches fuzzfail through
// CHECK, and its message names the part that differed. utf8of and amountstring produce the
// expected text for record bytes and for cent amounts. The chart check makes a single walk over
// the tree that fills a Walk with bars, day marks and classed texts, then compares each against
// what the model implies. The do/while(false) wrapper lets CHECK stand as one statement after an
// unbraced if.
#define CHECK(cond, message)   \
    do {                       \
        if (!(cond)) {         \
            fuzzfail(message); \
        }                      \
    } while (false)

using Json = nlohmann::ordered_json;

// The rule names a rejection carries, indexed by rule number 1 to 4. Index 0 is left empty, so
// RULES[m.rejectedrecords[i].second] works directly on the model's rule number.
const char* const RULES[5] = {"", "status", "void", "trancode", "tip_point"};
// 4 * 7 * 96 = 2688. A histogram with more label lines than this is drawn as the 96 quarters of
// the day added together instead.
constexpr int MAX_BARS = 4 * 7 * 96;
// First characters that a cell must not begin with, unless textcell prefixed it with an apostrophe
// or it is a negative amount.
constexpr char FORMULA_START[] = "=+-@\t\r";

// Length of the well-formed UTF-8 sequence at p (n bytes left), 0 when none
// begins there (the table of well-formed byte sequences of Unicode).
std::size_t wellformed(const unsigned char* p, std::size_t n) {
    // Reads p[0] unconditionally, so callers must pass n >= 1. The narrowed second-byte ranges
    // reject overlong forms after E0 and F0, surrogates after ED, and code points above U+10FFFF
    // after F4. For example, E0 80 80 returns 0 because 0x80 is below lo = 0xA0.
    const unsigned c = p[0];
    if (c < 0x80) {
        return 1;
    }
    std::size_t len = 0;
    unsigned lo = 0x80;
    unsigned hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c == 0xE0) {
        len = 3, lo = 0xA0;
    } else if (c == 0xED) {
        len = 3, hi = 0x9F;
    } else if (c >= 0xE1 && c <= 0xEF) {
        len = 3;
    } else if (c == 0xF0) {
        len = 4, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        len = 4;
    } else if (c == 0xF4) {
        len = 4, hi = 0x8F;
    } else {
        return 0;
    }
    // The n < len test comes first, so no byte past the end is read when the sequence is cut
    // short.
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

// Yields tips as a percentage of tippednet with one decimal. For example, tips 150 and tippednet
// 1000 give "15.0". When tippednet is zero or negative, *has is false and the summary must hold
// null.
std::string percentof(const Sums& s, bool* has) {
    *has = s.tippednet > 0;
    if (!*has) {
        return "";
    }
    char buf[64];
    // 64 bytes hold any double printed with "%.1f" for the ratios this can produce.
    std::snprintf(buf, sizeof buf, "%.1f",
                  static_cast<double>(s.tips) / static_cast<double>(s.tippednet) * 100.0);
    return buf;
}

// --- The summary --------------------------------------------------------------

const Json& member(const Json& obj, const char* name, const std::string& where) {
    // The member is looked up with find rather than operator[], so a missing name becomes a CHECK
    // failure rather than a read of an absent key.
    CHECK(obj.is_object(), "summary: " + where + " is not an object");
    const auto it = obj.find(name);
    CHECK(it != obj.end(), std::string("summary: member ") + name + " missing in " + where);
    return *it;
}

// The members of obj include names in this order.
void inorder(const Json& obj, const std::vector<const char*>& names, const std::string& where) {
    // Walks obj's members once, advancing through names whenever the next expected name turns up.
    // Names must appear as an ordered subsequence, and other keys may sit between them.
    // Afterwards, every name read with operator[] is known to be present.
    std::size_t next = 0;
    for (auto it = obj.begin(); it != obj.end() && next < names.size(); ++it) {
        if (it.key() == names[next]) {
            ++next;
        }
    }
    // next is the index of the first name not found in order. It is clamped so the message indexes
    // a real entry.
    CHECK(next == names.size(), "summary: the members of " + where +
                                    " are not all there in the documented order (missing or out "
                                    "of place: " +
                                    names[std::min(next, names.size() - 1)] + ")");
}

// Compares values as JSON. Amounts are strings, so "1.5" and "1.50" differ, and the number 150
// never equals the string "1.50".
void sameas(const Json& value, const Json& want, const std::string& what) {
    CHECK(value == want, "summary: " + what + " is " + value.dump() + ", expected " + want.dump());
}

// Turns percentof into the summary's form: a string such as "15.0", or null when nothing was
// tipped.
Json percentjson(const Sums& s) {
    bool has = false;
    const std::string p = percentof(s, &has);
    return has ? Json(p) : Json(nullptr);
}

// The shared shape of a group's totals: count, gross, tips and tip_percent.
void checksums(const Json& obj, const Sums& s, const std::string& where) {
    sameas(member(obj, "count", where), s.count, where + ".count");
    sameas(member(obj, "gross", where), amountstring(s.gross), where + ".gross");
    sameas(member(obj, "tips", where), amountstring(s.tips), where + ".tips");
    sameas(member(obj, "tip_percent", where), percentjson(s), where + ".tip_percent");
}

// Report mode only. Checks totals, then the groups in model order, then the fixed card rows.
void reportpart(const Json& doc, const Account& m) {
    const Json& totals = member(doc, "totals", "the document");
    inorder(totals,
            {"charges", "gross", "tips", "net", "with_tips", "no_tips", "manual", "tip_percent"},
            "totals");
    // The split by tipping is derived from the batch. For example, gross 10000, tips 1000 and
    // notip 2500 give net "90.00", with_tips.gross "75.00" and with_tips.net "65.00".
    const Sums& b = m.batch;
    sameas(totals["charges"], b.count, "totals.charges");
    sameas(totals["gross"], amountstring(b.gross), "totals.gross");
    sameas(totals["tips"], amountstring(b.tips), "totals.tips");
    sameas(totals["net"], amountstring(b.gross - b.tips), "totals.net");
    // The inorder on totals has already confirmed with_tips is present, so operator[] reads an
    // existing member.
    const Json& with = totals["with_tips"];
    inorder(with, {"gross", "tips", "net"}, "totals.with_tips");
    sameas(with["gross"], amountstring(b.gross - m.notip), "totals.with_tips.gross");
    sameas(with["tips"], amountstring(b.tips), "totals.with_tips.tips");
    sameas(with["net"], amountstring(b.gross - b.tips - m.notip), "totals.with_tips.net");
    sameas(member(totals["no_tips"], "gross", "totals.no_tips"), amountstring(m.notip),
          "totals.no_tips.gross");
    sameas(totals["manual"], m.manual, "totals.manual");
    sameas(totals["tip_percent"], percentjson(b), "totals.tip_percent");

    // Groups must match in number and in order. Each key is compared after the same byte-to-UTF-8
    // mapping the writer uses.
    const Json& groups = member(doc, "groups", "the document");
    CHECK(groups.is_array() && groups.size() == m.groups.size(),
          "summary: " + std::to_string(groups.size()) + " groups, expected " +
              std::to_string(m.groups.size()));
    for (std::size_t i = 0; i < m.groups.size(); ++i) {
        const std::string where = "groups[" + std::to_string(i) + "]";
        inorder(groups[i], {"key", "count", "gross", "tips", "tip_percent"}, where);
        sameas(groups[i]["key"], utf8of(m.groups[i].key), where + ".key");
        checksums(groups[i], m.groups[i].sums, where);
    }

    const Json& cards = member(doc, "cards", "the document");
    CHECK(cards.is_array() && cards.size() == CARD_ROWS, "summary: cards is not nine rows");
    for (int row = 0; row < CARD_ROWS; ++row) {
        const std::string where = "cards[" + std::to_string(row) + "]";
        const Json& c = cards[static_cast<std::size_t>(row)];
        inorder(c, {"code", "name", "count", "gross", "tips"}, where);
        const auto r = static_cast<std::int16_t>(row);
        // The OTHER row is the one row expected to carry an empty code. Every other row takes its
        // code from cardsummarycode.
        sameas(c["code"], row == korvane::CARD_SUMMARY_OTHER ? "" : korvane::cardsummarycode(r),
              where + ".code");
        sameas(c["name"], korvane::cardsummaryname(r), where + ".name");
        sameas(c["count"], m.cardcount[row], where + ".count");
        sameas(c["gross"], amountstring(m.cardgross[row]), where + ".gross");
        sameas(c["tips"], amountstring(m.cardtips[row]), where + ".tips");
    }
}

// Histogram mode only. Checks the label lines, then the keys whose time fell outside the day, each
// in model order.
void histogrampart(const Json& doc, const Account& m) {
    const Json& lines = member(doc, "histogram", "the document");
    CHECK(lines.is_array() && lines.size() == m.lines.size(),
          "summary: " + std::to_string(lines.size()) + " label lines, expected " +
              std::to_string(m.lines.size()));
    char quarter[8];
    for (std::size_t i = 0; i < m.lines.size(); ++i) {
        const std::string where = "histogram[" + std::to_string(i) + "]";
        inorder(lines[i], {"quarter", "marks"}, where);
        // A quarter is written as four digits with leading zeros. For example, quarter 915 becomes
        // "0915".
        std::snprintf(quarter, sizeof quarter, "%04d", m.lines[i].quarter);
        sameas(lines[i]["quarter"], quarter, where + ".quarter");
        sameas(lines[i]["marks"], m.lines[i].marks, where + ".marks");
    }
    const Json& passed = member(doc, "times_out_of_range", "the document");
    CHECK(passed.is_array() && passed.size() == m.outofday.size(),
          "summary: times_out_of_range has " + std::to_string(passed.size()) +
              " keys, expected " + std::to_string(m.outofday.size()));
    for (std::size_t i = 0; i < m.outofday.size(); ++i) {
        const std::string where = "times_out_of_range[" + std::to_string(i) + "]";
        inorder(passed[i], {"record", "time"}, where);
        sameas(passed[i]["record"], m.outofday[i].recno, where + ".record");
        sameas(passed[i]["time"], utf8of(m.outofday[i].time), where + ".time");
    }
}

// --- The charges file -------------------------------------------------------------

const char* const HEADER[14] = {"record", "reference", "order", "date", "time",
                                "gross", "tip", "server", "card", "expiry",
                                "authorization", "card_code", "card_brand", "manual"};

// What libcsv reports: the fields of each row and what ended it.
struct CsvRow {
    // One string per field, in order. For the LF half of a CR LF line end, this is empty.
    std::vector<std::string> fields;
    int end;  // the terminating character, -1 from csv_fini
};

struct CsvRead {
    std::vector<CsvRow> rows;
    // Fields of the row being read. onrow moves them into rows when libcsv reports the row's end.
    std::vector<std::string> pending;
};

void onfield(void* data, std::size_t n, void* read) {
    auto* r = static_cast<CsvRead*>(read);
    r->pending.emplace_back(static_cast<const char*>(data), n);
}

void onrow(int end, void* read) {
    auto* r = static_cast<CsvRead*>(read);
    // After the move, pending is in a valid but unspecified state. clear makes it empty for the
    // next row.
    r->rows.push_back(CsvRow{std::move(r->pending), end});
    r->pending.clear();
}

// Passed to csv_set_space_func so that no character counts as a blank. Leading and trailing spaces
// in a field are therefore kept and compared.
int noblank(unsigned char) {
    return 0;
}

// The text field the charges file must hold for n record bytes at p.
std::string textcell(const char* p, std::size_t n) {
    // Builds the expected text cell: an apostrophe before a leading formula character, then the
    // bytes mapped by utf8of. For example, "-12" becomes "'-12".
    const std::string bytes(p, n);
    // A NUL first byte is excluded because strchr would match the terminator of FORMULA_START and
    // return non-null.
    const bool guard = n > 0 && bytes[0] != '\0' && std::strchr(FORMULA_START, bytes[0]) != nullptr;
    return (guard ? "'" : "") + utf8of(bytes);
}

// Called only after the row has been shown to hold 14 fields, so row[i] and HEADER[i] are in
// range.
void cell(const std::vector<std::string>& row, std::size_t i, const std::string& want,
          std::size_t rowno) {
    if (row[i] != want) {
        fuzzfail("charges: row " + std::to_string(rowno) + ", " + HEADER[i] + " is \"" + row[i] +
                 "\", expected \"" + want + "\"");
    }
}

// True when text is a negative amount as written ("-0.05", "-123.40").
bool negativeamount(const std::string& text) {
    // Needs at least "-d.dd", so "-0.05" passes and "-1.5" fails. Every character after the sign
    // except the dot at size-3 must be a digit.
    if (text.size() < 5 || text[0] != '-' || text[text.size() - 3] != '.') {
        return false;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (i != text.size() - 3 && (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    return true;
}

// --- The chart ------------------------------------------------------------------

std::string textof(const xmlNode* node) {
    // xmlNodeGetContent concatenates all text beneath the node. The returned buffer is freed here
    // after being copied.
    xmlChar* t = xmlNodeGetContent(node);
    std::string s = t != nullptr ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return s;
}

std::string attr(const xmlNode* node, const char* name) {
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string s = v != nullptr ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

bool named(const xmlNode* node, const char* name) {
    return std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// The attributes each element may carry: presentation and position only,
// nothing that runs a script, styles or refers to another file.
bool allowed(const std::string& element, const std::string& attribute) {
    // Allowed attribute sets per element. Anything absent, such as href, style, on* handlers or an
    // attribute in another namespace, fails the walk.
    static const std::set<std::string> svg = {"version", "width", "viewBox", "font-family",
                                              "fill"};
    static const std::set<std::string> rect = {"class", "x", "y", "width",
                                               "height", "fill", "stroke", "stroke-width"};
    static const std::set<std::string> line = {"class", "x1", "y1", "x2", "y2",
                                               "stroke", "stroke-width", "stroke-dasharray"};
    static const std::set<std::string> text = {"class", "x", "y", "font-size",
                                               "font-weight", "text-anchor", "fill"};
    if (element == "svg") {
        return svg.count(attribute) != 0;
    }
    if (element == "rect") {
        return rect.count(attribute) != 0;
    }
    if (element == "line") {
        return line.count(attribute) != 0;
    }
    if (element == "text") {
        return text.count(attribute) != 0;
    }
    // title takes no attributes at all.
    return false;  // title
}

// Wording used by both the bar titles and the facts line. For example, 0 gives "no
// authorisations", 1 gives "1 authorisation" and 7 gives "7 authorisations".
std::string authorisations(std::uint64_t n) {
    if (n == 0) {
        return "no authorisations";
    }
    return std::to_string(n) + (n == 1 ? " authorisation" : " authorisations");
}

std::string clock(int hhmm) {
    char buf[8];
    // Wraps 2400 to 0000, so the end of the last quarter reads "00:00".
    hhmm %= 2400;
    std::snprintf(buf, sizeof buf, "%02d:%02d", hhmm / 100, hhmm % 100);
    return buf;
}

// The start of the following quarter in hhmm form. For example, 1030 gives 1045, while 1045 gives
// 1100 because 45+15 overflows the minutes and 55 is added instead. 2345 gives 2400, which clock
// prints as "00:00".
int after(int q) {
    return (q + 15) % 100 <= 59 ? q + 15 : q + 55;
}

struct Walk {
    // rect elements of class "bar", in document order. They are matched index by index against the
    // expected bars.
    std::vector<const xmlNode*> bars;
    std::vector<const xmlNode*> texts;  // by class, in document order
    // Count of line elements of class "day".
    int daymarks = 0;
};

// Recurses through siblings and children. Whitespace-only text was dropped at parse time, so only
// real text nodes are skipped.
void walk(const xmlNode* node, Walk* w, int depth) {
    for (const xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type == XML_TEXT_NODE) {
            continue;
        }
        CHECK(n->type == XML_ELEMENT_NODE,
              "chart: a node that is neither an element nor text (type " +
                  std::to_string(static_cast<int>(n->type)) + ")");
        const std::string name = reinterpret_cast<const char*>(n->name);
        CHECK(name == "svg" || name == "title" || name == "rect" || name == "line" ||
                  name == "text",
              "chart: element <" + name + "> is not one the chart may hold");
        // Only the root may be svg. A nested svg, or a root that is not svg, fails.
        CHECK((name == "svg") == (depth == 0), "chart: <svg> where it does not belong");
        CHECK(n->ns != nullptr &&
                  std::strcmp(reinterpret_cast<const char*>(n->ns->href),
                              "http://www.w3.org/2000/svg") == 0,
              "chart: <" + name + "> outside the SVG namespace");
        // Namespace declarations are accepted on the root only. Any inner redeclaration fails.
        CHECK(depth == 0 || n->nsDef == nullptr, "chart: a namespace declared inside the chart");
        for (const xmlAttr* a = n->properties; a != nullptr; a = a->next) {
            const std::string an = reinterpret_cast<const char*>(a->name);
            CHECK(a->ns == nullptr && allowed(name, an),
                  "chart: attribute " + an + " on <" + name + "> is not one the chart may use");
        }
        if (name == "rect" && attr(n, "class") == "bar") {
            w->bars.push_back(n);
        } else if (name == "line" && attr(n, "class") == "day") {
            ++w->daymarks;
        } else if (name == "text" && !attr(n, "class").empty()) {
            w->texts.push_back(n);
        }
        // The children of a title are checked to be text and are not walked further. The children
        // of every other element are walked one level deeper.
        if (name == "title") {
            for (const xmlNode* c = n->children; c != nullptr; c = c->next) {
                CHECK(c->type == XML_TEXT_NODE, "chart: a <title> holds more than text");
            }
        } else {
            walk(n->children, w, depth + 1);
        }
    }
}

// The texts of class cls, in document order.
std::vector<std::string> texts(const Walk& w, const char* cls) {
    std::vector<std::string> out;
    for (const xmlNode* n : w.texts) {
        if (attr(n, "class") == cls) {
            out.push_back(textof(n));
        }
    }
    return out;
}

}  // namespace

// Copies well-formed UTF-8 sequences unchanged. Any other byte is written as the two-byte UTF-8
// form of the code point with that byte's value. For example, a lone 0xE9 becomes C3 A9, and 0x80
// becomes C2 80.
std::string utf8of(const std::string& bytes) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = wellformed(p + i, bytes.size() - i);
        if (len > 0) {
            out.append(bytes, i, len);
            i += len;
        } else {
            out.push_back(static_cast<char>(0xC0 | p[i] >> 6));
            out.push_back(static_cast<char>(0x80 | (p[i] & 0x3F)));
            ++i;
        }
    }
    return out;
}

// True only when the whole text splits into well-formed sequences. An empty string is valid.
bool validutf8(const std::string& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = wellformed(p + i, bytes.size() - i);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string amountstring(std::int64_t v) {
    // Negation is done in unsigned arithmetic so that INT64_MIN has a magnitude. For example, -5
    // prints as "-0.05" and 12340 as "123.40".
    const std::uint64_t m = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%llu.%02llu", v < 0 ? "-" : "",
                  static_cast<unsigned long long>(m / 100), static_cast<unsigned long long>(m % 100));
    return buf;
}

// The members expected at top level depend on the mode. layout, zero_gross and charges appear in
// report mode only, and histogram and times_out_of_range replace totals, groups and cards in
// histogram mode.
void checksummary(const std::string& text, const Account& m) {
    CHECK(!text.empty() && text.back() == '\n', "summary: does not end with a line feed");
    // Parsing with allow_exceptions false yields a discarded value, rather than an exception, for
    // invalid JSON or invalid UTF-8.
    const Json doc = Json::parse(text, nullptr, false);
    CHECK(!doc.is_discarded(), "summary: not JSON (or not valid UTF-8)");
    CHECK(doc.is_object(), "summary: not one object");
    std::vector<const char*> top = {"program", "version", "transaction_file", "output_file",
                                    "run_time", "mode", "sort"};
    if (!m.histogram) {
        top.push_back("layout");
    }
    top.insert(top.end(), {"records", "rejected_records"});
    if (m.histogram) {
        top.insert(top.end(), {"histogram", "times_out_of_range"});
    } else {
        top.insert(top.end(), {"totals", "groups", "cards"});
    }
    // Checking the order first ensures that each operator[] below reads a member that exists.
    inorder(doc, top, "the document");
    sameas(doc["program"], "korvane32", "program");
    sameas(doc["version"], "1.0", "version");
    sameas(doc["transaction_file"], utf8of(m.transpath), "transaction_file");
    sameas(doc["output_file"], utf8of(m.outpath), "output_file");
    sameas(doc["run_time"], m.runtime, "run_time");
    sameas(doc["mode"], m.histogram ? "histogram" : "report", "mode");
    inorder(doc["sort"], {"primary", "secondary"}, "sort");
    sameas(doc["sort"]["primary"], m.primary, "sort.primary");
    sameas(doc["sort"]["secondary"], m.secondary, "sort.secondary");
    if (!m.histogram) {
        sameas(doc["layout"], std::to_string(m.layout), "layout");
    }

    const Json& records = doc["records"];
    std::vector<const char*> rnames = {"in_file", "final_piece_bytes", "accepted", "rejected"};
    if (!m.histogram) {
        rnames.insert(rnames.end(), {"zero_gross", "charges"});
    }
    inorder(records, rnames, "records");
    sameas(records["in_file"], m.infile, "records.in_file");
    sameas(records["final_piece_bytes"], m.finalpiece, "records.final_piece_bytes");
    sameas(records["accepted"], m.accepted, "records.accepted");
    const Json& rejected = records["rejected"];
    // The rejection counts must appear in rule order 1 to 4, and each one equals the model's count
    // for that rule.
    inorder(rejected, {RULES[1], RULES[2], RULES[3], RULES[4]}, "records.rejected");
    for (int rule = 1; rule <= 4; ++rule) {
        sameas(rejected[RULES[rule]], m.rejected[rule], std::string("records.rejected.") + RULES[rule]);
    }
    if (!m.histogram) {
        sameas(records["zero_gross"], m.zerogross, "records.zero_gross");
        sameas(records["charges"], m.batch.count, "records.charges");
    }
    // Each rejected record pairs a record number with the name of its rule, in the order the model
    // recorded them.
    const Json& list = doc["rejected_records"];
    CHECK(list.is_array() && list.size() == m.rejectedrecords.size(),
          "summary: " + std::to_string(list.size()) + " rejected records, expected " +
              std::to_string(m.rejectedrecords.size()));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string where = "rejected_records[" + std::to_string(i) + "]";
        inorder(list[i], {"record", "rule"}, where);
        sameas(list[i]["record"], m.rejectedrecords[i].first, where + ".record");
        sameas(list[i]["rule"], RULES[m.rejectedrecords[i].second], where + ".rule");
    }
    if (m.histogram) {
        histogrampart(doc, m);
    } else {
        reportpart(doc, m);
    }
}

// Runs the UTF-8 check first because libcsv checks nothing about encoding.
void checkcharges(const std::string& text, const Account& m) {
    CHECK(validutf8(text), "charges: not valid UTF-8");
    csv_parser p{};
    // CSV_REPALL_NL reports each CR and each LF as a row end of its own. A CR LF line therefore
    // yields two rows: the fields ended by CR, then an empty row ended by LF. CSV_STRICT_FINI
    // makes an unterminated quote an error at csv_fini.
    CHECK(csv_init(&p, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) == 0, "csv_init");
    csv_set_space_func(&p, noblank);
    CsvRead read;
    const std::size_t used = csv_parse(&p, text.data(), text.size(), onfield, onrow, &read);
    // The parse error is read before csv_fini, which can set a new one.
    const int error = csv_error(&p);
    const int fini = csv_fini(&p, onfield, onrow, &read);
    const int finierror = csv_error(&p);
    csv_free(&p);
    CHECK(used == text.size() && error == CSV_SUCCESS,
          std::string("charges: not strict CSV: ") + csv_strerror(error) + " at byte " +
              std::to_string(used));
    CHECK(fini == 0 && finierror == CSV_SUCCESS, "charges: ends inside a quoted field");
    // Every row ends with CR, and the LF after it is a line end alone.
    const std::size_t rows = read.rows.size() / 2;
    // With every line ending in CR LF, the rows come in pairs. Data row k therefore sits at index
    // 2*(k+1), with the header at index 0.
    CHECK(read.rows.size() % 2 == 0 && read.pending.empty(),
          "charges: its rows do not all end with CR LF");
    for (std::size_t i = 0; i < read.rows.size(); i += 2) {
        CHECK(read.rows[i].end == CSV_CR && read.rows[i + 1].end == CSV_LF &&
                  read.rows[i + 1].fields.empty() && read.rows[i].fields.size() == 14,
              "charges: row " + std::to_string(i / 2) + " is not 14 fields ending with CR LF (" +
                  std::to_string(read.rows[i].fields.size()) + " fields)");
    }
    CHECK(rows == 1 + m.charges.size(), "charges: " + std::to_string(rows) +
                                            " rows, expected the header and " +
                                            std::to_string(m.charges.size()) + " charges");
    for (std::size_t i = 0; i < 14; ++i) {
        cell(read.rows[0].fields, i, HEADER[i], 0);
    }
    for (std::size_t k = 0; k < m.charges.size(); ++k) {
        const std::vector<std::string>& row = read.rows[2 * (k + 1)].fields;
        const Charge& c = m.charges[k];
        const char* r = c.rec.data();
        // The scan for formula characters covers every cell. Only the gross and tip columns (5 and
        // 6) may begin with '-', and only as a negative amount.
        for (std::size_t i = 0; i < row.size(); ++i) {
            const bool formula = !row[i].empty() && row[i][0] != '\0' &&
                                 std::strchr(FORMULA_START, row[i][0]) != nullptr;
            CHECK(!formula || ((i == 5 || i == 6) && negativeamount(row[i])),
                  "charges: row " + std::to_string(k + 1) + ", " + HEADER[i] + " \"" + row[i] +
                      "\" is a cell that a spreadsheet would take for a formula");
        }
        // Reformats fixed record offsets into the date and time text the file holds. For example,
        // bytes "231231" at 9..14 become "23-12-31".
        const std::string date = {r[9], r[10], '-', r[11], r[12], '-', r[13], r[14]};
        const std::string time = {r[4], r[5], ':', r[6], r[7]};
        // Takes 16 card bytes and masks the 7th to 12th. For example, "1234567890123456" becomes
        // "123456******3456".
        std::string card(r + 45, 16);
        card.replace(6, 6, "******");
        cell(row, 0, std::to_string(c.recno), k + 1);
        cell(row, 1, textcell(r + 117, 4), k + 1);
        cell(row, 2, textcell(r + 20, 6), k + 1);
        cell(row, 3, textcell(date.data(), date.size()), k + 1);
        cell(row, 4, textcell(time.data(), time.size()), k + 1);
        cell(row, 5, amountstring(c.gross), k + 1);
        cell(row, 6, amountstring(c.tip), k + 1);
        cell(row, 7, textcell(r + 90, 4), k + 1);
        cell(row, 8, textcell(card.data(), card.size()), k + 1);
        // The mask must survive in the cell as written, including after any apostrophe prefix.
        CHECK(row[8].find("******") != std::string::npos,
              "charges: row " + std::to_string(k + 1) + ", the card is not masked");
        cell(row, 9, textcell(r + 102, 4), k + 1);
        cell(row, 10, textcell(r + 82, 6), k + 1);
        cell(row, 11, c.code, k + 1);
        cell(row, 12, korvane::cardsummaryname(static_cast<std::int16_t>(c.row)), k + 1);
        // Column 13 is "1" only when record byte 107 is '1', and "0" otherwise.
        cell(row, 13, r[107] == '1' ? "1" : "0", k + 1);
    }
}

void checkchart(const std::string& text, const Account& m) {
    CHECK(!text.empty() && text.back() == '\n', "chart: does not end with a line feed");
    // XML_PARSE_NONET keeps libxml2 off the network, NOERROR and NOWARNING silence its output, and
    // NOBLANKS drops whitespace-only text nodes so the walk sees elements directly.
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "chart.svg", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                    XML_PARSE_NOBLANKS);
    CHECK(doc != nullptr, "chart: not well-formed XML");
    // Frees the document when checkchart returns.
    struct Free {
        xmlDoc* d;
        ~Free() { xmlFreeDoc(d); }
    } freedoc{doc};
    CHECK(doc->intSubset == nullptr && doc->extSubset == nullptr, "chart: has a DTD");
    // Rejects comments or processing instructions beside the root element.
    for (const xmlNode* n = doc->children; n != nullptr; n = n->next) {
        CHECK(n->type == XML_ELEMENT_NODE, "chart: something beside the root element");
    }
    const xmlNode* root = xmlDocGetRootElement(doc);
    CHECK(root != nullptr && named(root, "svg"), "chart: the root is not <svg>");
    Walk w;
    walk(root, &w, 0);

    // The bars: the label lines, or the quarters of the day added.
    const bool folds = m.lines.size() > static_cast<std::size_t>(MAX_BARS);
    std::vector<Line> bars;
    if (folds) {
        for (int k = 0; k < 96; ++k) {
            // Bar k starts at hour k/4 and minute 15*(k%4). For example, k = 55 gives 1345.
            bars.push_back(Line{k / 4 * 100 + k % 4 * 15, 0});
        }
        for (const Line& l : m.lines) {
            // Each label line is added into its quarter's bar. For example, quarter 1345 maps to
            // 13*4 + 45/15 = 55.
            bars[static_cast<std::size_t>(l.quarter / 100 * 4 + l.quarter % 100 / 15)].marks += l.marks;
        }
    } else {
        bars = m.lines;
    }
    CHECK(w.bars.size() == bars.size(), "chart: " + std::to_string(w.bars.size()) +
                                            " bars, expected " + std::to_string(bars.size()));
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const Line& b = bars[i];
        total += b.marks;
        // For example, quarter 2345 with 3 marks expects "23:45", the separator, then "00:00: 3
        // authorisations".
        const std::string want = clock(b.quarter) + "\xE2\x80\x93" + clock(after(b.quarter)) +
                                 ": " + authorisations(b.marks);
        const xmlNode* title = w.bars[i]->children;
        // The bar's only child must be its title, so the title text belongs to that bar alone.
        CHECK(title != nullptr && title->type == XML_ELEMENT_NODE && named(title, "title") &&
                  title->next == nullptr,
              "chart: bar " + std::to_string(i) + " has no title of its own");
        const std::string got = textof(title);
        CHECK(got == want, "chart: bar " + std::to_string(i) + " is titled \"" + got +
                               "\", expected \"" + want + "\"");
        // A missing or unparsable height reads as 0. The height must be positive exactly when the
        // bar has marks.
        const double height = std::strtod(attr(w.bars[i], "height").c_str(), nullptr);
        CHECK(height >= 0 && (height > 0) == (b.marks > 0),
              "chart: bar " + std::to_string(i) + " has height " + attr(w.bars[i], "height") +
                  " for " + std::to_string(b.marks) + " marks");
    }
    const char* heading = folds ? "Distribution of Credit Authorization Activity by Quarter of "
                                  "the Day"
                                : "Distribution of Credit Authorization Activity";
    CHECK(texts(w, "heading") == std::vector<std::string>{heading}, "chart: the heading is wrong");
    CHECK(texts(w, "file") == std::vector<std::string>{"File: " + m.transpath},
          "chart: the file line does not name the transaction file");
    const std::string facts = m.rundate + " \xC2\xB7 " + authorisations(total);
    CHECK(texts(w, "facts") == std::vector<std::string>{facts},
          "chart: the facts line is not \"" + facts + "\"");
    // The line on the days added appears exactly when the bars were folded.
    CHECK(texts(w, "fold").size() == (folds ? 1u : 0u), "chart: the line on the days added");
    const std::vector<std::string> note = texts(w, "note");
    if (m.outofday.empty()) {
        CHECK(note.empty(), "chart: a note on keys passed over when none was");
    } else {
        const std::string want = authorisations(m.outofday.size()) +
                                 " with a time outside 0000 to 2399 " +
                                 (m.outofday.size() == 1 ? "is" : "are") + " not shown";
        CHECK(note == std::vector<std::string>{want}, "chart: the note is not \"" + want + "\"");
    }
    // Expects one fewer day mark than the model has days. For example, three days give two marks.
    // No marks are expected when the bars are folded or there are no days.
    const int daymarks = folds || m.days.empty() ? 0 : static_cast<int>(m.days.size()) - 1;
    CHECK(w.daymarks == daymarks, "chart: " + std::to_string(w.daymarks) +
                                      " day marks, expected " + std::to_string(daymarks));
    // The empty-box text appears once when there are no bars, and never otherwise.
    CHECK(texts(w, "empty").size() == (bars.empty() ? 1u : 0u),
          "chart: the empty box where it does not belong, or not where it does");
}

}  // namespace fuzzmodel
