// Benchmarks of the key index on a real file.
//
// Insert/Ascending and Insert/Random build an index of 32767 keys of 32
// bytes (six digits and blanks, the batch run's keys when no sort field is
// chosen) in a file made with size hint 16399: the time covers every addkey
// and the closeindex that writes the cache back; making and opening the
// file are outside it. Each runs without the image of the file's blocks in
// memory (image:0), with it for reads (image:1) and with it keeping the
// writes until the close (image:2), as the batch run does. Walk opens such an index (built once, keys added in
// random order), walks it with firstkey and FIND_NEXT and closes it.
//
// Every benchmark reports the block transfers, each one pread or pwrite
// system call, per key: reads_per_key, writes_per_key and syscalls_per_key,
// from the module's own transfer counter.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "btree/btree_internal.hpp"

namespace {

using namespace korvane;

constexpr int KEYS = 32767;
constexpr std::uint16_t SIZE_HINT = 16399;

std::string workdir() {
    static std::string dir;
    if (dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string templ =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/btree-bench-XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir = buf.data();
        std::atexit([] { ::rmdir(dir.c_str()); });
    }
    return dir;
}

std::vector<std::uint16_t> numbers(bool shuffled) {
    std::vector<std::uint16_t> n(KEYS);
    for (int i = 0; i < KEYS; ++i) {
        n[i] = static_cast<std::uint16_t>(i + 1);
    }
    if (shuffled) {
        std::mt19937 rng(20240601);
        for (std::size_t i = n.size(); i > 1; --i) {
            std::swap(n[i - 1], n[rng() % i]);
        }
    }
    return n;
}

void makekey(std::uint16_t n, char* key) {
    std::memset(key, ' ', 32);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(n));
    std::memcpy(key, digits, 6);
}

// Builds a new index of the keys in the given order; returns false on a failure.
bool build(const std::string& path, const std::vector<std::uint16_t>& order) {
    ::unlink(path.c_str());
    if (mkindex(path.c_str(), 32, SIZE_HINT) != 1) {
        return false;
    }
    IndexHandle* h = openindex(path.c_str());
    if (h == nullptr) {
        return false;
    }
    char key[32];
    for (const std::uint16_t n : order) {
        makekey(n, key);
        if (addkey(h, key, n, 0) != 1) {
            closeindex(h);
            return false;
        }
    }
    return closeindex(h) == 1;
}

void report(benchmark::State& state, const IndexIoCount& counted, std::int64_t keys) {
    const auto reads = static_cast<double>(counted.reads);
    const auto writes = static_cast<double>(counted.writes);
    const auto total = static_cast<double>(keys);
    state.counters["reads_per_key"] = reads / total;
    state.counters["writes_per_key"] = writes / total;
    state.counters["syscalls_per_key"] = (reads + writes) / total;
    state.SetItemsProcessed(keys);
}

void insert(benchmark::State& state, bool shuffled) {
    keepimage(static_cast<std::uint16_t>(state.range(0)));
    const std::string path = workdir() + "/insert.idx";
    const auto order = numbers(shuffled);
    char key[32];
    IndexIoCount counted{0, 0};
    for (auto _ : state) {
        state.PauseTiming();
        ::unlink(path.c_str());
        if (mkindex(path.c_str(), 32, SIZE_HINT) != 1) {
            state.SkipWithError("mkindex failed");
            break;
        }
        IndexHandle* h = openindex(path.c_str());
        if (h == nullptr) {
            state.SkipWithError("openindex failed");
            break;
        }
        const IndexIoCount before = ixiocount;
        state.ResumeTiming();
        for (const std::uint16_t n : order) {
            makekey(n, key);
            addkey(h, key, n, 0);
        }
        closeindex(h);
        state.PauseTiming();
        counted.reads += ixiocount.reads - before.reads;
        counted.writes += ixiocount.writes - before.writes;
        state.ResumeTiming();
    }
    report(state, counted, state.iterations() * KEYS);
    ::unlink(path.c_str());
    keepimage(0);
}

void BM_InsertAscending(benchmark::State& state) { insert(state, false); }
void BM_InsertRandom(benchmark::State& state) { insert(state, true); }

void BM_Walk(benchmark::State& state) {
    const std::string path = workdir() + "/walk.idx";
    if (!build(path, numbers(true))) {
        state.SkipWithError("building the index failed");
        return;
    }
    char key[32];
    std::uint16_t recno = 0;
    std::uint8_t tag = 0;
    const IndexIoCount before = ixiocount;
    std::int64_t walked = 0;
    for (auto _ : state) {
        IndexHandle* h = openindex(path.c_str());
        if (h == nullptr) {
            state.SkipWithError("openindex failed");
            break;
        }
        std::int64_t n = 0;
        for (auto r = firstkey(h, key, &recno, &tag); r != 0;
             r = findkey(h, FIND_NEXT, key, &recno, &tag)) {
            ++n;
        }
        closeindex(h);
        if (n != KEYS) {
            state.SkipWithError("the walk did not return every key");
            break;
        }
        walked += n;
        benchmark::DoNotOptimize(recno);
    }
    report(state, IndexIoCount{ixiocount.reads - before.reads, ixiocount.writes - before.writes},
           walked);
    ::unlink(path.c_str());
}

// Without and with the image (for reads, and with the writes), in milliseconds of real time, five iterations.
void insertruns(benchmark::internal::Benchmark* b) {
    b->ArgName("image")->Arg(0)->Arg(1)->Arg(2);
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
}

BENCHMARK(BM_InsertAscending)->Apply(insertruns);
BENCHMARK(BM_InsertRandom)->Apply(insertruns);
BENCHMARK(BM_Walk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
