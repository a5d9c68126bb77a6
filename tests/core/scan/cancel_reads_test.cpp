// A cancel while a scan waits on its disks: each reader stops at its next answered request, the
// database of the Messages history included, and the scan ends as a cancelled scan does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "core/personal/sqlite_fixture.hpp"
#include "driver/scanner.hpp"
#include "platform/door.hpp"
#include "platform/mount_gate.hpp"
#include "scan/inode_set.hpp"
#include "scan/progress.hpp"
#include "scan/walk.hpp"
#include "store/progress_vfs.hpp"
#include "support/fixture_system.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
namespace Door = brimvale::platform::Door;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The file calls of the scan's databases, counted by the layer under SQLite; the scan is cancelled
// at call `databaseCancelAt` (never when 0), on the reading thread, as a cancel comes while a slow disk
// answers.
std::atomic<ScanProgress*> cancelledScan{nullptr};
std::atomic<int> databaseCalls{0};
std::atomic<int> databaseCallsAfterCancel{0};
std::atomic<int> databaseCancelAt{0};

void countCall() {
    ScanProgress* progress = cancelledScan.load();
    if (!progress) return;
    if (progress->isCancelled()) {
        ++databaseCallsAfterCancel;
        return;
    }
    if (++databaseCalls == databaseCancelAt.load()) progress->cancel();
}

struct Counted {
    ScanResult result;
    int calls = 0;
    int callsAfterCancel = 0;
};

Counted scanCancellingAt(int call) {
    databaseCalls = 0;
    databaseCallsAfterCancel = 0;
    databaseCancelAt = call;
    ScanProgress progress;
    cancelledScan = &progress;
    ProgressVfs::setAfterCall(&countCall);
    Counted out{Scanner(progress, ScannerTable::standard()).scan(), databaseCalls.load(),
                databaseCallsAfterCancel.load()};
    ProgressVfs::setAfterCall(nullptr);
    cancelledScan = nullptr;
    return out;
}

}  // namespace

TEST(CancelledScan, StopsReadingADatabaseAtItsNextCall) {
    test::TempTree t;
    const test::ScopedEnv home("HOME", t.dir("home").c_str());
    const ScopedSystemLocations places(test::fixtureSystem(t));
    t.filled("home/Library/Messages/Attachments/ab/00/photo.jpg", 100'000);
    // A history of many pages: its rows name files that are not there, so that the read is the
    // database's alone.
    test::writeDatabase(
        t.path("home/Library/Messages/chat.db"),
        "PRAGMA page_size = 1024;"
        "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, created_date "
        "INTEGER);"
        "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
        "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, display_name TEXT, chat_identifier TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
        "INSERT INTO attachment SELECT i, '~/Library/Messages/Attachments/cd/' || i || '/' || "
        "hex(randomblob(40)) || '.jpg', 'image/jpeg', 0 FROM n;");

    const Counted whole = scanCancellingAt(0);
    ASSERT_THAT(whole.result.notes, IsEmpty());
    // Read whole, the history takes well over a hundred calls.
    ASSERT_GT(whole.calls, 100);

    const Counted cancelled = scanCancellingAt(10);
    EXPECT_THAT(cancelled.result.notes, ElementsAre("Cancelled."));
    EXPECT_THAT(cancelled.result.findings, IsEmpty());
    // Once cancelled, the file is only let go of (unlocked, closed): no page more is read.
    EXPECT_LT(cancelled.callsAfterCancel * 10, whole.calls - 10)
        << cancelled.callsAfterCancel << " calls after the cancel, " << whole.calls << " for the whole";
}

// Once a scan is cancelled, its door reads nothing more and its walks stop at the next entry; a
// door without the scan's flag, or before the cancel, reads as ever.
TEST(CancelledScan, ItsDoorReadsNothingMore) {
    test::TempTree t;
    for (int i = 0; i < 50; ++i) t.filled("tree/d" + std::to_string(i % 5) + "/f" + std::to_string(i), 4096);
    const std::string tree = t.path("tree");
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const Door::Scope door(std::make_shared<platform::MountGate>(), Door::times().reader, cancelled);
    const auto walked = [&] {
        InodeSet inodes;
        return walkTree(tree, 0, 0, {}, false, inodes, nullptr).total.files;
    };
    EXPECT_FALSE(Door::cancelled());
    EXPECT_TRUE(Door::lstat(tree + "/d0/f0"));
    EXPECT_EQ(Door::list(tree).size(), 5u);
    EXPECT_EQ(walked(), 50);

    *cancelled = true;
    EXPECT_TRUE(Door::cancelled());
    EXPECT_FALSE(Door::lstat(tree + "/d0/f0"));
    EXPECT_THAT(Door::list(tree), IsEmpty());
    EXPECT_FALSE(Door::read(tree + "/d0/f0"));
    EXPECT_FALSE(Door::watched<int>(tree, [] { return 1; }));
    EXPECT_EQ(walked(), 0);
}
