// The manual page and the installed layout.
//
// The page man/korvane32.1 must format without a single warning from the
// formatters a Linux system has (groff always, mandoc where installed), must
// render through man -l, and must quote the program's own messages exactly:
// the syntax-error block is compared line for line with what the built
// program writes to standard error, and the captions and texts of the file
// errors with what it writes for a missing transaction file and an output
// file in a missing directory. Its printing recipe, run as the page shows it,
// must make pages of at most 80 columns with a form feed each. Last,
// `cmake --install` of this very build tree into a private prefix must put
// the program in bin/, the compressed page in share/man/man1/, where man
// finds it by name, and the copyright and changelog in share/doc/korvane32/.
//
// Every child runs through fork and exec (common/process.hpp) in the test's
// private directory, with its standard output and standard error on pipes,
// so no shell quoting is involved and the runner's current directory is
// never written.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/process.hpp"
#include "common/tempdir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using testsupport::readfile;
using testsupport::RunResult;

const fs::path kPage = fs::path(KORVANE_SOURCE_DIR) / "man" / "korvane32.1";

// Full path of an executable found on PATH, or an empty path.
fs::path onpath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

class ManPage : public ::testing::Test {
protected:
    // Runs argv[0] (searched on PATH) with the extra environment settings
    // NAME=VALUE, in the private directory, and collects what it wrote.
    RunResult run(const std::vector<std::string>& argv, const testsupport::EnvChanges& env = {}) {
        testsupport::Command cmd;
        cmd.exe = argv.at(0);
        cmd.args.assign(argv.begin() + 1, argv.end());
        cmd.dir = dir_.string();
        // An inherited DESTDIR would send cmake --install elsewhere.
        cmd.env = {{"DESTDIR", testsupport::UNSET}};
        cmd.env.insert(cmd.env.end(), env.begin(), env.end());
        cmd.timeout_s = 120;
        RunResult result = testsupport::run(cmd);
        if (!result.started) {
            ADD_FAILURE() << "cannot run " << argv[0];
        }
        return result;
    }

    // The page formatted as plain text, without hyphenation, so that the
    // program's texts can be looked up in it.
    std::string render() {
        if (onpath("groff").empty()) {
            return {};
        }
        const RunResult page = run(
            {"groff", "-man", "-Tascii", "-rHY=0", "-P-c", "-P-b", "-P-o", "-P-u", kPage.string()});
        EXPECT_EQ(page.status, 0) << page.err;
        return page.out;
    }

    testsupport::TempDir tmp_{"korvane-manpage"};
    const fs::path dir_{tmp_.path()};  // the test's private directory
};

// Every run of white space made one blank, so that texts that the filling
// of paragraphs broke over lines can be found.
std::string squeeze(const std::string& text) {
    std::string out;
    bool blank = false;
    for (const char c : text) {
        if (c == ' ' || c == '\n' || c == '\t') {
            blank = true;
            continue;
        }
        if (blank && !out.empty()) {
            out.push_back(' ');
        }
        blank = false;
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        result.push_back(line);
    }
    return result;
}

TEST_F(ManPage, FormatsWithoutWarnings) {
    ASSERT_TRUE(fs::is_regular_file(kPage)) << kPage;
    bool checked = false;
    if (!onpath("groff").empty()) {
        const RunResult groff = run({"groff", "-man", "-ww", "-z", kPage.string()});
        EXPECT_EQ(groff.status, 0);
        EXPECT_EQ(groff.err, "") << "groff warns about the page";
        checked = true;
    }
    if (!onpath("mandoc").empty()) {
        const RunResult mandoc = run({"mandoc", "-T", "lint", "-W", "warning", kPage.string()});
        EXPECT_EQ(mandoc.status, 0);
        EXPECT_EQ(mandoc.out + mandoc.err, "") << "mandoc warns about the page";
        checked = true;
    }
    if (!checked) {
        GTEST_SKIP() << "neither groff nor mandoc is installed";
    }
}

TEST_F(ManPage, RendersThroughManWithoutWarnings) {
    if (onpath("man").empty()) {
        GTEST_SKIP() << "man is not installed";
    }
    const RunResult man =
        run({"man", "--warnings=w", "-l", kPage.string()},
            {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C"}});
    EXPECT_EQ(man.status, 0);
    EXPECT_EQ(man.err, "") << "man -l warns about the page";
    const std::string text = squeeze(man.out);
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "USAGE SCREEN",
                                "FILES", "EXIT STATUS", "ENVIRONMENT", "LIMITS", "DIAGNOSTICS",
                                "PRINTING", "RUNNING MANY BATCHES", "EXAMPLES", "SEE ALSO"}) {
        EXPECT_NE(text.find(section), std::string::npos) << "no section " << section;
    }
    EXPECT_NE(text.find("korvane32 trans-file output-file [-SP n] [-SS n] [-HIST]"),
              std::string::npos)
        << "the synopsis does not render as one command line";
}

// The syntax-error block of the page, caption included, is exactly what the
// program writes to standard error for a command line of three words.
TEST_F(ManPage, QuotesTheSyntaxErrorAsTheProgramWritesIt) {
    const std::string page = render();
    if (page.empty()) {
        GTEST_SKIP() << "groff is not installed";
    }
    const RunResult prog = run({KORVANE32_PATH, "trans.dat", "out.txt", "-HIST"});
    EXPECT_EQ(prog.status, 2);
    const std::vector<std::string> said = lines(prog.err);
    ASSERT_GE(said.size(), 2u) << "no syntax-error message on standard error";
    ASSERT_EQ(said[0], "KORVANE32 ERROR");

    // Find the caption line that the example block starts with: the line
    // after it begins with "Syntax error:" at the same indentation.
    const std::vector<std::string> shown = lines(page);
    std::size_t at = shown.size();
    std::size_t indent = 0;
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) {
        const std::size_t col = shown[i].find("KORVANE32 ERROR");
        if (col != std::string::npos && shown[i].size() == col + 15 &&
            shown[i + 1].compare(0, col, std::string(col, ' ')) == 0 &&
            shown[i + 1].compare(col, 13, "Syntax error:") == 0) {
            at = i;
            indent = col;
            break;
        }
    }
    ASSERT_LT(at, shown.size()) << "the page shows no syntax-error block";
    ASSERT_LE(at + said.size(), shown.size());
    for (std::size_t k = 0; k < said.size(); ++k) {
        const std::string& line = shown[at + k];
        EXPECT_EQ(line.substr(std::min(indent, line.size())), said[k]) << "line " << k + 1;
    }
    const std::string after = at + said.size() < shown.size() ? shown[at + said.size()] : "";
    EXPECT_EQ(after.find_first_not_of(' '), std::string::npos)
        << "the page's block is longer than the message: " << after;
}

// The file errors: the page names the caption the program writes and quotes
// the first line of its text exactly; the exit status is the documented 1.
TEST_F(ManPage, QuotesTheFileErrorsAsTheProgramWritesThem) {
    const std::string page = squeeze(render());
    if (page.empty()) {
        GTEST_SKIP() << "groff is not installed";
    }
    std::ofstream(dir_ / "empty.dat").flush();
    struct Case {
        const char* what;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"missing transaction file",
         {KORVANE32_PATH, (dir_ / "missing.dat").string(), (dir_ / "out.txt").string(), "-SP",
          "0"}},
        {"output in a missing directory",
         {KORVANE32_PATH, (dir_ / "empty.dat").string(), (dir_ / "nodir" / "out.txt").string(),
          "-SP", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult prog = run(c.argv);
        EXPECT_EQ(prog.status, 1);
        const std::vector<std::string> said = lines(prog.err);
        ASSERT_GE(said.size(), 3u) << "no message on standard error: " << prog.err;
        EXPECT_NE(page.find(said[0]), std::string::npos) << "caption not in the page: " << said[0];
        EXPECT_NE(page.find('"' + said[1] + '"'), std::string::npos)
            << "text not quoted in the page: " << said[1];
    }
    EXPECT_FALSE(fs::exists(dir_ / "out.txt")) << "a missing transaction file created the output";
}

// The recipe of PRINTING, taken from the rendered page and run without its
// "| lp" on reports of the sample batch: no carriage return is left, no line
// is longer than 80 characters, each page ends with one form feed, and
// nothing but the control column and the line end before the first page is
// lost. The histogram, which the page says is not carriage-controlled,
// begins with its only form feed.
TEST_F(ManPage, PrintingRecipeMakesPlainPagesOfAtMostEightyColumns) {
    const std::vector<std::string> shown = lines(render());
    if (shown.empty()) {
        GTEST_SKIP() << "groff is not installed";
    }
    const std::string first = "tr -d '\\r' < settlement.txt | awk '";
    std::size_t at = shown.size();
    std::size_t indent = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const std::size_t col = shown[i].find(first);
        if (col != std::string::npos) {
            at = i;
            indent = col;
            break;
        }
    }
    ASSERT_LT(at, shown.size()) << "the page shows no printing recipe";
    std::string recipe;
    const std::string tolp = " | lp";
    for (std::size_t i = at; i < shown.size(); ++i) {
        std::string line = shown[i].substr(std::min(indent, shown[i].size()));
        const bool last = line.size() >= tolp.size() &&
                          line.compare(line.size() - tolp.size(), tolp.size(), tolp) == 0;
        if (last) {
            line.erase(line.size() - tolp.size());
        }
        recipe += line + "\n";
        if (last) {
            break;
        }
        ASSERT_LT(i - at, 10u) << "the recipe does not end with | lp:\n" << recipe;
    }

    fs::copy_file(fs::path(KORVANE_SOURCE_DIR) / "samples" / "batch.dat", dir_ / "batch.dat");
    const std::vector<std::string> sorts[] = {{"-SP", "3", "-SS", "5"}, {"-SP", "1", "x"}};
    for (const std::vector<std::string>& sort : sorts) {
        SCOPED_TRACE(sort[0] + " " + sort[1]);
        std::vector<std::string> argv = {KORVANE32_PATH, "batch.dat", "settlement.txt"};
        argv.insert(argv.end(), sort.begin(), sort.end());
        const RunResult prog = run(argv);
        ASSERT_EQ(prog.status, 0) << prog.err;
        const RunResult printed = run({"sh", "-c", recipe});
        ASSERT_EQ(printed.status, 0) << printed.err << "\nrecipe:\n" << recipe;

        // What the filter must give: every line of the report from the first
        // page header on, without its CR and its first character; a form
        // feed after each page.
        std::string expected;
        std::size_t pages = 0;
        for (std::string line : lines(readfile(dir_ / "settlement.txt"))) {
            ASSERT_FALSE(line.empty() || line.back() != '\r') << "a report line without CR LF";
            line.pop_back();
            if (!line.empty() && line[0] == '1') {
                expected += pages++ > 0 ? "\f" : "";
            }
            if (pages > 0) {
                expected += (line.empty() ? line : line.substr(1)) + "\n";
            }
        }
        expected += "\f";
        ASSERT_GE(pages, 2u) << "the sample report should run over several pages";
        EXPECT_EQ(printed.out, expected);
        EXPECT_EQ(static_cast<std::size_t>(std::count(printed.out.begin(), printed.out.end(), '\f')), pages);
        EXPECT_EQ(printed.out.find('\r'), std::string::npos);
        for (const std::string& line : lines(printed.out)) {
            const std::size_t feed = line.rfind('\f') == std::string::npos ? 0 : line.rfind('\f') + 1;
            EXPECT_LE(line.size() - feed, 80u) << line;
        }
    }

    const RunResult hist = run({KORVANE32_PATH, "batch.dat", "activity.txt", "-HIST", "x"});
    ASSERT_EQ(hist.status, 0) << hist.err;
    const std::string activity = readfile(dir_ / "activity.txt");
    EXPECT_EQ(activity.find('\f'), 0u);
    EXPECT_EQ(std::count(activity.begin(), activity.end(), '\f'), 1);
}

// cmake --install of the build tree that holds this test puts the program
// and the page, compressed as Debian installs manual pages, under the
// prefix, the copyright and changelog of the package beside them, and man
// finds the page there by name.
TEST_F(ManPage, InstallsProgramPageAndCopyrightUnderThePrefix) {
    const fs::path cmake = onpath("cmake");
    if (cmake.empty()) {
        GTEST_SKIP() << "cmake is not on PATH";
    }
    // The program is built at the top of the build tree.
    const fs::path build = fs::path(KORVANE32_PATH).parent_path();
    ASSERT_TRUE(fs::exists(build / "cmake_install.cmake")) << build;
    const fs::path prefix = dir_ / "prefix";
    const RunResult install =
        run({cmake.string(), "--install", build.string(), "--prefix", prefix.string()});
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const fs::path program = prefix / "bin" / "korvane32";
    ASSERT_TRUE(fs::is_regular_file(program)) << install.out;
    EXPECT_EQ(::access(program.c_str(), X_OK), 0) << "the installed program is not executable";
    EXPECT_GT(fs::file_size(program), 0u);

    const fs::path page = prefix / "share" / "man" / "man1" / "korvane32.1.gz";
    ASSERT_TRUE(fs::is_regular_file(page)) << "no page installed:\n" << install.out;
    const RunResult unzipped = run({"gzip", "-dc", page.string()});
    EXPECT_EQ(unzipped.status, 0) << unzipped.err;
    EXPECT_EQ(unzipped.out, readfile(kPage)) << "the installed page differs from the source";

    const fs::path doc = prefix / "share" / "doc" / "korvane32";
    EXPECT_EQ(readfile(doc / "copyright"),
              readfile(fs::path(KORVANE_SOURCE_DIR) / "packaging" / "copyright"));
    const RunResult changelog = run({"gzip", "-dc", (doc / "changelog.gz").string()});
    EXPECT_EQ(changelog.status, 0) << changelog.err;
    EXPECT_EQ(changelog.out, readfile(fs::path(KORVANE_SOURCE_DIR) / "packaging" / "changelog"));

    if (!onpath("man").empty()) {
        const RunResult where =
            run({"man", "-w", "korvane32"}, {{"MANPATH", (prefix / "share" / "man").string()}});
        EXPECT_EQ(where.status, 0) << where.err;
        EXPECT_EQ(where.out, page.string() + "\n");
    }
}

}  // namespace
}  // namespace korvane
