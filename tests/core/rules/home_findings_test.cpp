/*
 * Checks three rules that report what takes up space in the home folder: largeFiles, hiddenFolders
 * and libraryFolders. The first works purely on a list of FileHit values and returns both findings
 * and the wider list of candidates. The other two list a real directory and look up each entry's
 * size in the index, so an entry needs both a folder on disk and a stored size to be reported.
 */
#include <gtest/gtest.h>

#include "fixture_home.hpp"
#include "scan/scan_rules.hpp"

using namespace brimvale;
using brimvale::test::FixtureHome;

namespace {

constexpr std::int64_t kDay = 86'400;
const Date kNow{1'750'000'000};
const std::string kHome = "/fixture/home";  // the large-file rule reads no disk

// The size and the date are each passed twice, so the result is the same whichever of the paired
// fields a rule reads. The default age of three days is what the "Changed 3 days ago." text rests
// on.
FileHit hit(const std::string& relative, std::int64_t bytes, Date modified = kNow - 3 * kDay) {
    return FileHit{kHome + "/" + relative, bytes, bytes, 1, modified, modified};
}

// Keeps the order of the files, so comparing the result checks their order as well as which ones
// are there.
std::vector<std::string> paths(const std::vector<FileHit>& files) {
    std::vector<std::string> out;
    for (const FileHit& f : files) out.push_back(f.path);
    return out;
}

TEST(LargeFiles, GroupByTopLevelFolderAndReviewCarefully) {
    const std::vector<FileHit> large = {hit("Movies/Trips/clip.mov", 300'000'000),
                                        hit("big.iso", 300'000'000)};
    auto result = ScanRules::largeFiles(large, kHome, {}, kNow);

    ASSERT_EQ(result.findings.size(), 2u);
    const Finding& clip = result.findings[0];
    EXPECT_EQ(clip.id, "large:" + kHome + "/Movies/Trips/clip.mov");
    EXPECT_EQ(clip.section, Section::largeFiles);
    // The group is the first component below home, not the folder that directly holds the file,
    // which is Trips.
    EXPECT_EQ(clip.group, "Movies");
    EXPECT_EQ(clip.title, "clip.mov");
    EXPECT_EQ(clip.detail, "Changed 3 days ago.");
    EXPECT_EQ(clip.paths, std::vector<std::string>{kHome + "/Movies/Trips/clip.mov"});
    EXPECT_EQ(clip.bytes, 300'000'000);
    EXPECT_EQ(clip.safety, Safety::careful);
    EXPECT_EQ(clip.action, CleanAction::trash);
    EXPECT_EQ(clip.lastUsed, kNow - 3 * kDay);
    EXPECT_FALSE(clip.inPlan);
    EXPECT_EQ(result.findings[1].group, "big.iso");  // directly in home: the file's own name
    EXPECT_EQ(result.findings[1].title, "big.iso");
}

TEST(LargeFiles, FiltersDecideWhatIsProposedAndWhatIsCompared) {
    // Covers the folder itself and what lies below it, but not VMs2, whose path merely starts with
    // the same text.
    const std::vector<std::string> claimed = {kHome + "/Documents/VMs"};
    // Two filters are at work. Library, names with a leading dot at any depth, application and
    // media bundles, and claimed paths drop a file from both lists. The limit of 250,000,000 bytes
    // only decides on findings: below.bin misses it by one byte and remains a candidate. The 900
    // MB entries are far above the limit, so their absence is due to their location alone.
    const std::vector<FileHit> large = {
        hit("Documents/below.bin", 249'999'999),
        hit("Documents/at.bin", 250'000'000),
        hit("Library/Caches/blob", 900'000'000),
        hit(".docker/disk.raw", 900'000'000),
        hit("Applications/Tool.app/Contents/big", 900'000'000),
        hit("Pictures/Photos Library.photoslibrary/originals/a.heic", 900'000'000),
        hit("Pictures/Old.aplibrary/Masters/a.jpg", 900'000'000),
        hit("Movies/iMovie Library.imovielibrary/clip.mov", 900'000'000),
        hit("Movies/Cut.fcpbundle/render.mov", 900'000'000),
        hit("Documents/VMs", 900'000'000),
        hit("Documents/VMs/disk.img", 900'000'000),
        hit("Documents/VMs2/disk.img", 900'000'000),
        hit("Projects/repo/.git/objects/pack/big.pack", 900'000'000),
    };
    auto result = ScanRules::largeFiles(large, kHome, claimed, kNow);

    EXPECT_EQ(paths(result.candidates),
              (std::vector<std::string>{kHome + "/Documents/below.bin", kHome + "/Documents/at.bin",
                                        kHome + "/Documents/VMs2/disk.img"}));
    // Candidates keep the order of the input, while findings are sorted largest first, which moves
    // the 900 MB file ahead of the one at the limit.
    ASSERT_EQ(result.findings.size(), 2u);
    EXPECT_EQ(result.findings[0].paths[0], kHome + "/Documents/VMs2/disk.img");
    EXPECT_EQ(result.findings[1].paths[0], kHome + "/Documents/at.bin");
}

TEST(LargeFiles, KeepsTheFourHundredLargestInWalkOrderAmongEquals) {
    std::vector<FileHit> large;
    for (int i = 0; i < 500; ++i) {
        // Two files of each size; the walk meets the second of a pair 250 files later.
        large.push_back(hit("Downloads/f" + std::to_string(i), 300'000'000 + (i % 250)));
    }
    auto result = ScanRules::largeFiles(large, kHome, {}, kNow);
    // The cap of 400 applies to findings; candidates are not cut.
    EXPECT_EQ(result.candidates.size(), 500u);
    ASSERT_EQ(result.findings.size(), 400u);
    // Files i and i + 250 share a size. The largest, 300,000,249 bytes, belongs to f249 and f499,
    // and the one met first has to stay in front, so the sort must be stable.
    EXPECT_EQ(result.findings[0].title, "f249");
    EXPECT_EQ(result.findings[1].title, "f499");
    // 400 findings are 200 pairs, with offsets from 249 down to 50. The last pair is therefore f50
    // and f300, at 300,000,050 bytes.
    EXPECT_EQ(result.findings[398].title, "f50");
    EXPECT_EQ(result.findings[399].title, "f300");
    EXPECT_EQ(result.findings[399].bytes, 300'000'050);
}

using IndexedFolders = FixtureHome;

TEST_F(IndexedFolders, HiddenFoldersOfTenMegabytesWithTheirDescription) {
    // Ten million bytes is enough and one byte less is not. The two 500 MB folders are far above
    // the limit but stay out: .Trash although it is hidden, Documents because it is not.
    folder(".npm", 15'000'000);
    folder(".custom", 10'000'000);
    folder(".small", 9'999'999);
    folder(".Trash", 500'000'000);
    folder("Documents", 500'000'000);
    tree.filled("home/.unrecorded/file", 100);  // on disk, but the walk stored no size for it

    auto found = ScanRules::hiddenFolders(home, index);

    ASSERT_EQ(found.size(), 2u);
    const Finding& npm = found[0];
    EXPECT_EQ(npm.id, "hidden:.npm");
    EXPECT_EQ(npm.section, Section::system);
    EXPECT_EQ(npm.group, "Hidden folders in your home folder");
    EXPECT_EQ(npm.title, ".npm");
    EXPECT_EQ(npm.detail, "npm cache and logs");
    EXPECT_EQ(npm.paths, std::vector<std::string>{home + "/.npm"});
    EXPECT_EQ(npm.bytes, 15'000'000);
    // These entries only inform: no cleaning action is attached and they never enter the plan,
    // whatever their size.
    EXPECT_EQ(npm.safety, Safety::info);
    EXPECT_EQ(npm.action, CleanAction::none);
    EXPECT_FALSE(npm.inPlan);
    EXPECT_FALSE(npm.lastUsed);

    EXPECT_EQ(found[1].id, "hidden:.custom");
    // A folder without a known description is still reported, with an empty text.
    EXPECT_EQ(found[1].detail, "");
    // Nothing was measured on a miss.
    EXPECT_FALSE(index.known(home + "/.unrecorded"));
}

TEST_F(IndexedFolders, LibraryFoldersOfAGigabyteHiddenOnesIncluded) {
    // One billion bytes is the inclusive limit. The folder with a leading dot counts here, unlike
    // in the cache rules, and leads the result as the largest.
    folder("Library/Caches", 1'000'000'000);
    folder("Library/Logs", 999'999'999);
    folder("Library/.hidden", 2'000'000'000);
    tree.dir("home/Library/Unrecorded");

    auto found = ScanRules::libraryFolders(home, index);

    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, "library:.hidden");
    const Finding& caches = found[1];
    EXPECT_EQ(caches.id, "library:Caches");
    EXPECT_EQ(caches.section, Section::system);
    EXPECT_EQ(caches.group, "Heaviest Library folders");
    // The title shows the path from home, while the id holds only the folder's own name.
    EXPECT_EQ(caches.title, "Library/Caches");
    EXPECT_EQ(caches.detail,
              "The Library folder is hidden in Finder. Its parts are detailed in the other categories.");
    EXPECT_EQ(caches.paths, std::vector<std::string>{home + "/Library/Caches"});
    EXPECT_EQ(caches.bytes, 1'000'000'000);
    EXPECT_EQ(caches.safety, Safety::info);
    EXPECT_EQ(caches.action, CleanAction::none);
    EXPECT_FALSE(caches.inPlan);
    EXPECT_FALSE(index.known(home + "/Library/Unrecorded"));
}

TEST_F(IndexedFolders, UnlistableFoldersGiveNothing) {
    // Five billion bytes would pass the limit, so the empty result shows that names come from
    // listing the disk and the index supplies sizes only.
    index.store(home + "/Library/Caches", {5'000'000'000, 1});  // a stale entry without a folder
    EXPECT_TRUE(ScanRules::libraryFolders(home, index).empty());
    EXPECT_TRUE(ScanRules::hiddenFolders(home + "/missing", index).empty());
}

}  // namespace
