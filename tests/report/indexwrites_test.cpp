// The transfers of "qindex.xxx" during a whole batch run, seen through the
// key index module's I/O seam (ixio): the index build, the report's walk of
// the keys and the close at the end.
//
// The order in which blocks reach the file is fixed by the node cache (its
// twelve slots, their ages, which node is evicted and when a dirty one is
// written back) and by the header and bitmap writes around it. The run of a
// 5000-record batch made by mkbatch (seed 1) and sorted by -SP 3 -SS 2 must
// write the same blocks with the same bytes in the same order as the
// recording in data/indexwrites-5000-sp3-ss2.txt, one line per write: the
// block number and the 32-bit FNV-1a digest of its 256 bytes in hex.
//
// The recording was made with the program as it stood before the index
// kept its blocks in memory. Set KORVANE_RECORD_INDEXWRITES to a path to
// write the sequence of the code under test there instead of comparing
// (the test then skips).
//
// The run keeps an image of the index file in memory, so it reads no block
// from the file twice, for the report and for the histogram alike.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "btree/blockfile.hpp"
#include "common/digest.hpp"
#include "common/files.hpp"
#include "common/process.hpp"
#include "report/report_fixture.hpp"

namespace korvane {
namespace {

// One transfer through the seam.
struct Transfer {
    bool write;            // pwrite, else pread
    std::uint16_t block;   // block number of its offset
    std::size_t bytes;     // bytes asked for
    std::uint32_t digest;  // FNV-1a of the bytes written; 0 for a read
};

std::vector<Transfer>* seen = nullptr;

std::uint16_t blockat(off_t offset) { return static_cast<std::uint16_t>(offset / 128 + 1); }

ssize_t seenpread(int fd, void* buf, std::size_t n, off_t offset) {
    seen->push_back(Transfer{false, blockat(offset), n, 0});
    return ::pread(fd, buf, n, offset);
}

ssize_t seenpwrite(int fd, const void* buf, std::size_t n, off_t offset) {
    seen->push_back(Transfer{true, blockat(offset), n, testsupport::fnv1a32(buf, n)});
    return ::pwrite(fd, buf, n, offset);
}

// Records every transfer of the index module while it lives.
class SeenTransfers {
  public:
    SeenTransfers() {
        seen = &log;
        ixio = IndexIo{seenpread, seenpwrite, std::malloc};
    }
    ~SeenTransfers() {
        ixio = defaultio();
        seen = nullptr;
    }
    SeenTransfers(const SeenTransfers&) = delete;
    SeenTransfers& operator=(const SeenTransfers&) = delete;

    // The writes as the recording's lines.
    std::string writes() const {
        std::string text;
        char line[64];
        for (const Transfer& t : log) {
            if (t.write) {
                std::snprintf(line, sizeof line, "%u %08x\n", static_cast<unsigned>(t.block),
                              static_cast<unsigned>(t.digest));
                text += line;
            }
        }
        return text;
    }

    std::vector<Transfer> log;
};

class IndexWritesTest : public ReportDirTest {
  protected:
    // A batch of n records made by mkbatch with seed 1, in the test's directory.
    std::string batch(int n) {
        testsupport::Command cmd;
        cmd.exe = std::string(KORVANE_TOOLS_DIR) + "/mkbatch";
        const std::string path = dir() + "/t" + std::to_string(n) + ".dat";
        cmd.args = {"--records", std::to_string(n), "--seed", "1", path};
        const testsupport::RunResult r = testsupport::run(cmd);
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    }
};

// The first line where two texts of lines differ, for the failure message.
std::string firstdifference(const std::string& want, const std::string& got) {
    std::istringstream a(want);
    std::istringstream b(got);
    std::string la;
    std::string lb;
    for (int n = 1;; ++n) {
        const bool ma = static_cast<bool>(std::getline(a, la));
        const bool mb = static_cast<bool>(std::getline(b, lb));
        if (!ma && !mb) {
            return "none";
        }
        if (!ma || !mb || la != lb) {
            return "write " + std::to_string(n) + ": recorded \"" + (ma ? la : "(end)") +
                   "\", made \"" + (mb ? lb : "(end)") + "\"";
        }
    }
}

TEST_F(IndexWritesTest, ARunOf5000RecordsWritesTheRecordedBlocksInTheRecordedOrder) {
    const std::string path = batch(5000);
    std::string made;
    {
        SeenTransfers transfers;
        const RunResult r = runreport(path, 3, 2);
        ASSERT_EQ(r.built, 1) << r.errors;
        ASSERT_EQ(r.written, 1) << r.errors;
        for (const Transfer& t : transfers.log) {
            ASSERT_EQ(t.bytes, 256u) << "every transfer moves one block";
        }
        made = transfers.writes();
    }
    if (const char* to = std::getenv("KORVANE_RECORD_INDEXWRITES")) {
        testsupport::writefile(to, made);
        GTEST_SKIP() << "recorded to " << to;
    }
    const std::string recorded = testsupport::readfile(
        KORVANE_SOURCE_DIR "/tests/report/data/indexwrites-5000-sp3-ss2.txt");
    ASSERT_FALSE(recorded.empty());
    EXPECT_TRUE(made == recorded) << "first difference: " << firstdifference(recorded, made);
}

struct Mode {
    const char* name;
    std::int16_t primary;
    std::int16_t secondary;
    bool histogram;
};

TEST_F(IndexWritesTest, NoBlockIsReadTwiceFromTheFile) {
    constexpr int RECORDS = 5000;
    const std::string path = batch(RECORDS);
    const Mode modes[] = {{"default sort", 0, 0, false},
                          {"-SP 3 -SS 2", 3, 2, false},
                          {"-HIST", 0, 0, true}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        std::vector<std::uint16_t> reads;
        std::size_t writes = 0;
        {
            SeenTransfers transfers;
            const RunResult r = m.histogram ? runhistogram(path) : runreport(path, m.primary,
                                                                             m.secondary);
            ASSERT_EQ(r.written, 1) << r.errors;
            for (const Transfer& t : transfers.log) {
                if (t.write) {
                    ++writes;
                } else {
                    reads.push_back(t.block);
                }
            }
        }
        ASSERT_GT(writes, 1000u) << "the cache must have written nodes back";
        EXPECT_LE(reads.size(), static_cast<std::size_t>(RECORDS / 100));
        std::sort(reads.begin(), reads.end());
        const auto twice = std::adjacent_find(reads.begin(), reads.end());
        EXPECT_EQ(twice, reads.end()) << "block " << (twice != reads.end() ? *twice : 0)
                                      << " was read twice";
    }
}

}  // namespace
}  // namespace korvane
