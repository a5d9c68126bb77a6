/*
 * Checks which items of Downloads and Desktop are proposed for cleaning, with which wording, and
 * whether they enter the plan. Most tests build entries in memory and hand them to findings() with
 * a fixed time, so sizes and ages can sit exactly on a limit. The two scan tests at the end write
 * a real temporary tree and run entries() and scan() over it. The prefix of an id tells which rule
 * took the item: installer, archive, download for a large old one, download-small for a gathered
 * line.
 */
#include "scanners/downloads_scanner.hpp"

#include <gtest/gtest.h>

#include "model/format.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using DownloadsScanner::Entry;

namespace {

constexpr std::int64_t kDay = 86'400;
// Read once, to date the entries and to serve as the scanner's present. With two readings of the
// clock an entry of exactly 30 days could slip a second past that limit.
const Date kNow = Date::now();

// Nothing is written to disk here. A negative age gives a date after kNow, which is how the item
// from the future is made.
Entry entry(const std::string& name, std::int64_t bytes, std::int64_t ageSeconds, bool folder = false,
            const std::string& in = "/home/u/Downloads") {
    return {in + "/" + name, name, bytes, kNow - ageSeconds, folder};
}
Entry desktop(const std::string& name, std::int64_t bytes, std::int64_t ageSeconds) {
    return entry(name, bytes, ageSeconds, false, "/home/u/Desktop");
}

AppInfo app(const std::string& name, const std::string& version = "", AppSource source = AppSource::other) {
    AppInfo a;
    a.name = name;
    a.version = version;
    a.path = "/Applications/" + name + ".app";
    a.source = source;
    return a;
}

// Keeps the order of the findings, so comparing ids also checks how they are sorted.
std::vector<std::string> ids(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const auto& f : findings) out.push_back(f.id);
    return out;
}

// Spaces, punctuation and symbols go, letters outside ASCII stay. Foo-Bar 2.1 becomes foobar21,
// which begins with foobar, the key of the application FooBar.
TEST(DownloadsPlain, KeepsLettersMarksAndDigitsOfAnyScriptInLowerCase) {
    EXPECT_EQ(DownloadsScanner::plain("Foo-Bar 2.1"), "foobar21");
    EXPECT_EQ(DownloadsScanner::plain("Ünïcode Ω™ (x64)"), "ünïcodeωx64");
    EXPECT_EQ(DownloadsScanner::plain("日本語 App!"), "日本語app");
    // The accent is a combining mark after the e; it is neither dropped nor merged into one
    // letter.
    EXPECT_EQ(DownloadsScanner::plain("Cafe\u0301"), "cafe\u0301");
    EXPECT_EQ(DownloadsScanner::plain("  ..  "), "");
}

TEST(DownloadsInstallers, MatchInstalledApplicationsByName) {
    // The file key foobarpro3 begins with the keys of Foo, FooBar and Foo Bar Pro, so the longest
    // has to win. Foo with its three letters must not even match Foo.iso.
    const std::vector<AppInfo> apps = {app("FooBar", "2.0"), app("Foo"), app("Foo Bar Pro", "3"),
                                       app("System Thing", "", AppSource::system)};
    // A size of 5,000,000 bytes is enough, 4,999,999 is not. An installer whose application is
    // found is in the plan even if it came today; one without an owner must be older than 30 days,
    // so exactly 30 * kDay stays out and one second more goes in. Extensions match in either case,
    // as .DMG shows.
    struct Case {
        const char* name;
        Entry e;
        const char* group;  // nullptr: no installer finding
        std::optional<std::string> owner;
        bool inPlan;
        std::string detail;
    } cases[] = {
        {"installed", entry("Foo-Bar 2.1.dmg", 5'000'000, 400 * kDay),
         "Installers of applications already installed", "/Applications/FooBar.app", true,
         "FooBar 2.0 is installed. This is what installed it, or an older version of it, in Downloads "
         "since " +
             Format::ago(kNow - 400 * kDay, kNow) + "."},
        {"the longer key wins", entry("FooBarPro-3.pkg", 6'000'000, 0),
         "Installers of applications already installed", "/Applications/Foo Bar Pro.app", true,
         "Foo Bar Pro 3 is installed. This is what installed it, or an older version of it, in Downloads "
         "since " +
             Format::ago(kNow, kNow) + "."},
        {"too small", entry("Foo-Bar.dmg", 4'999'999, 400 * kDay), nullptr, std::nullopt, false, ""},
        {"three letters never match", entry("Foo.iso", 5'000'000, 0), "Installers and disk images",
         std::nullopt, false,
         "A disk image or installer in Downloads since " + Format::ago(kNow, kNow) +
             ". No installed application has its name: check what it holds before it goes."},
        {"system applications never match", entry("SystemThing.DMG", 5'000'000, 30 * kDay),
         "Installers and disk images", std::nullopt, false, ""},
        {"unmatched a second past a month", entry("Other.xip", 5'000'000, 30 * kDay + 1),
         "Installers and disk images", std::nullopt, true, ""},
        {"firmware", entry("iPhone_17.ipsw", 9'000'000, 31 * kDay), "Installers and disk images",
         std::nullopt, true,
         "Firmware for an iPhone or iPad, in Downloads since " + Format::ago(kNow - 31 * kDay, kNow) +
             ". Once the device is restored it is no longer needed."},
        {"not an installer", entry("FooBar.zip", 9'000'000, 0), nullptr, std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto findings = DownloadsScanner::findings({c.e}, {}, apps, kNow);
        if (!c.group) {
            // Another rule may still take the item, so what is refused is an installer id, not a
            // finding as such.
            EXPECT_TRUE(findings.empty() || !findings[0].id.starts_with("installer:"));
            continue;
        }
        ASSERT_EQ(findings.size(), 1u);
        const Finding& f = findings[0];
        EXPECT_EQ(f.id, "installer:" + c.e.path);
        EXPECT_EQ(f.section, Section::downloads);
        EXPECT_EQ(f.group, c.group);
        EXPECT_EQ(f.title, c.e.name);
        EXPECT_EQ(f.app, c.owner);
        EXPECT_EQ(f.inPlan, c.inPlan);
        EXPECT_EQ(f.safety, Safety::review);
        EXPECT_EQ(f.action, CleanAction(CleanAction::trash));
        EXPECT_EQ(f.lastUsed, c.e.added);
        EXPECT_EQ(f.paths, std::vector<std::string>{c.e.path});
        if (!c.detail.empty()) {
            EXPECT_EQ(f.detail, c.detail);
        }
    }
}

TEST(DownloadsInstallers, OnTheDesktopOnlyInstallersAreProposed) {
    // In Downloads the size and age of huge.mov would make it a large old item. On the Desktop it
    // gives nothing, since the age rule is not applied there.
    auto findings = DownloadsScanner::findings(
        {}, {desktop("Tool.dmg", 8'000'000, 2 * kDay), desktop("huge.mov", 900'000'000, 900 * kDay)}, {},
        kNow);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].id, "installer:/home/u/Desktop/Tool.dmg");
    EXPECT_TRUE(findings[0].detail.starts_with("A disk image or installer in Desktop since "))
        << findings[0].detail;
}

TEST(DownloadsArchives, AnArchiveBesideItsExtractedFolder) {
    // The name without its archive extension is looked for among the folders beside it, ignoring
    // case: project.tar.gz finds Project. The compound extension comes off as one, so data.tar.gz
    // looks for data and not data.tar. An archive is reported from 1,000,000 bytes; the plan
    // begins somewhere above that and by 20,000,000, and these cases do not fix the point.
    struct Case {
        const char* name;
        std::vector<Entry> downloads;
        std::string id;  // of the first finding; "" for none
        bool inPlan;
    } cases[] = {
        {"tar.gz beside its folder in another case",
         {entry("project.tar.gz", 20'000'000, 0), entry("Project", 1000, 0, true)},
         "archive:/home/u/Downloads/project.tar.gz",
         true},
        {"below the plan size",
         {entry("Data.ZIP", 1'000'000, 0), entry("data", 1000, 0, true)},
         "archive:/home/u/Downloads/Data.ZIP",
         false},
        {".gz is not tried once .tar.gz matched",
         {entry("data.tar.gz", 5'000'000, 0), entry("data.tar", 1000, 0, true)},
         "",
         false},
        {"a file of that name is no folder",
         {entry("notes.zip", 5'000'000, 0), entry("notes", 1000, 0)},
         "",
         false},
        {"a small archive is aged like any item",
         {entry("small.zip", 999'999, 200 * kDay), entry("small", 1000, 0, true)},
         "",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto findings = DownloadsScanner::findings(c.downloads, {}, {}, kNow);
        if (c.id.empty()) {
            for (const auto& f : findings) EXPECT_FALSE(f.id.starts_with("archive:")) << f.id;
            continue;
        }
        ASSERT_FALSE(findings.empty());
        EXPECT_EQ(findings[0].id, c.id);
        EXPECT_EQ(findings[0].group, "Archives already extracted");
        EXPECT_EQ(findings[0].inPlan, c.inPlan);
        EXPECT_EQ(findings[0].safety, Safety::review);
    }
    // The wording says project, as the archive is spelled, although the folder is called Project.
    // The folder itself is new and gives no finding.
    auto f = DownloadsScanner::findings({entry("project.tar.gz", 2'000'000, 0), entry("Project", 1, 0, true)},
                                        {}, {}, kNow);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].detail,
              "The folder \u201cproject\u201d beside it has the same name: the archive was opened and its "
              "content is "
              "there.");
}

TEST(DownloadsAge, BigOldDownloadsStandAloneAndSmallOnesGatherByBand) {
    // An item of 20,000,000 bytes and 200 days stands alone. Smaller ones are added up per age
    // band, and a line needs two of them and 5,000,000 bytes together: 2,500,000 twice is enough,
    // one byte less is not, and a single item of 19,999,999 gives nothing. Bands count from the
    // oldest: 800 days falls in 0, 400 in 1, 200 in 2.
    struct Case {
        const char* name;
        std::vector<Entry> downloads;
        std::vector<std::string> ids;
    } cases[] = {
        {"twenty megabytes, 200 days",
         {entry("a.bin", 20'000'000, 200 * kDay)},
         {"download:/home/u/Downloads/a.bin"}},
        {"just below: a small item alone gives no line", {entry("a.bin", 19'999'999, 200 * kDay)}, {}},
        {"younger than 180 days", {entry("a.bin", 900'000'000, 179 * kDay)}, {}},
        {"two small items of five megabytes",
         {entry("a", 2'500'000, 200 * kDay), entry("b", 2'500'000, 300 * kDay)},
         {"download-small:2"}},
        {"two small items just below",
         {entry("a", 2'500'000, 200 * kDay), entry("b", 2'499'999, 300 * kDay)},
         {}},
        {"bands apart",
         {entry("a", 3'000'000, 800 * kDay), entry("b", 3'000'000, 400 * kDay),
          entry("c", 3'000'000, 800 * kDay), entry("d", 3'000'000, 400 * kDay)},
         {"download-small:0", "download-small:1"}},
        {"added in the future", {entry("a.bin", 900'000'000, -10 * kDay)}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids(DownloadsScanner::findings(c.downloads, {}, {}, kNow)), c.ids);
    }

    auto one = DownloadsScanner::findings({entry("Old", 20'000'000, 200 * kDay, true)}, {}, {}, kNow);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].group, "In Downloads for six months to a year");
    EXPECT_EQ(one[0].detail, "A folder in Downloads since " + Format::ago(kNow - 200 * kDay, kNow) + ".");
    EXPECT_EQ(one[0].safety, Safety::careful);
    EXPECT_FALSE(one[0].inPlan);
    // Here 100 MB and 800 days are enough for the plan, while the 20 MB folder of 200 days above
    // was not.
    auto planned = DownloadsScanner::findings({entry("f", 100'000'000, 800 * kDay)}, {}, {}, kNow);
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_EQ(planned[0].group, "In Downloads for more than two years");
    EXPECT_EQ(planned[0].detail, "A file in Downloads since " + Format::ago(kNow - 800 * kDay, kNow) + ".");
    EXPECT_TRUE(planned[0].inPlan);

    // The entries go in as b, then a, but the paths are expected as a, then b: a gathered line
    // does not keep the input order.
    auto line = DownloadsScanner::findings(
        {entry("b", 2'500'000, 200 * kDay), entry("a", 2'500'000, 300 * kDay)}, {}, {}, kNow);
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].title, "2 smaller items");
    EXPECT_EQ(line[0].group, "In Downloads for six months to a year");
    EXPECT_EQ(
        line[0].detail,
        "Everything under 20 MB that has been in Downloads for six months to a year, as one line. Show it in "
        "Finder to look before deciding.");
    EXPECT_EQ(line[0].paths, (std::vector<std::string>{"/home/u/Downloads/a", "/home/u/Downloads/b"}));
    EXPECT_EQ(line[0].bytes, 5'000'000);
    // The line takes the date of its newest member, 200 days and not 300, so it does not look
    // older than something it holds.
    EXPECT_EQ(line[0].lastUsed, kNow - 200 * kDay);
    EXPECT_EQ(line[0].safety, Safety::careful);
    EXPECT_FALSE(line[0].inPlan);
}

TEST(DownloadsOrder, DesktopInstallersThenDownloadsThenSmallLines) {
    // The expected order is not that of the input. s1 and s2 together make one line of 6,000,000
    // bytes in the oldest band.
    auto findings =
        DownloadsScanner::findings({entry("s1", 3'000'000, 800 * kDay), entry("x.dmg", 6'000'000, 0),
                                    entry("s2", 3'000'000, 800 * kDay), entry("big", 30'000'000, 800 * kDay)},
                                   {desktop("y.pkg", 6'000'000, 0)}, {}, kNow);
    EXPECT_EQ(ids(findings), (std::vector<std::string>{
                                 "installer:/home/u/Desktop/y.pkg", "installer:/home/u/Downloads/x.dmg",
                                 "download:/home/u/Downloads/big", "download-small:0"}));
}

TEST(DownloadsScan, ListsBothFoldersLeavingOutHiddenAndClaimedItems) {
    test::TempTree t;
    const std::string home = t.dir("home");
    t.filled("home/Downloads/old.bin", 3'000'000);
    t.filled("home/Downloads/older.bin", 3'000'000);
    t.filled("home/Downloads/Screenshot 1.png", 3'000'000);
    t.filled("home/Downloads/.hidden", 3'000'000);
    t.filled("home/Downloads/Folder/inside.bin", 25'000'000);
    t.symlink("home/Downloads/link", "Folder");
    t.filled("home/Desktop/Tool.dmg", 6'000'000);
    // Comes after the writing, because putting a file into a folder renews the folder's
    // modification time. inside.bin is not aged: the date of the folder itself is what counts.
    for (const char* name : {"old.bin", "older.bin", "Screenshot 1.png", ".hidden", "Folder", "link"})
        t.age(std::string("home/Downloads/") + name, 200 * kDay);
    // With no date added, the modification time stands in.
    const auto noDateAdded = [](const std::string&) { return std::optional<Date>(); };

    SizeIndex index;
    auto downloads = DownloadsScanner::entries(home + "/Downloads", index, noDateAdded);
    ASSERT_EQ(downloads.size(), 5u);  // no hidden item
    EXPECT_EQ(downloads[0].name, "Folder");
    EXPECT_TRUE(downloads[0].isFolder);
    EXPECT_EQ(downloads[0].bytes, index.known(home + "/Downloads/Folder")->bytes);
    EXPECT_GE(downloads[0].bytes, 25'000'000);
    EXPECT_NEAR(double(downloads[0].added.seconds), double(Date::now().seconds - 200 * kDay), 5);
    // Names come in byte order, capitals first: Folder, Screenshot 1.png, link, old.bin,
    // older.bin. The link is not followed, so it is no folder although it points at one.
    EXPECT_EQ(downloads[2].name, "link");
    EXPECT_FALSE(downloads[2].isFolder);

    // entries() still lists the claimed item among its five; scan() leaves it out, so it is
    // missing from the small line below.
    const std::unordered_set<std::string> claimed = {home + "/Downloads/Screenshot 1.png"};
    auto findings = DownloadsScanner::scan(home, index, {}, claimed, Date::now(), noDateAdded);
    EXPECT_EQ(ids(findings),
              (std::vector<std::string>{"installer:" + home + "/Desktop/Tool.dmg",
                                        "download:" + home + "/Downloads/Folder", "download-small:2"}));
    EXPECT_EQ(findings[2].paths,
              (std::vector<std::string>{home + "/Downloads/link", home + "/Downloads/old.bin",
                                        home + "/Downloads/older.bin"}));
    EXPECT_TRUE(DownloadsScanner::entries(home + "/Nowhere", index).empty());
}

// wget, curl -R, tar, unzip and cp -p keep an old modification time on what they put down today;
// the time the item came into the folder is what ages it.
TEST(DownloadsScan, AnItemKeepingAnOldModificationTimeIsAsNewAsItsArrival) {
    test::TempTree t;
    const std::string home = t.dir("home");
    t.filled("home/Downloads/fetched.tar.xz", 30'000'000);
    t.filled("home/Downloads/small-a.bin", 3'000'000);
    t.filled("home/Downloads/small-b.bin", 3'000'000);
    t.filled("home/Downloads/unpacked/inside.bin", 25'000'000);
    t.filled("home/Desktop/Old Tool.dmg", 6'000'000);
    // If the modification time were believed, three years would put these in the oldest band: the
    // archive and the folder would stand alone and the two small files would share a line of
    // 6,000,000 bytes.
    for (const char* name : {"Downloads/fetched.tar.xz", "Downloads/small-a.bin", "Downloads/small-b.bin",
                             "Downloads/unpacked", "Desktop/Old Tool.dmg"})
        t.age(std::string("home/") + name, 3 * 365 * kDay);

    SizeIndex index;
    // No date function is passed, so the default source of the date added is used. A minute of
    // leeway allows for a slow run.
    for (const Entry& e : DownloadsScanner::entries(home + "/Downloads", index))
        EXPECT_NEAR(double(e.added.seconds), double(Date::now().seconds), 60) << e.name;
    const std::vector<Finding> found = DownloadsScanner::scan(home, index, {}, {}, Date::now());
    // Only the installer is left, because that rule has no minimum age; age decides just whether
    // it enters the plan.
    ASSERT_EQ(ids(found), (std::vector<std::string>{"installer:" + home + "/Desktop/Old Tool.dmg"}));
    EXPECT_FALSE(found[0].inPlan);  // not older than a month
    EXPECT_NE(found[0].detail.find(" since today."), std::string::npos) << found[0].detail;
}

}  // namespace
