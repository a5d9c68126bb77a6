#include "scan/home_walk.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

#include "scan/progress.hpp"
#include "util/sizes.hpp"

namespace brimvale {

namespace {

struct SplitPoint {
    std::string path;
    int depth;
};

struct Unit {
    std::string path;
    int depth;
    std::uint8_t childMode;
    bool artifacts;
    std::string parent;
};

bool detectsBelow(const std::string& topName) {
    static const std::vector<std::string> plain = {"Library", "Applications", "Pictures",
                                                   "Music",   "Movies",       "Public"};
    if (!topName.empty() && topName[0] == '.') return false;
    return std::find(plain.begin(), plain.end(), topName) == plain.end();
}

}  // namespace

HomeWalkResult walkHome(const std::string& home, const WalkRules& rules, SizeIndex& index,
                        ScanProgress& progress) {
    return walkHome(home, rules, index, progress, HomeWalkPlan{});
}

HomeWalkResult walkHome(const std::string& home, const WalkRules& rules, SizeIndex& index,
                        ScanProgress& progress, const HomeWalkPlan& plan) {
    const std::string library = home + "/Library";
    const std::vector<SplitPoint> splits = {
        {home, 0},
        {library, 1},
        {library + "/Application Support", 2},
        {library + "/Containers", 2},
        {library + "/Group Containers", 2},
        {library + "/Caches", 2},
        {library + "/Developer", 2},
    };
    auto isSplit = [&](const std::string& p) {
        return std::any_of(splits.begin(), splits.end(), [&](const SplitPoint& s) { return s.path == p; });
    };

    // Only what lies on the home folder's device counts, as with du -x: a disk mounted inside the
    // home folder, or a split folder that is (or lies in) a link to a folder elsewhere, is not the
    // home folder's. The rules' mount points are known for other devices without asking them. The
    // splits come after the split that holds them.
    struct stat homeStat {};
    std::map<std::string, bool> listable;
    for (const SplitPoint& split : splits) {
        struct stat st {};
        if (split.depth == 0) {
            listable[split.path] = ::stat(home.c_str(), &homeStat) == 0 && S_ISDIR(homeStat.st_mode);
            continue;
        }
        listable[split.path] = listable[split.path.substr(0, split.path.rfind('/'))] &&
                               !rules.mounts.covers(split.path) && ::lstat(split.path.c_str(), &st) == 0 &&
                               S_ISDIR(st.st_mode) && st.st_dev == homeStat.st_dev;
    }

    // A large file lying loose in a split folder comes before the units listed after it.
    struct LooseHit {
        std::size_t beforeUnit;
        FileHit file;
    };
    std::vector<LooseHit> looseLarge;

    std::map<std::string, DirStat> sums;
    std::vector<Unit> units;
    for (const auto& split : splits) {
        DirStat loose;
        const std::uint8_t childMode = rules.grandchildrenWatch.count(split.path) ? 1 : 0;
        for (const auto& name :
             listable[split.path] ? rules.mounts.list(split.path) : std::vector<std::string>{}) {
            std::string child = split.path + "/" + name;
            struct stat st {};
            if (::lstat(child.c_str(), &st) != 0 || st.st_dev != homeStat.st_dev) continue;
            if (!S_ISDIR(st.st_mode)) {
                // Loose files share the units' hard-link set; they are listed before any unit is
                // walked, so a linked file counts here rather than in a unit.
                std::int64_t bytes = Sizes::ofBlocks(st.st_blocks);
                const bool regular = S_ISREG(st.st_mode);
                if (regular && st.st_nlink >= 2 &&
                    !index.inodes().insert(
                        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
                    bytes = 0;
                Sizes::addTo(loose.bytes, bytes);
                loose.files += 1;
                if (regular && rules.largeFile > 0 && bytes >= rules.largeFile)
                    looseLarge.push_back({units.size(),
                                          {std::move(child), bytes, static_cast<std::int64_t>(st.st_size),
                                           static_cast<std::uint64_t>(st.st_ino),
                                           Date::fromTimespec(st.st_mtim), Date::fromTimespec(st.st_atim)}});
                continue;
            }
            if (isSplit(child) || rules.skip.count(child)) continue;
            std::string top;
            if (split.depth == 0) {
                top = name;
            } else {
                std::string below = child.substr(home.size() + 1);
                top = below.substr(0, below.find('/'));
            }
            units.push_back({std::move(child), split.depth + 1, childMode, detectsBelow(top), split.path});
        }
        sums[split.path] = loose;
        // The files lying loose here are read as surely as those in the units.
        progress.add(loose.files);
    }

    std::vector<std::optional<UnitOutput>> outputs(units.size());
    if (plan.threads <= 1 && !plan.splitAll) {
        // One unit after another on this thread: the reference the parallel walk must equal.
        for (std::size_t i = 0; i < units.size(); ++i) {
            if (progress.isCancelled()) break;
            const Unit& u = units[i];
            outputs[i] =
                walkTree(u.path, u.depth, u.childMode, rules, u.artifacts, index.inodes(), &progress);
        }
    } else {
        std::vector<WalkRoot> roots;
        roots.reserve(units.size());
        for (const Unit& u : units) roots.push_back({u.path, u.depth, u.childMode, u.artifacts});
        outputs = walkTrees(roots, rules, index.inodes(), &progress, {plan.threads, plan.splitAll, true});
    }

    HomeWalkResult result;
    std::size_t nextLoose = 0;
    auto looseBefore = [&](std::size_t unit) {
        for (; nextLoose < looseLarge.size() && looseLarge[nextLoose].beforeUnit <= unit; ++nextLoose)
            result.large.push_back(std::move(looseLarge[nextLoose].file));
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        looseBefore(i);
        if (!outputs[i]) continue;
        UnitOutput& out = *outputs[i];
        index.merge(out.records);
        index.store(units[i].path, out.total);
        DirStat& sum = sums[units[i].parent];
        Sizes::addTo(sum.bytes, out.total.bytes);
        sum.files += out.total.files;
        auto append = [](auto& into, auto& from) {
            into.insert(into.end(), std::make_move_iterator(from.begin()),
                        std::make_move_iterator(from.end()));
        };
        append(result.large, out.large);
        append(result.artifacts, out.artifacts);
        append(result.repos, out.repos);
        append(result.projects, out.projects);
    }
    looseBefore(units.size());

    std::vector<SplitPoint> closing = splits;
    std::stable_sort(closing.begin(), closing.end(),
                     [](const SplitPoint& a, const SplitPoint& b) { return a.depth > b.depth; });
    for (const auto& split : closing) {
        const DirStat total = sums[split.path];
        index.store(split.path, total);
        if (split.path == home) continue;
        std::string parent = split.path.substr(0, split.path.rfind('/'));
        if (isSplit(parent)) {
            Sizes::addTo(sums[parent].bytes, total.bytes);
            sums[parent].files += total.files;
        }
    }
    return result;
}

}  // namespace brimvale
