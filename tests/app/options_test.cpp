// The long options: taken out of the arguments before the command-line text
// is formed, wherever they stand, and refused when they cannot be right.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "app/program_runner.hpp"
#include "common/files.hpp"
#include "common/tempdir.hpp"

namespace korvane {
namespace {

using testsupport::exists;
using testsupport::RunResult;

constexpr char NONE[] = "(none)";  // a side file not asked for

struct Parsed {
    CommandLine::Action action;
    std::vector<std::string> args;  // after argv[0]
    std::string summary;            // NONE for none
    bool strict;
    std::string charges;
    std::string chart;
    std::string error;  // the first line of the usage error
};

Parsed parse(std::vector<std::string> argv) {
    argv.insert(argv.begin(), "korvane32");
    std::vector<char*> ptrs;
    for (std::string& a : argv) {
        ptrs.push_back(a.data());
    }
    const CommandLine cl = parseargs(static_cast<int>(ptrs.size()), ptrs.data());
    Parsed p{cl.action,
             {},
             cl.summary != nullptr ? cl.summary : NONE,
             cl.strict,
             cl.charges != nullptr ? cl.charges : NONE,
             cl.chart != nullptr ? cl.chart : NONE,
             cl.error.substr(0, cl.error.find('\r'))};
    for (std::size_t i = 1; i < cl.args.size(); ++i) {
        p.args.emplace_back(cl.args[i]);
    }
    EXPECT_EQ(cl.args.empty() ? "" : std::string(cl.args[0]), "korvane32");
    return p;
}

using Action = CommandLine::Action;

TEST(OptionsTest, LongOptionsAreTakenOutWhereverTheyStand) {
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> args;
        const char* summary;
        const char* charges;
        const char* chart = NONE;
        bool strict = false;
    };
    const Case cases[] = {
        {{"t.dat", "o.txt", "-SP", "3", "x"}, {"t.dat", "o.txt", "-SP", "3", "x"}, NONE, NONE},
        {{"--summary", "s.json", "t.dat", "o.txt", "x", "y"}, {"t.dat", "o.txt", "x", "y"},
         "s.json", NONE},
        {{"t.dat", "--summary=s.json", "o.txt", "-SP", "--charges", "c.csv", "3", "x"},
         {"t.dat", "o.txt", "-SP", "3", "x"}, "s.json", "c.csv"},
        {{"t.dat", "o.txt", "--chart", "a.svg", "-HIST", "--chart=b.svg", "x"},
         {"t.dat", "o.txt", "-HIST", "x"}, NONE, NONE, "b.svg"},
        // The value is the next argument whatever it holds.
        {{"--charges", "-HIST", "t.dat", "o.txt", "x", "y"}, {"t.dat", "o.txt", "x", "y"}, NONE,
         "-HIST"},
        {{"--summary", "a b.json", "t.dat"}, {"t.dat"}, "a b.json", NONE},
        // A later option replaces an earlier one.
        {{"--summary=a", "--summary=b", "t.dat"}, {"t.dat"}, "b", NONE},
        // "--" ends the long options and is dropped; what follows is the run's.
        {{"--summary=a", "--", "--charges", "c", "--"}, {"--charges", "c", "--"}, "a", NONE},
        // Single-dash tokens are never options here.
        {{"-", "-1", "-HIST", "-SP"}, {"-", "-1", "-HIST", "-SP"}, NONE, NONE},
        {{}, {}, NONE, NONE},
        // "-" is standard output; a later value replaces it, so one is left.
        {{"--summary=-", "t.dat", "--charges", "-", "--summary", "s.json"}, {"t.dat"}, "s.json",
         "-"},
        {{"--chart", "-", "--strict", "t.dat", "-"}, {"t.dat", "-"}, NONE, NONE, "-", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        const Parsed p = parse(c.argv);
        EXPECT_EQ(p.action, Action::RUN);
        EXPECT_EQ(p.args, c.args);
        EXPECT_EQ(p.summary, c.summary);
        EXPECT_EQ(p.charges, c.charges);
        EXPECT_EQ(p.chart, c.chart);
        EXPECT_EQ(p.strict, c.strict);
    }
}

TEST(OptionsTest, HelpAndVersionActAsSoonAsTheyAreMet) {
    EXPECT_EQ(parse({"--help"}).action, Action::HELP);
    EXPECT_EQ(parse({"t.dat", "--version", "--bogus"}).action, Action::VERSION);
    EXPECT_EQ(parse({"--help", "--version"}).action, Action::HELP);
    // A usage error met first wins.
    EXPECT_EQ(parse({"--bogus", "--help"}).action, Action::USAGE_ERROR);
}

TEST(OptionsTest, UnknownOptionsAndMissingValuesAreUsageErrors) {
    struct Case {
        std::vector<std::string> argv;
        const char* error;
    };
    const Case cases[] = {
        {{"--sumary", "s.json", "t.dat"}, "Unknown Option --sumary"},
        {{"t.dat", "--bogus=1"}, "Unknown Option --bogus"},
        {{"--HELP"}, "Unknown Option --HELP"},
        {{"--sum=s.json"}, "Unknown Option --sum"},  // no abbreviations
        {{"t.dat", "o.txt", "--summary"}, "Option --summary Needs A File Name"},
        {{"--charges="}, "Option --charges Needs A File Name"},
        {{"t.dat", "o.txt", "-HIST", "x", "--chart"}, "Option --chart Needs A File Name"},
        {{"--summary", ""}, "Option --summary Needs A File Name"},
        {{"--help=all"}, "Option --help Takes No Value"},
        {{"--version="}, "Option --version Takes No Value"},
        {{"--strict=yes", "t.dat"}, "Option --strict Takes No Value"},
        // Standard output takes one document.
        {{"--summary", "-", "t.dat", "o.txt", "--chart=-"},
         "Standard Output (-) Named By --summary And --chart"},
        {{"--chart=-", "--charges", "-", "--summary=-"},
         "Standard Output (-) Named By --summary, --charges And --chart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        const Parsed p = parse(c.argv);
        EXPECT_EQ(p.action, Action::USAGE_ERROR);
        EXPECT_EQ(p.error, c.error);
    }
}

// --- Through the program ----------------------------------------------------------

class OptionsProgramTest : public ::testing::Test {
protected:
    RunResult run(const std::vector<std::string>& args) {
        return runner::runcommand(KORVANE32_PATH, args, dir.path(),
                                  {{"SOURCE_DATE_EPOCH", "1709647620"}}, 20);
    }
    testsupport::TempDir dir;
};

// The help as users read it, written out here.
const char* const HELP =
    "Usage: korvane32 [OPTION]... TRANS-FILE OUTPUT-FILE [-SP n] [-SS n] [-HIST] LAST\n"
    "Write the settlement report of a credit-card batch, or with -HIST the\n"
    "distribution of its authorisations over the day.\n"
    "\n"
    "  -SP n            sort by field n first\n"
    "  -SS n            then by field n\n"
    "  -HIST            write the histogram of authorisations instead\n"
    "                   (the last argument is never read as an option)\n"
    "Sort fields: 0 none, 1 seq number, 2 date/time, 3 server number,\n"
    "             4 credit card number, 5 credit card type.\n"
    "\n"
    "  --summary=FILE   also write the run's exact account to FILE as JSON\n"
    "  --charges=FILE   also write the report's charges to FILE as CSV\n"
    "                   (not with -HIST)\n"
    "  --chart=FILE     with -HIST, also draw the histogram in FILE as SVG\n"
    "                   (FILE - for one of the three: standard output)\n"
    "  --strict         fail, writing nothing, where the run would note\n"
    "                   something on standard error\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "  --               end of the long options\n"
    "\n"
    "Paths cannot hold spaces. With no arguments the usage dialog is shown.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// A transaction file of one charge after the first record.
std::string onecharge() {
    std::string r(128, ' ');
    r.replace(8, 1, "1");
    r.replace(66, 1, ".");
    r.replace(69, 8, "00012.50");
    r.replace(79, 1, "6");
    return r + r;
}

// The names in a directory.
std::set<std::string> listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.insert(e.path().filename().string());
    }
    return names;
}

// --help and --version end the process where they stand: a command line
// that would otherwise run (and create its output, index and side files)
// creates nothing.
TEST_F(OptionsProgramTest, HelpAndVersionPrintOnStandardOutputAndExit0) {
    testsupport::writefile(dir.file("t.dat"), onecharge());
    struct Case {
        std::vector<std::string> args;
        const char* out;
    };
    const Case cases[] = {
        {{"--help"}, HELP},
        {{"t.dat", "o.txt", "-SP", "3", "x", "--help"}, HELP},
        {{"--summary", "s.json", "t.dat", "o.txt", "--help", "-HIST", "x", "--chart=c.svg"}, HELP},
        {{"--version"}, "korvane32 1.0\n"},
        {{"t.dat", "o.txt", "--charges", "c.csv", "x", "y", "--version"}, "korvane32 1.0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"t.dat"});
    }
    // A working run here creates what the ones above must not.
    ASSERT_EQ(run({"--summary", "s.json", "t.dat", "o.txt", "-SP", "3", "x"}).status, 0);
    EXPECT_EQ(listing(dir.path()),
              (std::set<std::string>{"t.dat", "o.txt", "qindex.xxx", "s.json"}));
}

// A standard output that cannot take the text is a failure, not a silent
// success: a full device, or a pipe whose reader has gone (with SIGPIPE
// ignored, as a caller may leave it).
TEST_F(OptionsProgramTest, HelpAndVersionToAStandardOutputThatCannotBeWrittenExit1) {
    struct Target {
        const char* what;
        std::function<bool(int)> setup;  // makes standard output unwritable
        const char* reason;
    };
    const Target targets[] = {
        {"a full device",
         [](int) {
             const int fd = ::open("/dev/full", O_WRONLY);
             return fd >= 0 && ::dup2(fd, 1) == 1;
         },
         "No space left on device"},
        {"a pipe without a reader",
         [](int) {
             int p[2];
             if (::pipe(p) != 0 || ::dup2(p[1], 1) != 1) {
                 return false;
             }
             ::close(p[0]);
             return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
         },
         "Broken pipe"},
    };
    for (const Target& t : targets) {
        for (const char* option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(t.what) + " " + option);
            testsupport::Command cmd;
            cmd.exe = KORVANE32_PATH;
            cmd.args = {option};
            cmd.dir = dir.path();
            cmd.env = runner::programenv({});
            cmd.setup = t.setup;
            cmd.timeout_s = 20;
            const RunResult r = testsupport::run(cmd);
            ASSERT_TRUE(r.started);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find("standard output"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(t.reason), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST_F(OptionsProgramTest, UsageErrorsExit2WithNothingOpened) {
    testsupport::writefile(dir.file("t.dat"), std::string(256, '1'));
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"t.dat", "o.txt", "--colour", "x", "y"}, "Unknown Option --colour"},
        {{"t.dat", "o.txt", "x", "y", "--summary"}, "Option --summary Needs A File Name"},
        {{"t.dat", "o.txt", "-HIST", "y", "--charges", "c.csv"},
         "Option --charges Cannot Be Used With -HIST"},
        {{"t.dat", "o.txt", "-SP", "3", "y", "--chart", "c.svg"}, "Option --chart Needs -HIST"},
        {{"t.dat", "o.txt", "y", "-HIST", "--chart", "c.svg"}, "Option --chart Needs -HIST"},
        {{"--summary", "s.json"}, "Options --summary, --charges And --chart Need A Batch Run"},
        {{"--chart", "c.svg"}, "Options --summary, --charges And --chart Need A Batch Run"},
        {{"--summary=-", "t.dat", "o.txt", "-SP", "3", "y", "--charges", "-"},
         "Standard Output (-) Named By --summary And --charges"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string("KORVANE32 ERROR\n") + c.says + "\n", 0), 0u) << r.err;
        EXPECT_FALSE(exists(dir.file("o.txt")));
        EXPECT_FALSE(exists(dir.file("qindex.xxx")));
        EXPECT_FALSE(exists(dir.file("s.json")));
        EXPECT_FALSE(exists(dir.file("c.csv")));
        EXPECT_FALSE(exists(dir.file("c.svg")));
    }
}

// --chart with -HIST as the last argument, which the batch syntax never
// reads: the usage error says why the -HIST given was not taken.
TEST_F(OptionsProgramTest, ChartWithHistAsTheLastArgumentSaysWhyItIsNotTaken) {
    testsupport::writefile(dir.file("t.dat"), std::string(256, '1'));
    const RunResult r = run({"--chart", "h.svg", "t.dat", "h.txt", "-SP", "3", "-HIST"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "KORVANE32 ERROR\nOption --chart Needs -HIST\n-HIST is the last argument, "
                     "which is never read as an option: add any word after it\n");
    EXPECT_FALSE(exists(dir.file("h.txt")));
    EXPECT_FALSE(exists(dir.file("h.svg")));
}

// The tokens of the run are exactly what they would be without the long
// options: here "-SP" takes the value 3 across a long option between them.
TEST_F(OptionsProgramTest, ALongOptionBetweenTokensLeavesTheTokensAsTheyWere) {
    testsupport::writefile(dir.file("t.dat"), onecharge());
    const RunResult plain = run({"t.dat", "a.txt", "-SP", "3", "x"});
    const RunResult with = run({"t.dat", "b.txt", "-SP", "--summary", "s.json", "3", "x"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(with.status, 0) << with.err;
    const std::string a = testsupport::readfile(dir.file("a.txt"));
    const std::string b = testsupport::readfile(dir.file("b.txt"));
    EXPECT_NE(a.find("Sort by Server Number"), std::string::npos);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(exists(dir.file("s.json")));
}

// A side file named "-" goes to standard output, with the bytes the file
// would hold; the summary there is one JSON document for a parser. The
// output file named "-" is a file of that name.
TEST_F(OptionsProgramTest, ADashSendsOneSideFileToStandardOutput) {
    testsupport::writefile(dir.file("t.dat"), onecharge());
    ASSERT_EQ(run({"--summary", "s.json", "--charges", "c.csv", "t.dat", "o.txt", "-SP", "3", "x"})
                  .status,
              0);
    ASSERT_EQ(run({"--summary", "h.json", "--chart", "c.svg", "t.dat", "h.txt", "-HIST", "x"})
                  .status,
              0);
    struct Case {
        std::vector<std::string> args;
        std::string file;  // what the side file written to a file holds
    };
    const Case cases[] = {
        {{"--summary", "-", "--charges", "c2.csv", "t.dat", "o.txt", "-SP", "3", "x"}, "s.json"},
        {{"--summary=s2.json", "--charges=-", "t.dat", "o.txt", "-SP", "3", "x"}, "c.csv"},
        {{"--summary", "-", "t.dat", "h.txt", "-HIST", "x"}, "h.json"},
        {{"--chart", "-", "--summary", "h2.json", "t.dat", "h.txt", "-HIST", "x"}, "c.svg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, testsupport::readfile(dir.file(c.file)));
        EXPECT_FALSE(exists(dir.file("-")));
    }
    const RunResult piped = run({"--summary", "-", "t.dat", "o.txt", "-SP", "3", "x"});
    const nlohmann::json summary = nlohmann::json::parse(piped.out);
    EXPECT_EQ(summary["transaction_file"], "t.dat");
    EXPECT_EQ(summary["totals"]["gross"], "12.50");
    EXPECT_EQ(summary, nlohmann::json::parse(testsupport::readfile(dir.file("s.json"))));

    // A run that fails writes nothing of it there: when the output cannot
    // be completed, and when it fails after the summary was made (--strict
    // and a last piece shorter than a record).
    const RunResult failed = run({"--summary", "-", "t.dat", "/dev/full", "-SP", "3", "x"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_NE(failed.err.find("Cannot Write Output File"), std::string::npos) << failed.err;
    testsupport::writefile(dir.file("cut.dat"), onecharge() + "abc");
    for (const char* option : {"--summary=-", "--charges=-"}) {
        SCOPED_TRACE(option);
        const RunResult strict = run({"--strict", option, "cut.dat", "o.txt", "-SP", "3", "x"});
        EXPECT_EQ(strict.status, 1);
        EXPECT_EQ(strict.out, "");
        EXPECT_NE(strict.err.find("Run Failed On Its Notes"), std::string::npos) << strict.err;
    }

    // The output file argument "-" names a file.
    const RunResult dash = run({"t.dat", "-", "-SP", "3", "x"});
    EXPECT_EQ(dash.status, 0) << dash.err;
    EXPECT_EQ(dash.out, "");
    EXPECT_EQ(testsupport::readfile(dir.file("-")), testsupport::readfile(dir.file("o.txt")));
}

// The words of the run cannot hold a space, the values of the long options
// can: they are taken out before the words are formed, and the files are
// written under exactly the names given, in both forms of the option.
TEST_F(OptionsProgramTest, LongOptionValuesWithSpacesNameTheirFilesWhole) {
    testsupport::writefile(dir.file("t.dat"), onecharge());
    const RunResult report = run({"--summary", "end of day.json", "t.dat", "o.txt",
                                  "--charges=charges of day.csv", "-SP", "3", "x"});
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(report.err, "");
    const RunResult hist = run({"t.dat", "h.txt", "--summary=hist of day.json", "-HIST",
                                "--chart", " day chart .svg", "x"});
    ASSERT_EQ(hist.status, 0) << hist.err;
    EXPECT_EQ(hist.err, "");
    EXPECT_EQ(listing(dir.path()),
              (std::set<std::string>{"t.dat", "o.txt", "h.txt", "qindex.xxx", "end of day.json",
                                     "charges of day.csv", "hist of day.json",
                                     " day chart .svg"}));

    const nlohmann::json summary =
        nlohmann::json::parse(testsupport::readexisting(dir.file("end of day.json")));
    EXPECT_EQ(summary["transaction_file"], "t.dat");
    EXPECT_EQ(summary["output_file"], "o.txt");
    EXPECT_EQ(summary["mode"], "report");
    EXPECT_EQ(summary["totals"]["gross"], "12.50");
    const std::string charges = testsupport::readexisting(dir.file("charges of day.csv"));
    EXPECT_EQ(charges.rfind("record,reference,", 0), 0u) << charges;
    EXPECT_NE(charges.find("\r\n1,"), std::string::npos) << charges;
    const nlohmann::json histsummary =
        nlohmann::json::parse(testsupport::readexisting(dir.file("hist of day.json")));
    EXPECT_EQ(histsummary["mode"], "histogram");
    EXPECT_EQ(histsummary["output_file"], "h.txt");
    EXPECT_NE(testsupport::readexisting(dir.file(" day chart .svg")).find("<svg"),
              std::string::npos);
}

}  // namespace
}  // namespace korvane
