// Google Benchmark cases for the hot paths: the walk of one unit (ours against a bare fts loop),
// the parallel walk of the same unit, the treemap layout of 100,000 rectangles, fingerprinting and
// the check of a sparse copy.
//
// The walk cases need a tree: they build a small synthetic home folder (about 40,000 entries) in
// $BRIMVALE_BENCH_DIR/micro (default /tmp/brimvale-bench/micro) the first time and reuse it.

#include <fcntl.h>
#include <fts.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "clean/mover.hpp"
#include "home_maker.hpp"
#include "platform/file_ops.hpp"
#include "scan/home_walk.hpp"
#include "scan/inode_set.hpp"
#include "scan/treemap.hpp"
#include "scan/walk.hpp"
#include "scanners/duplicate_scanner.hpp"

using namespace brimvale;
namespace fs = std::filesystem;

namespace {

std::string benchDir() {
    const char* dir = std::getenv("BRIMVALE_BENCH_DIR");
    return std::string(dir && *dir ? dir : "/tmp/brimvale-bench") + "/micro";
}

// The home folder of the walk cases, made once.
const std::string& home() {
    static const std::string path = [] {
        const std::string root = benchDir() + "/home";
        if (!fs::exists(root + "/.complete")) {
            fs::remove_all(root);
            bench::makeHome(root, 40'000);
            std::FILE* mark = std::fopen((root + "/.complete").c_str(), "w");
            if (mark) std::fclose(mark);
        }
        return root;
    }();
    return path;
}

// One unit of the home walk: the projects folder, where most entries are.
void WalkUnit(benchmark::State& state) {
    const std::string unit = home() + "/Projects";
    const WalkRules rules = bench::homeRules();
    std::int64_t files = 0;
    for (auto _ : state) {
        InodeSet inodes;
        files = walkTree(unit, 1, 0, rules, true, inodes, nullptr).total.files;
        benchmark::DoNotOptimize(files);
    }
    state.counters["files"] = static_cast<double>(files);
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(WalkUnit)->Unit(benchmark::kMillisecond);

// The same unit spread over every thread.
void WalkUnitParallel(benchmark::State& state) {
    const std::string unit = home() + "/Projects";
    const WalkRules rules = bench::homeRules();
    std::int64_t files = 0;
    for (auto _ : state) {
        InodeSet inodes;
        files = walkTreeParallel(unit, 1, 0, rules, true, inodes, nullptr, metadataThreads()).total.files;
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(WalkUnitParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

// A bare fts loop over the same unit: every entry's metadata, summed and nothing else.
void FtsUnit(benchmark::State& state) {
    std::string unit = home() + "/Projects";
    std::int64_t files = 0;
    for (auto _ : state) {
        char* roots[] = {unit.data(), nullptr};
        FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
        std::int64_t bytes = 0;
        files = 0;
        while (FTSENT* e = ::fts_read(fts)) {
            if (e->fts_info == FTS_DP) continue;
            if (e->fts_statp) bytes += static_cast<std::int64_t>(e->fts_statp->st_blocks) * 512;
            if (e->fts_info != FTS_D) ++files;
        }
        ::fts_close(fts);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(FtsUnit)->Unit(benchmark::kMillisecond);

// The storage map's squarified layout of 100,000 tiles, largest first.
void TreemapLayout(benchmark::State& state) {
    std::mt19937_64 rng(7);
    std::lognormal_distribution<double> size(12, 2.5);
    std::vector<double> values(static_cast<std::size_t>(state.range(0)));
    for (double& v : values) v = size(rng);
    std::sort(values.begin(), values.end(), std::greater<>());
    for (auto _ : state) benchmark::DoNotOptimize(Treemap::layout(values, 1600, 1000));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(TreemapLayout)->Arg(100'000)->Unit(benchmark::kMillisecond);

// SHA-256 of a 64 MB file from the page cache, as the duplicate search reads it.
void Fingerprint(benchmark::State& state) {
    const std::string path = benchDir() + "/fingerprint.bin";
    constexpr std::int64_t kBytes = 64'000'000;
    if (!fs::exists(path) || static_cast<std::int64_t>(fs::file_size(path)) != kBytes) {
        fs::create_directories(benchDir());
        std::vector<char> block(1'000'000);
        std::mt19937_64 rng(3);
        for (auto& c : block) c = static_cast<char>(rng());
        std::FILE* f = std::fopen(path.c_str(), "wb");
        for (int i = 0; f && i < 64; ++i) std::fwrite(block.data(), 1, block.size(), f);
        if (f) std::fclose(f);
    }
    for (auto _ : state) benchmark::DoNotOptimize(DuplicateScanner::fingerprint(path, kBytes));
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(Fingerprint)->Unit(benchmark::kMillisecond);

// The check of a copy of a 20 GB disk image that is nearly all holes (1 MB of data in four places),
// against a sparse copy: it costs what the data costs, not what the length claims.
void SparseCopyCheck(benchmark::State& state) {
    constexpr std::int64_t kLength = 20'000'000'000;
    fs::create_directories(benchDir());
    std::vector<platform::UniqueFd> files;
    for (const char* name : {"/sparse-a.img", "/sparse-b.img"}) {
        const std::string path = benchDir() + name;
        files.emplace_back(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        const std::vector<char> data(256'000, 'd');
        if (!files.back() || ::ftruncate(files.back().get(), kLength) != 0)
            return state.SkipWithError("no file");
        for (const std::int64_t at : {std::int64_t(0), kLength / 3, kLength / 2, kLength - 256'000})
            if (::pwrite(files.back().get(), data.data(), data.size(), at) != ssize_t(data.size()))
                return state.SkipWithError("no room");
        ::unlink(path.c_str());
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(Mover::sameContent(files[0].get(), files[1].get(), kLength));
}
BENCHMARK(SparseCopyCheck)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
