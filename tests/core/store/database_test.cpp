#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <thread>

#include "store/database.hpp"
#include "support/hostile_databases.hpp"
#include "support/plist_inputs.hpp"
#include "support/special_files.hpp"
#include "support/temp_tree.hpp"
#include "support/unprivileged.hpp"
#include "util/clock.hpp"
#include "util/files.hpp"
#include "util/read_budget.hpp"

using namespace brimvale;
using brimvale::test::TempTree;
namespace fs = std::filesystem;

namespace {

// Writes a one-row database as its owner would, with our ordinary read-write connection.
void makeDatabase(const std::string& path, const std::string& value) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    const std::string sql = "CREATE TABLE t(v TEXT); INSERT INTO t VALUES('" + value + "');";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

std::string readValue(const Database& db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db.handle(), "SELECT v FROM t", -1, &stmt, nullptr) != SQLITE_OK)
        return "(no statement)";
    std::string out = "(no row)";
    if (sqlite3_step(stmt) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return out;
}

}  // namespace

TEST(Database, UriEncodesEverythingOutsideTheUrlPathSet) {
    EXPECT_EQ(Database::uri("/tmp/a b%41?x=1#y.db"), "file:///tmp/a%20b%2541%3Fx=1%23y.db?mode=ro");
    EXPECT_EQ(Database::uri("/a/-._~!$&'()*+,;:@/Z9.db"), "file:///a/-._~!$&'()*+,;:@/Z9.db?mode=ro");
    EXPECT_EQ(Database::uri("/a/ü\"<>\\.db"), "file:///a/%C3%BC%22%3C%3E%5C.db?mode=ro");
    EXPECT_EQ(Database::uri("//host/x.db"), "file:////host/x.db?mode=ro");  // never an authority
}

TEST(Database, OpensTheFileOfThatExactNameReadOnly) {
    TempTree tree;
    // Decoys: the names SQLite would reach if "%", "?" or "#" were passed through as they are.
    const std::string odd = tree.path("odd name %41 ?mode=rw #1.db");
    makeDatabase(odd, "the right file");
    makeDatabase(tree.path("odd name A ?mode=rw #1.db"), "decoded %41");
    makeDatabase(tree.path("odd name %41 "), "cut at the question mark");

    auto db = Database::open(odd);
    ASSERT_TRUE(db);
    EXPECT_EQ(readValue(*db), "the right file");

    for (const char* sql : {"INSERT INTO t VALUES('x')", "CREATE TABLE u(x)", "DELETE FROM t"}) {
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db->handle(), sql, nullptr, nullptr, &error), SQLITE_READONLY) << sql;
        sqlite3_free(error);
    }
    db.reset();
    auto again = Database::open(odd);
    ASSERT_TRUE(again);
    EXPECT_EQ(readValue(*again), "the right file");

    // A relative path and one with a doubled slash reach the same file.
    const std::string here = fs::current_path().string();
    fs::current_path(tree.root());
    auto relative = Database::open("odd name %41 ?mode=rw #1.db");
    fs::current_path(here);
    ASSERT_TRUE(relative);
    EXPECT_EQ(readValue(*relative), "the right file");
    auto doubled = Database::open("/" + odd);
    ASSERT_TRUE(doubled);
    EXPECT_EQ(readValue(*doubled), "the right file");
}

TEST(Database, AValueLongerThanTheConnectionTakesEndsTheStatement) {
    TempTree tree;
    const std::string path = tree.path("values.db");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "CREATE TABLE b(name TEXT, v BLOB);"
                           "INSERT INTO b VALUES ('at', zeroblob(65536)), ('over', zeroblob(65537));",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(writer);

    struct Case {
        const char* sql;
        int longest;
        int status;  // of the first step
    };
    const Case cases[] = {
        {"SELECT v FROM b WHERE name = 'at'", Database::kLongestValue, SQLITE_ROW},
        {"SELECT v FROM b WHERE name = 'over'", Database::kLongestValue, SQLITE_TOOBIG},
        {"SELECT name FROM b WHERE name = 'over'", Database::kLongestValue, SQLITE_ROW},  // v is not read
        {"SELECT hex(zeroblob(40000))", Database::kLongestValue, SQLITE_TOOBIG},
        {"SELECT v FROM b WHERE name = 'over'", 1 << 20, SQLITE_ROW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto db = Database::open(path, c.longest);
        ASSERT_TRUE(db);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db->handle(), c.sql, -1, &stmt, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_step(stmt), c.status);
        sqlite3_finalize(stmt);
    }
}

TEST(Database, StatementsThatWouldNeverEndStopOnceTheWorkTheFileBuysIsSpent) {
    TempTree tree;
    // An 8 KB file whose "table" makes rows without end, beside journal files that claim 20 GB each
    // and take nothing on the disk: they buy no work.
    const std::string path = tree.path("endless.db");
    test::writeEndlessView(path, "t", {"v"});
    test::addSparseJournals(path, 20LL << 30);

    // Rows one after another, and one step that would count them all.
    for (const char* sql : {"SELECT v FROM t", "SELECT count(*) FROM t"}) {
        SCOPED_TRACE(sql);
        int status = SQLITE_ROW;
        long long rows = 0;
        EXPECT_TRUE(test::finishesWithin(
            [&] {
                auto db = Database::open(path);
                ASSERT_TRUE(db);
                sqlite3_stmt* stmt = nullptr;
                ASSERT_EQ(sqlite3_prepare_v2(db->handle(), sql, -1, &stmt, nullptr), SQLITE_OK);
                while ((status = sqlite3_step(stmt)) == SQLITE_ROW) ++rows;
                sqlite3_finalize(stmt);
            },
            120, {}));
        EXPECT_EQ(status, SQLITE_INTERRUPT);
        EXPECT_LT(rows, Database::kLeastSteps);
    }

    // A deadline already past stops the first step, or the statement's making when the clock's
    // interrupt comes that soon.
    auto db = Database::open(path);
    ASSERT_TRUE(db);
    db->stopAfter(0);
    sqlite3_stmt* stmt = nullptr;
    const int prepared = sqlite3_prepare_v2(db->handle(), "SELECT count(*) FROM t", -1, &stmt, nullptr);
    EXPECT_EQ(prepared == SQLITE_OK ? sqlite3_step(stmt) : prepared, SQLITE_INTERRUPT);
    sqlite3_finalize(stmt);
}

TEST(Database, AFewStepsThatTakeLongStopAtTheDeadline) {
    // Views of one row that repeat an expression over long texts: SQLite looks at its clock only
    // where a statement jumps, and a row takes none, however long its expressions take. Each
    // expression costs no more than its values' length, or the statement is refused.
    TempTree tree;
    const std::string path = tree.path("Accounts4.sqlite");
    const std::string text(60'000, 'a');
    const auto repeated = [](const std::string& expression, int times) {
        std::string out = expression;
        for (int i = 1; i < times; ++i) out += " + " + expression;
        return out;
    };
    const std::string like = "(s LIKE '%" + std::string(Database::kLongestPattern - 2, 'a') + "b')";
    makeDatabase(path, "x");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    const std::string sql = "CREATE TABLE s(s TEXT, p TEXT); INSERT INTO s VALUES('" + text + "', '" +
                            std::string(20'000, 'a') +
                            "b'); CREATE VIEW longPattern(v) AS SELECT (s LIKE '%' || p) FROM s;"
                            "CREATE VIEW found(v) AS SELECT " +
                            repeated("instr(s, p)", 50) +
                            " FROM s;"
                            "CREATE VIEW liked(v) AS SELECT " +
                            repeated(like, 20) + " FROM s;";
    ASSERT_EQ(sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(writer);

    struct Case {
        const char* sql;
        int prepared;  // what preparing the statement gives
        int stepped;   // and stepping it until it stops
    };
    for (const Case& c : {Case{"SELECT v FROM longPattern", SQLITE_OK, SQLITE_ERROR},  // too complex
                          Case{"SELECT v FROM found", SQLITE_ERROR, SQLITE_OK},        // not authorised,
                          Case{"SELECT v FROM liked", SQLITE_OK, SQLITE_INTERRUPT}}) {
        SCOPED_TRACE(c.sql);
        auto db = Database::open(path);
        ASSERT_TRUE(db);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db->handle(), c.sql, -1, &stmt, nullptr), c.prepared);
        const double began = monotonicSeconds();
        db->stopAfter(0.05);
        if (stmt) {
            int status = SQLITE_ROW;
            while ((status = db->step(stmt)) == SQLITE_ROW) {
            }
            EXPECT_EQ(status, c.stepped);
        }
        sqlite3_finalize(stmt);
        EXPECT_LT(monotonicSeconds() - began, 3);
    }
}

TEST(Database, TemporaryDataStaysInTheConnectionsHeapAndNeverReachesADisk) {
    TempTree tree;
    const std::string path = tree.path("wide.db");
    makeDatabase(path, "x");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &writer), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(writer,
                           "CREATE VIEW wide(v) AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                           "FROM r) SELECT printf('%0500d', x) FROM r;"
                           "CREATE VIEW some(v) AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 "
                           "FROM r WHERE x < 20000) SELECT printf('%0500d', x) FROM r;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(writer);
    test::SqliteTempWatch temp(tree.dir("temp"));

    // 20,000 rows of 500 bytes to sort: SQLite writes the sort to a temporary file once it
    // outgrows its cache, as the owner's own connection shows.
    const std::string sorted = "SELECT v FROM some ORDER BY v DESC";
    sqlite3* plain = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &plain, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(plain, sorted.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    sqlite3_finalize(stmt);
    sqlite3_close(plain);
    ASSERT_GT(temp.created(), 0) << "the watch sees no temporary file";

    // Sorts, sets of distinct rows and the queue of a recursive query, bounded and without end.
    // A file of a few kilobytes: the least heap and the least a reader keeps.
    const std::int64_t least = Database::kLeastHeap + Database::kLeastKept;
    ReadBudget account(least);
    for (const std::string& sql :
         {sorted, std::string("SELECT v FROM wide ORDER BY v"), std::string("SELECT DISTINCT v FROM wide"),
          std::string("WITH RECURSIVE r(x) AS (SELECT 1 UNION SELECT x + 1 FROM r) SELECT x FROM r")}) {
        SCOPED_TRACE(sql);
        auto db = Database::open(path, Database::kLongestValue, account);
        ASSERT_TRUE(db);
        EXPECT_EQ(db->heapLimit(), Database::kLeastHeap);
        EXPECT_EQ(account.inUse(), least);
        ASSERT_EQ(sqlite3_prepare_v2(db->handle(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
        int status = SQLITE_ROW;
        while ((status = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        sqlite3_finalize(stmt);
        EXPECT_THAT(status, testing::AnyOf(SQLITE_NOMEM, SQLITE_INTERRUPT));
        if (sql == sorted) {
            EXPECT_EQ(status, SQLITE_NOMEM);  // the heap, not the steps, ended it
        }
        EXPECT_LE(db->heapUsed(), db->heapLimit());
        EXPECT_EQ(temp.created(), 0);
    }
    EXPECT_EQ(account.inUse(), 0);

    // An account that cannot spare them opens nothing.
    ReadBudget small(least - 1);
    EXPECT_FALSE(Database::open(path, Database::kLongestValue, small));
    EXPECT_EQ(small.refused(), 1);
}

TEST(Database, AReaderIsHandedNoMoreThanTheFileBuysItToKeep) {
    // Rows without end of the longest value the connection takes: each copied out is counted, and
    // the statement ends once the reader holds what a file of a few kilobytes buys.
    TempTree tree;
    const std::string path = tree.path("long values.db");
    test::writeEndlessView(path, "t", {"v"});
    struct Case {
        const char* sql;
        bool copy;
        long long mostRows;
    };
    const Case cases[] = {
        {"SELECT printf('%060000d', v) FROM t", true, Database::kLeastKept / 60'000 + 1},
        {"SELECT v FROM t", false, Database::kLeastKept / Database::kRowBytes + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto db = Database::open(path);
        ASSERT_TRUE(db);
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db->handle(), c.sql, -1, &stmt, nullptr), SQLITE_OK);
        int status = SQLITE_ROW;
        long long rows = 0;
        std::size_t kept = 0;
        while ((status = db->step(stmt)) == SQLITE_ROW) {
            ++rows;
            if (c.copy) kept += db->text(stmt, 0).value_or("").size();
        }
        sqlite3_finalize(stmt);
        EXPECT_EQ(status, SQLITE_INTERRUPT);
        EXPECT_LE(rows, c.mostRows);
        // Short rows may spend the file's steps first.
        if (c.copy) {
            EXPECT_LT(db->keptLeft(), 0);
        }
        EXPECT_LE(kept, static_cast<std::size_t>(Database::kLeastKept) + 60'000);
    }
}

TEST(Database, AMissingPathFailsWithoutCreatingAFile) {
    TempTree tree;
    for (const std::string& path :
         {tree.path("missing.db"), tree.path("no/folder/missing.db"), std::string()}) {
        EXPECT_FALSE(Database::open(path)) << path;
    }
    EXPECT_FALSE(fs::exists(tree.path("missing.db")));
    EXPECT_FALSE(fs::exists(tree.path("no")));
    EXPECT_TRUE(fs::is_empty(tree.root()));
}

TEST(Database, AFileThatMayNotBeReadFails) {
    TempTree tree;
    ::chmod(tree.root().c_str(), 0755);
    const std::string locked = tree.path("locked.db"), readable = tree.path("readable.db");
    makeDatabase(locked, "x");
    makeDatabase(readable, "y");
    ::chmod(locked.c_str(), 0);
    ::chmod(readable.c_str(), 0644);
    // Root reads every file: the refusal is met as an unprivileged user, who may open the readable
    // file beside it, and a failed open leaves no descriptor behind.
    const auto descriptors = [] {
        std::error_code ec;
        return std::distance(fs::directory_iterator("/proc/self/fd", ec), fs::directory_iterator());
    };
    const std::optional<bool> refused = test::asUnprivileged([&] {
        const auto before = descriptors();
        const bool failed = !Database::open(locked);
        return failed && descriptors() == before && Database::open(readable) != nullptr;
    });
    if (!refused) GTEST_SKIP() << "cannot switch to an unprivileged user here";
    EXPECT_TRUE(*refused);
}

TEST(Database, AJournalFileBesideItThatIsNoRegularFileFailsAtOnce) {
    // SQLite would open such a pipe with a blocking open; this is checked beside the file a link
    // leads to, where SQLite looks.
    TempTree tree;
    const std::string real = tree.path("data/chat.db"), link = tree.path("link.db");
    tree.dir("data");
    makeDatabase(real, "x");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        SCOPED_TRACE(suffix);
        const std::string companion = real + suffix;
        ASSERT_TRUE(test::makeSpecial(test::Special::fifo, companion));
        bool opened = true;
        EXPECT_TRUE(test::finishesWithin([&] { opened = Database::open(real) || Database::open(link); }, 5,
                                         {companion}));
        EXPECT_FALSE(opened);
        fs::remove(companion);
    }
    EXPECT_TRUE(Database::open(link));
}

TEST(Database, TheDeadlineAndWhatTheReaderKeepsHoldWhateverItDoesBetweenSteps) {
    // Every row holds one record of 200,000 references to a single value: 32 MB once built.
    TempTree tree;
    const std::string path = tree.path("Manifest.db");
    test::writeEndlessBlobView(path, "Files", {"domain", "file"}, "file",
                               test::repeatedBinaryPlist(200'000, "\x09"));
    auto db = Database::open(path, 1 << 20);
    ASSERT_TRUE(db);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db->handle(), "SELECT file FROM Files", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(db->step(stmt), SQLITE_ROW);
    EXPECT_FALSE(db->plist(stmt, 0));  // built within what the reader may keep, it cannot be
    EXPECT_LT(db->keptLeft(), 0);
    EXPECT_EQ(db->step(stmt), SQLITE_INTERRUPT);
    sqlite3_finalize(stmt);

    // A reader that works long over a row finds the deadline passed at its next step; one that
    // only waits as long (on a slow disk) does not: the deadline counts the reader's own work.
    for (const bool works : {false, true}) {
        SCOPED_TRACE(works ? "works" : "waits");
        auto slow = Database::open(path, 1 << 20);
        ASSERT_TRUE(slow);
        slow->stopAfter(0.2);
        ASSERT_EQ(sqlite3_prepare_v2(slow->handle(), "SELECT domain FROM Files", -1, &stmt, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(slow->step(stmt), SQLITE_ROW);
        if (works) {
            const double from = threadCpuSeconds();
            while (threadCpuSeconds() - from < 0.3) {
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        EXPECT_EQ(slow->step(stmt), works ? SQLITE_INTERRUPT : SQLITE_ROW);
        sqlite3_finalize(stmt);
    }

    // A record that fits is read.
    const std::string small = tree.path("small.db");
    test::writeEndlessBlobView(small, "Files", {"file"}, "file",
                               Plist::toBinary(PlistDict{{"Size", std::int64_t{42}}}));
    auto fits = Database::open(small, 1 << 20);
    ASSERT_TRUE(fits);
    ASSERT_EQ(sqlite3_prepare_v2(fits->handle(), "SELECT file FROM Files", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(fits->step(stmt), SQLITE_ROW);
    const std::optional<PlistValue> record = fits->plist(stmt, 0);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->find("Size")->integer() ? *record->find("Size")->integer() : 0, 42);
    sqlite3_finalize(stmt);
}

TEST(Database, ManyFilesDrawTheirWorkFromOneAccount) {
    // One endless view hard-linked 40 times: each file buys at least its least steps, but all of
    // them together get no more than the scan's account holds, and once it is spent a file opens
    // as nothing (unreadable).
    TempTree tree;
    const std::string first = tree.path("0.db");
    test::writeEndlessView(first, "t", {"v"});
    const ReadWork::Scope scan(3 * Database::kLeastSteps, ReadWork::kSeconds);
    const std::shared_ptr<ReadWork> account = ReadWork::current();
    int opened = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string path = i == 0 ? first : tree.hardlink(std::to_string(i) + ".db", "0.db");
        auto db = Database::open(path);
        if (!db) continue;
        ++opened;
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db->handle(), "SELECT v FROM t", -1, &stmt, nullptr), SQLITE_OK);
        int status = SQLITE_ROW;
        while ((status = db->step(stmt)) == SQLITE_ROW) {
        }
        sqlite3_finalize(stmt);
        EXPECT_EQ(status, SQLITE_INTERRUPT);
    }
    EXPECT_TRUE(account->spent());
    EXPECT_LE(opened, 3);
    // Outside a scan a read has only its own limits.
}

TEST(Database, AWalModeFileIsReadWithoutMakingOrChangingAnythingBesideIt) {
    // The owner keeps its connection open with rows committed to the log only; copies of the folder
    // then stand for the owner gone with its log and index left, with the log alone, and with an
    // index that claims 20 GB.
    TempTree tree;
    const std::string live = tree.dir("live") + "/chat.db";
    sqlite3* owner = nullptr;
    ASSERT_EQ(sqlite3_open(live.c_str(), &owner), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(owner,
                           "PRAGMA journal_mode=WAL; CREATE TABLE t(v TEXT); INSERT INTO t VALUES('old');"
                           "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA wal_autocheckpoint=0;"
                           "INSERT INTO t VALUES('new');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    const auto copy = [&](const std::string& name, std::initializer_list<const char*> suffixes) {
        const std::string folder = tree.dir(name);
        for (const char* suffix : suffixes) fs::copy_file(live + suffix, folder + "/chat.db" + suffix);
        return folder + "/chat.db";
    };
    const std::string left = copy("left", {"", "-wal", "-shm"});
    const std::string logOnly = copy("log-only", {"", "-wal"});
    const std::string sparse = copy("sparse", {"", "-wal", "-shm"});
    fs::resize_file(sparse + "-shm", 20LL << 30);
    const std::string clean = copy("clean", {""});

    const auto state = [](const std::string& folder) {
        std::string out;
        for (const auto& entry : fs::directory_iterator(folder)) {
            struct stat st {};
            ::stat(entry.path().c_str(), &st);
            out += entry.path().filename().string() + " " + std::to_string(st.st_size) + " " +
                   std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + "\n";
        }
        return out;
    };
    struct Case {
        std::string path;
        long long rows;
    };
    // A log without its index cannot be read without making one: the file is read alone.
    for (const Case& c : {Case{live, 2}, Case{left, 2}, Case{sparse, 2}, Case{logOnly, 1}, Case{clean, 1}}) {
        SCOPED_TRACE(c.path);
        const std::string folder = fs::path(c.path).parent_path();
        const std::string before = state(folder);
        {
            auto db = Database::open(c.path);
            ASSERT_TRUE(db);
            sqlite3_stmt* stmt = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(db->handle(), "SELECT count(*) FROM t", -1, &stmt, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(db->step(stmt), SQLITE_ROW);
            EXPECT_EQ(sqlite3_column_int64(stmt, 0), c.rows);
            sqlite3_finalize(stmt);
        }
        EXPECT_EQ(state(folder), before);
    }
    sqlite3_close(owner);
}
