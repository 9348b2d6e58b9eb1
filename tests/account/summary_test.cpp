// The run's exact account: the summary (--summary, JSON), the charges file
// (--charges, CSV) and the notes on standard error, through the real
// program. Figures are checked against sums computed here from the bytes of
// the transaction file, independently of the report's code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "report/record_builder.hpp"
#include "report/report_fixture.hpp"
#include "account/summary.hpp"

namespace korvane {
namespace {

using Json = nlohmann::json;
using testsupport::exists;
using testsupport::readexisting;
using testsupport::readfile;
using testsupport::writefile;

// The files in the test's directory.
std::set<std::string> listing(const std::string& dir) {
    const std::vector<std::string> names = testsupport::namesin(dir);
    return {names.begin(), names.end()};
}

unsigned modeof(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// An amount of hundredths as the summary and the charges file give it.
std::string whole(std::int64_t v) {
    char buf[40];
    const std::int64_t m = v < 0 ? -v : v;
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", v < 0 ? "-" : "",
                  static_cast<long long>(m / 100), static_cast<long long>(m % 100));
    return buf;
}

// The amount of an eight-character field nnnnn.nn read here: the five
// characters before the point and the two after it, as atol reads them.
std::int64_t amountof(const std::string& field) {
    const std::string digits = field.substr(0, 5) + field.substr(6, 2);
    return std::atol(digits.c_str());
}

class SummaryTest : public ReportDirTest {
protected:
    // Runs the program with args in the test's directory, at the moment of
    // the worked example.
    ProgramResult run(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {EXAMPLE_EPOCH}) {
        std::vector<std::string> all = {KORVANE32_PATH};
        all.insert(all.end(), args.begin(), args.end());
        return runprogram(all, dir(), env);
    }

    // A batch made by mkbatch, as bytes; awkward: with --awkward.
    std::string made(const std::string& name, int records, int seed, bool awkward = false) {
        std::vector<std::string> args = {std::string(KORVANE_TOOLS_DIR) + "/mkbatch", "--records",
                                         std::to_string(records), "--seed", std::to_string(seed),
                                         name};
        if (awkward) {
            args.push_back("--awkward");
        }
        const ProgramResult r = runprogram(args, dir());
        EXPECT_EQ(r.status, 0) << r.errors;
        return readexisting(name);
    }
};

// --- The worked example -----------------------------------------------------------

TEST_F(SummaryTest, WorkedExampleGivesExactlyThisSummaryAndChargesFile) {
    writefile("BATCH.DAT", transfile(examplecharges()));
    const ProgramResult r =
        run({"--summary", "s.json", "BATCH.DAT", "out.txt", "-SP", "3", "--charges=c.csv", "x"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");  // every figure fits: no note
    EXPECT_EQ(r.stdout_, "");
    // The long options change nothing of the report.
    EXPECT_EQ(readexisting("out.txt"), crlf(examplereport()));

    const char* cards[9][3] = {{"AX", "American Express", "1"}, {"CB", "Carte Blanche", "0"},
                               {"DC", "Diners Club", "0"},      {"DS", "Discover", "0"},
                               {"ER", "EnRoute", "0"},          {"JC", "JCB", "0"},
                               {"MC", "Master Card", "1"},      {"VI", "VISA", "1"},
                               {"", "Other", "0"}};
    const char* cardsums[9][2] = {{"50.00", "10.00"}, {"0.00", "0.00"}, {"0.00", "0.00"},
                                  {"0.00", "0.00"},   {"0.00", "0.00"}, {"0.00", "0.00"},
                                  {"30.00", "0.00"},  {"45.50", "5.00"}, {"0.00", "0.00"}};
    std::string cardlist;
    for (int i = 0; i < 9; ++i) {
        cardlist += std::string(i == 0 ? "" : ",\n") + "    {\n      \"code\": \"" + cards[i][0] +
                    "\",\n      \"name\": \"" + cards[i][1] + "\",\n      \"count\": " +
                    cards[i][2] + ",\n      \"gross\": \"" + cardsums[i][0] +
                    "\",\n      \"tips\": \"" + cardsums[i][1] + "\"\n    }";
    }
    const std::string expected = R"({
  "program": "korvane32",
  "version": "1.0",
  "transaction_file": "BATCH.DAT",
  "output_file": "out.txt",
  "run_time": "2024-03-05T14:07",
  "mode": "report",
  "sort": {
    "primary": 3,
    "secondary": 0
  },
  "layout": "80",
  "records": {
    "in_file": 3,
    "final_piece_bytes": 0,
    "accepted": 3,
    "rejected": {
      "status": 0,
      "void": 0,
      "trancode": 0,
      "tip_point": 0
    },
    "zero_gross": 0,
    "charges": 3
  },
  "rejected_records": [],
  "totals": {
    "charges": 3,
    "gross": "125.50",
    "tips": "15.00",
    "net": "110.50",
    "with_tips": {
      "gross": "95.50",
      "tips": "15.00",
      "net": "80.50"
    },
    "no_tips": {
      "gross": "30.00"
    },
    "manual": 1,
    "tip_percent": "18.6"
  },
  "groups": [
    {
      "key": "0042",
      "count": 3,
      "gross": "125.50",
      "tips": "15.00",
      "tip_percent": "18.6"
    }
  ],
  "cards": [
)" + cardlist + "\n  ]\n}\n";
    EXPECT_EQ(readexisting("s.json"), expected);

    EXPECT_EQ(readexisting("c.csv"),
              "record,reference,order,date,time,gross,tip,server,card,expiry,authorization,"
              "card_code,card_brand,manual\r\n"
              "1,0007,004512,03-05-24,14:32,45.50,5.00,0042,400000******1111,0926,000123,VI,"
              "VISA,0\r\n"
              "2,0008,004513,03-05-24,14:40,30.00,0.00,0042,510000******2222,1127,000124,MC,"
              "Master Card,1\r\n"
              "3,0009,004514,03-05-24,15:02,50.00,10.00,0042,340000******3333,0825,000125,AX,"
              "American Express,0\r\n");
    EXPECT_EQ(modeof("s.json"), 0600u);
    EXPECT_EQ(modeof("c.csv"), 0600u);
}

// --- A generated batch against sums computed here --------------------------------

struct Charge {
    int recno;
    std::string rec;  // the 128 bytes
    std::int64_t gross;
    std::int64_t tip;
};

// One row of the summary by card, in the order the summary gives them.
struct CardRow {
    const char* code;  // "" for Other
    const char* name;
};

constexpr CardRow CARD_ROWS[9] = {
    {"AX", "American Express"}, {"CB", "Carte Blanche"}, {"DC", "Diners Club"},
    {"DS", "Discover"},         {"ER", "EnRoute"},       {"JC", "JCB"},
    {"MC", "Master Card"},      {"VI", "VISA"},          {"", "Other"},
};

// The row of the summary by card of a card number whose first six
// characters are digits, by the prefix ranges written out here (inclusive
// bounds), apart from the report's own classification.
int cardrow(const std::string& cardno) {
    struct Range {
        long low, high;
        const char* code;
    };
    static const Range RANGES[] = {
        {201400, 214999, "ER"}, {300000, 305999, "DC"}, {308300, 334999, "JC"},
        {340000, 349999, "AX"}, {352800, 358999, "JC"}, {360100, 369999, "DC"},
        {370000, 379999, "AX"}, {380000, 389999, "DC"}, {393000, 394999, "CB"},
        {400000, 499999, "VI"}, {510000, 559999, "MC"}, {601100, 601199, "DS"},
    };
    const long prefix = std::stol(cardno.substr(0, 6));
    const char* code = "";
    for (const Range& r : RANGES) {
        if (prefix >= r.low && prefix <= r.high) {
            code = r.code;
        }
    }
    for (int row = 0; row < 9; ++row) {
        if (std::strcmp(CARD_ROWS[row].code, code) == 0) {
            return row;
        }
    }
    return 8;
}

// A scope's tip percentage as the report prints it, without blanks and '%',
// from its tips and the net (gross - tip) of its charges with a tip above
// 0; null when that net is not above 0, where the report prints none.
Json percentof(std::int64_t tips, std::int64_t tippednet) {
    if (tippednet <= 0) {
        return nullptr;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f",
                  static_cast<double>(tips) / static_cast<double>(tippednet) * 100.0);
    return buf;
}

// The fields of a CSV row that holds no quoted field.
std::vector<std::string> csvfields(const std::string& row) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (std::size_t comma; (comma = row.find(',', from)) != std::string::npos; from = comma + 1) {
        fields.push_back(row.substr(from, comma - from));
    }
    fields.push_back(row.substr(from));
    return fields;
}

// A batch of mkbatch --awkward: refunds, negative tips, tips of 0 written
// both ways, zero gross, a rejected last record, figures too wide for the
// report's columns.
TEST_F(SummaryTest, GeneratedBatchAgreesWithSumsComputedFromItsBytes) {
    const std::string file = made("b.dat", 2000, 5, true);
    ASSERT_EQ(file.size() % 128, 0u);
    const int records = static_cast<int>(file.size() / 128) - 1;

    // Every record's fate, in the order of the filter's tests.
    std::map<std::string, int> rejected = {
        {"status", 0}, {"void", 0}, {"trancode", 0}, {"tip_point", 0}};
    std::vector<std::pair<int, std::string>> rejectedlist;
    std::vector<Charge> charges;
    int accepted = 0;
    int zerogross = 0;
    for (int n = 1; n <= records; ++n) {
        const std::string rec = file.substr(static_cast<std::size_t>(n) * 128, 128);
        const char* rule = rec[8] != '1'    ? "status"
                           : rec[29] == 'V' ? "void"
                           : rec[79] != '6' ? "trancode"
                           : rec[66] != '.' ? "tip_point"
                                            : nullptr;
        if (rule != nullptr) {
            ++rejected[rule];
            rejectedlist.emplace_back(n, rule);
            continue;
        }
        ++accepted;
        const std::int64_t gross = amountof(rec.substr(69, 8));
        if (gross == 0) {
            ++zerogross;
            continue;
        }
        charges.push_back(Charge{n, rec, gross, amountof(rec.substr(61, 8))});
    }
    // Sorted by server, then in file order.
    std::stable_sort(charges.begin(), charges.end(), [](const Charge& a, const Charge& b) {
        return a.rec.substr(90, 4) < b.rec.substr(90, 4);
    });
    ASSERT_GT(charges.size(), 1500u);
    ASSERT_FALSE(rejectedlist.empty());
    ASSERT_EQ(rejectedlist.back().first, records) << "the generator's last record is rejected";
    // The batch holds what it was made for.
    int refunds = 0, negativetips = 0;
    for (const Charge& c : charges) {
        refunds += c.gross < 0;
        negativetips += c.tip < 0;
    }
    ASSERT_GT(refunds, 10);
    ASSERT_GT(negativetips, 10);
    ASSERT_GT(zerogross, 10);

    const ProgramResult r =
        run({"b.dat", "out.txt", "-SP", "3", "--summary", "s.json", "--charges", "c.csv", "x"});
    ASSERT_EQ(r.status, 0) << r.errors;
    const Json s = Json::parse(readexisting("s.json"));

    EXPECT_EQ(s["records"]["in_file"], records);
    EXPECT_EQ(s["records"]["final_piece_bytes"], 0);
    EXPECT_EQ(s["records"]["accepted"], accepted);
    for (const auto& [rule, count] : rejected) {
        EXPECT_EQ(s["records"]["rejected"][rule], count) << rule;
    }
    EXPECT_EQ(s["records"]["zero_gross"], zerogross);
    EXPECT_EQ(s["records"]["charges"], charges.size());
    ASSERT_EQ(s["rejected_records"].size(), rejectedlist.size());
    for (std::size_t i = 0; i < rejectedlist.size(); ++i) {
        EXPECT_EQ(s["rejected_records"][i]["record"], rejectedlist[i].first);
        EXPECT_EQ(s["rejected_records"][i]["rule"], rejectedlist[i].second);
    }

    std::int64_t gross = 0, tips = 0, notip = 0, tippednet = 0, manual = 0;
    std::int64_t cardcount[9] = {}, cardgross[9] = {}, cardtips[9] = {};
    struct Group {
        std::string key;
        std::int64_t count = 0, gross = 0, tips = 0, tippednet = 0;
    };
    std::vector<Group> groups;
    for (const Charge& c : charges) {
        gross += c.gross;
        tips += c.tip;
        notip += c.tip <= 0 ? c.gross : 0;
        tippednet += c.tip > 0 ? c.gross - c.tip : 0;
        manual += c.rec[107] == '1' ? 1 : 0;
        const int row = cardrow(c.rec.substr(45, 16));
        ++cardcount[row];
        cardgross[row] += c.gross;
        cardtips[row] += c.tip;
        if (groups.empty() || groups.back().key != c.rec.substr(90, 4)) {
            groups.push_back(Group{c.rec.substr(90, 4)});
        }
        Group& g = groups.back();
        ++g.count;
        g.gross += c.gross;
        g.tips += c.tip;
        g.tippednet += c.tip > 0 ? c.gross - c.tip : 0;
    }
    const Json& t = s["totals"];
    EXPECT_EQ(t["charges"], charges.size());
    EXPECT_EQ(t["gross"], whole(gross));
    EXPECT_EQ(t["tips"], whole(tips));
    EXPECT_EQ(t["net"], whole(gross - tips));
    EXPECT_EQ(t["with_tips"]["gross"], whole(gross - notip));
    EXPECT_EQ(t["with_tips"]["tips"], whole(tips));
    EXPECT_EQ(t["with_tips"]["net"], whole(gross - tips - notip));
    EXPECT_EQ(t["no_tips"]["gross"], whole(notip));
    EXPECT_EQ(t["manual"], manual);
    EXPECT_EQ(t["tip_percent"], percentof(tips, tippednet));
    ASSERT_EQ(s["groups"].size(), groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        SCOPED_TRACE(groups[i].key);
        EXPECT_EQ(s["groups"][i]["key"], groups[i].key);
        EXPECT_EQ(s["groups"][i]["count"], groups[i].count);
        EXPECT_EQ(s["groups"][i]["gross"], whole(groups[i].gross));
        EXPECT_EQ(s["groups"][i]["tips"], whole(groups[i].tips));
        EXPECT_EQ(s["groups"][i]["tip_percent"], percentof(groups[i].tips, groups[i].tippednet));
    }
    ASSERT_EQ(s["cards"].size(), 9u);
    for (int row = 0; row < 9; ++row) {
        SCOPED_TRACE(CARD_ROWS[row].name);
        EXPECT_EQ(s["cards"][row]["code"], CARD_ROWS[row].code);
        EXPECT_EQ(s["cards"][row]["name"], CARD_ROWS[row].name);
        EXPECT_EQ(s["cards"][row]["count"], cardcount[row]);
        EXPECT_EQ(s["cards"][row]["gross"], whole(cardgross[row]));
        EXPECT_EQ(s["cards"][row]["tips"], whole(cardtips[row]));
        EXPECT_GT(cardcount[row], 0) << "every row is met, so rows mixed up show";
    }

    // The batch gross is too wide for 80 columns: the report shows it in
    // the 132-column layout, in positions 31 to 43 of "Total Batch
    // Settlement:".
    ASSERT_GT(gross, 9999999);
    EXPECT_EQ(s["layout"], "132");
    const std::string report = readexisting("out.txt");
    const std::size_t at = report.find(" Total Batch Settlement:");
    ASSERT_NE(at, std::string::npos);
    const std::string shown = whole(gross);
    EXPECT_EQ(report.substr(at + 31, 13), std::string(13 - shown.size(), ' ') + shown);

    // The charges file: the header, then one row per charge in report order,
    // every column as the record's bytes give it.
    const std::string csv = readexisting("c.csv");
    std::vector<std::string> rows;
    for (std::size_t from = 0, end; (end = csv.find("\r\n", from)) != std::string::npos;
         from = end + 2) {
        rows.push_back(csv.substr(from, end - from));
    }
    ASSERT_EQ(rows.size(), charges.size() + 1);
    EXPECT_EQ(rows[0],
              "record,reference,order,date,time,gross,tip,server,card,expiry,authorization,"
              "card_code,card_brand,manual");
    for (std::size_t i = 0; i < charges.size(); ++i) {
        const Charge& c = charges[i];
        SCOPED_TRACE(c.recno);
        const std::string& rec = c.rec;
        const int row = cardrow(rec.substr(45, 16));
        const std::vector<std::string> expected = {
            std::to_string(c.recno),
            rec.substr(117, 4),
            rec.substr(20, 6),
            rec.substr(9, 2) + "-" + rec.substr(11, 2) + "-" + rec.substr(13, 2),
            rec.substr(4, 2) + ":" + rec.substr(6, 2),
            whole(c.gross),
            whole(c.tip),
            rec.substr(90, 4),
            rec.substr(45, 6) + "******" + rec.substr(57, 4),
            rec.substr(102, 4),
            rec.substr(82, 6),
            CARD_ROWS[row].code,
            CARD_ROWS[row].name,
            rec[107] == '1' ? "1" : "0",
        };
        EXPECT_EQ(csvfields(rows[i + 1]), expected);
    }
}

// --- What happened to every record ---------------------------------------------

TEST_F(SummaryTest, EveryRejectedRecordIsCountedUnderTheFirstTestItFails) {
    const std::vector<TransRecord> recs = {
        RecordBuilder().set("statusflag", "0").record(),                   // 1 status
        RecordBuilder().set("voidflag", "V").record(),                     // 2 void
        RecordBuilder().set("trancode", "5").record(),                     // 3 trancode
        RecordBuilder().byte(66, ',').record(),                            // 4 tip point
        RecordBuilder().set("statusflag", "2").set("voidflag", "V").record(),  // 5 status first
        RecordBuilder().set("voidflag", "V").set("trancode", "1").record(),    // 6 void first
        RecordBuilder().set("voidflag", "v").record(),                     // 7 accepted
        RecordBuilder().amount("grossamt", 0).record(),                    // 8 accepted, gross 0
        RecordBuilder().byte(74, ',').record(),  // 9 accepted: gross's separator plays no part
    };
    writefile("t.dat", transfile(recs));
    const ProgramResult r = run({"t.dat", "out.txt", "--summary", "s.json", "x", "y"});
    ASSERT_EQ(r.status, 0) << r.errors;
    const Json s = Json::parse(readexisting("s.json"));
    EXPECT_EQ(s["records"],
              Json::parse(R"({"in_file": 9, "final_piece_bytes": 0, "accepted": 3,
                 "rejected": {"status": 2, "void": 2, "trancode": 1, "tip_point": 1},
                 "zero_gross": 1, "charges": 2})"));
    EXPECT_EQ(s["rejected_records"], Json::parse(R"([
        {"record": 1, "rule": "status"}, {"record": 2, "rule": "void"},
        {"record": 3, "rule": "trancode"}, {"record": 4, "rule": "tip_point"},
        {"record": 5, "rule": "status"}, {"record": 6, "rule": "void"}])"));
}

// The last record is a record like any other, whole or a final piece, in
// the report and in the histogram.
TEST_F(SummaryTest, ARejectedLastRecordIsInTheList) {
    const std::string ok = RecordBuilder().raw();
    struct Case {
        const char* what;
        std::string records;  // the bytes after the first record
        const char* mode;     // the option that chooses report or histogram
        const char* list;     // rejected_records
        int infile;
        int piece;
    };
    const Case cases[] = {
        {"status", ok + ok + RecordBuilder().set("statusflag", "0").raw(), "x",
         R"([{"record": 3, "rule": "status"}])", 3, 0},
        {"void", ok + RecordBuilder().set("voidflag", "V").raw(), "x",
         R"([{"record": 2, "rule": "void"}])", 2, 0},
        {"trancode", ok + RecordBuilder().set("trancode", "5").raw(), "x",
         R"([{"record": 2, "rule": "trancode"}])", 2, 0},
        {"tip point", RecordBuilder().set("voidflag", "V").raw() + ok + RecordBuilder().byte(66, ' ').raw(),
         "x", R"([{"record": 1, "rule": "void"}, {"record": 3, "rule": "tip_point"}])", 3, 0},
        {"the only record", RecordBuilder().set("statusflag", "9").raw(), "x",
         R"([{"record": 1, "rule": "status"}])", 1, 0},
        {"histogram", ok + RecordBuilder().set("trancode", "7").raw(), "-HIST",
         R"([{"record": 2, "rule": "trancode"}])", 2, 0},
        // A final piece of 20 bytes, which holds the status byte.
        {"final piece", ok + RecordBuilder().set("statusflag", "0").raw().substr(0, 20), "x",
         R"([{"record": 2, "rule": "status"}])", 2, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writefile("t.dat", RecordBuilder().raw() + c.records);
        const ProgramResult r = run({"t.dat", "out.txt", c.mode, "y", "--summary", "s.json"});
        ASSERT_EQ(r.status, 0) << r.errors;
        const Json s = Json::parse(readexisting("s.json"));
        EXPECT_EQ(s["rejected_records"], Json::parse(c.list));
        EXPECT_EQ(s["records"]["in_file"], c.infile);
        EXPECT_EQ(s["records"]["final_piece_bytes"], c.piece);
    }
}

// --- Amounts below zero, zero gross, tips of zero and below ----------------------

// Refunds, negative tips, a tip written "-0000.00" and gross of zero written
// both ways, in a batch without sort groups (report order is file order).
// Every figure below is worked out by hand from the records.
TEST_F(SummaryTest, NegativeAmountsZeroGrossAndTipsOfZeroOrBelowInTheSummaryAndTheChargesFile) {
    const auto charge = [](const char* ref, std::int32_t gross) {
        return RecordBuilder().set("refno", ref).amount("grossamt", gross);
    };
    const std::vector<TransRecord> recs = {
        charge("0001", -1250).record(),                                       // a refund
        charge("0002", 4000).amount("tipamt", -5).set("entrymode", "1")        // tip -0.05
            .set("cardno", "5100000000000000").record(),
        charge("0003", 0).amount("tipamt", 500).record(),                     // gross 0: passed over
        charge("0004", 0).bytes(69, "-0000.00").amount("tipamt", 100).record(),  // gross -0
        charge("0005", 2000).bytes(61, "-0000.00").set("cardno", "340000000000000").record(),
        charge("0006", 1000).set("cardno", "6500001234567890").record(),      // tip 0
        charge("0007", 2000).amount("tipamt", 300).record(),                  // tipped net 17.00
        charge("0008", -1000).amount("tipamt", 200).record(),                 // tipped net -12.00
    };
    writefile("t.dat", transfile(recs));
    const ProgramResult r =
        run({"t.dat", "out.txt", "--summary", "s.json", "--charges", "c.csv", "x", "y"});
    ASSERT_EQ(r.status, 0) << r.errors;
    const Json s = Json::parse(readexisting("s.json"));
    EXPECT_EQ(s["records"], Json::parse(R"({"in_file": 8, "final_piece_bytes": 0, "accepted": 8,
        "rejected": {"status": 0, "void": 0, "trancode": 0, "tip_point": 0},
        "zero_gross": 2, "charges": 6})"));
    EXPECT_EQ(s["rejected_records"], Json::array());
    // Gross -12.50 + 40.00 + 20.00 + 10.00 + 20.00 - 10.00; tips -0.05 + 3.00
    // + 2.00; without a tip above 0: -12.50 + 40.00 + 20.00 + 10.00; the
    // tipped net 17.00 - 12.00 = 5.00 against tips of 4.95.
    EXPECT_EQ(s["totals"], Json::parse(R"({"charges": 6, "gross": "67.50", "tips": "4.95",
        "net": "62.55", "with_tips": {"gross": "10.00", "tips": "4.95", "net": "5.05"},
        "no_tips": {"gross": "57.50"}, "manual": 1, "tip_percent": "99.0"})"));
    EXPECT_EQ(s["groups"], Json::parse(R"([{"key": "", "count": 6, "gross": "67.50",
        "tips": "4.95", "tip_percent": "99.0"}])"));
    EXPECT_EQ(s["cards"], Json::parse(R"([
        {"code": "AX", "name": "American Express", "count": 1, "gross": "20.00", "tips": "0.00"},
        {"code": "CB", "name": "Carte Blanche", "count": 0, "gross": "0.00", "tips": "0.00"},
        {"code": "DC", "name": "Diners Club", "count": 0, "gross": "0.00", "tips": "0.00"},
        {"code": "DS", "name": "Discover", "count": 0, "gross": "0.00", "tips": "0.00"},
        {"code": "ER", "name": "EnRoute", "count": 0, "gross": "0.00", "tips": "0.00"},
        {"code": "JC", "name": "JCB", "count": 0, "gross": "0.00", "tips": "0.00"},
        {"code": "MC", "name": "Master Card", "count": 1, "gross": "40.00", "tips": "-0.05"},
        {"code": "VI", "name": "VISA", "count": 3, "gross": "-2.50", "tips": "5.00"},
        {"code": "", "name": "Other", "count": 1, "gross": "10.00", "tips": "0.00"}])"));

    const std::string rest = ",0007,411111******1111,1227,123456,VI,VISA,0\r\n";
    EXPECT_EQ(readexisting("c.csv"),
              "record,reference,order,date,time,gross,tip,server,card,expiry,authorization,"
              "card_code,card_brand,manual\r\n"
              "1,0001,000001,25-03-14,12:30,-12.50,0.00" + rest +
              "2,0002,000001,25-03-14,12:30,40.00,-0.05,0007,510000******0000,1227,123456,MC,"
              "Master Card,1\r\n"
              "5,0005,000001,25-03-14,12:30,20.00,0.00,0007,340000******000 ,1227,123456,AX,"
              "American Express,0\r\n"
              "6,0006,000001,25-03-14,12:30,10.00,0.00,0007,650000******7890,1227,123456,,Other,"
              "0\r\n"
              "7,0007,000001,25-03-14,12:30,20.00,3.00" + rest +
              "8,0008,000001,25-03-14,12:30,-10.00,2.00" + rest);
}

// The tip percentage of a scope is printed when the net of its charges with
// a tip above 0 is above 0; the summary gives the same text, and null
// exactly where the report prints none. The table's figures are worked out
// by hand.
TEST_F(SummaryTest, TipPercentIsNullExactlyWhereTheReportPrintsNone) {
    const auto charge = [](const char* server, std::int32_t gross, std::int32_t tip) {
        return RecordBuilder().set("server", server).amount("grossamt", gross).amount("tipamt", tip);
    };
    const std::vector<TransRecord> recs = {
        charge("0001", 4000, 400).record(),  // 4.00 / 36.00
        charge("0001", 1000, 0).record(),
        charge("0002", 2000, 0).record(),  // no tip above 0
        charge("0002", 1500, 0).bytes(61, "-0000.00").record(),
        charge("0003", 1000, 1200).record(),  // tipped net -2.00
        charge("0004", 1000, 500).record(),   // tipped net 5.00 - 5.00 = 0
        charge("0004", 300, 800).record(),
        charge("0005", 3000, -200).record(),  // a negative tip is no tip
        charge("0006", -2000, 300).record(),  // 13.00 / (-23.00 + 40.00)
        charge("0006", 5000, 1000).record(),
    };
    struct Scope {
        const char* key;
        Json percent;
    };
    // Tips 40.00 against a tipped net of 36.00 - 2.00 + 17.00 = 51.00.
    const Json total = "78.4";
    const Scope groups[] = {{"0001", "11.1"}, {"0002", nullptr}, {"0003", nullptr},
                            {"0004", nullptr}, {"0005", nullptr}, {"0006", "76.5"}};
    writefile("t.dat", transfile(recs));
    const ProgramResult r = run({"t.dat", "out.txt", "-SP", "3", "--summary", "s.json", "y"});
    ASSERT_EQ(r.status, 0) << r.errors;
    const Json s = Json::parse(readexisting("s.json"));
    EXPECT_EQ(s["totals"]["tip_percent"], total);
    ASSERT_EQ(s["groups"].size(), std::size(groups));

    // The report's lines that can carry a percentage: the subtotals, the
    // batch line under the rule and the line of the charges with tips.
    const std::string report = readexisting("out.txt");
    std::vector<std::string> lines;
    for (std::size_t from = 0, end; (end = report.find("\r\n", from)) != std::string::npos;
         from = end + 2) {
        lines.push_back(report.substr(from, end - from));
    }
    lines.push_back(report.substr(report.rfind("\r\n") + 2));
    // The percentage a line prints, as the summary gives it; null for none.
    const auto printed = [](const std::string& line) -> Json {
        const std::size_t pct = line.find(" %");
        if (pct == std::string::npos) {
            return nullptr;
        }
        const std::size_t start = line.rfind(' ', pct - 1) + 1;
        return line.substr(start, pct - start);
    };
    std::size_t subtotal = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind(" Subtotal:  ", 0) == 0) {
            ASSERT_LT(subtotal, std::size(groups));
            const Scope& g = groups[subtotal];
            SCOPED_TRACE(g.key);
            EXPECT_EQ(line.substr(12, 4), g.key);
            EXPECT_EQ(s["groups"][subtotal]["key"], g.key);
            EXPECT_EQ(s["groups"][subtotal]["tip_percent"], g.percent);
            EXPECT_EQ(printed(line), g.percent) << line;
            ++subtotal;
        } else if (line.rfind(" ------", 0) == 0 ||
                   line.rfind("  CC Charges with    Tips:", 0) == 0) {
            const std::string& shown = line.rfind(" ------", 0) == 0 ? lines.at(i + 1) : line;
            EXPECT_EQ(printed(shown), total) << shown;
        }
    }
    EXPECT_EQ(subtotal, std::size(groups));

    // A batch with no tip above 0 at all, and one with no charge: no
    // percentage anywhere, null in the summary.
    for (const std::vector<TransRecord>& batch :
         {std::vector<TransRecord>{recs[2], recs[3], recs[7]},
          std::vector<TransRecord>{RecordBuilder().set("voidflag", "V").record()}}) {
        SCOPED_TRACE(batch.size());
        writefile("t.dat", transfile(batch));
        const ProgramResult n = run({"t.dat", "out.txt", "-SP", "3", "--summary", "s.json", "y"});
        ASSERT_EQ(n.status, 0) << n.errors;
        const Json ns = Json::parse(readexisting("s.json"));
        EXPECT_TRUE(ns["totals"]["tip_percent"].is_null()) << ns["totals"];
        for (const Json& g : ns["groups"]) {
            EXPECT_TRUE(g["tip_percent"].is_null()) << g;
        }
        EXPECT_EQ(readexisting("out.txt").find('%'), std::string::npos);
    }
}

// A file whose carriage returns were stripped in transfer is no longer a
// whole number of records: the run says so, and the summary gives the piece.
TEST_F(SummaryTest, AFileThatIsNotAWholeNumberOfRecordsIsNoted) {
    std::string file = made("b.dat", 20, 9);
    file.erase(std::remove(file.begin(), file.end(), '\r'), file.end());
    ASSERT_EQ(file.size(), 21u * 127);  // 20 whole records after the first, then 107 bytes
    writefile("d.dat", file);
    writefile("short.dat", std::string(100, '1'));
    struct Case {
        const char* file;
        const char* mode;  // the option that chooses it
        int infile;
        int piece;
        int recno;
    };
    const Case cases[] = {
        {"d.dat", "x", 20, 107, 20},
        {"d.dat", "-HIST", 20, 107, 20},
        {"short.dat", "x", 0, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.mode);
        const ProgramResult r = run({c.file, "out.txt", c.mode, "y", "--summary", "s.json"});
        ASSERT_EQ(r.status, 0) << r.errors;
        // A file shorter than a record has no record after the first
        // either; in the file cut by its carriage returns none is accepted.
        const std::string none =
            "korvane32: note: " + std::string(c.file) +
            (c.infile == 0 ? ": no record after the first, which is always skipped\n"
                           : ": no record accepted out of 20 after the first\n");
        EXPECT_EQ(r.errors, none + "korvane32: note: " + std::string(c.file) +
                                ": not a whole number of 128-byte records: its last piece, "
                                "record " +
                                std::to_string(c.recno) + ", is " + std::to_string(c.piece) +
                                " bytes long\n");
        const Json s = Json::parse(readexisting("s.json"));
        EXPECT_EQ(s["records"]["in_file"], c.infile);
        EXPECT_EQ(s["records"]["final_piece_bytes"], c.piece);
    }
}

// A batch that gives a report of no charge at all is noted: an empty file
// or one of the first record alone, and one whose records all fail the
// filter (random bytes), for the report and the histogram alike.
TEST_F(SummaryTest, ABatchWithNoRecordOrNoneAcceptedIsNoted) {
    writefile("empty.dat", "");
    writefile("first.dat", transfile({}));
    std::string noise;
    std::uint32_t x = 12345;
    for (int i = 0; i < 6 * 128; ++i) {
        x = x * 1103515245u + 12345u;
        noise.push_back(static_cast<char>(x >> 16));
    }
    writefile("noise.dat", noise);
    const std::string none = ": no record after the first, which is always skipped\n";
    struct Case {
        const char* file;
        const char* says;
    };
    const Case cases[] = {
        {"empty.dat", ": no record after the first, which is always skipped\n"},
        {"first.dat", ": no record after the first, which is always skipped\n"},
        {"noise.dat", ": no record accepted out of 5 after the first\n"},
    };
    for (const Case& c : cases) {
        for (const char* mode : {"x", "-HIST"}) {
            SCOPED_TRACE(std::string(c.file) + " " + mode);
            const ProgramResult r = run({c.file, "out.txt", mode, "y", "--summary", "s.json"});
            ASSERT_EQ(r.status, 0) << r.errors;
            EXPECT_EQ(r.errors, "korvane32: note: " + std::string(c.file) + c.says);
            EXPECT_EQ(Json::parse(readexisting("s.json"))["records"]["accepted"], 0);
        }
    }
    // One record accepted is enough.
    writefile("one.dat", transfile({RecordBuilder().record()}));
    const ProgramResult one = run({"one.dat", "out.txt", "x", "y"});
    ASSERT_EQ(one.status, 0) << one.errors;
    EXPECT_EQ(one.errors, "");
}

// With --strict every note fails the run: status 1, the notes and then the
// message, and the output and the side files exactly as they were, with no
// temporary file beside them. The same runs without --strict succeed with
// those notes alone, so the notes are what failed them.
TEST_F(SummaryTest, StrictFailsOnEveryNoteAndLeavesEveryFileAsItWas) {
    made("t.dat", 40, 3);
    writefile("empty.dat", "");
    std::string cut = readexisting("t.dat");
    cut.resize(cut.size() - 50);
    writefile("cut.dat", cut);
    const std::vector<TransRecord> wide(
        2, RecordBuilder().amount("grossamt", 5000).amount("tipamt", 150000).record());
    writefile("wide.dat", transfile(wide));
    // 30 records, each on the next date a quarter of an hour earlier: some
    // 2 800 label lines, more than the chart draws.
    std::vector<TransRecord> steps;
    for (int i = 0; i < 30; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "%06d", i + 1);
        const int minutes = (23 * 60 + 45 - 15 * i) % (24 * 60);
        steps.push_back(
            RecordBuilder().set("authdate", date).number("authtime", minutes / 60 * 100 + minutes % 60).record());
    }
    writefile("step.dat", transfile(steps));

    const std::string report = "\r\n1                             CREDIT CARD BATCH\r\nearlier\r\n";
    const std::string histogram = "\fDistribution of Credit Authorization Activity\r\nearlier\r\n";
    const std::string mine = "the user's own bytes\n";
    struct Case {
        std::vector<std::string> args;  // after --strict and the side files
        const char* file;               // the transaction file
        std::string note;               // the first note's text, after "FILE: "
        int notes;                      // how many notes
    };
    std::vector<std::string> many = {"t.dat", "out.txt"};
    for (int i = 3; i <= 24; ++i) {
        many.push_back("x");
    }
    many.push_back("-HIST");
    many.push_back("y");
    const Case cases[] = {
        {{"t.dat", "out.txt", "-SP", "3", "-HIST"}, "t.dat",
         "-HIST is the last argument, which is never read as an option: add any word after it", 1},
        {{"t.dat", "out.txt", "-sp", "3", "x"}, "t.dat",
         "-sp is not an option and was passed over (the options are -SP n, -SS n and -HIST)", 1},
        {{"t.dat", "out.txt", "-SS", "7", "x"}, "t.dat",
         "-SS 7 is not a sort field (0 to 5): field 1 (seq number) is used", 1},
        {many, "t.dat",
         "only 24 arguments are read, long options aside: 2 more, from \"-HIST\" on, were "
         "passed over",
         1},
        {{"empty.dat", "out.txt", "x", "y"}, "empty.dat",
         "no record after the first, which is always skipped", 1},
        {{"empty.dat", "hist.txt", "-HIST", "y"}, "empty.dat",
         "no record after the first, which is always skipped", 1},
        {{"cut.dat", "out.txt", "-SP", "3", "x"}, "cut.dat",
         "not a whole number of 128-byte records: its last piece, record 40, is 78 bytes long", 1},
        {{"wide.dat", "out.txt", "x", "y"}, "wide.dat",
         "figures too wide for 80 columns; the report uses the 132-column layout", 1},
        {{"step.dat", "hist.txt", "-HIST", "y"}, "step.dat", "the histogram has ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const bool hist = c.args[1] == "hist.txt";
        writefile("out.txt", report);
        writefile("hist.txt", histogram);
        writefile("s.json", mine);
        writefile("side", mine);
        std::vector<std::string> args = {"--strict", "--summary", "s.json",
                                         hist ? "--chart" : "--charges", "side"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::set<std::string> before = listing(dir());
        const ProgramResult r = run(args);
        EXPECT_EQ(r.status, 1);
        const std::string prefix = "korvane32: note: " + std::string(c.file) + ": ";
        EXPECT_EQ(r.errors.rfind(prefix + c.note, 0), 0u) << r.errors;
        const std::string failed = "KORVAN32 ERROR\nRun Failed On Its Notes (--strict)\n" +
                                   std::string(c.file) +
                                   "\nThe output file and the side files are as they were\n";
        ASSERT_GE(r.errors.size(), failed.size());
        EXPECT_EQ(r.errors.substr(r.errors.size() - failed.size()), failed);
        const std::string notes = r.errors.substr(0, r.errors.size() - failed.size());
        EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), c.notes) << notes;
        EXPECT_EQ(readexisting("out.txt"), report);
        EXPECT_EQ(readexisting("hist.txt"), histogram);
        EXPECT_EQ(readexisting("s.json"), mine);
        EXPECT_EQ(readexisting("side"), mine);
        // Nothing beside them: the index of a run that built one is the
        // run's own, and stays as after every run.
        std::set<std::string> after = listing(dir());
        after.insert("qindex.xxx");
        std::set<std::string> expected = before;
        expected.insert("qindex.xxx");
        EXPECT_EQ(after, expected);

        // Without --strict: the same notes, and the files are written.
        args.erase(args.begin());
        const ProgramResult ok = run(args);
        EXPECT_EQ(ok.status, 0) << ok.errors;
        EXPECT_EQ(ok.errors, notes);
        EXPECT_NE(readexisting(hist ? "hist.txt" : "out.txt"), hist ? histogram : report);
        EXPECT_NE(readexisting("s.json"), mine);
    }
    // A run with nothing to note is not held up by --strict.
    writefile("out.txt", report);
    const ProgramResult clean = run({"--strict", "--summary", "s.json", "t.dat", "out.txt", "-SP", "3", "x"});
    EXPECT_EQ(clean.status, 0) << clean.errors;
    EXPECT_EQ(clean.errors, "");
    EXPECT_NE(readexisting("out.txt"), report);
}

TEST_F(SummaryTest, AReportInTheWideLayoutIsNotedAndNamedInTheSummaryOnce) {
    // Two tips of 1500.00 do not fit the detail line's field of 80 columns.
    const std::vector<TransRecord> recs(
        2, RecordBuilder().amount("grossamt", 5000).amount("tipamt", 150000).record());
    writefile("t.dat", transfile(recs));
    const ProgramResult r =
        run({"t.dat", "out.txt", "x", "y", "--summary", "s.json", "--charges", "c.csv"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors,
              "korvane32: note: t.dat: figures too wide for 80 columns; the report uses the "
              "132-column layout\n");
    const std::string summary = readexisting("s.json");
    EXPECT_NE(summary.find("\"secondary\": 0\n  },\n  \"layout\": \"132\",\n  \"records\""),
              std::string::npos)
        << summary;
    // The walk that chose the layout left the account and the charges file
    // alone: one subtotal, two charges, one row each.
    const Json s = Json::parse(summary);
    EXPECT_EQ(s["groups"].size(), 1u);
    EXPECT_EQ(s["groups"][0]["count"], 2);
    EXPECT_EQ(s["totals"]["charges"], 2);
    EXPECT_EQ(s["totals"]["tips"], "3000.00");
    EXPECT_EQ(s["cards"][7]["count"], 2);
    const std::string csv = readexisting("c.csv");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << csv;
    // A histogram has no layout and no note.
    const ProgramResult h = run({"t.dat", "hist.txt", "-HIST", "y", "--summary", "h.json"});
    ASSERT_EQ(h.status, 0) << h.errors;
    EXPECT_EQ(h.errors, "");
    EXPECT_FALSE(Json::parse(readexisting("h.json")).contains("layout"));
}

// --- The histogram --------------------------------------------------------------------

TEST_F(SummaryTest, HistogramModeGivesEveryLabelLineAndTheKeysPassedOver) {
    const std::vector<TransRecord> recs = {
        RecordBuilder().set("authtime", "0847").record(),
        RecordBuilder().set("authtime", "2500").record(),  // no quarter holds it
        RecordBuilder().set("authtime", "0912").record(),
        RecordBuilder().set("authtime", "0847").amount("grossamt", 0).record(),
        RecordBuilder().set("statusflag", "0").record(),
    };
    writefile("t.dat", transfile(recs));
    const ProgramResult r =
        run({"t.dat", "hist.txt", "-SP", "3", "-HIST", "y", "--summary=s.json"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(readexisting("hist.txt"),
              "\f" + crlf("Distribution of Credit Authorization Activity\n\n\n0800: \n0815: "
                          "\n0830: \n0845: XX\n0900: X"));
    const Json s = Json::parse(readexisting("s.json"));
    EXPECT_EQ(s["mode"], "histogram");
    EXPECT_EQ(s["sort"], Json::parse(R"({"primary": 2, "secondary": 0})"));
    EXPECT_EQ(s["records"],
              Json::parse(R"({"in_file": 5, "final_piece_bytes": 0, "accepted": 4,
                 "rejected": {"status": 1, "void": 0, "trancode": 0, "tip_point": 0}})"));
    EXPECT_EQ(s["histogram"], Json::parse(R"([
        {"quarter": "0800", "marks": 0}, {"quarter": "0815", "marks": 0},
        {"quarter": "0830", "marks": 0}, {"quarter": "0845", "marks": 2},
        {"quarter": "0900", "marks": 1}])"));
    EXPECT_EQ(s["times_out_of_range"], Json::parse(R"([{"record": 2, "time": "2500"}])"));
    EXPECT_FALSE(s.contains("totals"));
    EXPECT_FALSE(s.contains("groups"));
    EXPECT_FALSE(s.contains("cards"));
}

TEST_F(SummaryTest, TheSummaryIsWrittenAsTheJsonLibraryLaysOutTheWholeDocument) {
    // The summary is written piece by piece; it must be byte for byte the
    // document that the library gives for the whole (members in their
    // order, an indent of two, empty lists as []), whatever lists it has.
    made("b.dat", 1500, 4);
    // 200 keys, each on the next date a quarter of an hour before the one
    // before it: the histogram wraps over midnight at almost every key.
    std::vector<TransRecord> back;
    int minutes = 23 * 60 + 45;
    for (int i = 1; i <= 200; ++i) {
        back.push_back(RecordBuilder()
                           .number("authdate", 240000 + i)
                           .number("authtime", minutes / 60 * 100 + minutes % 60)
                           .set("server", i % 2 == 0 ? "0042" : "0007")
                           .record());
        minutes = (minutes + 24 * 60 - 15) % (24 * 60);
    }
    writefile("back.dat", transfile(back));
    writefile("none.dat", transfile({RecordBuilder().set("statusflag", "0").record()}));
    const std::vector<std::vector<std::string>> runs = {
        {"b.dat", "out.txt", "-SP", "3", "-SS", "5", "x"},  // subtotals
        {"b.dat", "out.txt", "-SP", "1", "x"},              // no subtotal
        {"b.dat", "out.txt", "-HIST", "x"},
        {"back.dat", "out.txt", "-HIST", "x"},
        {"back.dat", "out.txt", "-SP", "3", "x"},
        {"none.dat", "out.txt", "-HIST", "x"},  // no label line
        {"none.dat", "out.txt", "-SP", "3", "x"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::vector<std::string> all = {"--summary", "s.json"};
        all.insert(all.end(), args.begin(), args.end());
        const ProgramResult r = run(all);
        ASSERT_EQ(r.status, 0) << r.errors;
        const std::string text = readexisting("s.json");
        const nlohmann::ordered_json doc = nlohmann::ordered_json::parse(text);
        // Compared as a whole, shown from the first difference.
        const std::string whole = doc.dump(2) + "\n";
        const auto diff = std::mismatch(text.begin(), text.end(), whole.begin(), whole.end());
        EXPECT_TRUE(text == whole) << "from byte " << (diff.first - text.begin()) << ": "
                                   << std::string(diff.first, text.end()).substr(0, 80)
                                   << "\ninstead of: "
                                   << std::string(diff.second, whole.end()).substr(0, 80);
        if (args[2] == "-HIST") {
            // One element per label line of the text, with its marks.
            const std::string hist = readexisting("out.txt");
            std::vector<Json> lines;
            for (std::size_t at = hist.find("\n", 1); at != std::string::npos;
                 at = hist.find("\n", at + 1)) {
                if (at + 6 <= hist.size() && hist[at + 5] == ':') {
                    const std::size_t end = hist.find('\r', at);
                    const std::size_t marks =
                        (end == std::string::npos ? hist.size() : end) - (at + 7);
                    lines.push_back(Json{{"quarter", hist.substr(at + 1, 4)}, {"marks", marks}});
                }
            }
            EXPECT_EQ(Json::parse(text)["histogram"], Json(lines));
        }
    }
}

// --- Complete or not at all, and never over another file ------------------------

TEST_F(SummaryTest, ARunThatFailsLeavesNoSideFileAndTheOldOnesAsTheyWere) {
    writefile("BATCH.DAT", transfile(examplecharges()));
    writefile("old.json", "an earlier summary");
    struct Case {
        const char* why;
        std::vector<std::string> args;
        const char* says;  // in the message
        bool outcreated;
    };
    const Case cases[] = {
        {"output cannot be written",
         {"BATCH.DAT", "/dev/full", "--summary", "old.json", "--charges", "c.csv", "x", "y"},
         "Cannot Write Output File",
         false},
        {"summary in a missing directory",
         {"BATCH.DAT", "out.txt", "--summary", "nodir/s.json", "x", "y"},
         "Cannot Create Summary File\nnodir/s.json\nNo such file or directory",
         false},
        {"charges in a missing directory",
         {"BATCH.DAT", "out.txt", "--summary", "old.json", "--charges", "nodir/c.csv", "x", "y"},
         "Cannot Create Charges File\nnodir/c.csv\nNo such file or directory",
         false},
        {"transaction file missing",
         {"nothere.dat", "out.txt", "--summary", "old.json", "x", "y"},
         "Cannot Open Transaction File",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ::unlink("qindex.xxx");
        const std::set<std::string> before = listing(dir());
        const ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
        EXPECT_EQ(readexisting("old.json"), "an earlier summary");
        // No temporary file, no side file, no output left behind (the index
        // a run builds stays, as after every run).
        std::set<std::string> after = listing(dir());
        after.erase("qindex.xxx");
        EXPECT_EQ(after, before);
    }
}

TEST_F(SummaryTest, SideFilesMustBeOtherFilesThanTheRunsOwn) {
    writefile("BATCH.DAT", transfile(examplecharges()));
    writefile("out.txt", "the user's report");
    struct Case {
        std::vector<std::string> options;
        const char* says;
    };
    const Case cases[] = {
        {{"--summary", "out.txt"}, "Summary File Cannot Be The Output File\nout.txt"},
        {{"--summary", "./BATCH.DAT"}, "Summary File Cannot Be The Transaction File\n./BATCH.DAT"},
        {{"--charges", "qindex.xxx"}, "Charges File Cannot Be The Index File qindex.xxx"},
        {{"--summary", "new.json", "--charges", "./new.json"},
         "Charges File Cannot Be The Summary File\n./new.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {"BATCH.DAT", "out.txt", "-SP", "3", "x"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, std::string("KORVAN32 ERROR\n") + c.says +
                                (std::string(c.says).find('\n') == std::string::npos
                                     ? "\n" + c.options.back() + "\n"
                                     : "\n"));
        EXPECT_EQ(readexisting("out.txt"), "the user's report");
        EXPECT_FALSE(exists("new.json"));
    }
}

TEST_F(SummaryTest, AReplacedSideFileKeepsItsPermission) {
    writefile("BATCH.DAT", transfile(examplecharges()));
    writefile("s.json", "old");
    ASSERT_EQ(::chmod("s.json", 0640), 0);
    const ProgramResult r = run({"BATCH.DAT", "out.txt", "--summary", "s.json", "x", "y"});
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(modeof("s.json"), 0640u);
    EXPECT_NE(readexisting("s.json").find("\"program\": \"korvane32\""), std::string::npos);
}

// --- Text as it stands -------------------------------------------------------------

TEST_F(SummaryTest, ChargesFileQuotesFieldsThatNeedItAndKeepsBytesAsTheyStand) {
    const std::vector<TransRecord> recs = {
        RecordBuilder()
            .set("refno", "1,2")
            .set("orderno", "ab\"cd")
            .set("authcode", "x\r\ny")
            .set("expdate", "12")
            .set("cardno", "6500001234567890")
            .record(),
    };
    writefile("t.dat", transfile(recs));
    const ProgramResult r = run({"t.dat", "out.txt", "--charges", "c.csv", "x", "y"});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string csv = readexisting("c.csv");
    const std::string row = csv.substr(csv.find("\r\n") + 2);
    EXPECT_EQ(row, "1,\"1,2 \",\"ab\"\"cd \",25-03-14,12:30,12.50,0.00,0007,650000******7890,12  ,"
                   "\"x\r\ny  \",,Other,0\r\n");
}

// The records of a CSV text by RFC 4180: fields separated by commas,
// records ended by CR LF, a quoted field holding anything with its quotes
// doubled. A malformed text fails the test.
std::vector<std::vector<std::string>> parsecsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "unterminated quoted field";
                    return rows;
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        cell += '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell += text[i];
            }
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != '\r') {
                EXPECT_NE(text[i], '"') << "a quote in an unquoted field at " << i;
                EXPECT_NE(text[i], '\n') << "a bare line feed at " << i;
                cell += text[i++];
            }
        }
        row.push_back(cell);
        cell.clear();
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (text.compare(i, 2, "\r\n") != 0) {
            ADD_FAILURE() << "a field not followed by a comma or CR LF at " << i;
            return rows;
        }
        i += 2;
        rows.push_back(row);
        row.clear();
    }
    return rows;
}

// True when text is well-formed UTF-8 (checked here, apart from the program).
bool isutf8(const std::string& text) {
    std::mbstate_t state{};
    const char* old = std::setlocale(LC_CTYPE, nullptr);
    const std::string saved = old != nullptr ? old : "C";
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        ADD_FAILURE() << "no C.UTF-8 locale";
        return false;
    }
    bool ok = true;
    for (std::size_t i = 0; i < text.size() && ok;) {
        const std::size_t n = std::mbrlen(text.data() + i, text.size() - i, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            ok = false;
        } else {
            i += n == 0 ? 1 : n;  // 0: a NUL character
        }
    }
    std::setlocale(LC_CTYPE, saved.c_str());
    return ok;
}

TEST_F(SummaryTest, ChargesCellsAreUtf8AndNoTextCellIsTakenForAFormula) {
    const std::vector<TransRecord> recs = {
        RecordBuilder()
            .set("refno", "-5")
            .bytes(20, std::string("ab\0cd\xE9", 6))  // orderno: a NUL and a byte not UTF-8
            .set("authcode", "=1+2")
            .set("server", "@x")
            .set("expdate", "\t12")
            .amount("grossamt", -500)
            .amount("tipamt", -25)
            .record(),
        RecordBuilder()
            .set("refno", "+1")
            .set("orderno", "\xC3\xA9t\xC3\xA9")  // UTF-8 stays
            .set("authcode", "\r=A")
            .set("server", "7-1")  // a minus not first
            .amount("grossamt", 1250)
            .amount("tipamt", 0)
            .record(),
    };
    writefile("t.dat", transfile(recs));
    const ProgramResult r =
        run({"t.dat", "out.txt", "--charges", "c.csv", "--summary", "s.json", "x", "y"});
    ASSERT_EQ(r.status, 0) << r.errors;
    const std::string csv = readexisting("c.csv");
    EXPECT_TRUE(isutf8(csv));
    const auto rows = parsecsv(csv);
    ASSERT_EQ(rows.size(), 3u);
    // record, reference, order, date, time, gross, tip, server, card,
    // expiry, authorization, card code, brand, manual.
    const std::vector<std::string> expected[] = {
        {"1", "'-5  ", std::string("ab\0cd\xC3\xA9", 7), "25-03-14", "12:30", "-5.00", "-0.25",
         "'@x  ", "411111******1111", "'\t12 ", "'=1+2  ", "VI", "VISA", "0"},
        {"2", "'+1  ", "\xC3\xA9t\xC3\xA9 ", "25-03-14", "12:30", "12.50", "0.00", "7-1 ",
         "411111******1111", "1227", "'\r=A   ", "VI", "VISA", "0"},
    };
    EXPECT_EQ(rows[1], expected[0]);
    EXPECT_EQ(rows[2], expected[1]);
    // The summary gives the same characters for the same bytes.
    EXPECT_EQ(utf8text(std::string("ab\0cd\xE9", 6)), std::string("ab\0cd\xC3\xA9", 7));
    const Json s = Json::parse(readexisting("s.json"));
    EXPECT_EQ(s["totals"]["gross"], "7.50");
    EXPECT_EQ(s["totals"]["tips"], "-0.25");
}

TEST(Utf8TextTest, KeepsValidUtf8AndGivesEveryOtherByteTheCharacterOfItsCode) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"batch.dat", "batch.dat"},
        {"b\xC3\xA9.dat", "b\xC3\xA9.dat"},             // é in UTF-8 stays
        {"b\xE9.dat", "b\xC3\xA9.dat"},                 // the byte 0xE9 becomes é
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},               // a three-byte character stays
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},       // a four-byte one too
        {"\xC0\x80", "\xC3\x80\xC2\x80"},               // an overlong NUL is two bytes
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate is three bytes
        {"\xE2\x82", "\xC3\xA2\xC2\x82"},               // a cut sequence
        {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},  // beyond U+10FFFF
        {std::string("a\0b", 3), std::string("a\0b", 3)},         // NUL is a character
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8text(c.in), c.out) << testing::PrintToString(c.in);
    }
}

TEST_F(SummaryTest, AFileNameThatIsNotUtf8IsGivenCharacterByCharacter) {
    writefile("b\xE9.dat", transfile(examplecharges()));
    const ProgramResult r = run({"b\xE9.dat", "out.txt", "--summary", "s.json", "x", "y"});
    ASSERT_EQ(r.status, 0) << r.errors;
    const Json s = Json::parse(readexisting("s.json"));
    EXPECT_EQ(s["transaction_file"], "b\xC3\xA9.dat");
}

}  // namespace
}  // namespace korvane
