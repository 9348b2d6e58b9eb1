// The command line: the arguments joined into one text, then split at
// spaces only, at most 24 tokens; an empty text shows the usage dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/program_runner.hpp"
#include "app/report_app.hpp"
#include "app/usage_text.hpp"
#include "common/files.hpp"
#include "common/tempdir.hpp"

namespace korvane {
namespace {

std::vector<std::string> split(const std::string& text) {
    char* vec[MAX_TOKENS + 1];
    vec[0] = reinterpret_cast<char*>(&vec);  // must come back null, never a token
    const std::int32_t count = splitcmdline(text.c_str(), vec);
    EXPECT_GE(count, 0);
    EXPECT_EQ(vec[0], nullptr);
    std::vector<std::string> tokens;
    for (std::int32_t i = 1; i <= count; ++i) {
        tokens.emplace_back(vec[i]);
    }
    for (std::int32_t i = count + 1; i <= MAX_TOKENS; ++i) {
        EXPECT_EQ(vec[i], nullptr);
    }
    freetokens(count, vec);
    for (std::int32_t i = 1; i <= count; ++i) {
        EXPECT_EQ(vec[i], nullptr);
    }
    return tokens;
}

std::string numbered(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) {
        text += (text.empty() ? "" : " ") + std::to_string(i);
    }
    return text;
}

std::vector<std::string> numberedtokens(int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) {
        v.push_back(std::to_string(i));
    }
    return v;
}

TEST(SplitCommandLine, TokenRules) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {"six tokens, one space each", "trans.dat report.txt -SP 3 -SS 2",
         {"trans.dat", "report.txt", "-SP", "3", "-SS", "2"}},
        {"runs of spaces and trailing spaces give no empty token", "a  b   ", {"a", "b"}},
        {"a tab does not separate", "a.dat\tb.txt c", {"a.dat\tb.txt", "c"}},
        {"double quotes belong to their tokens", "\"my batch.dat\" out.txt",
         {"\"my", "batch.dat\"", "out.txt"}},
        {"other control and high bytes belong to tokens", "a\x01\x1f\x7f b\xe9\xff",
         {"a\x01\x1f\x7f", "b\xe9\xff"}},
        {"one token", "x", {"x"}},
        {"empty text", "", {}},
        {"24 tokens are all kept", numbered(1, 24) + "   ", numberedtokens(1, 24)},
        {"30 tokens give the first 24", numbered(1, 30), numberedtokens(1, 24)},
        {"a long tail after the 24th is dropped", numbered(1, 24) + " " + std::string(10000, 'z'),
         numberedtokens(1, 24)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(split(c.text), c.tokens);
    }
}

// An allocator that fails its n-th call from now (1 the next), counting
// every call.
int allocsleft = 0;
int alloccalls = 0;
void* failingalloc(std::size_t n) {
    ++alloccalls;
    return --allocsleft == 0 ? nullptr : std::malloc(n);
}

TEST(SplitCommandLine, AFailedCopyAtAnyTokenGivesMinusOneAndFreesTheOthers) {
    // Each of the six copies fails in turn: the tokens copied before it
    // are freed (their entries back to null; the leak checker of the test
    // build sees any that is not) and nothing is copied after it.
    const std::string text = "trans.dat report.txt -SP 3 -SS 2";
    for (int failing = 1; failing <= 6; ++failing) {
        SCOPED_TRACE("copy " + std::to_string(failing) + " fails");
        char* vec[MAX_TOKENS + 1];
        allocsleft = failing;
        alloccalls = 0;
        tokenalloc = failingalloc;
        const std::int32_t count = splitcmdline(text.c_str(), vec);
        tokenalloc = std::malloc;
        EXPECT_EQ(count, -1);
        EXPECT_EQ(alloccalls, failing);
        for (const char* token : vec) {
            EXPECT_EQ(token, nullptr);
        }
    }
    EXPECT_EQ(split(text).size(), 6u) << "with memory the same text splits";
}

TEST(SplitCommandLine, LongTokenIsCopiedWhole) {
    const std::string big(70000, 'p');
    EXPECT_EQ(split(big + " out.txt"), (std::vector<std::string>{big, "out.txt"}));
}

TEST(CommandLineText, ArgumentsJoinedWithLeadingControlAndSpacesRemoved) {
    struct Case {
        const char* what;
        std::vector<const char*> argv;  // argv[0] is the program name
        std::string text;
    };
    const Case cases[] = {
        {"no arguments", {"korvane32"}, ""},
        {"joined with single spaces", {"korvane32", "t.dat", "o.txt", "-SP", "3"}, "t.dat o.txt -SP 3"},
        {"the program name is never part of it", {"/x/korvane32"}, ""},
        {"leading blanks and tabs removed", {"korvane32", " \t a", "b"}, "a b"},
        {"leading 0x01 to 0x20 removed, 0x7f kept", {"korvane32", "\x01\x02\x1f\x20\x7f"}, "\x7f"},
        {"only white space is empty", {"korvane32", "  ", "\t", ""}, ""},
        {"empty arguments before the first", {"korvane32", "", "", "a"}, "a"},
        {"empty arguments inside stay as spaces", {"korvane32", "a", "", "b"}, "a  b"},
        {"trailing white space stays", {"korvane32", "a ", "\t"}, "a  \t"},
        {"a byte above 0x7f is not white space", {"korvane32", "\xa0x"}, "\xa0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cmdlinetext(static_cast<int>(c.argv.size()), c.argv.data()), c.text);
    }
}

TEST(CommandLineText, AnArgumentWithSpacesBecomesSeveralTokens) {
    const char* argv[] = {"korvane32", "my batch.dat", "out.txt"};
    EXPECT_EQ(split(cmdlinetext(3, argv)), (std::vector<std::string>{"my", "batch.dat", "out.txt"}));
}

// Through the real program: which path the text takes.

TEST(CommandLinePath, EmptyTextShowsTheUsageAndExitsZero) {
    testsupport::TempDir dir;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"   ", "\t"},
          std::vector<std::string>{"", " \t ", ""}}) {
        SCOPED_TRACE(args.size());
        const testsupport::RunResult r = runner::runcommand(KORVANE32_PATH, args, dir.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, USAGE_TEXT);  // no terminal: the dialog's texts
        EXPECT_EQ(r.err, "");
    }
}

// An argument that the command-line text cannot carry as one token of its
// own would make the run read or write other files than the user named
// ("end of day.txt" became "end"; an empty first argument made the report
// the transaction file and "-SP" the output). Such a command line is refused
// with status 2 before anything is opened or created.
TEST(CommandLinePath, AnArgumentThatCannotBeOneTokenIsRefusedBeforeAnythingIsOpened) {
    struct Case {
        std::vector<std::string> args;
        std::string says;  // the message after the caption
    };
    const std::string spaces =
        "Paths with spaces cannot be given: rename the file, or link it under a name without "
        "spaces\n";
    const Case cases[] = {
        {{"t.dat", "end of day.txt", "-SP", "3", "x"},
         "Argument 2 Holds A Space\nend of day.txt\n" + spaces},
        {{"t.dat o.txt -HIST"}, "Argument 1 Holds A Space\nt.dat o.txt -HIST\n" + spaces},
        {{"", "yesterday.txt", "-SP", "3", "x"},
         "Argument 1 Is Empty\nAn empty argument cannot be given: the words after it would take "
         "its place\n"},
        {{"t.dat", "o.txt", "", "3", "x"}, "Argument 3 Is Empty\n"},
        {{"\tt.dat", "o.txt", "x", "y"}, "Argument 1 Begins With A Character Of Code 0x09\n"},
        {{"\x01t.dat", "o.txt", "x", "y"}, "Argument 1 Begins With A Character Of Code 0x01\n"},
        // Positions count every argument given, long options too.
        {{"--summary", "s.json", "t.dat", "o t.txt", "x", "y"}, "Argument 4 Holds A Space\n"},
        {{"t.dat", "o.txt", "x", "y", " "}, "Argument 5 Holds A Space\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        testsupport::TempDir dir;
        testsupport::writefile(dir.file("t.dat"), std::string(256, '1'));
        testsupport::writefile(dir.file("yesterday.txt"), "a report");
        const testsupport::RunResult r = runner::runcommand(KORVANE32_PATH, c.args, dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("KORVANE32 ERROR\n" + c.says, 0), 0u) << r.err;
        for (const char* made : {"end", "-SP", "o.txt", "qindex.xxx", "s.json", "o"}) {
            EXPECT_FALSE(testsupport::exists(dir.file(made))) << made;
        }
        EXPECT_EQ(testsupport::readfile(dir.file("yesterday.txt")), "a report");
    }
}

// Tabs and quotes are ordinary bytes of the token they stand in, as they
// always were; only a tab in front of the first word is lost by the text.
TEST(CommandLinePath, TabsAndQuotesInsideTokensStillRun) {
    testsupport::TempDir dir;
    testsupport::writefile(dir.file("t.dat"), std::string(256, '1'));
    const testsupport::RunResult r = runner::runcommand(
        KORVANE32_PATH, {"t.dat", "\"o.txt\"", "\t-SP", "3\t", "x"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    // "\t-SP" does not begin with '-': no note on the tokens, only the one
    // on a batch whose record the filter refuses.
    EXPECT_EQ(r.err, "korvane32: note: t.dat: no record accepted out of 1 after the first\n");
    EXPECT_TRUE(testsupport::exists(dir.file("\"o.txt\"")));
}

}  // namespace
}  // namespace korvane
