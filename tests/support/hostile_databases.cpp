/*
 * Builds SQLite files that are small on disk but endless or huge to a reader, and counts the
 * temporary files SQLite makes. The endless views store only a recursive query, which produces
 * rows as long as someone reads. The watch swaps SQLite's process-wide temporary folder while it
 * lives. Setup that fails throws, so a test does not run on without its fixture.
 */
#include "support/hostile_databases.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace brimvale::test {

// Columns "a" and "b" give a view t(a, b) selecting "x, x" from the counter r. The names and
// `besides` go into the SQL as they are, so they must be valid there.
void writeEndlessView(const std::string& path, const std::string& table,
                      const std::vector<std::string>& columns, const std::string& besides) {
    std::string names, values;
    for (const std::string& column : columns) {
        names += (names.empty() ? "" : ", ") + column;
        values += values.empty() ? "x" : ", x";
    }
    const std::string sql = "CREATE VIEW " + table + "(" + names +
                            ") AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT " +
                            values + " FROM r;" + besides;
    sqlite3* db = nullptr;
    const bool made = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                      sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // A failed open can still leave a handle that has to be closed, and closing null does nothing.
    sqlite3_close(db);
    if (!made) throw std::runtime_error("cannot write " + path);
}

// The blob is stored once, in the table `blobs`, and each row fetches it through a subquery, so
// the file grows by one copy only.
void writeEndlessBlobView(const std::string& path, const std::string& table,
                          const std::vector<std::string>& columns, const std::string& blobColumn,
                          const std::string& blob) {
    std::string names, values;
    for (const std::string& column : columns) {
        names += (names.empty() ? "" : ", ") + column;
        values +=
            std::string(values.empty() ? "" : ", ") + (column == blobColumn ? "(SELECT b FROM blobs)" : "x");
    }
    const std::string view = "CREATE VIEW " + table + "(" + names +
                             ") AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT " +
                             values + " FROM r;";
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    // The order matters: the insert can be prepared only once its table exists. The chain stops at
    // the first failure, leaving `insert` null if it was not prepared.
    bool made = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
                sqlite3_exec(db, "CREATE TABLE blobs(b BLOB)", nullptr, nullptr, nullptr) == SQLITE_OK &&
                sqlite3_prepare_v2(db, "INSERT INTO blobs VALUES (?)", -1, &insert, nullptr) == SQLITE_OK &&
                sqlite3_bind_blob(insert, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT) ==
                    SQLITE_OK &&
                sqlite3_step(insert) == SQLITE_DONE;
    // Finalized before the close, which would otherwise fail as busy and leave the connection
    // open; null is fine here.
    sqlite3_finalize(insert);
    made = made && sqlite3_exec(db, view.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!made) throw std::runtime_error("cannot write " + path);
}

void addSparseJournals(const std::string& path, long long bytes) {
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
        const std::string journal = path + suffix;
        const int fd = ::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        // Growing an empty file this way leaves a hole that reads as zeros.
        const bool made = fd >= 0 && ::ftruncate(fd, bytes) == 0;
        if (fd >= 0) ::close(fd);
        if (!made) throw std::runtime_error("cannot make " + journal);
    }
}

SqliteTempWatch::SqliteTempWatch(const std::string& folder)
    : inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), previous_(sqlite3_temp_directory) {
    if (inotify_ < 0 || ::inotify_add_watch(inotify_, folder.c_str(), IN_CREATE) < 0)
        throw std::runtime_error("cannot watch " + folder);
    // Allocated by SQLite's own allocator, to match the sqlite3_free in the destructor.
    sqlite3_temp_directory = sqlite3_mprintf("%s", folder.c_str());
}

// Puts back the folder found at the start, so watches that overlap must end in the reverse order
// of their making.
SqliteTempWatch::~SqliteTempWatch() {
    sqlite3_free(sqlite3_temp_directory);
    sqlite3_temp_directory = previous_;
    ::close(inotify_);
}

int SqliteTempWatch::created() {
    int count = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        // The handle does not block, so a read with no events waiting fails and ends the count.
        if (n <= 0) return count;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            count += (event->mask & IN_CREATE) != 0;
            // Events vary in length: a 16-byte header with a `len` of 16 puts the next one 32
            // bytes on.
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace brimvale::test
