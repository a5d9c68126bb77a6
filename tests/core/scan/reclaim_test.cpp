#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "scan/progress.hpp"
#include "scan/reclaim.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using platform::CloneInfo;

namespace {

std::int64_t blocks(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return std::int64_t(st.st_blocks) * 512;
}

// Clone facts for chosen files; every other file has none, as on a file system without clones.
struct FakeClones {
    std::map<std::string, CloneInfo> files;
    int asked = 0;
    platform::CloneProbe probe() {
        return [this](const std::string& path) -> std::optional<CloneInfo> {
            ++asked;
            auto it = files.find(path);
            if (it == files.end()) return std::nullopt;
            return it->second;
        };
    }
};

Finding finding(std::string id, Section section, std::vector<std::string> paths, std::int64_t bytes,
                CleanAction action = CleanAction::delete_, bool inPlan = true) {
    return Finding(std::move(id), section, "g", "t", "", std::move(paths), bytes, Safety::safe, action,
                   std::nullopt, inPlan);
}

}  // namespace

TEST(Reclaim, RemovesFilesOnlyForRemovingActionsWithPaths) {
    EXPECT_TRUE(Reclaim::removesFiles(finding("a", Section::caches, {"/x"}, 1, CleanAction::deleteContents)));
    EXPECT_TRUE(Reclaim::removesFiles(finding("a", Section::caches, {"/x"}, 1, CleanAction::trash)));
    EXPECT_FALSE(Reclaim::removesFiles(finding("a", Section::caches, {}, 1, CleanAction::delete_)));
    for (auto k : {CleanAction::command, CleanAction::evict, CleanAction::none, CleanAction::adminDelete})
        EXPECT_FALSE(Reclaim::removesFiles(finding("a", Section::caches, {"/x"}, 1, k)));
}

TEST(Reclaim, FilesWithoutClonesNeedNoCorrection) {
    test::TempTree t;
    t.filled("f/a.bin", 200'000);
    FakeClones clones;
    EXPECT_EQ(Reclaim::measure({t.path("f")}, false, clones.probe()), std::nullopt);
    EXPECT_GT(clones.asked, 0);
    EXPECT_EQ(Reclaim::measure({}, false, clones.probe()), std::nullopt);
    // The platform's own answer here: no clone information at all.
    EXPECT_EQ(Reclaim::measure({t.path("f")}, false), std::nullopt);
}

TEST(Reclaim, SharedBlocksCountOnlyWhenEveryCloneGoes) {
    test::TempTree t;
    const std::string folder = t.dir("f");
    const std::string own = t.filled("f/own.bin", 100'000);
    const std::string clone = t.filled("f/clone.bin", 60'000);
    const std::string a = t.filled("g/a.bin", 50'000);
    const std::string b = t.filled("g/b.bin", 50'000);
    FakeClones clones;
    // clone.bin shares all its blocks with a file outside the folder.
    clones.files[clone] = {0, 7, 2};
    const std::int64_t folderBytes = blocks(folder) + blocks(own) + blocks(clone);
    EXPECT_EQ(Reclaim::measure({folder}, false, clones.probe()), folderBytes - blocks(clone));
    // Emptying the folder keeps the folder's own blocks.
    EXPECT_EQ(Reclaim::measure({folder}, true, clones.probe()), blocks(own));

    // The only two clones of each other both go: their shared blocks count once, in full.
    clones.files[a] = {4096, 9, 2};
    clones.files[b] = {4096, 9, 2};
    const std::int64_t sharedA = blocks(a) - 4096, sharedB = blocks(b) - 4096;
    EXPECT_EQ(Reclaim::measure({a, b}, false, clones.probe()), 4096 + 4096 + std::max(sharedA, sharedB));
    // Only one of them goes: the other keeps the shared blocks.
    EXPECT_EQ(Reclaim::measure({a}, false, clones.probe()), 4096);
}

TEST(Reclaim, HardLinkedCloneCountsAsOneMember) {
    test::TempTree t;
    const std::string a = t.filled("f/a.bin", 40'000);
    t.hardlink("f/b.bin", "f/a.bin");
    const std::string c = t.filled("f/c.bin", 40'000);
    const std::string d = t.filled("f/d.bin", 40'000);
    FakeClones clones;
    // A family of three clones of which a (met twice through its link) and c go: the third stays.
    clones.files[a] = clones.files[t.path("f/b.bin")] = clones.files[c] = {0, 1, 3};
    // A private size beyond the allocation leaves nothing shared: the file counts whole.
    clones.files[d] = {blocks(d) * 4, 2, 2};
    EXPECT_EQ(Reclaim::measure({t.path("f")}, false, clones.probe()), blocks(t.path("f")) + blocks(d));
}

TEST(Reclaim, ApplyKeepsOnlyNoticeableDifferences) {
    test::TempTree t;
    const std::string big = t.filled("big.bin", 64 * 1024);
    const std::string small = t.filled("small.bin", 64 * 1024);
    const std::int64_t b = blocks(big);
    FakeClones clones;
    // Whatever the finding's claimed size, measuring gives the private part: b - shared.
    clones.files[big] = {b - 16384, 1, 2};
    clones.files[small] = {b - 16384, 2, 2};
    const std::int64_t m = b - 16384;

    struct Case {
        const char* what;
        std::int64_t bytes;
        Section section;
        CleanAction action;
        bool inPlan;
        std::optional<std::int64_t> frees;
    };
    // The measured value is m (tiny); what decides is the finding's recorded size against it.
    const Case cases[] = {
        {"30 MB, in plan: difference far above 999,999", 30'000'000, Section::caches, CleanAction::delete_,
         true, m},
        {"below the floor is never measured", 19'999'744, Section::caches, CleanAction::delete_, true,
         std::nullopt},
        {"not in the plan, caches", 30'000'000, Section::caches, CleanAction::delete_, false, std::nullopt},
        {"not in the plan, duplicates", 30'000'000, Section::duplicates, CleanAction::trash, false, m},
        {"not in the plan, large files", 30'000'000, Section::largeFiles, CleanAction::trash, false, m},
        {"not in the plan, downloads", 30'000'000, Section::downloads, CleanAction::trash, false, m},
        {"evict never", 30'000'000, Section::cloud, CleanAction::evict, true, std::nullopt},
        {"command never", 30'000'000, Section::developer, CleanAction({CleanAction::command, {"x"}}), true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Finding> fs = {finding("x", c.section, {big}, c.bytes, c.action, c.inPlan)};
        Reclaim::apply(fs, nullptr, std::nullopt, clones.probe());
        EXPECT_EQ(fs[0].frees, c.frees);
    }
}

TEST(Reclaim, KeepRule) {
    struct Case {
        std::int64_t bytes, measured;
        bool kept;
    };
    const Case cases[] = {
        {30'000'000, 18'000'000, true},    // a 12 MB clone of a file that stays
        {30'000'000, 29'000'001, false},   // difference 999,999
        {30'000'000, 29'000'000, true},    // difference 1,000,000
        {100'000'000, 98'500'000, false},  // 1,500,000 < 100,000,000 / 50
        {100'000'000, 98'000'000, true},   // exactly a fiftieth
        {50'000'000, 49'000'001, false},   // from 50 MB on the fiftieth decides
        {20'000'000, 21'000'000, false},   // more than the size is never kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        SCOPED_TRACE(c.measured);
        EXPECT_EQ(Reclaim::keeps(c.bytes, c.measured), c.kept);
    }
}

TEST(Reclaim, SelectionAndCancellation) {
    test::TempTree t;
    const std::string f = t.filled("a.bin", 64 * 1024);
    FakeClones clones;
    clones.files[f] = {0, 1, 2};
    std::vector<Finding> fs = {finding("one", Section::caches, {f}, 30'000'000, CleanAction::delete_, false),
                               finding("two", Section::caches, {f}, 30'000'000)};
    Reclaim::apply(fs, nullptr, std::set<std::string>{}, clones.probe());
    EXPECT_EQ(fs[0].frees, std::nullopt);
    EXPECT_EQ(fs[1].frees, std::nullopt);  // an empty selection measures nothing, even in the plan
    Reclaim::apply(fs, nullptr, std::set<std::string>{"one"}, clones.probe());
    EXPECT_EQ(fs[0].frees, 0);
    EXPECT_EQ(fs[1].frees, std::nullopt);

    ScanProgress progress;
    progress.cancel();
    std::vector<Finding> cancelled = {finding("two", Section::caches, {f}, 30'000'000)};
    Reclaim::apply(cancelled, &progress, std::nullopt, clones.probe());
    EXPECT_EQ(cancelled[0].frees, std::nullopt);
}
