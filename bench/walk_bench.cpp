// Times the tree walk on this machine.
//
//   walk_bench make DIR [ENTRIES]   builds a synthetic home folder of about ENTRIES entries in DIR
//   walk_bench time DIR [RUNS]      times both traversals of walkTree over DIR, one thread and the
//                                   home walk's split into units on several thread counts
//   walk_bench compare ROOT...      checks that both traversals give the same output for each root
//   walk_bench repeat DIR RUNS [fts] walks DIR RUNS times on one thread, for a profiler
//   walk_bench units DIR THREADS RUNS [fts]  walks the home walk's units of DIR, for a profiler or
//                                   a cold-cache run
//
// Figures are medians of RUNS runs on a warm cache; the machine is shared, so read them as ratios.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "scan/home_walk.hpp"
#include "scan/progress.hpp"
#include "scan/walk.hpp"

using namespace brimvale;
namespace fs = std::filesystem;

namespace {

using Walker = UnitOutput (*)(const std::string&, int, std::uint8_t, const WalkRules&, bool, InodeSet&,
                              ScanProgress*);

class Maker {
  public:
    Maker(std::string root, long target) : root_(std::move(root)), target_(target), rng_(20240611) {}

    void make() {
        fs::create_directories(root_);
        const std::string lib = root_ + "/Library";
        // Shares of the entries, roughly as a developer's home folder spreads them.
        tree(lib + "/Caches", target_ * 20 / 100, 5);
        tree(lib + "/Containers", target_ * 15 / 100, 6);
        tree(lib + "/Application Support", target_ * 10 / 100, 6);
        tree(lib + "/Group Containers", target_ * 3 / 100, 5);
        tree(lib + "/Developer", target_ * 7 / 100, 7);
        tree(lib + "/Preferences", target_ / 100, 1);
        tree(root_ + "/Documents", target_ * 8 / 100, 6);
        tree(root_ + "/Pictures", target_ * 3 / 100, 3);
        tree(root_ + "/.cache", target_ * 5 / 100, 6);
        tree(root_ + "/.npm", target_ * 4 / 100, 6);
        for (int p = 0; made_ < target_; ++p) project(root_ + "/Projects/app" + std::to_string(p));
        for (int i = 0; i < 200 && !files_.empty(); ++i) {
            const std::string& from = files_[pick(files_.size())];
            link(from.c_str(), (root_ + "/Documents/link" + std::to_string(i)).c_str());
        }
        for (int i = 0; i < 20; ++i)
            symlink("../Library", (root_ + "/Documents/alias" + std::to_string(i)).c_str());
        std::printf("%ld entries in %s\n", made_, root_.c_str());
    }

  private:
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

    void file(const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return;
        // Most files are small; about a third are empty, a few are large enough to matter.
        const std::size_t roll = pick(100);
        const std::size_t size = roll < 35 ? 0 : roll < 99 ? 1 + pick(6000) : 100000 + pick(400000);
        if (size) {
            static const std::string block(500000, 'x');
            if (::write(fd, block.data(), size) < 0) std::perror("write");
        }
        ::close(fd);
        ++made_;
        if (pick(50) == 0) files_.push_back(path);
    }

    void tree(const std::string& dir, long budget, int depth) {
        fs::create_directories(dir);
        ++made_;
        if (budget <= 0) return;
        const long here = std::min<long>(budget, depth <= 1 ? budget : 2 + static_cast<long>(pick(24)));
        for (long i = 0; i < here; ++i) file(dir + "/f" + std::to_string(i) + (i % 3 ? ".dat" : ".json"));
        long rest = budget - here;
        if (depth <= 1 || rest <= 0) {
            for (long i = 0; i < rest; ++i) file(dir + "/g" + std::to_string(i));
            return;
        }
        const long children = 1 + static_cast<long>(pick(std::min<long>(8, 1 + rest / 20)));
        for (long c = 0; c < children; ++c) {
            const long share = c + 1 == children ? rest : rest / (children - c);
            tree(dir + "/d" + std::to_string(c), share - 1, depth - 1);
            rest -= share;
        }
    }

    void project(const std::string& dir) {
        fs::create_directories(dir);
        file(dir + "/package.json");
        tree(dir + "/src", 60, 4);
        tree(dir + "/.git/objects", 80, 2);
        tree(dir + "/node_modules", 600, 5);
    }

    std::string root_;
    long target_;
    long made_ = 0;
    std::mt19937_64 rng_;
    std::vector<std::string> files_;
};

double seconds(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

WalkRules homeRules() {
    WalkRules rules;
    rules.recordDepth = 3;
    rules.lookupDepth = 3;
    rules.largeFile = 20'000'000;
    return rules;
}

// The home walk's units (the children of home, of Library and of its five large folders), each
// walked on its own, on `threads` threads.
DirStat parallelUnits(const std::string& home, unsigned threads, Walker walker) {
    const std::string lib = home + "/Library";
    const std::vector<std::string> splits = {home,
                                             lib,
                                             lib + "/Application Support",
                                             lib + "/Containers",
                                             lib + "/Group Containers",
                                             lib + "/Caches",
                                             lib + "/Developer"};
    std::vector<std::string> units;
    for (const auto& split : splits) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(split, ec)) {
            const std::string p = e.path().string();
            if (e.is_directory(ec) && !e.is_symlink(ec) &&
                std::find(splits.begin(), splits.end(), p) == splits.end())
                units.push_back(p);
        }
    }
    InodeSet inodes;
    std::vector<DirStat> totals(units.size());
    const WalkRules rules = homeRules();
    parallelFor(units.size(), threads, [&](std::size_t i) {
        totals[i] = walker(units[i], 1, 0, rules, true, inodes, nullptr).total;
    });
    DirStat sum;
    for (const auto& t : totals) {
        sum.bytes += t.bytes;
        sum.files += t.files;
    }
    return sum;
}

int timeWalks(const std::string& root, int runs) {
    const WalkRules rules = homeRules();
    auto once = [&](Walker walker) {
        InodeSet inodes;
        return walker(root, 0, 0, rules, true, inodes, nullptr);
    };
    const UnitOutput reference = once(&walkTreeFts);  // also warms the cache
    if (!(once(&walkTree) == reference)) {
        std::printf("the traversals disagree on %s\n", root.c_str());
        return 1;
    }
    std::printf("%s: %lld files, %lld bytes, %zu records\n", root.c_str(),
                static_cast<long long>(reference.total.files), static_cast<long long>(reference.total.bytes),
                reference.records.size());
    std::vector<double> ftsTimes, ownTimes;
    for (int r = 0; r < runs; ++r) {
        ftsTimes.push_back(seconds([&] { once(&walkTreeFts); }));
        ownTimes.push_back(seconds([&] { once(&walkTree); }));
    }
    const double fts = median(ftsTimes), own = median(ownTimes);
    std::printf("one thread:  fts %.3f s, descriptors %.3f s (%.2fx)\n", fts, own, fts / own);

    for (unsigned threads : {1u, 4u, 8u, 16u, 32u}) {
        std::vector<double> a, b;
        for (int r = 0; r < runs; ++r) {
            a.push_back(seconds([&] { parallelUnits(root, threads, &walkTreeFts); }));
            b.push_back(seconds([&] { parallelUnits(root, threads, &walkTree); }));
        }
        std::printf("units on %2u threads: fts %.3f s, descriptors %.3f s\n", threads, median(a), median(b));
    }
    std::vector<double> homeTimes;
    for (int r = 0; r < runs; ++r) {
        homeTimes.push_back(seconds([&] {
            SizeIndex index;
            ScanProgress progress;
            walkHome(root, rules, index, progress);
        }));
    }
    std::printf("walkHome (%u threads): %.3f s\n", metadataThreads(), median(homeTimes));
    return 0;
}

int compare(const std::vector<std::string>& roots) {
    int status = 0;
    for (const auto& root : roots) {
        WalkRules rules = homeRules();
        rules.largeFile = 1'000'000;
        InodeSet a, b;
        const UnitOutput fts = walkTreeFts(root, 0, 0, rules, true, a, nullptr);
        const UnitOutput own = walkTree(root, 0, 0, rules, true, b, nullptr);
        const bool same = fts == own;
        std::printf(
            "%s %s: %lld files, %lld bytes, %zu records, %zu large, %zu artifacts, %zu repos, %zu projects\n",
            same ? "same" : "DIFFERENT", root.c_str(), static_cast<long long>(fts.total.files),
            static_cast<long long>(fts.total.bytes), fts.records.size(), fts.large.size(),
            fts.artifacts.size(), fts.repos.size(), fts.projects.size());
        if (!same) {
            std::printf("  descriptors: %lld files, %lld bytes, %zu records\n",
                        static_cast<long long>(own.total.files), static_cast<long long>(own.total.bytes),
                        own.records.size());
            status = 1;
        }
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && argc >= 3) {
        Maker(argv[2], argc > 3 ? std::atol(argv[3]) : 300000).make();
        return 0;
    }
    if (command == "time" && argc >= 3) return timeWalks(argv[2], argc > 3 ? std::atoi(argv[3]) : 7);
    if (command == "repeat" && argc >= 4) {
        const Walker walker = argc > 4 && std::string(argv[4]) == "fts" ? &walkTreeFts : &walkTree;
        const WalkRules rules = homeRules();
        for (int r = std::atoi(argv[3]); r > 0; --r) {
            InodeSet inodes;
            walker(argv[2], 0, 0, rules, true, inodes, nullptr);
        }
        return 0;
    }
    if (command == "units" && argc >= 5) {
        const Walker walker = argc > 5 && std::string(argv[5]) == "fts" ? &walkTreeFts : &walkTree;
        for (int r = std::atoi(argv[4]); r > 0; --r)
            parallelUnits(argv[2], static_cast<unsigned>(std::atoi(argv[3])), walker);
        return 0;
    }
    if (command == "compare" && argc >= 3) return compare(std::vector<std::string>(argv + 2, argv + argc));
    std::fprintf(stderr, "usage: walk_bench make DIR [ENTRIES] | time DIR [RUNS] | compare ROOT...\n");
    return 2;
}
