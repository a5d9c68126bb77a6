#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

struct sqlite3;

namespace brimvale {

// A strictly read-only connection to another application's SQLite file. It never creates or
// changes the file, waits up to two seconds when the owner holds a lock, and closes when it goes.
// Callers prepare, step and finalise their own statements on `handle()`; one connection per call,
// never shared between threads.
class Database {
  public:
    // The longest text or blob a statement on the connection may read or build (64 KB): far more
    // than any path or name the readers take, far less than a value built by a hostile view or
    // query would need to hold up a scan. A statement that meets a longer one ends with an error
    // (SQLITE_TOOBIG), as a damaged file would end it.
    static constexpr int kLongestValue = 64 * 1024;

    // The work the connection's statements may do together, in SQLite's program steps: this many
    // for each byte of the file and its journal files, and never less than kLeastSteps. A real
    // query spends a few dozen steps on a row of a few hundred bytes; a view or query in a hostile
    // file that would never end, or would make rows without end, is stopped (SQLITE_INTERRUPT).
    static constexpr std::int64_t kStepsPerByte = 100;
    static constexpr std::int64_t kLeastSteps = 10'000'000;

    // Nothing when the path does not exist (SQLite is then not asked, so no file appears), is no
    // regular file (a link is followed, as SQLite does), has a journal file beside it that is no
    // regular file, or SQLite cannot open it read-only. `longestValue` is for a reader whose
    // values are longer by nature (a blob column).
    static std::unique_ptr<Database> open(const std::string& path, int longestValue = kLongestValue);

    // "file://" and the absolute path percent-encoded, then "?mode=ro": a blank, "%", "?" or "#"
    // in a name stays part of the name and cannot add URI parameters.
    static std::string uri(const std::string& path);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return handle_; }

    // Statements also stop (SQLITE_INTERRUPT) once the monotonic clock (monotonicSeconds) has
    // reached `seconds`.
    void stopAt(double seconds) { deadline_ = seconds; }

  private:
    explicit Database(sqlite3* handle) : handle_(handle) {}
    static int progress(void* database);

    sqlite3* handle_;
    std::int64_t stepsLeft_ = 0;
    double deadline_ = std::numeric_limits<double>::infinity();
};

}  // namespace brimvale
