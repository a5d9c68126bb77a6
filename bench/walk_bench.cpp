// Times the tree walk on this machine.
//
//   walk_bench make DIR [ENTRIES]   builds a synthetic developer's home folder of about ENTRIES
//                                   entries in DIR (fixed seed: the same tree every time)
//   walk_bench startup DIR ENTRIES  adds the login agents of a home of ENTRIES to a tree made
//                                   before they were part of it
//   walk_bench floor DIR [THREADS]  the bare parallel metadata walk: every entry's directory record
//                                   and metadata read once, nothing else (the floor a scan can reach)
//   walk_bench candidates HOME LIST writes the files the scan's duplicate stage would compare to
//                                   LIST, NUL-separated
//   walk_bench dups HOME LIST       runs the duplicate stage over the files of LIST
//   walk_bench time DIR [RUNS]      times both traversals of walkTree over DIR, one thread and the
//                                   home walk's split into units on several thread counts
//   walk_bench home DIR THREADS RUNS walks DIR as the scan's home walk RUNS times (THREADS 0: as
//                                   many as the scan's), for a profiler or the runner
//   walk_bench compare ROOT...      checks that both traversals give the same output for each root
//   walk_bench repeat DIR RUNS [fts] walks DIR RUNS times on one thread, for a profiler
//   walk_bench units DIR THREADS RUNS [fts]  walks the home walk's units of DIR, for a profiler or
//                                   a cold-cache run
//
// Figures are medians of RUNS runs on a warm cache; the machine is shared, so read them as ratios.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "home_maker.hpp"
#include "scan/home_walk.hpp"
#include "scan/inode_set.hpp"
#include "scan/progress.hpp"
#include "scan/scan_rules.hpp"
#include "scan/size_index.hpp"
#include "scan/walk.hpp"
#include "scanners/duplicate_scanner.hpp"

using namespace brimvale;
namespace fs = std::filesystem;

namespace {

using Walker = UnitOutput (*)(const std::string&, int, std::uint8_t, const WalkRules&, bool, InodeSet&,
                              ScanProgress*);

double seconds(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
    const WalkRules rules = bench::homeRules();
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
    const WalkRules rules = bench::homeRules();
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
    for (unsigned threads : {4u, 8u, 16u, 32u}) {
        std::vector<double> homeTimes;
        for (int r = 0; r < runs; ++r) {
            homeTimes.push_back(seconds([&] {
                SizeIndex index;
                ScanProgress progress;
                walkHome(root, rules, index, progress, HomeWalkPlan{threads, false});
            }));
        }
        std::printf("walkHome on %2u threads: %.3f s%s\n", threads, median(homeTimes),
                    threads == metadataThreads() ? " (the scan's)" : "");
    }
    return 0;
}

int compare(const std::vector<std::string>& roots) {
    int status = 0;
    for (const auto& root : roots) {
        WalkRules rules = bench::homeRules();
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

// The floor: every folder listed with getdents64 and every entry stat'ed with statx on `threads`
// threads, each working down a stack of its own and handing the shallow half of it to the others
// when they run dry; nothing is kept but a count and the allocated bytes.
int floorWalk(const std::string& root, int threadsArg) {
    const unsigned threads = threadsArg > 0 ? static_cast<unsigned>(threadsArg) : metadataThreads();
    struct stat rootStat {};
    if (::lstat(root.c_str(), &rootStat) != 0) return 1;
    std::mutex lock;
    std::condition_variable wake;
    std::vector<std::string> shared{root};
    std::atomic<std::size_t> sharedCount{1};
    unsigned busy = 0;
    std::atomic<long long> entries{0}, bytes{0};
    auto worker = [&] {
        std::vector<std::string> mine;
        long long myEntries = 0, myBytes = 0;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            if (mine.empty()) {
                std::unique_lock g(lock);
                wake.wait(g, [&] { return !shared.empty() || busy == 0; });
                if (shared.empty()) break;
                mine.push_back(std::move(shared.back()));
                shared.pop_back();
                sharedCount = shared.size();
                ++busy;
            }
            const std::string dir = std::move(mine.back());
            mine.pop_back();
            const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd >= 0) {
                for (;;) {
                    const long n = ::getdents64(fd, buffer.data(), buffer.size());
                    if (n <= 0) break;
                    for (long at = 0; at < n;) {
                        const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + at);
                        at += d->d_reclen;
                        const char* name = d->d_name;
                        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
                        struct statx sx;
                        if (::statx(fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                                    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE |
                                        STATX_BLOCKS | STATX_MTIME | STATX_ATIME,
                                    &sx) != 0)
                            continue;
                        ++myEntries;
                        myBytes += static_cast<long long>(sx.stx_blocks) * 512;
                        if (S_ISDIR(sx.stx_mode) &&
                            makedev(sx.stx_dev_major, sx.stx_dev_minor) == rootStat.st_dev)
                            mine.push_back(dir + "/" + name);
                    }
                }
                ::close(fd);
            }
            if (mine.size() > 1 && sharedCount.load(std::memory_order_relaxed) < threads) {
                std::lock_guard g(lock);
                const std::size_t half = mine.size() / 2;
                shared.insert(shared.end(), std::make_move_iterator(mine.begin()),
                              std::make_move_iterator(mine.begin() + static_cast<long>(half)));
                mine.erase(mine.begin(), mine.begin() + static_cast<long>(half));
                sharedCount = shared.size();
                wake.notify_all();
            }
            if (mine.empty()) {
                std::lock_guard g(lock);
                if (--busy == 0) wake.notify_all();
            }
        }
        entries += myEntries;
        bytes += myBytes;
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
    std::printf("%lld entries, %lld bytes below %s (%u threads)\n", entries.load(), bytes.load(),
                root.c_str(), threads);
    return 0;
}

// The large files the scan hands its duplicate stage: the home walk's, through the scan's filters
// (nothing of this tree is claimed by a catalog finding).
int writeCandidates(const std::string& home, const std::string& list) {
    SizeIndex index;
    ScanProgress progress;
    const HomeWalkResult walk = walkHome(home, bench::homeRules(), index, progress);
    const ScanRules::LargeFiles large = ScanRules::largeFiles(walk.large, home, {}, Date::now());
    FILE* out = std::fopen(list.c_str(), "wb");
    if (!out) return 1;
    std::int64_t bytes = 0;
    for (const FileHit& f : large.candidates) {
        std::fwrite(f.path.c_str(), 1, f.path.size() + 1, out);
        bytes += f.bytes;
    }
    std::fclose(out);
    std::printf("%zu candidates, %.0f MB allocated\n", large.candidates.size(),
                static_cast<double>(bytes) / 1e6);
    return 0;
}

int duplicates(const std::string& home, const std::string& list) {
    std::ifstream in(list, std::ios::binary);
    std::vector<FileHit> files;
    for (std::string path; std::getline(in, path, '\0');) {
        struct stat st {};
        if (path.empty() || ::lstat(path.c_str(), &st) != 0) continue;
        files.push_back({path, static_cast<std::int64_t>(st.st_blocks) * 512,
                         static_cast<std::int64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino),
                         Date::fromTimespec(st.st_mtim), Date::fromTimespec(st.st_atim)});
    }
    const std::vector<Finding> found = DuplicateScanner::scan(files, home, {});
    std::int64_t bytes = 0;
    for (const Finding& f : found) bytes += f.bytes;
    std::printf("%zu files, %zu sets of duplicates, %.0f MB to remove\n", files.size(), found.size(),
                static_cast<double>(bytes) / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "make" && argc >= 3) {
        const bench::MadeHome made = bench::makeHome(argv[2], argc > 3 ? std::atol(argv[3]) : 300000);
        std::printf("%ld entries, %.0f MB of data in %s\n", made.entries, made.written / 1e6, argv[2]);
        return 0;
    }
    if (command == "startup" && argc >= 4) {
        const bench::MadeHome made = bench::addStartupItems(argv[2], std::atol(argv[3]));
        std::printf("%ld login agents and scripts added to %s\n", made.entries, argv[2]);
        return 0;
    }
    if (command == "floor" && argc >= 3) return floorWalk(argv[2], argc > 3 ? std::atoi(argv[3]) : 0);
    if (command == "candidates" && argc >= 4) return writeCandidates(argv[2], argv[3]);
    if (command == "dups" && argc >= 4) return duplicates(argv[2], argv[3]);
    if (command == "time" && argc >= 3) return timeWalks(argv[2], argc > 3 ? std::atoi(argv[3]) : 7);
    if (command == "repeat" && argc >= 4) {
        const Walker walker = argc > 4 && std::string(argv[4]) == "fts" ? &walkTreeFts : &walkTree;
        const WalkRules rules = bench::homeRules();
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
    if (command == "home" && argc >= 5) {
        for (int r = std::atoi(argv[4]); r > 0; --r) {
            SizeIndex index;
            ScanProgress progress;
            const unsigned threads = static_cast<unsigned>(std::atoi(argv[3]));
            walkHome(argv[2], bench::homeRules(), index, progress,
                     HomeWalkPlan{threads ? threads : metadataThreads()});
        }
        return 0;
    }
    if (command == "compare" && argc >= 3) return compare(std::vector<std::string>(argv + 2, argv + argc));
    std::fprintf(stderr,
                 "usage: walk_bench make DIR [ENTRIES] | startup DIR ENTRIES | floor DIR [THREADS] | "
                 "candidates HOME LIST | dups "
                 "HOME LIST | time DIR [RUNS] | compare ROOT...\n");
    return 2;
}
