// The README's excerpts, the report of `make run` and the histogram, are
// what the program writes for the sample batch, line for line; its excerpt
// of a report in the 132-column layout is what it writes for the batch of
// 2000 records that mkbatch makes with its default seed.
//
// The program runs as the README says, on a copy of samples/batch.dat named
// batch.dat, with SOURCE_DATE_EPOCH=1765540800 and TZ=UTC (make run does the
// same). An excerpt is cut into pieces at its "..." lines (indented or
// not): the first piece
// must begin at the output's first line that is not empty, each piece must
// stand in the output as consecutive lines after the piece before, and an
// excerpt that does not end with "..." must end where the output ends.
// Lines are compared without trailing blanks, CR and form feed, which the
// README cannot show.
//
// The chart the README shows, samples/activity.svg, is byte for byte the
// chart the program draws of the sample batch's histogram (make run
// refreshes it).
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "common/process.hpp"
#include "common/tempdir.hpp"

namespace korvane {
namespace {

using testsupport::readfile;

// Lines without CR, form feed and trailing blanks; no empty lines at the end.
std::vector<std::string> cleanlines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    auto finish = [&] {
        std::string kept;
        for (char c : line) {
            if (c != '\r' && c != '\f') {
                kept.push_back(c);
            }
        }
        kept.erase(kept.find_last_not_of(' ') == std::string::npos ? 0 : kept.find_last_not_of(' ') + 1);
        out.push_back(kept);
        line.clear();
    };
    for (char c : text) {
        if (c == '\n') {
            finish();
        } else {
            line.push_back(c);
        }
    }
    finish();
    while (!out.empty() && out.back().empty()) {
        out.pop_back();
    }
    return out;
}

// The fenced block of the README whose first line is `first`; with nth, the
// block after nth such blocks.
std::vector<std::string> excerpt(const std::vector<std::string>& readme, const std::string& first,
                                 int nth = 0) {
    for (std::size_t i = 0; i + 1 < readme.size(); ++i) {
        if (readme[i] == "```" && readme[i + 1] == first && nth-- == 0) {
            std::vector<std::string> block;
            for (std::size_t k = i + 1; k < readme.size() && readme[k] != "```"; ++k) {
                block.push_back(readme[k]);
            }
            return block;
        }
    }
    return {};
}

// Whether a line of an excerpt stands for lines left out.
bool elision(const std::string& line) {
    const std::size_t text = line.find_first_not_of(' ');
    return text != std::string::npos && line.substr(text) == "...";
}

void expectexcerptof(const std::vector<std::string>& block, const std::vector<std::string>& out) {
    ASSERT_FALSE(block.empty()) << "no such excerpt in the README";
    std::size_t pos = 0;
    while (pos < out.size() && out[pos].empty()) {
        ++pos;
    }
    bool anchored = true;  // the next piece must start at pos
    std::size_t b = 0;
    while (b < block.size()) {
        if (elision(block[b])) {
            anchored = false;
            ++b;
            continue;
        }
        std::size_t end = b;
        while (end < block.size() && !elision(block[end])) {
            ++end;
        }
        const std::vector<std::string> piece(block.begin() + static_cast<std::ptrdiff_t>(b),
                                             block.begin() + static_cast<std::ptrdiff_t>(end));
        std::size_t found = out.size();
        for (std::size_t at = pos; at + piece.size() <= out.size(); ++at) {
            if (std::equal(piece.begin(), piece.end(), out.begin() + static_cast<std::ptrdiff_t>(at))) {
                found = at;
                break;
            }
            if (anchored) {
                break;
            }
        }
        ASSERT_LT(found, out.size()) << "README lines " << b + 1 << " to " << end << " of the excerpt, from \""
                                     << piece.front() << "\", are not in the output"
                                     << (anchored ? " where they should stand" : "");
        pos = found + piece.size();
        b = end;
        anchored = true;
    }
    if (!elision(block.back())) {
        EXPECT_EQ(pos, out.size()) << "the output goes on after the excerpt's end: " << out[pos];
    }
}

class Readme : public ::testing::Test {
protected:
    std::vector<std::string> runprogram(const std::vector<std::string>& args, const std::string& output) {
        testsupport::Command cmd;
        cmd.exe = KORVANE32_PATH;
        cmd.args = args;
        cmd.dir = tmp_.path();
        cmd.env = {{"SOURCE_DATE_EPOCH", "1765540800"}, {"TZ", "UTC"}};
        const testsupport::RunResult r = testsupport::run(cmd);
        EXPECT_EQ(r.status, 0) << r.err;
        return cleanlines(readfile(tmp_.file(output)));
    }

    void SetUp() override {
        testsupport::writefile(tmp_.file("batch.dat"),
                               readfile(std::string(KORVANE_SOURCE_DIR) + "/samples/batch.dat"));
        readme_ = cleanlines(readfile(std::string(KORVANE_SOURCE_DIR) + "/README.md"));
    }

    testsupport::TempDir tmp_{"korvane-readme"};
    std::vector<std::string> readme_;
};

TEST_F(Readme, ReportExcerptIsWhatMakeRunWrites) {
    const std::vector<std::string> out =
        runprogram({"batch.dat", "report.txt", "-SP", "3", "-SS", "5"}, "report.txt");
    expectexcerptof(excerpt(readme_, "1                             CREDIT CARD BATCH"), out);
}

TEST_F(Readme, WideReportExcerptIsWhatTheProgramWritesForADayOfMkbatch) {
    testsupport::Command make;
    make.exe = std::string(KORVANE_TOOLS_DIR) + "/mkbatch";
    make.args = {"--records", "2000", "day.dat"};
    make.dir = tmp_.path();
    const testsupport::RunResult made = testsupport::run(make);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::string> out =
        runprogram({"day.dat", "day.txt", "-SP", "3", "-SS", "5"}, "day.txt");
    expectexcerptof(excerpt(readme_, "1                             CREDIT CARD BATCH", 1), out);
}

TEST_F(Readme, TheChartShownIsTheChartOfTheSampleBatch) {
    const std::string shown = "samples/activity.svg";
    const std::string readme = readfile(std::string(KORVANE_SOURCE_DIR) + "/README.md");
    EXPECT_NE(readme.find("](" + shown + ")"), std::string::npos) << "the README shows no " << shown;
    runprogram({"--chart", "activity.svg", "batch.dat", "hist.txt", "-HIST", "x"}, "hist.txt");
    const std::string drawn = readfile(tmp_.file("activity.svg"));
    ASSERT_FALSE(drawn.empty());
    EXPECT_TRUE(drawn == readfile(std::string(KORVANE_SOURCE_DIR) + "/" + shown))
        << shown << " is not the chart the program draws of the sample batch: run make run";
}

TEST_F(Readme, TheBatchGeneratorExampleRunsAsWrittenAndMakesAFileOnlyItsOwnerReads) {
    // The example's commands, with the paths of this build for build/.
    const std::vector<std::string> block = excerpt(readme_, "build/tools/mkbatch --records 5000 --seed 7 day.dat");
    ASSERT_EQ(block.size(), 2u) << "no such example in the README";
    for (const std::string& line : block) {
        SCOPED_TRACE(line);
        std::string command = line;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"build/tools/", KORVANE_TOOLS_DIR "/"},
                                       {"build/korvane32", KORVANE32_PATH}}) {
            if (command.rfind(from, 0) == 0) {
                command = to + command.substr(from.size());
            }
        }
        testsupport::Command cmd;
        cmd.exe = "/bin/sh";
        cmd.args = {"-c", command};
        cmd.dir = tmp_.path();
        const testsupport::RunResult r = testsupport::run(cmd);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    struct stat st {};
    ASSERT_EQ(::stat(tmp_.file("day.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 5001 * 128);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(readfile(tmp_.file("day.txt")).find("CREDIT CARD BATCH"), std::string::npos);
}

TEST_F(Readme, HistogramExcerptIsWhatTheProgramWrites) {
    const std::vector<std::string> out = runprogram({"batch.dat", "hist.txt", "-HIST", "x"}, "hist.txt");
    expectexcerptof(excerpt(readme_, "Distribution of Credit Authorization Activity"), out);
}

}  // namespace
}  // namespace korvane
