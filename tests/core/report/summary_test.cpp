#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "model/codec.hpp"
#include "model/format.hpp"
#include "report/summary.hpp"
#include "support/lines.hpp"

using namespace brimvale;
using test::lines;

namespace {

Finding planned(std::string title, Section section, Safety safety, std::int64_t bytes, bool inPlan = true) {
    return Finding("id:" + title, section, "g", std::move(title), "", {"/x"}, bytes, safety,
                   CleanAction::trash, std::nullopt, inPlan);
}

ScanResult base() {
    ScanResult r;
    r.volume = {"Macintosh HD", 500'000'000'000, 120'000'000'000, 3'000'000'000};
    r.filesScanned = 123456;
    r.duration = 12.345;
    r.fullDiskAccess = true;
    return r;
}

}  // namespace

TEST(Summary, HeaderNotesDisksAndEmptyCategories) {
    ScanResult r = base();
    r.notes = {"Docker is not running."};
    MountedVolume disk;
    disk.path = "/Volumes/Backup";
    disk.name = "Backup";
    disk.total = 2'000'000'000'000;
    disk.free = 1'500'000'000'000;
    disk.kind = VolumeKind::external;
    r.volumes = {disk};
    const std::vector<std::string> l = lines(Summary::text(r, false));

    ASSERT_GE(l.size(), 25u);
    EXPECT_EQ(l[0], "Macintosh HD: 120 GB free of 500 GB, 3 GB purgeable");
    EXPECT_EQ(l[1], "Scanned 123456 files in 12.3 s. Full Disk Access: yes");
    EXPECT_EQ(l[2], "Note: Docker is not running.");
    EXPECT_EQ(l[3], "Disk Backup [external] 1.5 TB free of 2 TB at /Volumes/Backup");
    EXPECT_EQ(l[4], "");
    EXPECT_EQ(l[5], "By category (in the plan / everything listed)");
    EXPECT_EQ(l[6], "   applications        0 KB      0 items");
    EXPECT_EQ(l[6 + 10], "     largeFiles        0 KB      0 items");
    EXPECT_EQ(l[6 + 18], "      downloads        0 KB      0 items");
    EXPECT_THAT(
        std::vector<std::string>(l.end() - 8, l.end()),
        ::testing::ElementsAre("", "SAFE: frees 0 KB in 0 items", "", "REVIEW: frees 0 KB in 0 items", "",
                               "CAREFUL: frees 0 KB in 0 items", "", "Applications: 0, largest:"));
}

TEST(Summary, CategoriesAndPlanLevels) {
    ScanResult r = base();
    r.fullDiskAccess = false;
    Finding dup = planned("Two copies", Section::duplicates, Safety::review, 40'000'000);
    dup.frees = 20'000'000;
    r.findings = {planned("Big cache", Section::caches, Safety::safe, 60'000'000),
                  planned("Listed only", Section::caches, Safety::safe, 5'000'000, false), dup,
                  planned("Info", Section::system, Safety::info, 9'000'000)};
    const std::string text = Summary::text(r, false);
    const std::vector<std::string> l = lines(text);
    EXPECT_EQ(l[1], "Scanned 123456 files in 12.3 s. Full Disk Access: no");
    EXPECT_THAT(l, ::testing::Contains("         caches       60 MB      2 items"));
    EXPECT_THAT(l, ::testing::Contains("     duplicates       20 MB      1 items"));
    EXPECT_THAT(l,
                ::testing::Contains("         system        9 MB      1 items"));  // in the plan, graded info
    EXPECT_THAT(l, ::testing::Contains("SAFE: frees 60 MB in 1 items"));
    EXPECT_THAT(l, ::testing::Contains("       60 MB  [caches] Big cache"));
    EXPECT_THAT(
        l, ::testing::Contains(
               "REVIEW: frees 20 MB in 1 items (40 MB by size, part of it shared with copies that stay)"));
    EXPECT_THAT(l, ::testing::Contains("       40 MB  [duplicates] Two copies"));
    EXPECT_EQ(text.find("Info"), std::string::npos);
}

TEST(Summary, TwentyFiveLinesPerLevelUnlessAll) {
    ScanResult r = base();
    for (int i = 0; i < 30; ++i)
        r.findings.push_back(planned("c" + std::to_string(i), Section::caches, Safety::careful, 1'000'000));
    auto countRows = [](const std::string& text) {
        int n = 0;
        for (const std::string& line : lines(text)) n += line.find("[caches] c") != std::string::npos;
        return n;
    };
    EXPECT_EQ(countRows(Summary::text(r, false)), 25);
    EXPECT_EQ(countRows(Summary::text(r, true)), 30);
}

TEST(Summary, LargestApplications) {
    ScanResult r = base();
    for (int i = 0; i < 10; ++i) {
        AppInfo app;
        app.name = "App " + std::to_string(i);
        app.bytes = 100'000'000;
        r.apps.push_back(app);
    }
    r.apps[0].related = {{"/a", 20'000'000, "Cache"}, {"/b", 5'000'000, "Preferences"}};
    r.apps[0].lastUsed = Date::now() - 3 * 86400;
    const std::vector<std::string> l = lines(Summary::text(r, false));
    const auto header = std::find(l.begin(), l.end(), "Applications: 10, largest:");
    ASSERT_NE(header, l.end());
    ASSERT_EQ(l.end() - header, 9);  // eight applications follow
    EXPECT_EQ(header[1], "      125 MB  App 0  (+2 related, last opened 3 days ago)");
    EXPECT_EQ(header[2], "      100 MB  App 1  (+0 related, last opened no record)");
}

TEST(Summary, ALoadedResultsTotalsStopAtTheLargestCount) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    ScanResult written = base();
    written.findings = {planned("Huge", Section::caches, Safety::safe, kMax),
                        planned("One", Section::caches, Safety::safe, 1)};
    AppInfo app;
    app.name = "App";
    app.bytes = kMax;
    app.related = {{"/a", 1, "Cache"}};
    written.apps = {app};
    // As a result file anyone can write is read back.
    const std::optional<ScanResult> r = ScanResults::fromJsonText(ScanResults::toJsonText(written));
    ASSERT_TRUE(r);
    const std::string most = Format::bytes(kMax);
    const std::vector<std::string> l = lines(Summary::text(*r, false));
    EXPECT_THAT(l, ::testing::Contains(fmt::format("  {:>13}  {:>10}  {:>5} items", "caches", most, 2)));
    EXPECT_THAT(l, ::testing::Contains("SAFE: frees " + most + " in 2 items"));
    EXPECT_THAT(l,
                ::testing::Contains(fmt::format("  {:>10}  App  (+1 related, last opened no record)", most)));
}

// Titles, names and paths come from the disk: on a terminal their control characters would move
// the cursor, retitle the window or split a finding over two lines.
TEST(Summary, ControlCharactersAndBytesThatAreNotUtf8AreShownAsEscapes) {
    const struct {
        const char* name;
        std::string title;
        std::string shown;
    } cases[] = {
        {"escape sequences", "evil\x1b]0;x\x07\x1b[2J", "evil\\x1b]0;x\\x07\\x1b[2J"},
        {"line breaks and tab", "two\nlines\r\tend", "two\\nlines\\r\\tend"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"C1 controls",
         "csi\xC2\x9B"
         "2J nel\xC2\x85 \xC2\x80",
         "csi\\u009b2J nel\\u0085 \\u0080"},
        {"bytes that are not UTF-8",
         "lone\x9B"
         "2J \xFF \xC0\xAF",
         "lone\\x9b2J \\xff \\xc0\\xaf"},
        {"cut short", "euro\xE2\x82 x\xF0\x9F\x98", "euro\\xe2\\x82 x\\xf0\\x9f\\x98"},
        {"printable text stays", "Café\xC2\xA0ü 日本 😀 a\\b", "Café\xC2\xA0ü 日本 😀 a\\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScanResult r = base();
        r.findings = {planned(c.title, Section::caches, Safety::safe, 60'000'000)};
        EXPECT_THAT(lines(Summary::text(r, false)), ::testing::Contains("       60 MB  [caches] " + c.shown));
    }

    // Every name and path of the summary, not only titles.
    ScanResult r = base();
    const std::string evil = "x\x1b[2J\ny";
    r.volume.name = evil;
    r.notes = {"Note " + evil};
    MountedVolume disk;
    disk.name = evil;
    disk.path = "/Volumes/" + evil;
    r.volumes = {disk};
    AppInfo app;
    app.name = evil;
    r.apps = {app};
    r.findings = {planned(evil, Section::caches, Safety::careful, 1'000'000)};
    const std::string text = Summary::text(r, false);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(lines(text).size(),
              lines(Summary::text(base(), false)).size() + 4);  // note, disk, finding, app
    EXPECT_THAT(lines(text), ::testing::Contains("x\\x1b[2J\\ny: 120 GB free of 500 GB, 3 GB purgeable"));
}
