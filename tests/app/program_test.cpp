// The real program end to end: exit statuses, messages, and that nothing of
// the user's is truncated or deleted when a run is refused.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/program_runner.hpp"
#include "common/files.hpp"
#include "common/tempdir.hpp"
#include "report/runbatch.hpp"

namespace korvane {
namespace {

using runner::foldcrlf;
using testsupport::exists;
using testsupport::readfile;
using testsupport::RunResult;
using testsupport::writefile;

// Written into files that a refused run must leave byte for byte as they were.
const std::string SENTINEL = "the user's own bytes\n";

// Names of the files created in a directory while the watch is on.
class CreateWatch {
public:
    // Non-blocking, so created() stops when the queue is empty instead of waiting for more events.
    // Failures are only EXPECTs, so the test goes on even without a watch.
    explicit CreateWatch(const std::string& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0);
        EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), IN_CREATE), 0);
    }
    ~CreateWatch() { ::close(fd_); }
    // Not copyable, so the descriptor is closed once, by the one owner.
    CreateWatch(const CreateWatch&) = delete;
    CreateWatch& operator=(const CreateWatch&) = delete;

    // Drains the events already queued. With IN_NONBLOCK, read returns -1 once the queue is empty,
    // which ends the loop. Call it after the run has ended, so that every creation of that run is
    // already queued.
    std::vector<std::string> created() {
        std::vector<std::string> names;
        // Aligned for inotify_event, so the casts below read properly aligned headers.
        alignas(inotify_event) char buf[4096];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(p);
                // An event about the watched directory itself carries no name and is listed as "".
                names.emplace_back(ev->len > 0 ? ev->name : "");
                // Each event is a fixed header followed by len bytes of padded name, so the next
                // one starts after both.
                p += sizeof(inotify_event) + ev->len;
            }
        }
        return names;
    }

private:
    int fd_;
};

// Each test gets a fresh temporary directory. Both the tool and the program run in it, so relative
// names in the tests resolve there.
class ProgramTest : public ::testing::Test {
protected:
    // A transaction file of made-up charges in the test's directory.
    std::string batch(const std::string& name, int records = 20, int seed = 7) {
        // A failing tool only fails the expectation. The path is still returned, so later checks
        // report what went wrong.
        const RunResult r = runner::runcommand(
            std::string(KORVANE_TOOLS_DIR) + "/mkbatch",
            {"--records", std::to_string(records), "--seed", std::to_string(seed), name}, dir.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return dir.file(name);
    }

    RunResult run(const std::vector<std::string>& args, const testsupport::EnvChanges& env = {}) {
        // A 20-second limit, shorter than runcommand's default.
        return runner::runcommand(KORVANE32_PATH, args, dir.path(), env, 20);
    }

    // The message the user sees, as one text with plain line ends.
    static std::string box(const char* caption, const std::string& text) {
        // For example, box("A", "x\r\ny") gives "A\nx\ny\n".
        return std::string(caption) + "\n" + foldcrlf(text) + "\n";
    }

    testsupport::TempDir dir;
};

// --- Exit statuses and messages ------------------------------------------------

TEST_F(ProgramTest, FewerThanFourTokensGiveTheSyntaxError) {
    // A transaction file is present, so only the number of tokens can cause the error.
    writefile(dir.file("t.dat"), std::string(256, ' '));
    const std::vector<std::vector<std::string>> lines = {
        {"t.dat"}, {"t.dat", "o.txt"}, {"t.dat", "o.txt", "-HIST"}, {"t.dat", "o.txt", "-SP"}};
    for (const auto& args : lines) {
        SCOPED_TRACE(args.size());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, box("KORVANE32 ERROR", SYNTAX_TEXT));
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(exists(dir.file("o.txt")));
        // Neither the output nor the index file is created.
        EXPECT_FALSE(exists(dir.file("qindex.xxx")));
    }
    // The exact words users know, eight lines.
    EXPECT_EQ(foldcrlf(SYNTAX_TEXT),
              "Syntax error: KORVANE32 <trans file> <output file> [-SP n] [-SS n] [-HIST]\n"
              "    Sort Fields:\n"
              "           0 = none\n"
              "           1 = seq number\n"
              "           2 = date/time\n"
              "           3 = server number\n"
              "           4 = credit card number\n"
              "           5 = credit card type");
}

TEST_F(ProgramTest, MissingTransactionFileLeavesTheOutputUntouched) {
    // Both files exist beforehand, so the test shows that the failed run truncates neither.
    writefile(dir.file("o.txt"), SENTINEL);
    writefile(dir.file("qindex.xxx"), SENTINEL);
    const RunResult r = run({"missing.dat", "o.txt", "-SP", "3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, box("KORVAN32 ERROR",
                         "Cannot Open Transaction File\r\nmissing.dat\r\nNo such file or directory"));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readfile(dir.file("o.txt")), SENTINEL);
    EXPECT_EQ(readfile(dir.file("qindex.xxx")), SENTINEL);
}

TEST_F(ProgramTest, OutputInAMissingDirectoryCannotBeCreated) {
    batch("t.dat");
    writefile(dir.file("qindex.xxx"), SENTINEL);
    // "x" and "y" fill the third and fourth tokens without being options.
    const RunResult r = run({"t.dat", "no/such/out.txt", "x", "y"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, box("KORVAN32 ERROR",
                         "Cannot Create Output File\r\nno/such/out.txt\r\nNo such file or directory"));
    EXPECT_EQ(readfile(dir.file("qindex.xxx")), SENTINEL);
}

TEST_F(ProgramTest, TransactionFileThatIsNoRegularFileIsRefusedBeforeTheOutputIsOpened) {
    ASSERT_EQ(::mkdir(dir.file("adir").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.file("afifo").c_str(), 0644), 0);
    writefile(dir.file("qindex.xxx"), SENTINEL);
    const std::pair<std::string, std::string> files[] = {
        {"adir", "Is a directory"},
        {"afifo", "a pipe (FIFO), not a regular file"},
        {"/dev/zero", "a device, not a regular file"},
        {"/dev/null", "a device, not a regular file"},
    };
    for (const auto& [trans, kind] : files) {
        SCOPED_TRACE(trans);
        // Each kind of file is tried for the settlement run and for the histogram run.
        for (const char* option : {"x", "-HIST"}) {
            // A FIFO without a writer must not make the run wait.
            const RunResult r = run({trans, "o.txt", option, "y"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, box("KORVAN32 ERROR",
                                 "Transaction File Is Not A Regular File\r\n" + trans + "\r\n" + kind));
            // The output is never created, so the check on the transaction file comes before the
            // output is opened.
            EXPECT_FALSE(exists(dir.file("o.txt")));
            EXPECT_EQ(readfile(dir.file("qindex.xxx")), SENTINEL);
        }
    }
}

TEST_F(ProgramTest, OutputThatIsTheTransactionFileIsRefused) {
    const std::string trans = readfile(batch("t.dat"));
    // A hard link and a symbolic link name the same file under other names. The cases below pair
    // them with plain, "./", absolute and ".." spellings, so the program must compare files, not
    // spellings.
    ASSERT_EQ(::link(dir.file("t.dat").c_str(), dir.file("hard.dat").c_str()), 0);
    ASSERT_EQ(::symlink("t.dat", dir.file("soft.dat").c_str()), 0);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    struct Case {
        std::string trans, out;
    };
    const Case cases[] = {
        {"t.dat", "t.dat"},       {"t.dat", "./t.dat"},    {"t.dat", dir.file("t.dat")},
        {"t.dat", "sub/../t.dat"}, {"t.dat", "hard.dat"},   {"hard.dat", "t.dat"},
        {"t.dat", "soft.dat"},    {"soft.dat", "t.dat"},   {"soft.dat", "hard.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trans + " " + c.out);
        for (const char* option : {"-SP", "-HIST"}) {
            const RunResult r = run({c.trans, c.out, option, "3"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err,
                      box("KORVAN32 ERROR", "Output File Cannot Be The Transaction File\r\n" + c.out));
            // The transaction file keeps its content, and no index file appears.
            EXPECT_EQ(readfile(dir.file("t.dat")), trans);
            EXPECT_FALSE(exists(dir.file("qindex.xxx")));
        }
    }
}

TEST_F(ProgramTest, OutputThatIsTheIndexFileIsRefused) {
    batch("t.dat");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0755), 0);
    // The same five spellings are used twice, first with an index file present and then without
    // one.
    const std::string names[] = {"qindex.xxx", "./qindex.xxx", "sub/../qindex.xxx",
                                 dir.file("qindex.xxx"), "link.out"};
    // With an index file of an earlier run in place: it is compared as a file.
    writefile(dir.file("qindex.xxx"), SENTINEL);
    // While the index file exists, link.out resolves to it.
    ASSERT_EQ(::symlink("qindex.xxx", dir.file("link.out").c_str()), 0);
    for (const std::string& out : names) {
        SCOPED_TRACE("existing index, output " + out);
        const RunResult r = run({"t.dat", out, "-HIST", "y"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, box("KORVAN32 ERROR",
                             "Output File Cannot Be The Index File qindex.xxx\r\n" + out));
        EXPECT_EQ(readfile(dir.file("qindex.xxx")), SENTINEL);
    }
    // Without one: the name is what counts, refused before anything is
    // created; a dangling link counts by the name it leads to.
    ASSERT_EQ(::unlink(dir.file("qindex.xxx").c_str()), 0);
    for (const std::string& out : names) {
        SCOPED_TRACE("no index, output " + out);
        // A new watch for each run, so only files created by that run are reported. An empty list
        // means the run created nothing in the directory.
        CreateWatch watch(dir.path());
        const RunResult r = run({"t.dat", out, "x", "y"});
        EXPECT_EQ(watch.created(), std::vector<std::string>{});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, box("KORVAN32 ERROR",
                             "Output File Cannot Be The Index File qindex.xxx\r\n" + out));
        EXPECT_FALSE(exists(dir.file("qindex.xxx")));
    }
    // With the index gone, link.out dangles, and the refused run must not remove it.
    EXPECT_TRUE(exists(dir.file("link.out")));  // the user's link stays
}

TEST_F(ProgramTest, TransactionFileThatIsTheIndexFileIsRefused) {
    // The transaction file itself is named qindex.xxx. other.dat is a hard link to it, so it is
    // the same file under another name.
    const std::string trans = readfile(batch("qindex.xxx"));
    ASSERT_EQ(::link(dir.file("qindex.xxx").c_str(), dir.file("other.dat").c_str()), 0);
    for (const std::string& name : {std::string("qindex.xxx"), std::string("./qindex.xxx"),
                                    std::string("other.dat")}) {
        SCOPED_TRACE(name);
        for (const char* option : {"-SP", "-HIST"}) {
            const RunResult r = run({name, "o.txt", option, "3"});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, box("KORVAN32 ERROR",
                                 "Transaction File Cannot Be The Index File qindex.xxx\r\n" + name));
            // The content of the file is kept, and no output is created.
            EXPECT_EQ(readfile(dir.file("qindex.xxx")), trans);
            EXPECT_FALSE(exists(dir.file("o.txt")));
        }
    }
}

TEST_F(ProgramTest, FailedWriteOfTheOutputIsAnError) {
    batch("t.dat", 200);
    const std::string full = testsupport::fulldevice(dir.path());
    for (const char* option : {"x", "-HIST"}) {
        SCOPED_TRACE(option);
        // As the expected message shows, writes to this path fail with no space left on the
        // device.
        const RunResult r = run({"t.dat", full, option, "y"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, box("KORVAN32 ERROR",
                             "Cannot Write Output File\r\n" + full + "\r\nNo space left on device"));
        // The failure goes to standard error only.
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(ProgramTest, FailedIndexBuildLeavesTheEarlierReportAsItWas) {
    batch("t.dat");
    const std::string earlier = runner::earlierreport(SENTINEL);
    writefile(dir.file("o.txt"), earlier);
    // An index file that cannot be deleted or created: a directory of that name.
    ASSERT_EQ(::mkdir(dir.file("qindex.xxx").c_str(), 0755), 0);
    for (const char* option : {"x", "-HIST"}) {
        SCOPED_TRACE(option);
        const RunResult r = run({"t.dat", "o.txt", option, "y"});
        EXPECT_EQ(r.status, 1);
        // Only the fact of an error is checked here, not its words.
        EXPECT_NE(r.err, "");
        EXPECT_EQ(readfile(dir.file("o.txt")), earlier);
    }
}

// --- Successful runs ----------------------------------------------------------

TEST_F(ProgramTest, SuccessfulRunsPrintNothingAndExitZero) {
    batch("t.dat", 120);
    std::string old;
    // About 120,000 bytes of earlier report. The find below shows that none of it is left, so the
    // output is truncated, not overwritten in place.
    for (int i = 0; i < 10000; ++i) {
        old += "OLD CONTENT ";
    }
    writefile(dir.file("o.txt"), runner::earlierreport(old));  // replaced by the run
    const std::vector<std::vector<std::string>> lines = {
        {"t.dat", "o.txt", "x", "y"},
        {"t.dat", "o.txt", "-SP", "3", "-SS", "2"},
        {"t.dat", "o.txt", "-HIST", "x"},
    };
    for (const auto& args : lines) {
        SCOPED_TRACE(args[2]);
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const std::string out = readfile(dir.file("o.txt"));
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.find("OLD CONTENT"), std::string::npos);
        // Text-mode lines: every line feed has its carriage return.
        for (std::size_t i = out.find('\n'); i != std::string::npos; i = out.find('\n', i + 1)) {
            ASSERT_TRUE(i > 0 && out[i - 1] == '\r') << "bare line feed at " << i;
        }
        // The index file stays after each of the three runs.
        EXPECT_TRUE(exists(dir.file("qindex.xxx")));  // left for the next run
    }
}

TEST_F(ProgramTest, HistogramFoundAfterTheValueOfSp) {
    batch("t.dat");
    // "-SP" takes "-HIST" as its value, then "-HIST" itself is examined.
    const RunResult r = run({"t.dat", "o.txt", "-SP", "-HIST", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // rfind with position 0 tests only whether the file starts with this text.
    EXPECT_EQ(readfile(dir.file("o.txt")).rfind("\fDistribution of Credit Authorization Activity\r\n\r\n", 0),
              0u);
    // As the last token "-HIST" is never examined: a settlement report.
    const RunResult s = run({"t.dat", "o.txt", "-SP", "2", "-HIST"});
    EXPECT_EQ(s.status, 0) << s.err;
    const std::string report = readfile(dir.file("o.txt"));
    // The output begins like an earlier report, and the heading is the one for sort field 2.
    EXPECT_EQ(report.rfind("\r\n1                             CREDIT CARD BATCH", 0), 0u);
    EXPECT_NE(report.find("\r\n Sort by Authorization Time     \r\n"), std::string::npos);
}

TEST_F(ProgramTest, SortFieldOutsideZeroToFiveReportsAsFieldOne) {
    batch("t.dat", 60);
    // A fixed moment and zone make the dates of two runs equal, so their outputs can be compared
    // byte for byte.
    const testsupport::EnvChanges env = {{"SOURCE_DATE_EPOCH", "1709647620"}, {"TZ", "UTC0"}};
    ASSERT_EQ(run({"t.dat", "one.txt", "-SP", "1", "-SS", "3"}, env).status, 0);
    const std::string one = readfile(dir.file("one.txt"));
    ASSERT_FALSE(one.empty());
    // Values below zero or above five, large ones included, all give exactly the output of field
    // 1.
    for (const char* value : {"-1", "6", "99", "65537", "-32768"}) {
        SCOPED_TRACE(value);
        const RunResult r = run({"t.dat", "o.txt", "-SP", value, "-SS", "3"}, env);
        EXPECT_EQ(r.status, 0) << r.err;
        // o.txt is rewritten by each run, so each comparison sees only that value's output.
        EXPECT_EQ(readfile(dir.file("o.txt")), one);
    }
}

// --- Notes on the tokens ---------------------------------------------------------

// Tokens that may not say what was meant are noted on standard error, one
// line each naming the transaction file, and the run does what it always
// did: its output is byte for byte that of the same run without them.
TEST_F(ProgramTest, OddTokensAreNotedAndChangeNothingOfTheOutput) {
    batch("t.dat", 60);
    const testsupport::EnvChanges env = {{"SOURCE_DATE_EPOCH", "1709647620"}, {"TZ", "UTC0"}};
    const std::string unknown = " is not an option and was passed over (the options are -SP n, "
                                "-SS n and -HIST)";
    std::vector<std::string> many = {"t.dat", "o.txt"};
    // Tokens 3 to 22 are "x", so the last four tokens are numbers 23 to 26. The note says 24 are
    // read, so "-SP 3" is used and "-HIST x" is passed over.
    for (int i = 3; i <= 22; ++i) {
        many.push_back("x");
    }
    for (const char* t : {"-SP", "3", "-HIST", "x"}) {  // tokens 23 to 26
        many.push_back(t);
    }
    struct Case {
        // Each case is paired with the run that gives the same output with no notes, as its plain
        // list shows. For example, "-SP -5" matches "-SP 1", since field 1 is what the note says
        // is used.
        std::vector<std::string> args;   // the run, its output o.txt
        std::vector<std::string> plain;  // the same run without the odd tokens, after "t.dat p.txt"
        std::vector<std::string> notes;
    };
    const Case cases[] = {
        {{"t.dat", "o.txt", "-SP", "3", "-HIST"}, {"-SP", "3", "x"},
         {"-HIST is the last argument, which is never read as an option: add any word after it"}},
        {{"t.dat", "o.txt", "-sp", "3", "-SP3", "-hist", "x"}, {"x", "y"},
         {"-sp" + unknown, "-SP3" + unknown, "-hist" + unknown}},
        {{"t.dat", "o.txt", "-SP", "-5", "x"}, {"-SP", "1", "x"},
         {"-SP -5 is not a sort field (0 to 5): field 1 (seq number) is used"}},
        {{"t.dat", "o.txt", "-SP", "abc", "-SS", "65539", "y"}, {"-SP", "0", "-SS", "3", "y"},
         {"-SP abc is not a number: field 0 (none) is used",
          "-SS 65539 is not a sort field (0 to 5): field 3 (server number) is used"}},
        // 26 arguments: the last two, -HIST among them, are never read.
        {many, {"-SP", "3", "x"},
         {"only 24 arguments are read, long options aside: 2 more, from \"-HIST\" on, were "
          "passed over"}},
        {{"t.dat", "o.txt", "-Hist", "-HIST", "x"}, {"-HIST", "x"}, {"-Hist" + unknown}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        // The plain run writes p.txt with the same environment, so the two reports differ only if
        // the odd tokens changed something.
        std::vector<std::string> plain = {"t.dat", "p.txt"};
        plain.insert(plain.end(), c.plain.begin(), c.plain.end());
        const RunResult p = run(plain, env);
        ASSERT_EQ(p.status, 0) << p.err;
        // The plain form must cause no notes of its own, or the comparison would say nothing.
        ASSERT_EQ(p.err, "");
        const RunResult r = run(c.args, env);
        EXPECT_EQ(r.status, 0);
        std::string said;
        for (const std::string& note : c.notes) {
            // One line per note, in the order listed. Each line names the transaction file as it
            // was given.
            said += "korvane32: note: t.dat: " + note + "\n";
        }
        EXPECT_EQ(r.err, said);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readfile(dir.file("o.txt")), readfile(dir.file("p.txt")));
    }
}

TEST_F(ProgramTest, SourceDateEpochMakesTheReportReproducible) {
    batch("t.dat", 30);
    const testsupport::EnvChanges utc = {{"SOURCE_DATE_EPOCH", "1709647620"}, {"TZ", "UTC0"}};
    ASSERT_EQ(run({"t.dat", "a.txt", "-SP", "3"}, utc).status, 0);
    ::sleep(1);
    ASSERT_EQ(run({"t.dat", "b.txt", "-SP", "3"}, utc).status, 0);
    const std::string a = readfile(dir.file("a.txt"));
    EXPECT_EQ(a, readfile(dir.file("b.txt")));
    // The moment of the variable, not of the clock, in the local zone.
    EXPECT_NE(a.find("03-05-2024  14:07"), std::string::npos);
    // The same moment in a zone nine hours ahead of UTC, by POSIX TZ syntax, gives 23:07 instead
    // of 14:07.
    ASSERT_EQ(run({"t.dat", "c.txt", "-SP", "3"},
                  {{"SOURCE_DATE_EPOCH", "1709647620"}, {"TZ", "JST-9"}})
                  .status,
              0);
    EXPECT_NE(readfile(dir.file("c.txt")).find("03-05-2024  23:07"), std::string::npos);
}

}  // namespace
}  // namespace korvane
