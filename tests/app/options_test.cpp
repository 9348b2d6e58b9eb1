// The long options: taken out of the arguments before the command-line text
// is formed, wherever they stand, and refused when they cannot be right.
#include <gtest/gtest.h>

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

struct Parsed {
    CommandLine::Action action;
    std::vector<std::string> args;  // after argv[0]
    std::string summary;            // "-" for none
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
    Parsed p{cl.action, {}, cl.summary != nullptr ? cl.summary : "-",
             cl.charges != nullptr ? cl.charges : "-", cl.chart != nullptr ? cl.chart : "-",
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
        const char* chart = "-";
    };
    const Case cases[] = {
        {{"t.dat", "o.txt", "-SP", "3", "x"}, {"t.dat", "o.txt", "-SP", "3", "x"}, "-", "-"},
        {{"--summary", "s.json", "t.dat", "o.txt", "x", "y"}, {"t.dat", "o.txt", "x", "y"},
         "s.json", "-"},
        {{"t.dat", "--summary=s.json", "o.txt", "-SP", "--charges", "c.csv", "3", "x"},
         {"t.dat", "o.txt", "-SP", "3", "x"}, "s.json", "c.csv"},
        {{"t.dat", "o.txt", "--chart", "a.svg", "-HIST", "--chart=b.svg", "x"},
         {"t.dat", "o.txt", "-HIST", "x"}, "-", "-", "b.svg"},
        // The value is the next argument whatever it holds.
        {{"--charges", "-HIST", "t.dat", "o.txt", "x", "y"}, {"t.dat", "o.txt", "x", "y"}, "-",
         "-HIST"},
        {{"--summary", "a b.json", "t.dat"}, {"t.dat"}, "a b.json", "-"},
        // A later option replaces an earlier one.
        {{"--summary=a", "--summary=b", "t.dat"}, {"t.dat"}, "b", "-"},
        // "--" ends the long options and is dropped; what follows is the run's.
        {{"--summary=a", "--", "--charges", "c", "--"}, {"--charges", "c", "--"}, "a", "-"},
        // Single-dash tokens are never options here.
        {{"-", "-1", "-HIST", "-SP"}, {"-", "-1", "-HIST", "-SP"}, "-", "-"},
        {{}, {}, "-", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.argv));
        const Parsed p = parse(c.argv);
        EXPECT_EQ(p.action, Action::RUN);
        EXPECT_EQ(p.args, c.args);
        EXPECT_EQ(p.summary, c.summary);
        EXPECT_EQ(p.charges, c.charges);
        EXPECT_EQ(p.chart, c.chart);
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

TEST_F(OptionsProgramTest, HelpAndVersionPrintOnStandardOutputAndExit0) {
    const RunResult help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out, HELP_TEXT);
    EXPECT_EQ(help.out.rfind("Usage: korvane32 ", 0), 0u);
    for (const char* option : {"--summary=FILE", "--charges=FILE", "--chart=FILE", "-SP n", "-SS n", "-HIST"}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const RunResult version = run({"t.dat", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, "korvane32 1.0\n");
    EXPECT_FALSE(exists(dir.file("t.dat")));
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

// The tokens of the run are exactly what they would be without the long
// options: here "-SP" takes the value 3 across a long option between them.
TEST_F(OptionsProgramTest, ALongOptionBetweenTokensLeavesTheTokensAsTheyWere) {
    const std::string record = [] {
        std::string r(128, ' ');
        r.replace(8, 1, "1");
        r.replace(66, 1, ".");
        r.replace(69, 8, "00012.50");
        r.replace(79, 1, "6");
        return r;
    }();
    testsupport::writefile(dir.file("t.dat"), record + record);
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

}  // namespace
}  // namespace korvane
