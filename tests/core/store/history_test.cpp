/*
 * Checks how a scan is reduced to a HistoryEntry, how HistoryStore keeps entries on disk, and how
 * two entries are compared. Saving writes one JSON file named after the entry's date and then
 * prunes old ones; loading goes by content and returns the entries by date. The comparison works
 * on two entries in memory and needs no store, so its test touches no files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "folder_names.hpp"
#include "model/json.hpp"
#include "store/history.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
using brimvale::test::namesIn;
using brimvale::test::TempTree;
namespace fs = std::filesystem;

namespace {

// Only findings with inPlan set count towards planBytes, so it is off unless a test asks for it.
Finding sized(std::string id, Section section, std::int64_t bytes, bool inPlan = false,
              std::string title = "T") {
    return Finding(std::move(id), section, "G", std::move(title), "", {"/x"}, bytes, Safety::careful,
                   CleanAction::trash, std::nullopt, inPlan);
}

// Entries from here differ only in their date, so a loaded one can be compared whole with a fresh
// call for the same second. The quotes in the title send escaping through the round trip.
HistoryEntry entryAt(std::int64_t seconds) {
    HistoryEntry e;
    e.date = Date{seconds};
    e.free = 100;
    e.total = 1000;
    e.purgeable = 7;
    e.planBytes = 55;
    e.items = {{"known:a", {"Cache \"A\"", Section::caches, 6'000'000}}};
    e.folders = {{"/Users/al/Movies", 60'000'000}};
    return e;
}

}  // namespace

TEST(HistoryEntry, RecordsLargeFindingsAndFoldersNearTheTopOfHome) {
    ScanResult r;
    r.volume = VolumeInfo{"Macintosh HD", 500, 100, 20};
    r.home = "/Users/someone";
    auto measured = sized("known:plan", Section::caches, 5'000'000, true, "Plan");
    measured.frees = 1;  // the plan counts bytes, not what a clean frees
    // The limit for items is 5,000,000 bytes and includes that value: "known:plan" is just large
    // enough, "known:small" one byte short.
    r.findings = {
        measured, sized("known:small", Section::caches, 4'999'999, true),
        sized("dup:x", Section::duplicates, 9'000'000, false, "First"),
        sized("dup:x", Section::duplicates, 8'000'000, false, "Later"),  // the later one wins
    };
    r.findings[1].safety = Safety::info;  // any safety counts towards the plan
    // Folders need at least 50,000,000 bytes and may lie at most two levels below home.
    // "Library/Caches" passes at exactly the limit, "Library/Caches/x" is a level too deep despite
    // its 80,000,000, and home itself is left out.
    r.tree = {
        {"/Users/someone", 900'000'000},
        {"/Users/someone/Library/Caches", 50'000'000},
        {"/Users/someone/Library/Caches/x", 80'000'000},
        {"/Users/someone/Movies", 40'000'000},
        {"/Users/someone/Music", 49'999'999},
        {"/Users/someone/Pictures", 60'000'000},
        {"/Volumes/Elsewhere", 70'000'000},  // not required to lie inside home
    };
    const HistoryEntry e(r, Date{1'741'007'400});
    EXPECT_EQ(e.date, Date{1'741'007'400});
    EXPECT_EQ(e.total, 500);
    EXPECT_EQ(e.free, 100);
    EXPECT_EQ(e.purgeable, 20);
    // 5,000,000 + 4,999,999: a finding too small to be listed as an item still counts towards the
    // plan.
    EXPECT_EQ(e.planBytes, 9'999'999);
    // Items are keyed by id, so the two "dup:x" findings share one place, and the later replaces
    // the earlier even though it is smaller.
    EXPECT_EQ(e.items, (std::map<std::string, HistoryEntry::Item>{
                           {"known:plan", {"Plan", Section::caches, 5'000'000}},
                           {"dup:x", {"Later", Section::duplicates, 8'000'000}},
                       }));
    EXPECT_EQ(e.folders, (std::map<std::string, std::int64_t>{
                             {"/Users/someone/Library/Caches", 50'000'000},
                             {"/Users/someone/Pictures", 60'000'000},
                             {"/Volumes/Elsewhere", 70'000'000},
                         }));
}

TEST(HistoryStore, SavesOneCompactFilePerEntryAndReadsThemBackOldestFirst) {
    TempTree tree;
    HistoryStore store(tree.path("support/history"));
    EXPECT_TRUE(store.load().empty());  // no folder yet
    // The newer entry is saved first, so the order checked below cannot come from the order of
    // writing.
    store.save(entryAt(1'741'007'400));
    store.save(entryAt(1'741'000'000));
    // The name is the date in milliseconds: 1,741,000,000 seconds becomes 1741000000000.json.
    EXPECT_EQ(namesIn(store.directory),
              (std::vector<std::string>{"1741000000000.json", "1741007400000.json"}));
    const std::string text = *Files::read(store.directory + "/1741007400000.json");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find(R"("date":"2025-03-03T13:10:00Z")"), std::string::npos);
    EXPECT_NE(text.find(R"("section":"caches")"), std::string::npos);

    auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], entryAt(1'741'000'000));
    EXPECT_EQ(loaded[1], entryAt(1'741'007'400));

    // Two entries within one second are both kept and read back with equal dates.
    auto again = entryAt(1'741'007'400);
    // This entry has the same date as one already stored, so the name it would take is in use.
    // Saving must find another name and not overwrite; the count of three shows that it did.
    again.free = 99;
    store.save(again);
    loaded = store.load();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[1].date, loaded[2].date);

    // Clearing removes the folder itself, not just the files in it.
    store.clear();
    EXPECT_FALSE(fs::exists(store.directory));
    store.clear();  // nothing there: nothing happens
    EXPECT_TRUE(store.load().empty());
}

TEST(HistoryStore, KeepsTheNewestSixty) {
    TempTree tree;
    HistoryStore store(tree.path("history"));
    const std::int64_t start = 1'700'000'000;
    // 59 entries an hour apart leave room for exactly one more before pruning starts.
    for (int i = 0; i < 59; ++i) store.save(entryAt(start + i * 3600));
    // A file whose name is no entry's is none of the history's to prune, and does not count.
    const std::string notes =
        tree.file("history/notes.json", *Files::read(store.directory + "/1700000000000.json"));
    EXPECT_EQ(store.load().size(), 60u);  // names play no part in reading
    // This makes sixty entries and 61 files. If notes.json counted as an entry, the oldest file
    // would already be gone.
    store.save(entryAt(start + 59 * 3600));
    EXPECT_TRUE(fs::exists(notes));
    EXPECT_TRUE(fs::exists(store.directory + "/1700000000000.json"));
    EXPECT_EQ(namesIn(store.directory).size(), 61u);

    // The 61st entry: the oldest file goes.
    store.save(entryAt(start + 60 * 3600));
    EXPECT_EQ(namesIn(store.directory).size(), 61u);
    EXPECT_FALSE(fs::exists(store.directory + "/1700000000000.json"));
    // start + 3600, the second oldest, is still there: one save over the limit costs one file.
    EXPECT_TRUE(fs::exists(store.directory + "/1700003600000.json"));

    // The clock set back: the entry just written stays all the same, and the oldest other goes.
    const StoreSave saved = store.save(entryAt(start - 3600));
    EXPECT_TRUE(saved.written);
    EXPECT_TRUE(fs::exists(store.directory + "/1699996400000.json"));
    EXPECT_FALSE(fs::exists(store.directory + "/1700003600000.json"));
    EXPECT_EQ(namesIn(store.directory).size(), 61u);
    // The copy in notes.json still loads with the date start, so the new entry, an hour earlier,
    // comes first.
    ASSERT_EQ(store.load().front().date, Date{start - 3600});
    EXPECT_TRUE(fs::exists(notes));
}

TEST(HistoryStore, SkipsDamagedFilesAndReadsTheRest) {
    TempTree tree;
    HistoryStore store(tree.path("history"));
    store.save(entryAt(1'741'007'400));
    const std::string good = *Files::read(store.directory + "/1741007400000.json");
    // Drops one top-level key from a good file and leaves the rest valid, so a failure to load is
    // due to that key alone.
    auto without = [&](const char* key) {
        auto v = *Json::parse(good);
        v.erase(key);
        return Json::dump(v, false);
    };
    std::string badSection = good;
    // The 8 covers the six letters and both quotes. Section names are matched with regard to case,
    // so "Caches" makes the file unreadable as an entry.
    badSection.replace(badSection.find("\"caches\""), 8, "\"Caches\"");
    tree.file("history/1.json", without("folders"));
    tree.file("history/2.json", badSection);
    tree.file("history/3.json", good.substr(0, good.size() / 2));
    // The length is given because the text starts with a zero byte and would otherwise be empty.
    tree.file("history/4.json", std::string("\0\x01\x02\xff", 4));
    tree.file("history/5.json", "");
    // All keys are present, but "free" is a string; numbers in quotes are not converted.
    tree.file(
        "history/6.json",
        R"({"date":"2025-03-03T13:10:00Z","free":"1","total":1,"purgeable":1,"planBytes":1,"items":{},"folders":{}})");
    tree.file("history/notes.txt", good);  // not ".json": ignored
    // The extension is compared with regard to case, so this complete copy is not read.
    tree.file("history/7.JSON", good);
    // Folders with names ending in ".json", one empty and one not, must not stop the loading of
    // real files.
    tree.dir("history/8.json");
    tree.dir("history/9.json/inner");
    auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], entryAt(1'741'007'400));

    // Pruning goes on past names it cannot remove.
    store.keep = 1;
    store.save(entryAt(1'741'100'000));
    EXPECT_EQ(store.load().size(), 1u);
}

TEST(HistoryStore, ChangesBetweenTwoEntries) {
    HistoryEntry from, to;
    from.folders = {{"/Users/al/Movies", 100'000'000}, {"/Users/al/Old", 80'000'000}, {"/Users/al2/x", 10}};
    to.folders = {
        {"/Users/al/Movies", 160'000'000}, {"/Users/al/New", 70'000'000}, {"/Users/al2/x", 70'000'010}};

    // With true the folders are compared, with false the items. A key found on one side only
    // counts as 0 on the other, and the limit applies to the size of the change either way, so
    // "Old" is listed for shrinking by 80,000,000. Growth comes first, the largest loss last.
    auto lines = HistoryStore::changes(from, to, true, "/Users/al", 50'000'000);
    ASSERT_EQ(lines.size(), 4u);
    // Equal growth of 70,000,000: descending titles, and "/Users/al2" is not shown as "~2".
    EXPECT_EQ(lines[0], (Change{"/Users/al/New", "~/New", "", 0, 70'000'000}));
    EXPECT_EQ(lines[1], (Change{"/Users/al2/x", "/Users/al2/x", "", 10, 70'000'010}));
    EXPECT_EQ(lines[2], (Change{"/Users/al/Movies", "~/Movies", "", 100'000'000, 160'000'000}));
    EXPECT_EQ(lines[3], (Change{"/Users/al/Old", "~/Old", "", 80'000'000, 0}));
    EXPECT_EQ(lines[3].delta(), -80'000'000);
    // One byte above the largest change, so nothing is left.
    EXPECT_TRUE(HistoryStore::changes(from, to, true, "/Users/al", 80'000'001).empty());

    from.items = {{"a", {"Shrank", Section::caches, 90'000'000}},
                  {"b", {"Grew a little", Section::git, 10'000'000}},
                  {"c", {"Old title", Section::largeFiles, 0}},
                  {"d", {"Gone", Section::mail, 30'000'000}}};
    to.items = {{"a", {"Shrank", Section::caches, 20'000'000}},
                {"b", {"Grew a little", Section::git, 20'000'000}},
                {"c", {"Zed, new title", Section::largeFiles, 60'000'000}},
                {"e", {"Mmm", Section::media, 60'000'000}}};
    // The changes are c +60, e +60, b +10, d -30 and a -70 million. b is listed because the limit
    // includes its own value, and c precedes e because equal changes go by descending title.
    lines = HistoryStore::changes(from, to, false, "/Users/al", 10'000'000);
    std::vector<std::string> order;
    for (const auto& l : lines) order.push_back(l.id);
    EXPECT_EQ(order, (std::vector<std::string>{"c", "e", "b", "d", "a"}));
    // When both entries hold the item, the title comes from the newer one; "d" is gone from it and
    // keeps its old title.
    EXPECT_EQ(lines[0].title, "Zed, new title");
    // For items the detail is the section's name; for folders it is empty.
    EXPECT_EQ(lines[0].detail, "largeFiles");
    EXPECT_EQ(lines[3], (Change{"d", "Gone", "mail", 30'000'000, 0}));

    // An entry against itself: nothing moved; with a threshold of 0 every key with delta 0.
    EXPECT_TRUE(HistoryStore::changes(to, to, false, "/Users/al", 1).empty());
    EXPECT_EQ(HistoryStore::changes(to, to, true, "/Users/al", 0).size(), 3u);
    for (const auto& l : HistoryStore::changes(to, to, false, "/Users/al", 0)) EXPECT_EQ(l.delta(), 0);

    // Sizes read from a damaged file cannot overflow the difference.
    HistoryEntry low, high;
    low.folders = {{"/x", std::numeric_limits<std::int64_t>::min()}};
    high.folders = {{"/x", std::numeric_limits<std::int64_t>::max()}};
    lines = HistoryStore::changes(low, high, true, "/", 1);
    ASSERT_EQ(lines.size(), 1u);
    // The true difference is about twice what std::int64_t can hold, so it stops at the largest
    // value.
    EXPECT_EQ(lines[0].delta(), std::numeric_limits<std::int64_t>::max());
    // The other way round the change is a huge loss. It must still pass the limit, although the
    // lowest std::int64_t has no positive counterpart to compare with.
    EXPECT_EQ(HistoryStore::changes(high, low, true, "/", 1).size(), 1u);
}
