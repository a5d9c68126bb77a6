#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "platform/plist.hpp"
#include "util/read_budget.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace brimvale {

// A strictly read-only connection to another application's SQLite file. It never creates or
// changes the file, waits up to two seconds when the owner holds a lock, writes nothing to any disk,
// stays within its steps, its time and its heap, and closes when it goes.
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
    // for each byte the file itself takes on the disk (its journal files buy nothing: a sparse
    // journal takes nothing and may claim any size), never less than kLeastSteps and never more
    // than kMostSteps. A real query spends a few dozen steps on a row of a few hundred bytes; a
    // view or query in a hostile file that would never end, or would make rows without end, is
    // stopped (SQLITE_INTERRUPT).
    // The connection draws its steps and its time from the scan's account too (ReadWork), so
    // that many such files stop no later than one would.
    static constexpr std::int64_t kStepsPerByte = 100;
    static constexpr std::int64_t kLeastSteps = 1'000'000;
    static constexpr std::int64_t kMostSteps = 1'000'000'000;

    // Statements stop (SQLITE_INTERRUPT) once the reading thread has worked this long since the
    // connection opened, whatever their steps: a few steps can take long over one row (a LIKE over
    // long texts), and so can what the reader does with a row. The time is the thread's processor
    // time (threadCpuSeconds), never the time a slow disk or another program's lock kept it
    // waiting: the limits are for files built to make a reader work without end. The clock stops a statement
    // where it next jumps, not only where SQLite next reports its progress; an expression that costs more
    // than its values' length (instr, replace, trim over long texts) is refused when the statement is
    // prepared. A second for each kBytesPerSecond of the file on the disk, at least kSeconds and at most
    // kMostSeconds: a real file that large takes that long to read whole on a slow Mac. The time
    // also comes from the scan's account (ReadWork), which the file adds to in the same measure.
    static constexpr double kSeconds = 10;
    static constexpr std::int64_t kBytesPerSecond = 4LL << 20;
    static constexpr double kMostSeconds = 120;
    // The longest pattern a LIKE or GLOB may have: a pattern's cost grows with its length times
    // the text's, and none of the readers' queries uses one (a view in the file may).
    static constexpr int kLongestPattern = 100;

    // The heap SQLite may use for the connection: the file's size on the disk, at least kLeastHeap
    // (its page cache and a query's working memory) and at most kMostHeap, reserved from the
    // account for as long as the connection is open. Temporary tables, sorts and indexes made for
    // a query stay in that memory and are never written to a disk; past it, a statement ends with
    // SQLITE_NOMEM.
    static constexpr std::int64_t kLeastHeap = 8LL << 20;
    static constexpr std::int64_t kMostHeap = 64LL << 20;

    // What a reader may keep of what the connection hands it (the texts it copies out and its
    // records of the rows): the file's size on the disk twice over, at least kLeastKept and at
    // most kMostKept, reserved with the heap. Rows of values up to kLongestValue each, without
    // end, would otherwise fill the reader's memory long before the steps or the time run out.
    static constexpr std::int64_t kKeptPerByte = 2;
    static constexpr std::int64_t kLeastKept = 4LL << 20;
    static constexpr std::int64_t kMostKept = 64LL << 20;
    // What a row costs the reader that keeps a record of it, besides its texts.
    static constexpr std::int64_t kRowBytes = 64;

    // Nothing when the path does not exist (SQLite is then not asked, so no file appears), is no
    // regular file (a link is followed, as SQLite does), has a journal file beside it that is no
    // regular file, `account` cannot spare the connection's heap and what its reader keeps, the
    // scan's work account (ReadWork::current) is spent, or SQLite cannot open it read-only.
    // Nothing is created or changed beside the file: a database in WAL mode is read with its log
    // and the log's index as they are, or as the file alone when it has no log.
    // `longestValue` is for a reader whose values are longer by nature (a blob column).
    // The connection is used and closed on the thread that opened it, the last opened first.
    static std::unique_ptr<Database> open(const std::string& path, int longestValue = kLongestValue,
                                          ReadBudget& account = ReadBudget::shared());

    // "file://" and the absolute path percent-encoded, then "?mode=ro": a blank, "%", "?" or "#"
    // in a name stays part of the name and cannot add URI parameters.
    static std::string uri(const std::string& path);

    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    sqlite3* handle() const { return handle_; }

    // Statements also stop (SQLITE_INTERRUPT) once the reading thread has worked `seconds` more
    // (its processor time), when that comes before the connection's own deadline.
    void stopAfter(double seconds);

    // Whether the file was read without a write-ahead log that holds content: its log's index was
    // missing, so SQLite could not apply the log without writing one, and the latest changes of
    // the file's owner were left out.
    bool logLeft() const { return logLeft_; }

    // sqlite3_step, counting each row at kRowBytes: once the reader has been handed what it may
    // keep, or the deadline or the scan's work account has run out meanwhile (also while the
    // reader worked between steps), or the scan was cancelled, the statement ends with
    // SQLITE_INTERRUPT, as when its steps run out. A cancelled scan also ends a step where it is:
    // no more of the file is read (the step ends with an error) and the progress handler stops it.
    int step(sqlite3_stmt* statement);
    // The text of a column of the current row, counted against what the reader may keep; nothing
    // when it is NULL.
    std::optional<std::string> text(sqlite3_stmt* statement, int column);
    // The blob of a column of the current row read as a property list, built within what the
    // reader may keep (and given back once read: the reader keeps what it takes out by value);
    // nothing when it is NULL or no property list. A list that would build more ends the statement
    // as text past the allowance does.
    std::optional<PlistValue> plist(sqlite3_stmt* statement, int column);

    // What SQLite holds on the heap for this connection, and the most it may.
    std::int64_t heapUsed() const;
    std::int64_t heapLimit() const { return heapLimit_; }
    // What the reader may still be handed.
    std::int64_t keptLeft() const { return keptLeft_; }

  private:
    Database() = default;
    static int progress(void* database);
    // Charges the time since the last charge to the scan's account; false when the connection
    // is to stop: its deadline has come, or the account is spent.
    bool onTime(std::int64_t steps = 0);

    sqlite3* handle_ = nullptr;
    std::int64_t stepsLeft_ = 0;
    double deadline_ = std::numeric_limits<double>::infinity();  // on the thread's processor clock
    std::shared_ptr<ReadWork> work_ = ReadWork::current();
    double charged_ = 0;  // the thread's processor time when work_ was last charged
    bool logLeft_ = false;
    std::int64_t keptLeft_ = 0;
    // The connection's heap and what its reader may keep, reserved together.
    ReadBudget::Reservation reserved_;
    std::int64_t heapLimit_ = 0;
    // The heap ceiling of this thread's SQLite calls before the connection opened, and what they
    // held then; both are put back on close.
    std::int64_t heapBefore_ = 0;
    std::int64_t outerCeiling_ = 0;
    bool ceilingSet_ = false;
    bool watched_ = false;  // the deadline watch holds the handle
};

}  // namespace brimvale
