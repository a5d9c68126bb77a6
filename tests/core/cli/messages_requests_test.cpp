// What a scan costs the disk that holds the Messages history, counted by the disk's server: about
// what a plain read of the same data costs (the database read-only, a look at each attachment, one
// listing of the folder), not a walk along each attachment's path by the gate and the link checks.
// Needs root and /dev/fuse; skips without them.

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "core/personal/sqlite_fixture.hpp"
#include "model/codec.hpp"
#include "support/dead_fuse.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
namespace DeadFuse = brimvale::test::DeadFuse;

namespace {

constexpr const char* kReadsRootVariable = "BRIMVALE_READS_ROOT";
constexpr const char* kModeVariable = "BRIMVALE_READS_MODE";
constexpr const char* kQuery =
    "SELECT a.ROWID, a.filename, a.mime_type, a.created_date, c.ROWID, c.display_name, c.chat_identifier "
    "FROM attachment a LEFT JOIN message_attachment_join maj ON maj.attachment_id = a.ROWID "
    "LEFT JOIN chat_message_join cmj ON cmj.message_id = maj.message_id LEFT JOIN chat c ON c.ROWID = "
    "cmj.chat_id WHERE a.filename IS NOT NULL";

// Messages' own layout: Attachments/<two hex digits>/<two digits>/<identifier>/<name>; 40
// attachments of three conversations, five of them no longer in any, and a few files no row names.
void buildHistory(const test::TempTree& t) {
    std::string rows =
        "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, created_date "
        "INTEGER);"
        "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
        "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, display_name TEXT, chat_identifier TEXT);"
        "INSERT INTO chat VALUES (1, 'Family', 'c1'), (2, '', 'c2'), (3, NULL, NULL);";
    for (int i = 0; i < 40; ++i) {
        char relative[96];
        std::snprintf(relative, sizeof relative,
                      "%02x/%02d/0C1D%04X-5E6F-4A7B-8C9D-AE0F1B2C3D%02X/IMG_%04d.jpg", (i * 37) % 256, i % 16,
                      i * 7919 % 65536, i, i);
        t.filled(std::string("served/Attachments/") + relative, 300'000);
        const std::string id = std::to_string(i + 1);
        rows += "INSERT INTO attachment VALUES (" + id + ", '~/Library/Messages/Attachments/" + relative +
                "', 'image/jpeg', " + std::to_string(600'000'000 + i) + ");";
        if (i % 8 != 7)
            rows += "INSERT INTO message_attachment_join VALUES (" + id + ", " + id +
                    "); INSERT INTO chat_message_join VALUES (" + std::to_string(1 + i % 3) + ", " + id +
                    ");";
    }
    for (int i = 0; i < 5; ++i)
        t.filled("served/Attachments/f" + std::to_string(i) + "/03/ORPHAN-" + std::to_string(i) + "/old.mov",
                 100'000);
    test::writeDatabase(t.path("served/chat.db"), rows);
}

// The requests the disk was sent: every kind but the kernel's notes that need no answer.
std::uint64_t requests(const std::string& countFile) {
    std::uint64_t sum = 0;
    for (const auto& [kind, n] : DeadFuse::requestCounts(countFile))
        if (kind != "FORGET" && kind != "BATCH_FORGET" && kind != "INTERRUPT" && kind != "INIT") sum += n;
    return sum;
}

// One listing of `folder` and what lstat says of each entry, through the descriptors.
void listOnce(int folder) {
    DIR* dir = ::fdopendir(folder);
    ASSERT_TRUE(dir);
    while (const dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.' && (d->d_name[1] == 0 || (d->d_name[1] == '.' && d->d_name[2] == 0)))
            continue;
        struct stat st {};
        ASSERT_EQ(::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW), 0);
        if (S_ISDIR(st.st_mode))
            listOnce(::openat(::dirfd(dir), d->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    ::closedir(dir);
}

// The plain read: the query over the database read-only, a look at each file it names, one listing.
void plainRead(const std::string& home) {
    const std::string messages = home + "/Library/Messages";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(("file:" + messages + "/chat.db?mode=ro").c_str(), &db,
                              SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, kQuery, -1, &statement, nullptr), SQLITE_OK);
    int looked = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const std::string name(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
        struct stat st {};
        looked += ::lstat((home + name.substr(1)).c_str(), &st) == 0;
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    EXPECT_EQ(looked, 40);
    listOnce(::open((messages + "/Attachments").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

TEST(MessagesRequests, AScanCostsAboutWhatAPlainReadCosts) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    test::TempTree t;
    buildHistory(t);
    t.dir("home/Library/Messages");
    t.dir("system");
    t.dir("bin");
    auto counted = [&](const std::string& mode) -> std::optional<std::uint64_t> {
        const std::string countFile = t.path(mode + ".count");
        const Shell::Output out = DeadFuse::runInside({{.type = "fuse.sshfs",
                                                        .source = "me@far:/messages",
                                                        .target = t.path("home/Library/Messages"),
                                                        .serves = t.path("served"),
                                                        .countFile = countFile}},
                                                      "MessagesRequests.InsideTheNamespace",
                                                      {{kReadsRootVariable, t.root()}, {kModeVariable, mode}}, 60);
        if (DeadFuse::refused(out)) return std::nullopt;
        test::LoopMount::expectInsidePassed(out);
        return requests(countFile);
    };
    const std::optional<std::uint64_t> plain = counted("plain");
    if (!plain) GTEST_SKIP() << "mounting was refused";
    const std::optional<std::uint64_t> scan = counted("scan");
    ASSERT_TRUE(scan);
    ASSERT_GT(*plain, 100u);
    RecordProperty("plain", std::to_string(*plain));
    RecordProperty("scan", std::to_string(*scan));
    EXPECT_LE(*scan * 2, *plain * 3) << "plain read " << *plain << ", scan " << *scan;

    // The scan read the history: its total and its conversations.
    std::string error;
    const std::optional<ScanResult> r =
        ScanResults::fromJsonText(Files::read(t.path("scan.json")).value_or(""), &error);
    ASSERT_TRUE(r) << error;
    int messages = 0;
    for (const Finding& f : r->findings) messages += f.id.starts_with("messages:total");
    EXPECT_EQ(messages, 1);
}

// Run by the test above where the history is served; skips anywhere else.
TEST(MessagesRequests, InsideTheNamespace) {
    const char* root = std::getenv(kReadsRootVariable);
    const char* mode = std::getenv(kModeVariable);
    if (!root || !mode) GTEST_SKIP() << "runs only inside the requests test";
    const std::string home = std::string(root) + "/home";
    if (std::string(mode) == "plain") return plainRead(home);
    const Shell::Output out =
        Shell::run({BRIMVALE_ALLOC_FAIL, root, "0", "--json"}, 50, std::nullopt, {{"HOME", home}});
    EXPECT_EQ(out.status, 0) << out.stderr;
    std::ofstream(std::string(root) + "/scan.json") << out.stdout;
}
