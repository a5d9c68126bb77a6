// Every reader of a file the home folder can hold, handed a pipe, a socket, a folder or a device
// node under the name it reads: each gives its "unreadable" answer at once instead of blocking,
// and each reads a regular file, and a link to one when it means to.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "platform/plist.hpp"
#include "platform/preferences.hpp"
#include "platform/system_locations.hpp"
#include "scanners/bundle_info.hpp"
#include "scanners/startup_scanner.hpp"
#include "store/clean_log.hpp"
#include "store/database.hpp"
#include "store/exclusions.hpp"
#include "store/history.hpp"
#include "store/settings.hpp"
#include "support/special_files.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

using namespace brimvale;
using test::Special;

namespace {

// Every store in the table keeps its files below this folder, so the rows build both the path they
// write and the path they probe from it.
const std::string kSupport = "Library/Application Support/Brimvale";

// Gives the XML text of a property list with the one key that a row's probe looks for.
std::string plist(const PlistDict& dict) {
    return Plist::toXml(PlistValue{dict});
}

// One row of the table both tests walk. `file` must be the very path that `reads` looks at: the
// first test puts a special file there, and with nothing at that path the probe would answer false
// as well, so a wrong path would pass unnoticed. The second test guards this, because its rename
// fails when `makeValid` wrote somewhere else.
struct Reader {
    const char* name;
    std::string file;  // where the reader looks, below the home folder
    bool followsLinks;
    std::function<void(const std::string& home)> makeValid;  // a regular file it reads, at `file`
    std::function<bool(const std::string& home)> reads;      // whether it got something from the file
};

std::vector<Reader> readers() {
    // The closure copies both strings, since it runs long after the parameters of this call are
    // gone.
    auto text = [](std::string relative, std::string contents) {
        return [=](const std::string& home) {
            // The home folder is empty when a row starts, so the parent folders have to exist
            // before the write.
            Files::makeFolders(home + "/" + std::string(Paths::parent(relative)));
            Files::writeAtomically(home + "/" + relative, contents);
        };
    };
    // The history row names its file after this date: 1,741,007,400 seconds become 1741007400000
    // milliseconds. Change one and the other must follow, or the second test finds nothing to
    // rename.
    const HistoryEntry entry = [] {
        HistoryEntry e;
        e.date = Date{1'741'007'400};
        return e;
    }();
    // The clean log row asks `fileName` for the name of this same record, so the path in the table
    // and the file that `save` writes agree.
    const CleanRecord record = [] {
        CleanRecord r;
        r.id = "3F2A9C41-0000-4000-8000-000000000000";
        r.date = Date{1'741'007'400};
        return r;
    }();
    return {
        {"shared reader", "Library/notes.txt", false, text("Library/notes.txt", "text"),
         [](const std::string& home) { return Files::read(home + "/Library/notes.txt").has_value(); }},
        {"property list", "Library/x.plist", false, text("Library/x.plist", plist({{"k", "v"}})),
         [](const std::string& home) { return Plist::readFile(home + "/Library/x.plist").has_value(); }},
        {"preference", "Library/Preferences/com.example.test.plist", true,
         text("Library/Preferences/com.example.test.plist", plist({{"k", "v"}})),
         [](const std::string&) { return platform::preference("com.example.test", "k").has_value(); }},
        {"Info.plist", "Applications/X.app/Contents/Info.plist", false,
         text("Applications/X.app/Contents/Info.plist", plist({{"CFBundleIdentifier", "com.example.x"}})),
         [](const std::string& home) { return BundleInfo::read(home + "/Applications/X.app").has_value(); }},
        {"launch agent", "Library/LaunchAgents/x.plist", true,
         text("Library/LaunchAgents/x.plist", plist({{"Label", "com.example.x"}})),
         [](const std::string& home) { return !StartupScanner::scan(home, {}).empty(); }},
        {"settings", kSupport + "/settings.json", false,
         text(kSupport + "/settings.json", R"({"thresholdGB": 120})"),
         [](const std::string& home) {
             // A refused file leaves the default settings, so the threshold written above must
             // differ from the default for this comparison to notice a successful read.
             return Settings::load(home + "/" + kSupport + "/settings.json") != Settings{};
         }},
        {"exclusions", kSupport + "/exclusions.json", false,
         text(kSupport + "/exclusions.json", R"({"folders": ["/x"], "items": {}})"),
         [](const std::string& home) {
             return !Exclusions::load(home + "/" + kSupport + "/exclusions.json").isEmpty();
         }},
        {"history", kSupport + "/history/1741007400000.json", false,
         [=](const std::string& home) { HistoryStore(home + "/" + kSupport + "/history").save(entry); },
         [](const std::string& home) {
             // A new store is opened for the probe, so the entry can come only from the disk and
             // not from the object that saved it.
             return !HistoryStore(home + "/" + kSupport + "/history").load().empty();
         }},
        {"clean log", kSupport + "/cleanups/" + CleanLogStore::fileName(record), false,
         [=](const std::string& home) { CleanLogStore(home + "/" + kSupport + "/cleanups").save(record); },
         [](const std::string& home) {
             return !CleanLogStore(home + "/" + kSupport + "/cleanups").load().empty();
         }},
        {"database", "Library/Messages/chat.db", true,
         [](const std::string& home) {
             // SQLite creates a missing database file but not the folders above it.
             Files::makeFolders(home + "/Library/Messages");
             sqlite3* db = nullptr;
             sqlite3_open((home + "/Library/Messages/chat.db").c_str(), &db);
             // SQLite writes no header to a new database before its first change, so the table is
             // what makes this a real database file.
             sqlite3_exec(db, "CREATE TABLE t(v)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         [](const std::string& home) {
             return Database::open(home + "/Library/Messages/chat.db") != nullptr;
         }},
    };
}

// Members are built in the order they are declared, and that order matters: the home folder is
// made inside the tree, and HOME then points at it. The preference probe ignores its argument and
// depends on HOME alone. Destruction runs backwards, so the tree goes last.
class SpecialFiles : public ::testing::Test {
  protected:
    test::TempTree tree;
    std::string home = tree.dir("home");
    test::ScopedEnv homeEnv{"HOME", home.c_str()};
    // Points the system library at an empty folder of the tree. The launch agent probe asks only
    // whether a scan found anything, so an agent of the machine itself would count as a read.
    ScopedSystemLocations locations{[this] {
        SystemLocations fixture;
        fixture.library = tree.dir("system/Library");
        return fixture;
    }()};

    // Makes the folder again at the same path, so HOME stays right. Without it, what one row or
    // kind left behind would still be there for the next.
    void clearHome() {
        std::filesystem::remove_all(home);
        tree.dir("home");
    }
};

}  // namespace

TEST_F(SpecialFiles, EveryReaderAnswersUnreadableAtOnceForAnythingButARegularFile) {
    for (const Reader& reader : readers()) {
        for (Special kind : test::kSpecials) {
            SCOPED_TRACE(std::string(reader.name) + " / " + test::name(kind));
            clearHome();
            const std::string path = home + "/" + reader.file;
            // Making a device node takes rights an ordinary user lacks, so that kind is skipped.
            // Failing to make any other kind ends the test, since a probe that finds nothing would
            // pass without proving anything.
            if (!test::makeSpecial(kind, path)) {
                ASSERT_EQ(kind, Special::device) << "only a device node may be out of reach here";
                continue;
            }
            // Starts as true so that a probe that never finishes is not mistaken for a refusal.
            bool read = true;
            // A guard against a reader that blocks; the answer itself comes at once.
            EXPECT_TRUE(test::finishesWithin([&] { read = reader.reads(home); }, 5, {path}));
            EXPECT_FALSE(read);
        }
    }
}

TEST_F(SpecialFiles, EveryReaderReadsARegularFileAndALinkOnlyWhenItMeansTo) {
    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        clearHome();
        reader.makeValid(home);
        // Without this check a probe that always answers false would pass the test above.
        EXPECT_TRUE(reader.reads(home)) << "the probe must see a regular file";

        // The file moves out of the folder it is read from, so a probe that lists a whole folder,
        // such as history, can reach it only through the link.
        const std::string path = home + "/" + reader.file, moved = home + "/elsewhere";
        ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
        ASSERT_EQ(::symlink(moved.c_str(), path.c_str()), 0);
        // Fails in both directions: when a reader follows a link it should refuse, and when it
        // refuses one it should follow.
        EXPECT_EQ(reader.reads(home), reader.followsLinks);
    }
}
