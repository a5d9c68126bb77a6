// The program's own records against the states that lose them: a store that cannot be read, two
// processes saving at once, a save killed midway, and the modes the files are left with.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "folder_names.hpp"
#include "store/clean_log.hpp"
#include "store/exclusions.hpp"
#include "store/history.hpp"
#include "store/settings.hpp"
#include "store/store_file.hpp"
#include "support/child_process.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
using brimvale::test::namesIn;
using brimvale::test::TempTree;
namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 2001;

HistoryEntry historyAt(std::int64_t seconds) {
    HistoryEntry e;
    e.date = Date{seconds};
    e.free = 100;
    e.total = 1000;
    e.items = {{"known:a", {"A", Section::caches, 6'000'000}}};
    return e;
}

CleanRecord::Item trashed(const std::string& id) {
    Finding f(id, Section::largeFiles, "Large files", "Movie " + id, "", {"/Users/al/" + id}, 10,
              Safety::review, CleanAction::trash);
    CleanOutcome o{id,           f.title,     true, "Done.", {{"/Users/al/" + id, "/Users/al/.Trash/" + id}},
                   std::nullopt, std::nullopt};
    return CleanRecord::Item(f, o, false);
}

CleanRecord recordOf(std::string id, std::vector<CleanRecord::Item> items = {trashed("a")}) {
    CleanRecord r(Date{1'740'817'800}, 10, std::move(items));
    r.id = std::move(id);
    return r;
}

// Everything in a folder whose name begins with `name` + ".unreadable-".
std::vector<std::string> setAsideOf(const std::string& folder, const std::string& name) {
    std::vector<std::string> out;
    for (const std::string& entry : namesIn(folder))
        if (entry.starts_with(name + ".unreadable-")) out.push_back(folder + "/" + entry);
    return out;
}

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    bool operator==(const Identity&) const = default;
};
Identity identityOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, st.st_size};
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// One store of the support folder as the table below damages it: the file that is damaged, a text
// it could hold that is whole, one with a field out of range, the save that must take the damaged
// file's place, and whether the store holds what that save wrote.
struct StoreUnderTest {
    std::string name;
    std::string file;     // relative to the support folder
    std::string written;  // the file the save writes
    std::string whole;
    std::string outOfRange;
    std::function<StoreSave(const std::string& support)> save;
    std::function<bool(const std::string& support)> holdsTheSave;
};

std::vector<StoreUnderTest> storesUnderTest() {
    const CleanRecord record = recordOf("3F2A9C41-0000-4000-8000-000000000000");
    const std::string recordFile = "cleanups/" + CleanLogStore::fileName(record);
    Settings settings;
    settings.thresholdGB = 20;
    settings.presets = {{"Weekly", {"known:a"}}};
    settings.archiveFolder = "/Users/al/Archives";
    settings.monitor = true;
    return {
        {"settings", "settings.json", "settings.json",
         R"({"archiveFolder": "/Users/al/Archives", "monitor": true, "presets": {"Weekly": ["known:a"]}, "thresholdGB": 20})",
         R"({"archiveFolder": "/Users/al/Archives", "monitor": true, "presets": {"Weekly": ["known:a"]}, "thresholdGB": 20.5})",
         [](const std::string& support) {
             return Settings::update(support + "/settings.json", [](Settings& s) { s.menuBar = true; });
         },
         [](const std::string& support) {
             Settings expected;
             expected.menuBar = true;
             return Settings::load(support + "/settings.json") == expected;
         }},
        {"exclusions", "exclusions.json", "exclusions.json",
         R"({"folders": ["/Users/al/Old"], "items": {"known:a": "A"}})",
         R"({"folders": [7], "items": {"known:a": "A"}})",
         [](const std::string& support) {
             return Exclusions::update(support + "/exclusions.json",
                                       [](Exclusions& e) { e.items["known:b"] = "B"; });
         },
         [](const std::string& support) {
             Exclusions expected;
             expected.items = {{"known:b", "B"}};
             return Exclusions::load(support + "/exclusions.json") == expected;
         }},
        {"a clean record", recordFile, recordFile, "",  // whole: the record itself, written below
         "",                                            // out of range: its "freed" a fraction, made below
         [record](const std::string& support) { return CleanLogStore(support + "/cleanups").save(record); },
         [record](const std::string& support) {
             return CleanLogStore(support + "/cleanups").load() == std::vector<CleanRecord>{record};
         }},
        {"a history entry", "history/1000.json", "history/1741007400000.json", "", "",
         [](const std::string& support) {
             HistoryStore store(support + "/history");
             store.keep = 1;  // the damaged entry is the oldest: its turn to go
             return store.save(historyAt(1'741'007'400));
         },
         [](const std::string& support) {
             return HistoryStore(support + "/history").load() ==
                    std::vector<HistoryEntry>{historyAt(1'741'007'400)};
         }},
    };
}

// The whole texts of the two stores of records, as they write them.
void fillRecordTexts(std::vector<StoreUnderTest>& stores) {
    TempTree scratch;
    const CleanRecord record = recordOf("3F2A9C41-0000-4000-8000-000000000000");
    CleanLogStore(scratch.path("cleanups")).save(record);
    stores[2].whole = *Files::read(scratch.path("cleanups/" + CleanLogStore::fileName(record)));
    stores[2].outOfRange = stores[2].whole;
    stores[2].outOfRange.replace(stores[2].outOfRange.find("\"freed\": 10"), 11, "\"freed\": 10.5");
    HistoryStore(scratch.path("history")).save(historyAt(1));
    stores[3].whole = *Files::read(scratch.path("history/1000.json"));
    stores[3].outOfRange = stores[3].whole;
    stores[3].outOfRange.replace(stores[3].outOfRange.find("\"free\":100"), 10, "\"free\":1e2");
}

}  // namespace

// Each store against each damage: what could not be read is set aside beside it as it was (the
// same file, a link as the link), and only then does the save write its own value in its place.
TEST(StoreRecords, WhatCannotBeReadIsSetAsideBeforeASaveTakesItsPlace) {
    std::vector<StoreUnderTest> stores = storesUnderTest();
    fillRecordTexts(stores);
    enum class Damage { none, truncated, outOfRange, link, huge, anotherUsers };
    const std::vector<std::pair<Damage, const char*>> damages{
        {Damage::none, "whole"},
        {Damage::truncated, "truncated"},
        {Damage::outOfRange, "a field out of range"},
        {Damage::link, "a link"},
        {Damage::huge, "huge"},
        {Damage::anotherUsers, "another user's"},
    };
    for (const StoreUnderTest& store : stores) {
        for (const auto& [damage, what] : damages) {
            SCOPED_TRACE(store.name + ", " + what);
            if (damage == Damage::anotherUsers && ::geteuid() != 0) continue;  // only root can give it away
            TempTree tree;
            const std::string support = tree.dir("support");
            const std::string path = tree.path("support/" + store.file);
            const std::string target = tree.file("elsewhere/" + store.name, store.whole);
            switch (damage) {
                case Damage::none:
                    tree.file("support/" + store.file, store.whole);
                    break;
                case Damage::truncated:
                    tree.file("support/" + store.file, store.whole.substr(0, store.whole.size() / 2));
                    break;
                case Damage::outOfRange:
                    tree.file("support/" + store.file, store.outOfRange);
                    break;
                case Damage::link:
                    tree.symlink("support/" + store.file, target);
                    break;
                case Damage::huge:
                    tree.file("support/" + store.file, store.whole);
                    fs::resize_file(path, StoreFile::kMaxBytes + 1);
                    break;
                case Damage::anotherUsers:
                    tree.file("support/" + store.file, store.whole);
                    ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
                    break;
            }
            const Identity before = identityOf(path);
            const std::string bytesBefore = Files::read(path, 1 << 20, Files::Links::follow).value_or("");
            const std::string folder(fs::path(path).parent_path());
            const std::string name(fs::path(path).filename());

            const StoreSave saved = store.save(support);

            EXPECT_TRUE(saved.written);
            const std::vector<std::string> aside = setAsideOf(folder, name);
            if (damage == Damage::none) {
                EXPECT_TRUE(aside.empty());
                EXPECT_TRUE(saved.setAside.empty());
                continue;
            }
            ASSERT_EQ(aside.size(), 1u);
            EXPECT_EQ(saved.setAside, aside);
            EXPECT_EQ(identityOf(aside[0]), before) << "the very file, moved";
            if (damage == Damage::link) {
                EXPECT_EQ(Files::linkTarget(aside[0]), target) << "the link itself, not what it points to";
                EXPECT_EQ(*Files::read(target), store.whole);
            } else if (damage != Damage::huge) {
                EXPECT_EQ(Files::read(aside[0], 1 << 20, Files::Links::follow), bytesBefore);
            }
            EXPECT_TRUE(store.holdsTheSave(support)) << "the save's own value, from the defaults";
            EXPECT_EQ(modeOf(support + "/" + store.written), 0600u);

            // Set aside once: the next save finds a store it can read.
            EXPECT_TRUE(store.save(support).setAside.empty());
        }
    }
}

// A store that cannot be set aside (its folder refuses) is not written over either.
TEST(StoreRecords, WhatCannotBeSetAsideIsNotWrittenOver) {
    TempTree tree;
    const std::string path = tree.file("support/settings.json", R"({"thresholdGB": 20.5})");
    // The other user may look into the folder, not write in it.
    fs::permissions(tree.root(), fs::perms(0755));
    fs::permissions(tree.path("support"), fs::perms(0755));
    const auto refused = brimvale::test::inChild(
        [&] {
            const StoreUpdate<Settings> saved = Settings::update(path, [](Settings& s) { s.menuBar = true; });
            return saved.written || !saved.setAside.empty() ? std::string("written") : std::string();
        },
        {.user = kOtherUser});
    if (!refused) GTEST_SKIP() << "no second user here";
    EXPECT_EQ(*refused, "");
    EXPECT_EQ(*Files::read(path), R"({"thresholdGB": 20.5})");
}

// Processes saving at once each read the store under its lock and write their change into what
// the others wrote: nothing is lost, and no record takes another's name.
TEST(StoreRecords, ProcessesSavingTogetherKeepEveryChange) {
    TempTree tree;
    const std::string support = tree.dir("support");
    const std::string settingsFile = support + "/settings.json";
    const std::string exclusionsFile = support + "/exclusions.json";
    const CleanLogStore log(support + "/cleanups");
    constexpr int kProcesses = 8;
    constexpr int kRounds = 5;
    std::vector<CleanRecord::Item> items;
    for (int i = 0; i < kProcesses; ++i) items.push_back(trashed("item" + std::to_string(i)));
    const CleanRecord shared = recordOf("11111111-shared", items);
    log.save(shared);

    const bool allSaved = brimvale::test::inChildrenTogether(kProcesses, [&](int child) {
        const std::string me = std::to_string(child);
        for (int round = 0; round < kRounds; ++round) {
            const std::string key = me + "." + std::to_string(round);
            Settings::update(settingsFile, [&](Settings& s) { s.presets["p" + key] = {key}; });
            Exclusions::update(exclusionsFile, [&](Exclusions& e) {
                e.items["x" + key] = key;
                e.folders.push_back("/f" + key);
            });
        }
        // Entries of the same second, and records of the same second whose ids begin alike.
        HistoryStore(support + "/history").save(historyAt(1'741'007'400));
        log.save(recordOf("AAAAAAAA-" + me));
        // Each puts back its own item of the shared record, from the record as it read it first.
        CleanRecord mine = shared;
        mine.items[static_cast<std::size_t>(child)].restored = true;
        return log.save(mine).written;
    });
    ASSERT_TRUE(allSaved);

    const Settings settings = Settings::load(settingsFile);
    const Exclusions exclusions = Exclusions::load(exclusionsFile);
    EXPECT_EQ(settings.presets.size(), std::size_t(kProcesses * kRounds));
    EXPECT_EQ(exclusions.items.size(), std::size_t(kProcesses * kRounds));
    EXPECT_EQ(exclusions.folders.size(), std::size_t(kProcesses * kRounds));
    EXPECT_EQ(HistoryStore(support + "/history").load().size(), std::size_t(kProcesses));
    const std::vector<CleanRecord> records = log.load();
    ASSERT_EQ(records.size(), std::size_t(kProcesses + 1));
    for (const CleanRecord& r : records) {
        if (r.id != shared.id) continue;
        for (const CleanRecord::Item& item : r.items) EXPECT_TRUE(item.restored) << item.id;
    }
    for (const std::string& name : namesIn(support + "/cleanups"))
        EXPECT_EQ(name.find(".unreadable-"), std::string::npos) << name;
}

// A save killed midway: its lock goes with it, and its temporary goes at the next save; only
// temporaries of that store that are this user's own files, nothing else.
TEST(StoreRecords, AKilledSaveHoldsNothingUpAndLeavesNothingBehind) {
    TempTree tree;
    const std::string support = tree.dir("support");
    const std::string path = support + "/settings.json";

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const StoreFile::Lock lock(path);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    const std::string own = tree.file("support/.settings.json.AbCdEf123456.tmp", "half a save");
    const std::string others = tree.file("support/.settings.json.Zz9Zz9Zz9Zz9.tmp", "another user's");
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(others.c_str(), kOtherUser, kOtherUser), 0);
    }
    const std::vector<std::string> kept{
        tree.file("support/.exclusions.json.AbCdEf123456.tmp"),  // another store's, saved on its own
        tree.file("support/.settings.json.short.tmp"),
        tree.file("support/settings.json.AbCdEf123456.tmp"),
        tree.file("support/.settings.json.AbCdEf123456.tmp.old"),
        tree.dir("support/.settings.json.Folder000000.tmp"),
        tree.symlink("support/.settings.json.Link00000000.tmp", own),
    };

    EXPECT_TRUE(Settings::update(path, [](Settings& s) { s.menuBar = true; }).written)
        << "the lock died with it";
    EXPECT_FALSE(fs::exists(own));
    EXPECT_EQ(fs::exists(others), root) << "another user's stays";
    for (const std::string& other : kept) EXPECT_TRUE(fs::exists(fs::symlink_status(other))) << other;

    // The other store's temporary goes with that store's next save.
    Exclusions{}.save(support + "/exclusions.json");
    EXPECT_FALSE(fs::exists(kept[0]));
}

// What the program makes is the user's alone; what the user made keeps its mode.
TEST(StoreRecords, ModesOfTheSupportFolderAndTheStores) {
    TempTree tree;
    const mode_t umaskBefore = ::umask(022);
    const std::string support = tree.path("home/Library/Application Support/Brimvale");
    Settings{}.save(support + "/settings.json");
    Exclusions{}.save(support + "/exclusions.json");
    HistoryStore(support + "/history").save(historyAt(1'741'007'400));
    const CleanRecord record = recordOf("3F2A9C41-modes");
    CleanLogStore(support + "/cleanups").save(record);

    for (const std::string folder :
         {"home/Library", "home/Library/Application Support", "home/Library/Application Support/Brimvale"})
        EXPECT_EQ(modeOf(tree.path(folder)), 0700u) << folder;
    EXPECT_EQ(modeOf(support + "/history"), 0700u);
    EXPECT_EQ(modeOf(support + "/cleanups"), 0700u);
    for (const std::string& file :
         {support + "/settings.json", support + "/exclusions.json", support + "/settings.json.lock",
          support + "/history/1741007400000.json", support + "/cleanups/" + CleanLogStore::fileName(record)})
        EXPECT_EQ(modeOf(file), 0600u) << file;

    // A rewrite keeps the mode the user gave the file, a store and any other file alike.
    for (const mode_t mode : {0644u, 0640u, 0400u}) {
        ASSERT_EQ(::chmod((support + "/settings.json").c_str(), mode), 0);
        Settings::update(support + "/settings.json", [](Settings& s) { ++s.thresholdGB; });
        EXPECT_EQ(modeOf(support + "/settings.json"), mode);
        ASSERT_EQ(::chmod((support + "/cleanups/" + CleanLogStore::fileName(record)).c_str(), mode), 0);
        CleanLogStore(support + "/cleanups").save(record);
        EXPECT_EQ(modeOf(support + "/cleanups/" + CleanLogStore::fileName(record)), mode);
    }
    const std::string report = tree.path("Report.md");
    ASSERT_TRUE(Files::writeAtomically(report, "new"));
    EXPECT_EQ(modeOf(report), 0644u) << "a new report as any new file";
    ASSERT_EQ(::chmod(report.c_str(), 0600), 0);
    ASSERT_TRUE(Files::writeAtomically(report, "again"));
    EXPECT_EQ(modeOf(report), 0600u);
    ASSERT_EQ(::chmod(report.c_str(), 04755), 0);
    ASSERT_TRUE(Files::writeAtomically(report, "no set-user bit carried over"));
    EXPECT_EQ(modeOf(report), 0755u);
    ::umask(umaskBefore);
}

// A lock file that is no regular file of ours is put out of the way, never followed, and the lock
// taken on a new one: processes saving together still keep every change, and nothing the lock's
// name pointed to is touched.
TEST(StoreRecords, ALockFileThatCannotBeUsedIsReplacedNeverFollowed) {
    enum class Kind { danglingLink, linkToAFile, pipe, folder, anotherUsers };
    const std::vector<std::pair<Kind, const char*>> kinds{
        {Kind::danglingLink, "a dangling link"},
        {Kind::linkToAFile, "a link to a file"},
        {Kind::pipe, "a pipe"},
        {Kind::folder, "a folder"},
        {Kind::anotherUsers, "another user's file"},
    };
    for (const auto& [kind, what] : kinds) {
        SCOPED_TRACE(what);
        if (kind == Kind::anotherUsers && ::geteuid() != 0) continue;  // only root can give it away
        TempTree tree;
        const std::string support = tree.dir("support");
        const std::string lockPath = support + "/settings.json.lock";
        const std::string target = tree.file("elsewhere/passwd", "root:x:0:0");
        switch (kind) {
            case Kind::danglingLink:
                tree.symlink("support/settings.json.lock", tree.path("nothing"));
                break;
            case Kind::linkToAFile:
                tree.symlink("support/settings.json.lock", target);
                break;
            case Kind::pipe:
                ASSERT_EQ(::mkfifo(lockPath.c_str(), 0600), 0);
                break;
            case Kind::folder:
                tree.dir("support/settings.json.lock");
                break;
            case Kind::anotherUsers:
                tree.file("support/settings.json.lock");
                ASSERT_EQ(::chown(lockPath.c_str(), kOtherUser, kOtherUser), 0);
                break;
        }
        constexpr int kProcesses = 6;
        constexpr int kRounds = 4;
        ASSERT_TRUE(brimvale::test::inChildrenTogether(kProcesses, [&](int child) {
            bool all = true;
            for (int round = 0; round < kRounds; ++round) {
                const std::string key = std::to_string(child) + "." + std::to_string(round);
                all =
                    Settings::update(support + "/settings.json", [&](Settings& s) { s.presets[key] = {key}; })
                        .written &&
                    all;
            }
            return all;
        }));
        EXPECT_EQ(Settings::load(support + "/settings.json").presets.size(),
                  std::size_t(kProcesses * kRounds));
        struct stat st {};
        ASSERT_EQ(::lstat(lockPath.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == ::geteuid());
        EXPECT_EQ(*Files::read(target), "root:x:0:0");
        // What was a folder or another user's file is kept beside, as it was.
        const bool keptAside = kind == Kind::folder || kind == Kind::anotherUsers;
        EXPECT_EQ(setAsideOf(support, "settings.json.lock").size(), keptAside ? 1u : 0u);
    }
}

// What a tree holds, to the last mode bit: each entry below `root` (never followed) with its kind,
// mode and contents.
std::vector<std::string> snapshotOf(const std::string& root) {
    std::vector<std::string> out;
    const auto one = [&](const fs::path& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return;
        std::string line = path.string().substr(root.size()) + " " + std::to_string(st.st_mode) + " " +
                           std::to_string(st.st_uid);
        if (S_ISREG(st.st_mode)) line += " " + Files::read(path.string()).value_or("?");
        if (S_ISLNK(st.st_mode)) line += " -> " + Files::linkTarget(path.string()).value_or("?");
        out.push_back(std::move(line));
    };
    one(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) one(entry.path());
    std::sort(out.begin(), out.end());
    return out;
}

// A support folder that is not the user's own is refused as it is: no store is read from it or
// written, locked, set aside or pruned in it, and nothing it reaches changes, its modes included.
// A folder made for the stores is the only one ever given a mode; one that is found never is.
TEST(StoreRecords, ASupportFolderThatIsNotTheUsersOwnIsLeftAsItIs) {
    enum class Kind { linkToAnother, linkOnTheWay, shared, openToOthers, wayOpenToOthers, anotherUsers };
    const std::vector<std::pair<Kind, const char*>> kinds{
        {Kind::linkToAnother, "a link to another folder"},
        {Kind::linkOnTheWay, "a link on its way"},
        {Kind::shared, "a shared folder (1777)"},
        {Kind::openToOthers, "a folder others may write in"},
        {Kind::wayOpenToOthers, "a folder on its way that others may write in"},
        {Kind::anotherUsers, "another user's folder"},
    };
    for (const auto& [kind, what] : kinds) {
        SCOPED_TRACE(what);
        if (kind == Kind::anotherUsers && ::geteuid() != 0) continue;
        TempTree tree;
        // What the support folder reaches: a folder of the user's with files a save would touch.
        const std::string reached = tree.dir("www");
        tree.file("www/settings.json", R"({"thresholdGB": 7})");
        tree.file("www/exclusions.json", "not json");
        tree.file("www/history/1000.json", "an old page");
        tree.file("www/history/2000.json", "{}");
        tree.file("www/cleanups/notes.json", "the user's notes");
        std::string support = reached;
        switch (kind) {
            case Kind::linkToAnother:
                support = tree.symlink("Support/Brimvale", reached);
                break;
            case Kind::linkOnTheWay:
                tree.symlink("Shared", tree.root());
                support = tree.path("Shared/www");
                break;
            case Kind::shared:
                ASSERT_EQ(::chmod(reached.c_str(), 01777), 0);
                break;
            case Kind::openToOthers:
                ASSERT_EQ(::chmod(reached.c_str(), 0777), 0);
                break;
            case Kind::wayOpenToOthers:
                ASSERT_EQ(::chmod(tree.root().c_str(), 0777), 0);
                break;
            case Kind::anotherUsers:
                ASSERT_EQ(::chown(reached.c_str(), kOtherUser, kOtherUser), 0);
                break;
        }
        const std::vector<std::string> before = snapshotOf(reached);

        EXPECT_EQ(Settings::load(support + "/settings.json").thresholdGB, Settings{}.thresholdGB)
            << "nothing is read from it";
        EXPECT_TRUE(HistoryStore(support + "/history").load().empty());
        for (const StoreUnderTest& store : storesUnderTest()) {
            const StoreSave saved = store.save(support);
            EXPECT_FALSE(saved.written) << store.name;
            EXPECT_TRUE(saved.setAside.empty()) << store.name;
        }
        HistoryStore pruning(support + "/history");
        pruning.keep = 0;
        EXPECT_FALSE(pruning.save(historyAt(1'741'007'400)).written);
        HistoryStore(support + "/history").clear();
        CleanLogStore(support + "/cleanups").clear();
        EXPECT_FALSE(StoreFile::Lock(support + "/settings.json").mayWrite());
        EXPECT_FALSE(StoreFile::holdSupportFolder(support));
        EXPECT_FALSE(StoreFile::openOwnFolder(support, false).refusal.empty());

        EXPECT_EQ(snapshotOf(reached), before);
        if (kind == Kind::wayOpenToOthers) {
            EXPECT_EQ(modeOf(tree.root()), 0777u);
        }
    }
}

// The folders a save makes for the stores are the user's alone; a link put in the support folder for
// a store's folder is never followed, and is removed as itself.
TEST(StoreRecords, TheFoldersMadeForTheStoresAreTheUsersAlone) {
    TempTree tree;
    const std::string support = tree.path("Library/Application Support/Brimvale");
    const std::string documents = tree.dir("Documents");
    const std::string mine = tree.file("Documents/1000.json", "the user's own file");
    tree.file("Documents/notes.json", "another");
    EXPECT_TRUE(Settings::update(support + "/settings.json", [](Settings& s) { s.menuBar = true; }).written);
    for (const char* made :
         {"Library", "Library/Application Support", "Library/Application Support/Brimvale"})
        EXPECT_EQ(modeOf(tree.path(made)), 0700u) << made;
    tree.symlink("Library/Application Support/Brimvale/history", documents);
    tree.symlink("Library/Application Support/Brimvale/cleanups", documents);

    EXPECT_TRUE(HistoryStore(support + "/history").load().empty()) << "a link is not listed through";
    HistoryStore history(support + "/history");
    history.keep = 0;
    EXPECT_TRUE(history.save(historyAt(1'741'007'400)).written);
    EXPECT_TRUE(CleanLogStore(support + "/cleanups").save(recordOf("3F2A9C41-places")).written);
    EXPECT_EQ(modeOf(support + "/history") & 077, 0u);
    CleanLogStore(support + "/cleanups").clear();
    HistoryStore(support + "/history").clear();

    EXPECT_EQ(namesIn(documents), (std::vector<std::string>{"1000.json", "notes.json"}));
    EXPECT_EQ(*Files::read(mine), "the user's own file");
    EXPECT_EQ(namesIn(support), (std::vector<std::string>{"cleanups.lock", "history.lock", "settings.json",
                                                          "settings.json.lock"}))
        << "the links removed as themselves, the stores' own folders cleared";
}

// Out of descriptors, a whole store reads as not read, never as damage: nothing is set aside and
// nothing is written, however far the save got; with enough to spare, it saves.
TEST(StoreRecords, AShortageIsNoDamage) {
    TempTree tree;
    const std::string path = tree.file("support/settings.json", R"({"thresholdGB": 7})");
    for (int spare = 0; spare <= 5; ++spare) {
        SCOPED_TRACE(spare);
        const auto outcome = brimvale::test::inChild([&] {
            const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            ::close(lowest);
            const rlim_t limit = static_cast<rlim_t>(lowest + spare);
            const struct rlimit rl { limit, limit };
            if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) return std::string("no limit");
            const StoreUpdate<Settings> saved = Settings::update(path, [](Settings& s) { s.menuBar = true; });
            if (!saved.setAside.empty()) return std::string("set aside");
            if (saved.written) return std::string(saved.value.thresholdGB == 7 ? "written" : "written over");
            if (spare == 0 && StoreFile::parse(path).found != StoreFile::Found::notRead)
                return std::string("read as something else");
            return std::string("not written");
        });
        ASSERT_TRUE(outcome);
        EXPECT_EQ(*outcome, spare == 5 ? "written" : "not written");
        EXPECT_TRUE(setAsideOf(tree.path("support"), "settings.json").empty());
        EXPECT_EQ(Settings::load(path).thresholdGB, 7);
    }
}

// What a save writes a load can read back: nothing over the limit is written, and the file it
// would replace stays.
TEST(StoreRecords, NothingIsWrittenThatCouldNotBeReadBack) {
    TempTree tree;
    const std::string path = tree.file("support/record.json", "{}");
    const std::size_t size = static_cast<std::size_t>(StoreFile::kMaxBytes) + 1;
    // Address space only: the save refuses before it reads a byte of it.
    void* huge = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(huge, MAP_FAILED);
    const std::string_view text(static_cast<const char*>(huge), size);
    EXPECT_FALSE(StoreFile::writeText(path, text));
    EXPECT_FALSE(StoreFile::create(
        tree.path("support"), [](int) { return std::string("new.json"); }, 1, text));
    ::munmap(huge, size);
    EXPECT_EQ(namesIn(tree.path("support")), std::vector<std::string>{"record.json"});
    EXPECT_EQ(*Files::read(path), "{}");
}

// Clearing the log or the history removes their own entries and keeps what was set aside beside
// them, and any file that is no entry.
TEST(StoreRecords, ClearingKeepsWhatWasSetAside) {
    TempTree tree;
    const std::string support = tree.dir("support");
    HistoryStore history(support + "/history");
    history.save(historyAt(1'741'007'400));
    const std::string historyAside = tree.file("support/history/5.json.unreadable-2025-03-01T08-30-00Z", "x");
    const std::string stranger = tree.file("support/history/notes.json", "y");
    const CleanLogStore log(support + "/cleanups");
    log.save(recordOf("3F2A9C41-clear"));
    const std::string logAside = tree.file("support/cleanups/a.json.unreadable-2025-03-01T08-30-00Z", "z");

    history.clear();
    log.clear();

    EXPECT_EQ(namesIn(support + "/history"),
              (std::vector<std::string>{"5.json.unreadable-2025-03-01T08-30-00Z", "notes.json"}));
    EXPECT_EQ(namesIn(support + "/cleanups"),
              std::vector<std::string>{"a.json.unreadable-2025-03-01T08-30-00Z"});
    EXPECT_TRUE(history.load().empty());
    EXPECT_TRUE(log.load().empty());
}
