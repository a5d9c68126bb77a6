// What the overview, volumes, history, storage-map and exclusions panes derive from the model.

#include <gtest/gtest.h>

#include <QLocale>

#include <limits>

#include "present/exclusion_lines.hpp"
#include "present/history_compare.hpp"
#include "present/map_cells.hpp"
#include "present/overview_figures.hpp"
#include "present/volume_rows.hpp"
#include "support/app/model_fixture.hpp"

using namespace brimvale;
using brimvale::test::finding;
using Child = FolderSizes::Child;

namespace {

// Decimal, like the figures in the expected texts: 950 * MB is shown as "950 MB".
constexpr std::int64_t MB = 1'000'000;

// Sizes fall by 1 MB per folder, so the list is already largest first and has no ties. With the
// default start, the 61st folder is 100 - 60 = 40 MB. A large n would run into negative sizes.
std::vector<Child> children(int n, std::int64_t first = 100 * MB) {
    std::vector<Child> out;
    for (int i = 0; i < n; ++i) out.push_back({"/h/c" + std::to_string(i), first - i * MB});
    return out;
}

std::vector<std::string> ids(const std::vector<MapCells::Cell>& cells) {
    std::vector<std::string> out;
    for (const auto& c : cells) out.push_back(c.id);
    return out;
}

// The total is fixed at 500 GB, so tests that look at free space or folders need not give one. The
// chart test overwrites it where it needs 0.
HistoryEntry entry(std::int64_t date, std::int64_t free, std::map<std::string, std::int64_t> folders = {},
                   std::map<std::string, HistoryEntry::Item> items = {}) {
    HistoryEntry e;
    e.date = Date{date};
    e.free = free;
    e.total = 500'000 * MB;
    e.folders = std::move(folders);
    e.items = std::move(items);
    return e;
}

}  // namespace

TEST(MapCells, TheLimitTheRestAndTheirColours) {
    // Sixty folders are exactly the default limit, so none is folded together.
    EXPECT_EQ(MapCells::cells(children(60), 0).size(), 60u);
    const auto sixtyOne = MapCells::cells(children(61), 0);
    // The count is 61 again, but as 60 folders plus one collecting cell. That cell holds the
    // single folder left over, 40 MB, and has no path, as there is no one folder to open.
    ASSERT_EQ(sixtyOne.size(), 61u);
    EXPECT_EQ(sixtyOne.back(), (MapCells::Cell{"#small", "1 smaller folders", 40 * MB, std::nullopt}));

    // Loose files get a cell only above 1,000,000 bytes: exactly that many give none, one byte
    // more gives "#files".
    EXPECT_EQ(ids(MapCells::cells({}, 1'000'000)), std::vector<std::string>{});
    EXPECT_EQ(MapCells::cells({}, 1'000'001),
              (std::vector<MapCells::Cell>{{"#files", "Files in this folder", 1'000'001, std::nullopt}}));

    // Synthetic cells larger than folders sort before them, equal sizes keep their order, and
    // they still count in the colour sequence.
    const auto mixed = MapCells::cells({{"/h/a", 9 * MB}, {"/h/b", 5 * MB}, {"/h/c", 2 * MB}}, 5 * MB, 2);
    // The limit of 2 keeps a and b and folds c into "#small" with 2 MB. Sorted by size this is 9,
    // 5, 5, 2: b and "#files" tie at 5 MB, and the folder stays first.
    EXPECT_EQ(ids(mixed), (std::vector<std::string>{"/h/a", "/h/b", "#files", "#small"}));
    EXPECT_EQ(mixed[1].name, "b");
    // The second argument is the cell's position in the drawn list, which picks the colour.
    // Position 2 belongs to "#files", which stays without a tint but uses up its place, so a
    // folder at position 3 takes the fourth colour.
    EXPECT_EQ(MapCells::tint(mixed[0], 0), Tint::blue);
    EXPECT_EQ(MapCells::tint(mixed[2], 2), std::nullopt);
    EXPECT_EQ(MapCells::tint(mixed[1], 12), Tint::blue) << "the 13th cell takes the 1st colour";
    EXPECT_EQ(MapCells::tint(mixed[1], 3), Tint::purple);

    // Both limits are exclusive and both must be met: a width of exactly 64 or a height of exactly
    // 34 is too small for a label, however roomy the other side is.
    EXPECT_FALSE(MapCells::labelFits(64, 40));
    EXPECT_FALSE(MapCells::labelFits(80, 34));
    EXPECT_TRUE(MapCells::labelFits(64.5, 34.5));
}

TEST(MapCells, BreadcrumbsAtAndOutsideTheRoot) {
    using Crumbs = std::vector<MapCells::Crumb>;
    struct Case {
        const char* current;
        const char* root;
        Crumbs crumbs;
    };
    // The root's crumb carries the given label instead of its folder name, and each further crumb
    // holds the full path up to its own piece. A root of "/" must not give "//Users". In the last
    // case the root is longer than the current path, so cutting the root's length off the front
    // would reach past the end.
    const std::vector<Case> cases{
        {"/Users/al", "/Users/al", {{"Home", "/Users/al"}}},
        {"/Users/al/Code/shop",
         "/Users/al",
         {{"Home", "/Users/al"}, {"Code", "/Users/al/Code"}, {"shop", "/Users/al/Code/shop"}}},
        {"/Users/x", "/", {{"Home", "/"}, {"Users", "/Users"}, {"x", "/Users/x"}}},
        // Not below the root: the root alone, never a piece cut out of another path.
        {"/Users/alice/Music", "/Users/al", {{"Home", "/Users/al"}}},
        {"/media/Backup", "/Users/al", {{"Home", "/Users/al"}}},
        {"/a", "/Users/al/very/long/root/folder", {{"Home", "/Users/al/very/long/root/folder"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(MapCells::crumbs(c.current, c.root, "Home"), c.crumbs) << c.current;

    // The root is named by its label here as well, and a folder below it by its last path
    // component.
    EXPECT_EQ(MapCells::measuring("/Users/al", "/Users/al", "Home"), "Measuring Home");
    EXPECT_EQ(MapCells::measuring("/Users/al/Code", "/Users/al", "Home"), "Measuring Code");
}

TEST(MapCells, FolderFigures) {
    // The three figures are the folder's total, the part its listed children don't explain, and
    // the largest single piece.
    const std::vector<Child> two{{"/h/a", 30 * MB}, {"/h/b", 10 * MB}};
    // Without a measured total the sum of the children stands in, 30 + 10 = 40 MB, which leaves no
    // rest.
    EXPECT_EQ(MapCells::figures(two, std::nullopt), (MapCells::Figures{40 * MB, 0, 30 * MB})) << "no result";
    // The rest is 100 - 40 = 60 MB. It competes with the children for the largest piece and here
    // beats the 30 MB folder.
    EXPECT_EQ(MapCells::figures(two, 100 * MB), (MapCells::Figures{100 * MB, 60 * MB, 60 * MB}));
    // The children add up to more than the total, 40 against 5 MB, so the difference of -35 MB is
    // raised to 0.
    EXPECT_EQ(MapCells::figures(two, 5 * MB), (MapCells::Figures{5 * MB, 0, 30 * MB}))
        << "rest never below 0";
    // The largest piece is at least 1 even for an empty folder, so a size can be divided by it.
    EXPECT_EQ(MapCells::figures({}, 0), (MapCells::Figures{0, 0, 1}));
    EXPECT_EQ(MapCells::figures({}, 7), (MapCells::Figures{7, 7, 7}));
    // Adding 1 to the largest 64-bit value would overflow, so the sum has to stop at that value.
    const std::int64_t most = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(MapCells::figures({{"/h/a", most}, {"/h/b", 1}}, std::nullopt),
              (MapCells::Figures{most, 0, most}));
}

TEST(HistoryCompare, TwoScansByFoldersAndByFindings) {
    const std::string home = "/Users/al";
    // Changes count from 50 MB upwards. Movies grows by exactly that and is listed, Code stays one
    // byte below it, Same does not change. Old and New exist on one side only and are compared
    // with nothing.
    const HistoryEntry old = entry(100, 80'000 * MB,
                                   {{"/Users/al/Movies", 900 * MB},
                                    {"/Users/al/Code", 400 * MB},
                                    {"/Users/al/Old", 300 * MB},
                                    {"/Users/al/Same", 10 * MB},
                                    {"/Users/alice/Music", 200 * MB}},
                                   {{"cache:a", {"Chrome cache", Section::caches, 100 * MB}},
                                    {"large:b", {"movie.mov", Section::largeFiles, 900 * MB}}});
    const HistoryEntry latest = entry(200, 60'000 * MB,
                                      {{"/Users/al/Movies", 950 * MB},             // +50 MB exactly: listed
                                       {"/Users/al/Code", 400 * MB + 49'999'999},  // just under: not
                                       {"/Users/al/New", 2'000 * MB},
                                       {"/Users/al/Same", 10 * MB},
                                       {"/Users/alice/Music", 100 * MB}},
                                      {{"cache:a", {"Chrome cache", Section::caches, 700 * MB}}});

    struct Row {
        std::string title;
        std::string sizes;
        std::string difference;
        bool reveals;
    };
    // Turns each change into the texts shown for it, so one comparison covers the title, both
    // helper texts and the folder flag.
    auto rows = [](const std::vector<Change>& changes) {
        std::vector<Row> out;
        for (const Change& c : changes)
            out.push_back({c.title, HistoryCompare::sizes(c), HistoryCompare::difference(c),
                           HistoryCompare::isFolder(c)});
        return out;
    };
    // Row has no equality operator, so its fields are compared one by one. The sizes are compared
    // first, which keeps b[i] within range when the lists differ in length.
    auto same = [](const std::vector<Row>& a, const std::vector<Row>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i].title != b[i].title || a[i].sizes != b[i].sizes || a[i].difference != b[i].difference ||
                a[i].reveals != b[i].reveals)
                return false;
        return true;
    };

    // The third argument chooses what is compared: true takes the recorded folders, false the
    // recorded findings. The home path shortens the titles.
    const auto folders = HistoryCompare::columns(old, latest, true, home);
    EXPECT_FALSE(folders.nothing);
    // Increases run from largest to smallest: 2,000 MB, shown as "+2 GB", before 50 MB.
    EXPECT_TRUE(same(rows(folders.grew), {{"~/New", "New, or was too small to record", "+2 GB", true},
                                          {"~/Movies", "900 MB to 950 MB", "+50 MB", true}}));
    EXPECT_TRUE(same(rows(folders.shrank), {{"/Users/alice/Music", "200 MB to 100 MB", "-100 MB", true},
                                            {"~/Old", "Gone, or now too small to record", "-300 MB", true}}))
        << "the largest decrease last; another user's folder is not written as ~ice";

    const auto findings = HistoryCompare::columns(old, latest, false, home);
    // Findings use their recorded titles instead of paths and are not folders, so the last field
    // is false.
    EXPECT_TRUE(same(rows(findings.grew), {{"Chrome cache", "100 MB to 700 MB", "+600 MB", false}}));
    EXPECT_TRUE(
        same(rows(findings.shrank), {{"movie.mov", "Gone, or now too small to record", "-900 MB", false}}));

    // An entry compared with itself has no differences, which is what sets the nothing flag.
    const auto still = HistoryCompare::columns(old, old, true, home);
    EXPECT_TRUE(still.nothing && still.grew.empty() && still.shrank.empty());

    const auto less = HistoryCompare::summary(old, latest);
    // The difference is 80 - 60 = 20 GB, written without a sign because the word "less" carries
    // the direction.
    EXPECT_EQ(less.text, "20 GB less free space than then (80 GB to 60 GB).");
    EXPECT_TRUE(less.less);
    const auto equal = HistoryCompare::summary(old, old);
    // No difference takes the "more" wording, so the less flag stays false.
    EXPECT_EQ(equal.text, "0 KB more free space than then (80 GB to 80 GB).");
    EXPECT_FALSE(equal.less);
}

TEST(HistoryCompare, ColumnsKeepTheFortyLargest) {
    std::map<std::string, std::int64_t> before, after;
    // The paths under /g exist only afterwards and those under /s only before, so every one is a
    // full increase or decrease of 100 MB or more. The number in the path equals its size in MB,
    // which makes the ids below readable as sizes.
    for (int i = 0; i < 41; ++i) after["/g/" + std::to_string(100 + i)] = (100 + i) * MB;
    for (int i = 0; i < 45; ++i) before["/s/" + std::to_string(100 + i)] = (100 + i) * MB;
    const auto columns = HistoryCompare::columns(entry(1, 0, before), entry(2, 0, after), true, "/h");
    // There are 41 increases, from 100 to 140 MB. Keeping 40 drops the smallest, /g/100.
    ASSERT_EQ(columns.grew.size(), 40u);
    EXPECT_EQ(columns.grew.front().id, "/g/140");
    EXPECT_EQ(columns.grew.back().id, "/g/101") << "the smallest increase is left out";
    // Of the 45 decreases, 100 to 144 MB, the five smallest go. The cut has to be made by size
    // before the column is put in rising order; cutting the rising list after 40 would lose the
    // largest ones instead.
    ASSERT_EQ(columns.shrank.size(), 40u);
    EXPECT_EQ(columns.shrank.front().id, "/s/105");
    EXPECT_EQ(columns.shrank.back().id, "/s/144") << "the largest decrease at the bottom";
    EXPECT_EQ(HistoryCompare::heading("Grew", columns.grew.size()), "Grew (40)");
}

TEST(HistoryCompare, ThePairAndTheChart) {
    // A comparison needs two scans, so a single entry gives no pair.
    EXPECT_EQ(HistoryCompare::pair({entry(1, 0)}, std::nullopt), std::nullopt);
    const std::vector<HistoryEntry> history{entry(1, 10), entry(2, 20), entry(3, 30), entry(4, 40)};
    // With no chosen date the scan just before the latest is the baseline.
    auto p = HistoryCompare::pair(history, std::nullopt);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->latest->date.seconds, 4);
    EXPECT_EQ(p->old->date.seconds, 3);
    // The latest entry is left out of the choices, so four scans offer three.
    ASSERT_EQ(p->choices.size(), 3u);
    EXPECT_EQ(p->choices.front()->date.seconds, 3) << "newest first";
    EXPECT_EQ(HistoryCompare::pair(history, Date{1})->old->date.seconds, 1);
    EXPECT_EQ(HistoryCompare::pair(history, Date{4})->old->date.seconds, 3) << "the latest is no baseline";
    // A date that matches no entry falls back to the previous scan, just as no choice does.
    EXPECT_EQ(HistoryCompare::pair(history, Date{99})->old->date.seconds, 3);

    // The chart counts in gigabytes: the entries' total of 500,000 MB becomes 500.
    EXPECT_DOUBLE_EQ(HistoryCompare::chartTop(history), 500);
    // Every total 0: the range still has a span.
    std::vector<HistoryEntry> empty{entry(1, 0), entry(2, 0)};
    for (auto& e : empty) e.total = 0;
    // A top of 0 would leave the axis without height.
    EXPECT_GT(HistoryCompare::chartTop(empty), 0);
    // The step grows with the range: 270.55 in steps of 50 gives five full steps, and so does 500
    // in steps of 100.
    EXPECT_DOUBLE_EQ(HistoryCompare::tickStep(270.55), 50);
    EXPECT_DOUBLE_EQ(HistoryCompare::tickStep(500), 100);
    EXPECT_DOUBLE_EQ(HistoryCompare::tickStep(1), 1) << "labels are whole gigabytes";
}

TEST(OverviewFigures, LegendTiersAndHeaviest) {
    using Swatch = OverviewFigures::Swatch;
    using Items = std::vector<OverviewFigures::LegendItem>;
    const VolumeInfo disk{"Macintosh HD", 500'000 * MB, 120'000 * MB, 30'000 * MB};
    // Used is what remains after the other parts: 500 - 120 - 30 - 50 = 300 GB. The four parts
    // therefore add up to the disk's total.
    EXPECT_EQ(OverviewFigures::legend(disk, 50'000 * MB),
              (Items{{Swatch::used, "Used", 300'000 * MB},
                     {Swatch::plan, "In the plan", 50'000 * MB},
                     {Swatch::purgeable, "Purgeable", 30'000 * MB},
                     {Swatch::free, "Free", 120'000 * MB}}));
    const VolumeInfo plain{"Macintosh HD", 500'000 * MB, 120'000 * MB, 0};
    // Parts of 0 bytes, here the plan and the purgeable space, get no legend entry.
    EXPECT_EQ(OverviewFigures::legend(plain, 0),
              (Items{{Swatch::used, "Used", 380'000 * MB}, {Swatch::free, "Free", 120'000 * MB}}));
    // 380 GB in use minus a plan of 900 GB would be negative, so the used part stops at 0.
    EXPECT_EQ(OverviewFigures::legend(plain, 900'000 * MB).front().bytes, 0) << "a plan above the used space";

    Finding measured = finding("m", Section::caches, 10 * MB, Safety::safe, true);
    // The tier counts the 4 MB that removal gives back, not the 10 MB the finding takes up.
    measured.frees = 4 * MB;
    // A build folder inside a project of the same level counts once in the level's total.
    const std::vector<Finding> plan{measured, finding("r", Section::git, 3 * MB, Safety::review, true),
                                    finding("shop", Section::developer, 5 * MB, Safety::careful, true,
                                            CleanAction::trash, {"/Users/al/shop"}),
                                    finding("shop-build", Section::developer, 2 * MB, Safety::careful, true,
                                            CleanAction::trash, {"/Users/al/shop/build"})};
    const auto tiers = OverviewFigures::tiers(plan);
    ASSERT_EQ(tiers.size(), 3u);
    // The fields are safety level, number of findings and bytes.
    EXPECT_EQ(tiers[0], (OverviewFigures::Tier{Safety::safe, 1, 4 * MB}));
    // Both findings are counted, but the bytes are 5 MB and not 7: shop/build lies inside shop,
    // whose size already holds it.
    EXPECT_EQ(tiers[2], (OverviewFigures::Tier{Safety::careful, 2, 5 * MB}));
    EXPECT_EQ(OverviewFigures::tierLine(tiers[0]),
              "1 item. Caches and build products. Rebuilt or downloaded again when something needs them.");
    // A tier made from a level alone has no items, and its line still has to read properly.
    EXPECT_EQ(OverviewFigures::tierLine(OverviewFigures::Tier{Safety::careful}),
              "0 items. Your own files. Nothing can rebuild them.");
    EXPECT_EQ(OverviewFigures::categoryListed({plan[1]}), "1 items, 3 MB listed");
    EXPECT_EQ(OverviewFigures::categoryListed({plan[2], plan[3]}), "2 items, 5 MB listed")
        << "as the pane's group headers: the build folder inside its project once";
    // The two sizes together exceed a 64-bit integer by one byte. The sum stays at the maximum,
    // about 9.22 * 10^18 bytes, instead of turning negative.
    EXPECT_EQ(OverviewFigures::categoryListed(
                  {finding("most", Section::largeFiles, std::numeric_limits<std::int64_t>::max(),
                           Safety::review, true),
                   finding("one", Section::largeFiles, 1, Safety::review, true)}),
              "2 items, 9,223,372.04 TB listed");

    std::vector<Finding> listed;
    // The largest entry of the list is information with no action, and it must not appear among
    // the heaviest.
    listed.push_back(
        finding("hidden-info", Section::system, 90 * MB, Safety::info, false, CleanAction::none));
    listed.push_back(finding("hidden-review", Section::system, 80 * MB, Safety::review, true));
    // Twelve findings of equal size are more than the list can take, which tests both the cut and
    // the order of ties.
    for (int i = 0; i < 12; ++i)
        listed.push_back(finding("f" + std::to_string(i), Section::caches, MB, Safety::safe, true));
    const auto heaviest = OverviewFigures::heaviest(listed);
    // Ten places: the 80 MB finding first, then nine of the equal ones in their given order, f0 to
    // f8.
    ASSERT_EQ(heaviest.size(), 10u);
    EXPECT_EQ(heaviest.front()->id, "hidden-review");
    EXPECT_EQ(heaviest.back()->id, "f8");

    // The separators in the file count come from the default locale, so it is set before the call.
    // It applies to the whole process and stays in force for later tests.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The seconds are rounded to a whole number, 41.5 to 42.
    EXPECT_EQ(OverviewFigures::scanned(1'284'311, 41.5), "1,284,311 files read in 42 s");
}

TEST(VolumeRows, FactsBarsAndGroups) {
    MountedVolume image;
    image.path = "/media/Image";
    image.kind = VolumeKind::diskImage;
    image.format = "ext4";
    image.readOnly = true;
    image.total = 100 * MB;
    image.free = 10 * MB;
    image.imagePath = "/home/al/Images/small.img";
    EXPECT_EQ(VolumeRows::facts(image), "Disk image · ext4 · read-only");
    EXPECT_EQ(VolumeRows::freeLine(image, "/home/al"),
              "10 MB free of 100 MB   ·   image: ~/Images/small.img");
    // "/home/a" is the beginning of "/home/al" as text but not a folder above it, so the path
    // stays whole.
    EXPECT_EQ(VolumeRows::freeLine(image, "/home/a"),
              "10 MB free of 100 MB   ·   image: /home/al/Images/small.img");
    // (100 - 10) / 100 = 0.9.
    EXPECT_DOUBLE_EQ(VolumeRows::usedFraction(image), 0.9);
    EXPECT_FALSE(VolumeRows::nearlyFull(0.9)) << "exactly 90 % is not yet red";
    EXPECT_TRUE(VolumeRows::nearlyFull(0.9001));
    image.free = -1;  // from a file anyone wrote
    // With free at -1, total minus free lies one above the largest 64-bit value. The fraction must
    // come out as 1.0 without that overflow and must not exceed 1.
    image.total = std::numeric_limits<std::int64_t>::max();
    EXPECT_DOUBLE_EQ(VolumeRows::usedFraction(image), 1.0);
    // A total of 0 would be a division by zero, so the fraction is 0.
    image.total = 0;
    EXPECT_EQ(VolumeRows::usedFraction(image), 0);
    // Puts back the normal sizes after the extreme ones, as the same object is used for the texts
    // below.
    image.total = 100 * MB;
    image.free = 10 * MB;
    EXPECT_EQ(VolumeRows::usedLine(image), "90 MB used of 100 MB");
    // A disk that did not tell its capacities is no disk of 0 bytes, nor a full one.
    image.capacityRead = false;
    EXPECT_EQ(VolumeRows::freeLine(image, "/home/al"), "Capacity not read   ·   image: ~/Images/small.img");
    EXPECT_EQ(VolumeRows::usedLine(image), "Capacity not read");
    // The total and free fields still say 90 % used; the flag overrides them.
    EXPECT_EQ(VolumeRows::usedFraction(image), 0);
    // Only the word is returned, with the plural for 0; the number is not part of it.
    EXPECT_EQ(VolumeRows::disksCaption(0), "disks");
    EXPECT_EQ(VolumeRows::disksCaption(1), "disk");

    // The path takes the title before the title is moved into the finding, so these steps can't be
    // swapped. All paths contain "Stuff", which the search below relies on.
    auto grouped = [](std::string id, std::string group, std::string title, std::int64_t bytes) {
        Finding f = finding(std::move(id), Section::volumes, bytes, Safety::info, false, CleanAction::none,
                            {"/Volumes/Stuff/" + title});
        f.group = std::move(group);
        f.title = std::move(title);
        return f;
    };
    const std::vector<Finding> findings{grouped("1", "other disks", "Trash of X", MB),
                                        grouped("2", "Zebra", "b", MB), grouped("3", "Zebra", "a", 2 * MB),
                                        grouped("4", "Zebra", "c", MB),
                                        finding("5", Section::caches, MB, Safety::safe, true)};
    // A search of blanks counts as no search. The caches finding does not belong to a volume and
    // forms no group.
    const auto groups = VolumeRows::groups(findings, "  ");
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].name, "Zebra") << "upper case before lower case";
    std::vector<std::string> order;
    for (const Finding* f : groups[0].items) order.push_back(f->id);
    // Inside a group the largest comes first, so "a" with 2 MB leads; b and c are equal and follow
    // in that order.
    EXPECT_EQ(order, (std::vector<std::string>{"3", "2", "4"}));
    EXPECT_EQ(VolumeRows::groups(findings, "stuff").size(), 0u) << "paths are not searched";
    // The search ignores case, and a hit in the group's name is enough to keep the group.
    EXPECT_EQ(VolumeRows::groups(findings, "ZEB").size(), 1u);
    // Here the hit is in a finding's title, not in the name of its group.
    EXPECT_EQ(VolumeRows::groups(findings, "trash ")[0].name, "other disks");
}

TEST(ExclusionLines, SortedAndInTheirHomeForm) {
    Exclusions ex;
    // "/home/al" covers the home folder itself, which becomes a bare "~", and "/home/alice/x" a
    // neighbour whose name starts alike and keeps its full path.
    ex.folders = {"/home/al/b", "/home/al", "/home/al/B", "/home/alice/x"};
    ex.items = {{"known:/home/al/x", "b"}, {"id2", "A"}, {"id3", "a"}};
    std::vector<std::string> shown;
    std::vector<std::string> keys;
    for (const auto& line : ExclusionLines::folders(ex, "/home/al")) {
        shown.push_back(line.title);
        keys.push_back(line.key);
    }
    // Upper case sorts before lower case, so B comes before b.
    EXPECT_EQ(shown, (std::vector<std::string>{"~", "~/B", "~/b", "/home/alice/x"}));
    EXPECT_EQ(keys.front(), "/home/al") << "Propose Again passes the stored path";
    std::vector<std::string> titles;
    for (const auto& line : ExclusionLines::items(ex, "/home/al"))
        titles.push_back(line.title + "|" + line.subtitle);
    // The subtitle is the stored id as it stands: a path inside it is not shortened to "~",
    // although the home folder is passed in.
    EXPECT_EQ(titles, (std::vector<std::string>{"A|id2", "a|id3", "b|known:/home/al/x"}));
}
