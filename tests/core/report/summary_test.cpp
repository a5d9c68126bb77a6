/*
 * Checks the plain-text summary of a scan by splitting it into lines and comparing them, by
 * position for the header and by content further down. Each test starts from the same result
 * without findings and adds only what it is about. The later tests turn to hostile input: figures
 * that overflow or lie below zero, which go through JSON as a loaded result would, and names with
 * control characters or broken UTF-8. Column widths are part of what is compared, so a change of
 * layout breaks many of these lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <limits>

#include "model/codec.hpp"
#include "model/format.hpp"
#include "report/summary.hpp"
#include "support/lines.hpp"

using namespace brimvale;
using test::lines;

namespace {

// In the plan unless told otherwise. `frees` stays unset, so the size itself counts as what the
// finding frees.
Finding planned(std::string title, Section section, Safety safety, std::int64_t bytes, bool inPlan = true) {
    return Finding("id:" + title, section, "g", std::move(title), "", {"/x"}, bytes, safety,
                   CleanAction::trash, std::nullopt, inPlan);
}

// The duration has three decimals to show that the summary rounds to one: 12.345 prints as 12.3.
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
    MountedVolume far;
    far.path = "/mnt/far";
    far.name = "far";
    far.kind = VolumeKind::network;
    // The capacities are left unset; this flag alone makes the line say so instead of showing 0
    // KB.
    far.capacityRead = false;
    r.volumes = {disk, far};
    std::vector<std::string> l = lines(Summary::text(r, false));

    // Seven lines up to the category heading and 19 categories make 26, so the highest index used
    // below, 7 + 18, is within range. It has to be an ASSERT, because going on with a shorter list
    // would read past its end.
    ASSERT_GE(l.size(), 26u);
    EXPECT_EQ(l[0], "Macintosh HD: 120 GB free of 500 GB, 3 GB purgeable");
    EXPECT_EQ(l[1], "Scanned 123456 files in 12.3 s. Full Disk Access: yes");
    EXPECT_EQ(l[2], "Note: Docker is not running.");
    EXPECT_EQ(l[3], "Disk Backup [external] 1.5 TB free of 2 TB at /Volumes/Backup");
    EXPECT_EQ(l[4], "Disk far [network] capacity not read at /mnt/far");
    EXPECT_EQ(l[5], "");
    EXPECT_EQ(l[6], "By category (in the plan / everything listed)");
    // The first, eleventh and last category are sampled. Names are set flush right in 13 columns,
    // and a category without findings still gets its line.
    EXPECT_EQ(l[7], "   applications        0 KB      0 items");
    EXPECT_EQ(l[7 + 10], "     largeFiles        0 KB      0 items");
    EXPECT_EQ(l[7 + 18], "      downloads        0 KB      0 items");
    // Counted from the end, so the check does not depend on how many lines come before. Levels
    // with nothing in them keep their heading.
    EXPECT_THAT(
        std::vector<std::string>(l.end() - 8, l.end()),
        ::testing::ElementsAre("", "SAFE: frees 0 KB in 0 items", "", "REVIEW: frees 0 KB in 0 items", "",
                               "CAREFUL: frees 0 KB in 0 items", "", "Applications: 0, largest:"));

    r.volume = {"Macintosh HD", 0, 0, 0, false};
    l = lines(Summary::text(r, false));
    EXPECT_EQ(l[0], "Macintosh HD: capacity not read");
}

TEST(Summary, CategoriesAndPlanLevels) {
    ScanResult r = base();
    r.fullDiskAccess = false;
    Finding dup = planned("Two copies", Section::duplicates, Safety::review, 40'000'000);
    // Half the size, as when part of the data is shared with a copy that stays. The two figures
    // let the checks below tell which one each line uses.
    dup.frees = 20'000'000;
    r.findings = {planned("Big cache", Section::caches, Safety::safe, 60'000'000),
                  planned("Listed only", Section::caches, Safety::safe, 5'000'000, false), dup,
                  planned("Info", Section::system, Safety::info, 9'000'000)};
    const std::string text = Summary::text(r, false);
    const std::vector<std::string> l = lines(text);
    EXPECT_EQ(l[1], "Scanned 123456 files in 12.3 s. Full Disk Access: no");
    // The amount covers the plan and the count covers everything listed: the finding of 5 MB
    // outside the plan adds an item but no bytes.
    EXPECT_THAT(l, ::testing::Contains("         caches       60 MB      2 items"));
    // Categories add up what is freed, 20 MB, and not the size of 40 MB.
    EXPECT_THAT(l, ::testing::Contains("     duplicates       20 MB      1 items"));
    EXPECT_THAT(l,
                ::testing::Contains("         system        9 MB      1 items"));  // in the plan, graded info
    EXPECT_THAT(l, ::testing::Contains("SAFE: frees 60 MB in 1 items"));
    EXPECT_THAT(l, ::testing::Contains("       60 MB  [caches] Big cache"));
    // The remark in brackets comes with a level whose size and freed amount differ; the SAFE line
    // above, where both are 60 MB, has none.
    EXPECT_THAT(
        l, ::testing::Contains(
               "REVIEW: frees 20 MB in 1 items (40 MB by size, part of it shared with copies that stay)"));
    // The row of a single finding shows its full size, unlike the totals above it.
    EXPECT_THAT(l, ::testing::Contains("       40 MB  [duplicates] Two copies"));
    // A finding graded info counts in its category but belongs to none of the three levels, so its
    // title appears nowhere.
    EXPECT_EQ(text.find("Info"), std::string::npos);
}

TEST(Summary, TwentyFiveLinesPerLevelUnlessAll) {
    ScanResult r = base();
    for (int i = 0; i < 30; ++i)
        r.findings.push_back(planned("c" + std::to_string(i), Section::caches, Safety::careful, 1'000'000));
    // Matches the bracketed category and the start of the title together, so the category table,
    // which also says caches, is not counted.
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
    // The related files count towards the application: 100 + 20 + 5 = 125 MB, which puts it ahead
    // of the nine others.
    r.apps[0].related = {{"/a", 20'000'000, "Cache"}, {"/b", 5'000'000, "Preferences"}};
    // Set from the clock, because the summary takes no time of its own and counts the days from
    // now.
    r.apps[0].lastUsed = Date::now() - 3 * 86400;
    const std::vector<std::string> l = lines(Summary::text(r, false));
    const auto header = std::find(l.begin(), l.end(), "Applications: 10, largest:");
    ASSERT_NE(header, l.end());
    // The heading and eight of the ten applications. It must hold before the lines after the
    // heading are indexed.
    ASSERT_EQ(l.end() - header, 9);  // eight applications follow
    EXPECT_EQ(header[1], "      125 MB  App 0  (+2 related, last opened 3 days ago)");
    // The other applications are equal in size and keep the order they were given in.
    EXPECT_EQ(header[2], "      100 MB  App 1  (+0 related, last opened no record)");
}

TEST(Summary, ALoadedResultsTotalsStopAtTheLargestCount) {
    // One byte more in each sum, for the category, the level and the application with its related
    // file, would wrap a signed count below zero.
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
    // Built with the widths of the table because the text of the largest amount is computed and
    // not written out here.
    EXPECT_THAT(l, ::testing::Contains(fmt::format("  {:>13}  {:>10}  {:>5} items", "caches", most, 2)));
    EXPECT_THAT(l, ::testing::Contains("SAFE: frees " + most + " in 2 items"));
    EXPECT_THAT(l,
                ::testing::Contains(fmt::format("  {:>10}  App  (+1 related, last opened no record)", most)));
}

// A result file anyone can write may hold figures no scan makes: a count, size or duration below
// zero reads as none, and the summary never prints it raw.
TEST(Summary, ALoadedResultsFiguresBelowZeroReadAsNone) {
    // The lowest value is the hardest case, since its positive counterpart does not fit the type
    // and simply negating it would overflow.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    ScanResult written = base();
    written.findings = {planned("Bad", Section::caches, Safety::safe, 5),
                        planned("Good", Section::caches, Safety::safe, 1'000'000)};
    // Every figure tested below starts out above zero, so reading back 0 proves that the bad value
    // was replaced and not that the field was empty from the start.
    written.findings[0].frees = 4;
    written.findings[0].breakdown = std::vector<Part>{{"part", 5}};
    AppInfo app;
    app.name = "App";
    app.bytes = 7;
    app.related = {{"/a", 3, "Cache"}};
    written.apps = {app};
    MountedVolume disk;
    disk.name = "Disk";
    disk.total = 9;
    disk.free = 8;
    written.volumes = {disk};
    written.tree = {{"/x", 6}};
    const Codec::json document = Codec::encode(written);

    using Read = std::function<double(const ScanResult&)>;
    // Pairs the place of a figure in the JSON with the way to read it from the loaded result. A
    // mistyped pointer cannot pass: it would add a stray member, and the untouched figure would
    // read back above zero. In a pointer ~1 stands for a slash, so ~1x means the key /x. Reading
    // as double lets whole numbers and the duration share one type.
    const struct {
        const char* pointer;
        Read read;
    } fields[] = {
        {"/filesScanned", [](const ScanResult& r) { return r.filesScanned; }},
        {"/duration", [](const ScanResult& r) { return r.duration; }},
        {"/volume/total", [](const ScanResult& r) { return r.volume.total; }},
        {"/volume/free", [](const ScanResult& r) { return r.volume.free; }},
        {"/volume/purgeable", [](const ScanResult& r) { return r.volume.purgeable; }},
        {"/findings/0/bytes", [](const ScanResult& r) { return r.findings[0].bytes; }},
        {"/findings/0/frees", [](const ScanResult& r) { return *r.findings[0].frees; }},
        {"/findings/0/breakdown/0/bytes",
         [](const ScanResult& r) { return (*r.findings[0].breakdown)[0].bytes; }},
        {"/apps/0/bytes", [](const ScanResult& r) { return r.apps[0].bytes; }},
        {"/apps/0/related/0/bytes", [](const ScanResult& r) { return r.apps[0].related[0].bytes; }},
        {"/volumes/0/total", [](const ScanResult& r) { return r.volumes[0].total; }},
        {"/volumes/0/free", [](const ScanResult& r) { return r.volumes[0].free; }},
        {"/tree/~1x", [](const ScanResult& r) { return r.tree.at("/x"); }},
    };
    const std::vector<Codec::json> absurd = {kMin, -1, -1000.5};
    for (const auto& field : fields) {
        for (const Codec::json& value : absurd) {
            // Only the duration may hold a fraction, so -1000.5 is tried on that field alone.
            if (value.is_number_float() && std::string_view(field.pointer) != "/duration") continue;
            SCOPED_TRACE(std::string(field.pointer) + " = " + value.dump());
            // A fresh copy for each case, so exactly one figure is bad at a time.
            Codec::json doc = document;
            doc[Codec::json::json_pointer(field.pointer)] = value;
            const std::optional<ScanResult> r = ScanResults::fromJsonText(doc.dump());
            // One absurd figure must not cost the user the whole result; it still loads.
            ASSERT_TRUE(r);
            EXPECT_EQ(field.read(*r), 0);
        }
    }
    // All at once, through the summary: no figure below zero, and the good finding's size counts.
    Codec::json doc = document;
    for (const auto& field : fields) doc[Codec::json::json_pointer(field.pointer)] = kMin;
    // Replaces the whole number the loop has just put there, so the duration is tested with a
    // fraction as well.
    doc["duration"] = -1000.5;
    const std::optional<ScanResult> r = ScanResults::fromJsonText(doc.dump());
    ASSERT_TRUE(r);
    const std::string text = Summary::text(*r, false);
    // Searching for any minus sign works only because no name, title or path in this result has a
    // hyphen.
    EXPECT_EQ(text.find('-'), std::string::npos) << text;
    const std::vector<std::string> l = lines(text);
    EXPECT_EQ(l[1], "Scanned 0 files in 0.0 s. Full Disk Access: yes");
    // The bad finding is kept and counts as an item of 0 bytes, so the 1 MB comes from the good
    // one.
    EXPECT_THAT(l, ::testing::Contains(fmt::format("  {:>13}  {:>10}  {:>5} items", "caches", "1 MB", 2)));
    EXPECT_THAT(l, ::testing::Contains("SAFE: frees 1 MB in 2 items"));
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
        // Comparing the whole line also shows that the title did not break it in two.
        EXPECT_THAT(lines(Summary::text(r, false)), ::testing::Contains("       60 MB  [caches] " + c.shown));
    }

    // Every name and path of the summary, not only titles.
    ScanResult r = base();
    // Holds both an escape character and a line break, so one string tests for raw output and for
    // split lines.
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
    // Each of the four adds exactly one line; a line break let through anywhere would raise the
    // count. The volume name changes a line that was already there.
    EXPECT_EQ(lines(text).size(),
              lines(Summary::text(base(), false)).size() + 4);  // note, disk, finding, app
    EXPECT_THAT(lines(text), ::testing::Contains("x\\x1b[2J\\ny: 120 GB free of 500 GB, 3 GB purgeable"));
}
