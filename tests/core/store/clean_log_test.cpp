#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "folder_names.hpp"
#include "model/json.hpp"
#include "store/clean_log.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
using brimvale::test::namesIn;
using brimvale::test::TempTree;
namespace fs = std::filesystem;

namespace {

CleanRecord::Item item(std::string id, std::int64_t bytes, bool ok) {
    Finding f(id, Section::largeFiles, "Large files", "Movie " + id, "", {"/Users/al/" + id}, bytes,
              Safety::review, CleanAction::trash);
    CleanOutcome o{id, f.title, ok, ok ? "Done." : "Permission denied.", {}, std::nullopt, std::nullopt};
    if (ok) o.moved = {{"/Users/al/" + id, "/Users/al/.Trash/" + id}};
    return CleanRecord::Item(f, o, false);
}

CleanRecord recordAt(std::int64_t seconds, std::string id) {
    CleanRecord r(Date{seconds}, 5'000'000, {item("a", 5'000'000, true), item("b", 3'000'000, false)});
    r.id = std::move(id);
    return r;
}

// "XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX" in upper-case hexadecimal digits.
bool isUpperCaseUuid4(const std::string& id) {
    if (id.size() != 36 || id[14] != '4' || std::string("89AB").find(id[19]) == std::string::npos)
        return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        if (dash != (c == '-')) return false;
        if (!dash && !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

}  // namespace

TEST(CleanRecord, HowEachFindingWasCleaned) {
    CleanOutcome plain{"x", "X", true, "Done.", {}, std::nullopt, std::nullopt};
    CleanOutcome copied = plain;
    copied.copy = "/Volumes/Spare/X";
    CleanOutcome archived = plain;
    archived.archive = "/Users/al/Documents/Brimvale Archives/X.zip";
    CleanOutcome both = archived;
    both.copy = "/Volumes/Spare/X";
    struct Case {
        CleanAction action;
        const CleanOutcome& outcome;
        bool permanent;
        const char* how;
    };
    for (const auto& c : std::vector<Case>{
             {CleanAction(CleanAction::command, {"brew", "cleanup"}), plain, false,
              "Cleaned by its own tool"},
             {CleanAction(CleanAction::adminCommand, {"rm", "x"}), plain, true, "Cleaned by its own tool"},
             {CleanAction::deleteContents, plain, false, "Emptied"},
             {CleanAction::delete_, copied, false, "Deleted"},
             {CleanAction::trash, both, true, "Copied to another disk, then deleted"},
             {CleanAction::trash, copied, false, "Copied to another disk, then moved to the Trash"},
             {CleanAction::trash, archived, true, "Deleted for good"},
             {CleanAction::trash, archived, false, "Archived, then moved to the Trash"},
             {CleanAction::trash, plain, false, "Moved to the Trash"},
             {CleanAction::adminDelete, plain, false, "Deleted as administrator"},
             {CleanAction::evict, plain, false, "Download removed, kept in the cloud"},
             {CleanAction::none, plain, false, ""},
         }) {
        EXPECT_EQ(CleanLog::how(c.action, c.outcome, c.permanent), c.how);
    }

    Finding f("git:/p", Section::git, "Old projects", "p", "", {"/p"}, 42, Safety::careful,
              CleanAction::trash);
    f.frees = 7;
    const CleanRecord::Item i(f, both, false);
    EXPECT_EQ(i.id, "git:/p");
    EXPECT_EQ(i.title, "p");
    EXPECT_EQ(i.section, "git");
    EXPECT_EQ(i.bytes, 42);  // what the finding measured, not what it freed
    EXPECT_EQ(i.how, "Copied to another disk, then moved to the Trash");
    EXPECT_TRUE(i.ok);
    EXPECT_EQ(i.message, "Done.");
    EXPECT_EQ(i.archive, both.archive);
    EXPECT_EQ(i.copy, both.copy);
    EXPECT_FALSE(i.restored);
}

TEST(CleanRecord, FreshIdsAndBytesOfWhatSucceeded) {
    const CleanRecord a(Date{0}, 0, {}), b(Date{0}, 0, {});
    EXPECT_TRUE(isUpperCaseUuid4(a.id)) << a.id;
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.bytes(), 0);
    EXPECT_EQ(recordAt(0, "X").bytes(), 5'000'000);
}

TEST(CleanLogStore, SavesARecordUnderItsDateAndIdAndReadsItBack) {
    TempTree tree;
    CleanLogStore store(tree.path("support/cleanups"));
    EXPECT_TRUE(store.load().empty());
    CleanRecord r = recordAt(1'740'817'800, "3F2A9C41-0000-4000-8000-000000000000");
    r.items[0].archive = "/Users/al/Documents/Brimvale Archives/a.zip";
    store.save(r);
    EXPECT_EQ(CleanLogStore::fileName(r), "2025-03-01T08-30-00Z 3F2A9C41.json");
    EXPECT_EQ(namesIn(store.directory), std::vector<std::string>{"2025-03-01T08-30-00Z 3F2A9C41.json"});
    const std::string text = *Files::read(store.directory + "/2025-03-01T08-30-00Z 3F2A9C41.json");
    EXPECT_NE(text.find("\"date\": \"2025-03-01T08:30:00Z\""), std::string::npos);
    EXPECT_NE(text.find("\"archive\": "), std::string::npos);
    EXPECT_EQ(text.find("\"copy\""), std::string::npos);  // absent, not null
    auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], r);

    // A record without items saves and loads too.
    const CleanRecord empty(Date{1'740'000'000}, 0, {});
    store.save(empty);
    loaded = store.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[1], empty);
    EXPECT_EQ(loaded[1].bytes(), 0);

    store.clear();
    EXPECT_FALSE(fs::exists(store.directory));
    store.clear();
    store.save(r);  // the next save makes the folder again
    EXPECT_EQ(store.load().size(), 1u);
}

TEST(CleanLogStore, ARecordSavedAgainReplacesItsOwnFile) {
    TempTree tree;
    CleanLogStore store(tree.path("cleanups"));
    store.save(CleanRecord(Date::now(), 5'000'000, {item("a", 5'000'000, true)}));
    auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    CleanRecord back = loaded[0];
    back.items[0].restored = true;
    store.save(back);
    EXPECT_EQ(namesIn(store.directory).size(), 1u);
    loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_TRUE(loaded[0].items[0].restored);
    EXPECT_EQ(loaded[0], back);
}

// A record saved before a move, with the move as planned, then after it, with the identity seen
// there (a change time where the disk keeps no birth): the later save is the record, not undone by
// the plan on disk.
TEST(CleanLogStore, AMoveSeenReplacesTheSameMoveAsPlanned) {
    TempTree tree;
    CleanLogStore store(tree.path("cleanups"));
    CleanRecord planned(Date{1'740'000'000}, 0, {item("a", 5'000'000, false)});
    planned.items[0].message = "Not finished.";
    planned.items[0].moved = {{"/Users/al/a", "/Users/al/.Trash/a", Moved::Identity{2049, 12, {}, {}, {}}}};
    ASSERT_TRUE(store.save(planned).written);
    CleanRecord done = planned;
    done.items[0] = item("a", 5'000'000, true);
    done.items[0].moved[0].identity =
        Moved::Identity{2049, 12, std::nullopt, 1'740'000'000'123, std::nullopt};
    ASSERT_TRUE(store.save(done).written);
    const std::vector<CleanRecord> loaded = store.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0], done);
}

TEST(CleanLogStore, NewestFirstSkippingWhatDoesNotDecode) {
    TempTree tree;
    CleanLogStore store(tree.path("cleanups"));
    // File names that list in the opposite order of the dates.
    CleanRecord older = recordAt(1'740'000'000, "BBBBBBBB-older");
    CleanRecord newer = recordAt(1'741'000'000, "AAAAAAAA-newer");
    tree.file("cleanups/a.json", R"({"id":"AAAAAAAA-newer"})");
    store.save(older);
    store.save(newer);
    fs::rename(store.directory + "/" + CleanLogStore::fileName(newer), store.directory + "/0-newer.json");
    fs::rename(store.directory + "/" + CleanLogStore::fileName(older), store.directory + "/1-older.json");

    const std::string good = *Files::read(store.directory + "/1-older.json");
    auto edited = [&](auto change) {
        auto v = *Json::parse(good);
        change(v);
        return Json::dump(v, true);
    };
    tree.file("cleanups/notes.txt", good);
    tree.dir("cleanups/folder.json");
    tree.file("cleanups/other.json", R"({"volume": {}, "findings": []})");
    tree.file("cleanups/no-restored.json", edited([](Json::json& v) { v["items"][0].erase("restored"); }));
    tree.file("cleanups/no-moved.json", edited([](Json::json& v) { v["items"][0].erase("moved"); }));
    tree.file("cleanups/offset-date.json",
              edited([](Json::json& v) { v["date"] = "2025-02-19T22:20:00+01:00"; }));
    tree.file("cleanups/fraction.json", edited([](Json::json& v) { v["date"] = "2025-02-19T21:20:00.5Z"; }));
    tree.file("cleanups/freed-text.json", edited([](Json::json& v) { v["freed"] = "5"; }));
    tree.file("cleanups/truncated.json", good.substr(0, 40));
    tree.file("cleanups/binary.json", std::string("\0\xff\0\xfe", 4));

    auto loaded = store.load();
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0], newer);
    EXPECT_EQ(loaded[1], older);
}

// What went to the Trash is kept with its device, inode (the whole range of inodes) and birth (or
// generation number, or change time); a record written before they were kept loads as it did, with
// none, and one written before the birth was kept with device and inode alone; half an identity, two
// births, a birth without the rest, one that is not a whole number of 0 or more, or a generation
// number no file system gives, is not one this program wrote, and the record is skipped.
TEST(CleanLogStore, KeepsTheIdentityOfWhatWentToTheTrash) {
    TempTree tree;
    CleanLogStore store(tree.path("cleanups"));
    CleanRecord r = recordAt(1'740'000'000, "CCCCCCCC-identity");
    r.items[0].moved[0].identity = Moved::Identity{2049, 18'446'744'073'709'551'000ULL,
                                                   1'740'000'000'123'456'789, std::nullopt, std::nullopt};
    r.items[0].moved.push_back(r.items[0].moved[0]);
    r.items[0].moved[1].identity =
        Moved::Identity{2049, 12, std::nullopt, 1'740'000'001'000'000'002, std::nullopt};
    r.items[0].moved.push_back(r.items[0].moved[0]);
    r.items[0].moved[2].identity = Moved::Identity{2049, 13, std::nullopt, std::nullopt, 4'294'967'295U};
    store.save(r);
    const std::string text = *Files::read(store.directory + "/" + CleanLogStore::fileName(r));
    EXPECT_NE(text.find("\"device\": 2049"), std::string::npos) << text;
    EXPECT_NE(text.find("\"inode\": 18446744073709551000"), std::string::npos) << text;
    EXPECT_NE(text.find("\"born\": 1740000000123456789"), std::string::npos) << text;
    EXPECT_NE(text.find("\"changed\": 1740000001000000002"), std::string::npos) << text;
    EXPECT_NE(text.find("\"generation\": 4294967295"), std::string::npos) << text;
    ASSERT_EQ(store.load(), std::vector<CleanRecord>{r});

    const auto edited = [&](auto change) {
        auto v = *Json::parse(text);
        change(v["items"][0]["moved"][0]);
        return Json::dump(v, true);
    };
    struct Row {
        std::string name;
        std::string file;
        bool loads;
    };
    const Row rows[] = {
        {"written before",
         edited([](Json::json& m) { m.erase("device"), m.erase("inode"), m.erase("born"); }), true},
        {"written before births", edited([](Json::json& m) { m.erase("born"); }), true},
        {"no inode", edited([](Json::json& m) { m.erase("inode"); }), false},
        {"two births", edited([](Json::json& m) { m["changed"] = 5; }), false},
        {"a birth and a generation", edited([](Json::json& m) { m["generation"] = 5; }), false},
        {"generation 0", edited([](Json::json& m) { m.erase("born"), m["generation"] = 0; }), false},
        {"generation too wide",
         edited([](Json::json& m) { m.erase("born"), m["generation"] = 4'294'967'296LL; }), false},
        {"a birth alone", edited([](Json::json& m) { m.erase("device"), m.erase("inode"); }), false},
        {"a birth in text", edited([](Json::json& m) { m["born"] = "5"; }), false},
        {"negative", edited([](Json::json& m) { m["device"] = -1; }), false},
        {"text", edited([](Json::json& m) { m["inode"] = "7"; }), false},
    };
    for (const Row& row : rows) {
        store.clear();
        tree.file("cleanups/record.json", row.file);
        const std::vector<CleanRecord> loaded = store.load();
        ASSERT_EQ(loaded.size(), row.loads ? 1u : 0u) << row.name;
        if (row.loads) {
            const auto& identity = loaded[0].items[0].moved[0].identity;
            EXPECT_EQ(identity.has_value(), row.name != "written before") << row.name;
            EXPECT_FALSE(identity && (identity->born || identity->changed || identity->generation))
                << row.name;
        }
    }
}

TEST(CleanLogStore, AnIdFromAFileCannotLeadOutOfTheFolder) {
    TempTree tree;
    CleanLogStore store(tree.path("log/cleanups"));
    CleanRecord r = recordAt(1'740'817'800, "../../../escape");
    store.save(r);
    EXPECT_EQ(namesIn(store.directory), std::vector<std::string>{"2025-03-01T08-30-00Z .._.._...json"});
    EXPECT_EQ(store.load(), std::vector<CleanRecord>{r});
}

// The same record in two files (a copy under "<name> 2.json", or the file of the date its clean
// began with, left by a stop between two saves): it loads once, as its newest copy, and the next
// save leaves it in one file. Another record of the same second keeps its own.
TEST(CleanLogStore, ARecordInTwoFilesLoadsOnceAndSavesToOne) {
    TempTree tree;
    CleanLogStore store(tree.path("cleanups"));
    const CleanRecord r = recordAt(1'740'817'800, "3F2A9C41-0000-4000-8000-000000000000");
    const CleanRecord other = recordAt(1'740'817'800, "3F2A9C41-0000-4000-8000-0000000000FF");
    CleanRecord putBack = r;
    putBack.items[0].restored = true;
    CleanRecord began = r;
    began.date = Date{1'740'817'000};
    const auto textOf = [](const CleanRecord& record) {
        TempTree scratch;
        CleanLogStore(scratch.path("log")).save(record);
        return *Files::read(scratch.path("log/" + CleanLogStore::fileName(record)));
    };

    struct Copy {
        std::string name;
        CleanRecord record;
    };
    struct Row {
        std::string name;
        std::vector<Copy> copies;  // in the order they were written
        CleanRecord newest;
    };
    const std::string own = CleanLogStore::fileName(r);
    const std::string taken = "2025-03-01T08-30-00Z 3F2A9C41 2.json";
    const std::string next = "2025-03-01T08-30-00Z 3F2A9C41 3.json";
    const Row rows[] = {
        {"the copy under the next name is newer", {{own, r}, {next, putBack}}, putBack},
        {"the record's own file is newer", {{next, putBack}, {own, r}}, r},
        {"the file the clean began with is older",
         {{CleanLogStore::fileName(began), began}, {own, putBack}},
         putBack},
    };
    for (const Row& row : rows) {
        store.clear();
        tree.file("cleanups/" + taken, textOf(other));
        const auto now = fs::file_time_type::clock::now();
        for (std::size_t i = 0; i < row.copies.size(); ++i) {
            const std::string path =
                tree.file("cleanups/" + row.copies[i].name, textOf(row.copies[i].record));
            fs::last_write_time(path, now - std::chrono::hours(row.copies.size() - i));
        }

        const auto mine = [&](const std::vector<CleanRecord>& loaded) {
            std::vector<CleanRecord> out;
            for (const CleanRecord& record : loaded)
                if (record.id == r.id) out.push_back(record);
            return out;
        };
        std::vector<CleanRecord> loaded = store.load();
        EXPECT_EQ(loaded.size(), 2u) << row.name;
        EXPECT_EQ(mine(loaded), std::vector<CleanRecord>{row.newest}) << row.name;

        // Saved again as loaded: one file of it stays, with the other record's beside it.
        store.save(row.newest);
        loaded = store.load();
        EXPECT_EQ(mine(loaded), std::vector<CleanRecord>{row.newest}) << row.name;
        EXPECT_EQ(namesIn(store.directory), (std::vector<std::string>{taken, own})) << row.name;
    }
}

// A clean's journal: the record before the first move, then one line per outcome. Read back, each
// item is what its last whole line says; a line torn by a stop never was.
TEST(CleanJournal, ReadsBackEveryWholeLineAndIgnoresATornLastOne) {
    TempTree tree;
    const CleanLogStore store(tree.path("cleanups"));
    CleanRecord first = recordAt(1'740'817'800, "3F2A9C41-0000-4000-8000-000000000000");
    first.items = {item("a", 5'000'000, false), item("b", 3'000'000, false)};
    CleanJournal journal = CleanJournal::start(store, first);
    ASSERT_TRUE(journal.isOpen());
    ASSERT_TRUE(journal.append({item("a", 5'000'000, true)}));
    const std::string name = "2025-03-01T08-30-00Z 3F2A9C41.journal";
    ASSERT_EQ(namesIn(tree.path("cleanups")), std::vector<std::string>{name});
    const std::string whole = *Files::read(tree.path("cleanups/" + name));

    const std::string tails[] = {
        "",
        "{\"id\":\"b\",\"title\":\"Mov",  // killed in the middle of the line
        "{\"x\":1}\n",                    // whole, but no item
    };
    for (const std::string& tail : tails) {
        const std::optional<CleanRecord> folded = CleanJournal::fold(whole + tail);
        ASSERT_TRUE(folded) << tail;
        EXPECT_EQ(folded->id, first.id);
        ASSERT_EQ(folded->items.size(), 2u);
        EXPECT_TRUE(folded->items[0].ok) << "the line of its outcome replaces the first one";
        EXPECT_EQ(folded->items[0].moved.size(), 1u);
        EXPECT_FALSE(folded->items[1].ok);
    }
    EXPECT_FALSE(CleanJournal::fold("{\"id\":\"b\"\n")) << "no record in its first line";

    // A move as planned, then as made: what the item was seen as in the Trash (a birth an overlay
    // gave it as it copied it up) takes the place of the plan, for that move alone.
    const Moved planned{"/Users/al/b", "/Users/al/.Trash/b", Moved::Identity{2049, 12, 100, {}, {}, true}};
    Moved made = planned;
    made.identity = Moved::Identity{2049, 12, 200, {}, {}};
    made.identity->fileSystem = 77;
    const Moved other{"/Users/al/c", "/Users/al/.Trash/c", Moved::Identity{2049, 13, 100, {}, {}, true}};
    ASSERT_TRUE(journal.appendMove("b", planned));
    ASSERT_TRUE(journal.appendMove("b", other));
    ASSERT_TRUE(journal.appendMade("b", made));
    const std::optional<CleanRecord> moving = CleanJournal::fold(*Files::read(tree.path("cleanups/" + name)));
    ASSERT_TRUE(moving);
    EXPECT_EQ(moving->items[1].moved, (std::vector<Moved>{made, other}));

    // The log reads a journal whose record is not saved yet as that record.
    ASSERT_EQ(store.load().size(), 1u);
    EXPECT_TRUE(store.load().front().items[0].ok);
    // Once the record is saved, the journal goes.
    ASSERT_TRUE(store.save(*CleanJournal::fold(whole)).written);
    journal.finish();
    EXPECT_EQ(namesIn(tree.path("cleanups")), std::vector<std::string>{CleanLogStore::fileName(first)});
}

// At start, the journal of a clean that stopped becomes its record; one a running clean holds, or
// one whose record was saved already, is not folded again.
TEST(CleanJournal, AStoppedCleanIsRecoveredAndARunningOneIsLeftAlone) {
    TempTree tree;
    const CleanLogStore store(tree.path("cleanups"));
    const CleanRecord stopped = recordAt(1'740'817'800, "3F2A9C41-0000-4000-8000-000000000000");
    const CleanRecord running = recordAt(1'740'817'900, "AAAAAAAA-0000-4000-8000-000000000000");
    const CleanRecord saved = recordAt(1'740'818'000, "BBBBBBBB-0000-4000-8000-000000000000");
    {
        CleanJournal a = CleanJournal::start(store, stopped);
        ASSERT_TRUE(a.append({item("a", 5'000'000, true)}));
        CleanJournal c = CleanJournal::start(store, saved);
        ASSERT_TRUE(c.isOpen());
    }  // both stopped without finishing
    ASSERT_TRUE(store.save(saved).written);
    CleanJournal live = CleanJournal::start(store, running);
    ASSERT_TRUE(live.isOpen());

    store.recover();
    const std::vector<std::string> names = namesIn(tree.path("cleanups"));
    EXPECT_EQ(names, (std::vector<std::string>{CleanLogStore::fileName(stopped),
                                               "2025-03-01T08-31-40Z AAAAAAAA.journal",
                                               CleanLogStore::fileName(saved)}));
    const std::vector<CleanRecord> log = store.load();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].id, stopped.id);
    EXPECT_EQ(log[2].items[0].moved.size(), 1u) << "what it moved can be put back";
    EXPECT_EQ(log[0], saved);
}

// What a clean's journal says outlives what meets it on the way: a write that fails or stops short,
// a second copy of the program that saves the record (an item put back) or clears the log. Read
// while it lies there, and made a record once the clean stopped without finishing, every item the
// journal saw done is done, and what was put back stays put back.
TEST(CleanJournal, WhatItSaysOutlivesWhatMeetsItOnTheWay) {
    struct Row {
        const char* name;
        int shortWrite;  // the write that stops half way, the next one failing (0: none)
        bool cutBack;    // whether the journal can be cut back then
        std::function<void(const CleanLogStore&, CleanJournal&)> during;
        std::vector<std::string> after;  // each item: "<id> done", "<id> back" or "<id> not done"
    };
    const auto appends = [](std::vector<bool> expected) {
        return [expected](const CleanLogStore&, CleanJournal& journal) {
            const char* ids[] = {"a", "b", "c"};
            for (std::size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(journal.append({item(ids[i], 1, true)}), expected[i]) << ids[i];
        };
    };
    const Row rows[] = {
        {"a torn line is cut back",
         2,
         true,
         appends({true, false, true}),
         {"a done", "b not done", "c done"}},
        {"a torn line that stays ends the journal",
         2,
         false,
         appends({true, false, false}),
         {"a done", "b not done", "c not done"}},
        {"a second copy saves the record with an item put back",
         0,
         true,
         [](const CleanLogStore& store, CleanJournal& journal) {
             ASSERT_TRUE(journal.append({item("a", 1, true)}));
             CleanRecord shown = store.load().front();
             shown.items[0].restored = true;
             ASSERT_TRUE(store.save(shown).written);
             ASSERT_TRUE(journal.append({item("b", 1, true)}));
         },
         {"a back", "b done", "c not done"}},
        {"a second copy that loaded the record as the clean ran puts an item back after its end",
         0,
         true,
         [](const CleanLogStore& store, CleanJournal& journal) {
             ASSERT_TRUE(journal.append({item("a", 1, true)}));
             CleanRecord shown = store.load().front();
             ASSERT_TRUE(journal.append({item("b", 1, true), item("c", 1, true)}));
             CleanRecord ended = shown;
             ended.items = {item("a", 1, true), item("b", 1, true), item("c", 1, true)};
             ASSERT_TRUE(store.save(ended).written);
             journal.finish();
             shown.items[0].restored = true;
             ASSERT_TRUE(store.save(shown).written);
         },
         {"a back", "b done", "c done"}},
        {"a second copy clears the log",
         0,
         true,
         [](const CleanLogStore& store, CleanJournal& journal) {
             ASSERT_TRUE(journal.append({item("a", 1, true)}));
             store.clear();
             EXPECT_EQ(namesIn(store.directory).size(), 1u) << "the journal stays";
             ASSERT_TRUE(journal.append({item("b", 1, true)}));
         },
         {"a done", "b done", "c not done"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempTree tree;
        const CleanLogStore store(tree.path("cleanups"));
        CleanRecord first = recordAt(1'740'817'800, "3F2A9C41-0000-4000-8000-000000000000");
        first.items = {item("a", 1, false), item("b", 1, false), item("c", 1, false)};
        int writes = 0;
        CleanJournal::Io io;
        io.write = [&](int fd, const char* data, std::size_t size) -> ssize_t {
            ++writes;
            if (writes == row.shortWrite) return ::write(fd, data, size / 2);
            if (row.shortWrite && writes == row.shortWrite + 1) {
                errno = ENOSPC;
                return -1;
            }
            return ::write(fd, data, size);
        };
        if (!row.cutBack) io.truncate = [](int, off_t) { return -1; };
        {
            CleanJournal journal = CleanJournal::start(store, first, {}, io);
            ASSERT_TRUE(journal.isOpen());
            row.during(store, journal);
        }  // stopped without finishing

        const auto states = [](const std::vector<CleanRecord>& log) {
            std::vector<std::string> out;
            for (const CleanRecord& r : log)
                for (const CleanRecord::Item& i : r.items)
                    out.push_back(i.id + (i.restored                 ? " back"
                                          : i.ok && !i.moved.empty() ? " done"
                                                                     : " not done"));
            return out;
        };
        EXPECT_EQ(states(store.load()), row.after) << "as it lies there";
        store.recover();
        EXPECT_EQ(namesIn(store.directory), std::vector<std::string>{CleanLogStore::fileName(first)});
        EXPECT_EQ(states(store.load()), row.after) << "made a record";
    }
}
