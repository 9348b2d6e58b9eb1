// The transfers of "qindex.xxx" during a whole batch run, seen through the
// key index module's I/O seam (ixio): the index build, the report's walk of
// the keys and the close at the end.
//
// What the file holds is fixed by the node cache (its twelve slots, their
// ages, which node is evicted and when a dirty one is written back) and by
// the header and bitmap writes around it. The recording in
// data/indexwrites-5000-sp3-ss2.txt was made with the program as it stood
// when every such write went to the file at once: one line per write, the
// block number and the 32-bit FNV-1a digest of its 256 bytes in hex, for the
// run of a 5000-record batch made by mkbatch (seed 1) sorted by -SP 3 -SS 2.
// The run now keeps the writes in the image of the file and writes them at
// the close in a few large writes, so the file it leaves must be the one
// the recorded writes make: every block with the digest of its last write.
//
// The run keeps an image of the index file in memory, so it reads no block
// from the file twice, for the report and for the histogram alike.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
#include "report/batch.hpp"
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

// Set to fail every write of more than one block (the writes of the close)
// with ENOSPC.
bool faillarge = false;

std::uint16_t blockat(off_t offset) { return static_cast<std::uint16_t>(offset / 128 + 1); }

ssize_t seenpread(int fd, void* buf, std::size_t n, off_t offset) {
    seen->push_back(Transfer{false, blockat(offset), n, 0});
    return ::pread(fd, buf, n, offset);
}

ssize_t seenpwrite(int fd, const void* buf, std::size_t n, off_t offset) {
    seen->push_back(Transfer{true, blockat(offset), n, testsupport::fnv1a32(buf, n)});
    if (faillarge && n > 256) {
        errno = ENOSPC;
        return -1;
    }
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
        faillarge = false;
        ixio = defaultio();
        seen = nullptr;
    }
    SeenTransfers(const SeenTransfers&) = delete;
    SeenTransfers& operator=(const SeenTransfers&) = delete;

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

TEST_F(IndexWritesTest, ARunOf5000RecordsLeavesTheFileTheRecordedWritesMake) {
    const std::string path = batch(5000);
    std::size_t calls = 0;
    {
        SeenTransfers transfers;
        const RunResult r = runreport(path, 3, 2);
        ASSERT_EQ(r.built, 1) << r.errors;
        ASSERT_EQ(r.written, 1) << r.errors;
        for (const Transfer& t : transfers.log) {
            ASSERT_EQ(t.bytes % 128, 0u) << "every transfer moves whole units of the file";
            calls += t.write ? 1 : 0;
        }
    }
    EXPECT_LE(calls, 16u) << "write calls";

    // The last recorded write of each block.
    std::istringstream recorded(testsupport::readfile(
        KORVANE_SOURCE_DIR "/tests/report/data/indexwrites-5000-sp3-ss2.txt"));
    std::map<unsigned, std::string> last;
    std::size_t lines = 0;
    for (std::string line; std::getline(recorded, line); ++lines) {
        std::istringstream fields(line);
        unsigned block = 0;
        std::string digest;
        fields >> block >> digest;
        last[block] = digest;
    }
    ASSERT_GT(lines, 7000u);
    const std::string file = testsupport::readfile(dir() + "/qindex.xxx");
    ASSERT_EQ(file.size(), (last.rbegin()->first - 1) * 128 + 256);
    ASSERT_EQ(last.size() * 256, file.size()) << "the recorded writes cover the file";
    std::size_t differ = 0;
    for (const auto& [block, digest] : last) {
        char made[16];
        std::snprintf(made, sizeof made, "%08x",
                      static_cast<unsigned>(
                          testsupport::fnv1a32(file.data() + (block - 1) * 128, 256)));
        if (digest != made && differ++ == 0) {
            ADD_FAILURE() << "block " << block << ": recorded " << digest << ", file " << made;
        }
    }
    EXPECT_EQ(differ, 0u) << "blocks that differ from their last recorded write";
}

// The nodes reach the file when the run closes the index: a failure of
// those writes fails the run (status 1) with a message that names the index
// file and the disk's reason, and leaves no index behind.
TEST_F(IndexWritesTest, ARunWhoseIndexCannotBeWrittenAtTheCloseFails) {
    const std::string path = batch(2000);
    const std::vector<std::vector<std::string>> runs = {{"-SP", "3", "-SS", "2"}, {"-HIST", "x"}};
    for (const auto& options : runs) {
        SCOPED_TRACE(options[0]);
        std::vector<std::string> tokens = {"", path, "out.txt"};
        tokens.insert(tokens.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (std::string& t : tokens) {
            argv.push_back(t.data());
        }
        argv.push_back(nullptr);
        resetbatch();
        std::string err;
        {
            SeenTransfers transfers;
            faillarge = true;
            ::testing::internal::CaptureStderr();
            runbatch(static_cast<std::int32_t>(tokens.size() - 1), argv.data());
            err = ::testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(runstatus, 1);
        EXPECT_NE(err.find("ERROR in crindex()\nCannot Write Index File\n" + dir() +
                           "/qindex.xxx\n(index error 6)\nNo space left on device\n"),
                  std::string::npos)
            << err;
        EXPECT_FALSE(testsupport::exists(dir() + "/qindex.xxx"));
    }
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
        ASSERT_GE(writes, 2u) << "the nodes and the closed header must have been written";
        EXPECT_LE(reads.size(), static_cast<std::size_t>(RECORDS / 100));
        std::sort(reads.begin(), reads.end());
        const auto twice = std::adjacent_find(reads.begin(), reads.end());
        EXPECT_EQ(twice, reads.end()) << "block " << (twice != reads.end() ? *twice : 0)
                                      << " was read twice";
    }
}

}  // namespace
}  // namespace korvane
