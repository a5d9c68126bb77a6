#include "store/database.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/door.hpp"
#include "store/progress_vfs.hpp"
#include "util/clock.hpp"
#include "util/paths.hpp"
#include "util/shortage.hpp"
#include "util/sizes.hpp"

namespace brimvale {

namespace {

constexpr int kBusyMilliseconds = 2000;
// How often SQLite reports its progress, in program steps.
constexpr int kStepsPerReport = 1000;

// The characters a URL path keeps as they are; "?", "#", "%" and the blank are not among them.
bool keptInPath(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '/':
        case '-':
        case '.':
        case '_':
        case '~':
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
        case ':':
        case '@':
            return true;
        default:
            return false;
    }
}

// SQLite opens the file and the journal files beside it with a blocking open and no check of their
// kind: a pipe under one of these names would hold the caller for good. Each is a regular file or
// absent. (Another program could still swap one in between; SQLite gives no way to open by
// descriptor, so this is checked as late as possible.) `allocated` is what the file itself takes
// on the disk, and `file` what stat says of it.
// `fileAlone` tells whether the file is in WAL mode (its header says so) without both its log and
// the log's index beside it, and `logLeft` whether a log with content is there all the same: read
// alone, the file lacks what that log holds. Each call the disk answers is progress.
bool onlyRegularFilesHere(const std::string& path, std::int64_t& allocated, bool& fileAlone, bool& logLeft,
                          struct stat& file) {
    struct stat st {};
    const bool found = ::stat(path.c_str(), &st) == 0;
    platform::Door::progress();
    if (!found || !S_ISREG(st.st_mode)) return false;
    allocated = Sizes::ofBlocks(st.st_blocks);
    file = st;
    // SQLite looks for the journal files beside the file a link leads to.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return false;
    platform::Door::progress();
    int logFiles = 0;
    bool logHolds = false;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const bool there = ::stat((std::string(resolved.get()) + suffix).c_str(), &st) == 0;
        platform::Door::progress();
        if (!there) continue;
        if (!S_ISREG(st.st_mode)) return false;
        if (suffix[1] != 'j') ++logFiles;
        if (suffix[1] == 'w' && st.st_size > 0) logHolds = true;
    }
    // The file's format versions for writing and reading: 2 and 2 is WAL mode.
    unsigned char header[20] = {};
    const int fd = ::open(resolved.get(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        Shortage::note(errno);
        return false;
    }
    const bool whole = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    ::close(fd);
    platform::Door::progress();
    fileAlone = whole && header[18] == 2 && header[19] == 2 && logFiles < 2;
    logLeft = fileAlone && logHolds;
    return true;
}

// The same through the door: a file on a disk that does not answer is no regular file.
bool onlyRegularFiles(const std::string& path, std::int64_t& allocated, bool& fileAlone, bool& logLeft,
                      struct stat& file) {
    struct Looked {
        std::int64_t bytes = 0;
        bool alone = false;
        bool logLeft = false;
        struct stat file {};
    };
    const std::optional<Looked> looked =
        platform::Door::readWith<Looked>(path, [path]() -> std::optional<Looked> {
            Looked l;
            if (!onlyRegularFilesHere(path, l.bytes, l.alone, l.logLeft, l.file)) return std::nullopt;
            return l;
        });
    if (!looked) return false;
    allocated = looked->bytes;
    fileAlone = looked->alone;
    logLeft = looked->logLeft;
    file = looked->file;
    return true;
}

// ---- SQLite's heap, counted for each thread ----
//
// SQLite's own heap limits hold for the whole process, so one hostile database could starve every
// other connection. SQLite allocates through these functions instead, which count what each thread
// holds; a connection sets its thread's ceiling while it is open (a connection is used on the
// thread that opened it), and an allocation past the ceiling fails as when memory runs out, which
// ends the statement with SQLITE_NOMEM. A block freed on another thread than it was made on (SQLite
// frees nothing of a connection so) only makes the figures of both threads less exact.

struct SqliteThreadHeap {
    std::int64_t used = 0;
    std::int64_t ceiling = std::numeric_limits<std::int64_t>::max();
};
thread_local SqliteThreadHeap tSqliteHeap;

// Each block starts with its size, kept in a header that keeps SQLite's 8-byte alignment.
constexpr int kSqliteHeader = 16;

int sqliteBlockSize(void* block) {
    int n = 0;
    std::memcpy(&n, static_cast<char*>(block) - kSqliteHeader, sizeof n);
    return n;
}

// Whether the thread may take `more` bytes. Blocks made on one thread and freed on another can
// leave a thread's figure below zero, where the ceiling less the figure would overflow.
bool sqliteHeapHasRoom(std::int64_t more) {
    return more <= tSqliteHeap.ceiling - std::max<std::int64_t>(tSqliteHeap.used, 0);
}

void* sqliteMalloc(int n) {
    if (n <= 0 || !sqliteHeapHasRoom(n)) return nullptr;
    auto* raw = static_cast<char*>(std::malloc(static_cast<std::size_t>(n) + kSqliteHeader));
    if (!raw) {
        Shortage::memoryFailed();  // the process ran short, not the connection's ceiling
        return nullptr;
    }
    std::memcpy(raw, &n, sizeof n);
    tSqliteHeap.used += n;
    return raw + kSqliteHeader;
}

void sqliteFree(void* block) {
    if (!block) return;
    tSqliteHeap.used -= sqliteBlockSize(block);
    std::free(static_cast<char*>(block) - kSqliteHeader);
}

void* sqliteRealloc(void* block, int n) {
    const int old = sqliteBlockSize(block);
    if (n <= 0 || (n > old && !sqliteHeapHasRoom(n - old))) return nullptr;
    auto* raw = static_cast<char*>(
        std::realloc(static_cast<char*>(block) - kSqliteHeader, static_cast<std::size_t>(n) + kSqliteHeader));
    if (!raw) {
        Shortage::memoryFailed();
        return nullptr;
    }
    std::memcpy(raw, &n, sizeof n);
    tSqliteHeap.used += n - old;
    return raw + kSqliteHeader;
}

int sqliteRoundUp(int n) {
    return n > std::numeric_limits<int>::max() - 7 ? n : (n + 7) & ~7;
}
int sqliteHeapInit(void*) {
    return SQLITE_OK;
}
void sqliteHeapShutdown(void*) {}

constexpr sqlite3_mem_methods kSqliteHeapMethods{sqliteMalloc,       sqliteFree,    sqliteRealloc,
                                                 sqliteBlockSize,    sqliteRoundUp, sqliteHeapInit,
                                                 sqliteHeapShutdown, nullptr};

// Set before main, before anything can have started SQLite. Should SQLite have started all the
// same, the heaps are not counted by thread, and the whole process's SQLite heap is held to what
// the account holds instead.
const bool kSqliteHeapCounted = sqlite3_config(SQLITE_CONFIG_MALLOC, &kSqliteHeapMethods) == SQLITE_OK;

void limitSqliteHeapOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_hard_heap_limit64(ReadBudget::kCapacity); });
}

// SQLite sees its clock (an interrupt, the progress handler) only where a statement jumps, so a
// row's expressions run to their end between two looks: each must cost no more than in proportion
// to its values. Besides LIKE and GLOB (held by the pattern's length), these cost the product of
// their two texts' lengths; none of the readers' queries calls them, and a statement whose view
// does is refused.
int refuseCostlyFunctions(void*, int action, const char*, const char* name, const char*, const char*) {
    if (action != SQLITE_FUNCTION || !name) return SQLITE_OK;
    for (const char* costly : {"instr", "replace", "trim", "ltrim", "rtrim", "unhex"})
        if (sqlite3_stricmp(name, costly) == 0) return SQLITE_DENY;
    return SQLITE_OK;
}

// ---- The clock that stops a statement ----
//
// SQLite calls the progress handler only once a thousand program steps have passed, and a few
// steps can take long (a row's expression over long texts): one thread for the process interrupts
// each connection at its deadline, and the statement stops where it next jumps, however few steps
// it has made since the handler was last called. A connection leaves the watch before it closes,
// under the watch's lock, so no interrupt ever reaches a closed handle.
// Deadlines are on the processor clock of the thread that uses the connection: they are there for
// files built to make the reader work without end, not for a disk that takes its time to answer.
// That clock runs no faster than the wall's, so the watch sleeps for what is left and looks again.
class DeadlineWatch {
  public:
    static DeadlineWatch& instance() {
        static auto* watch = new DeadlineWatch();  // never destroyed: its thread may outlive statics
        return *watch;
    }

    // Whether the watch holds the handle now: false only when its thread could not be made, and
    // the progress handler's clock then stands alone.
    // `deadline` on the processor clock of the calling thread (threadCpuSeconds).
    bool watch(sqlite3* handle, double deadline) {
        const std::lock_guard<std::mutex> held(lock_);
        if (!started_) {
            try {
                std::thread([this] { run(); }).detach();
            } catch (const std::system_error&) {
                return false;
            }
            started_ = true;
        }
        Watched& watched = deadlines_[handle];
        if (::pthread_getcpuclockid(::pthread_self(), &watched.clock) != 0)
            watched.clock = CLOCK_THREAD_CPUTIME_ID;
        watched.deadline = deadline;
        changed_.notify_one();
        return true;
    }

    void forget(sqlite3* handle) {
        const std::lock_guard<std::mutex> held(lock_);
        deadlines_.erase(handle);
    }

  private:
    DeadlineWatch() = default;

    struct Watched {
        clockid_t clock{};
        double deadline = std::numeric_limits<double>::infinity();
    };

    [[noreturn]] void run() {
        constexpr double kNever = std::numeric_limits<double>::infinity();
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            double soonest = kNever;
            for (auto& [handle, watched] : deadlines_) {
                if (watched.deadline == kNever) continue;
                timespec ts{};
                // The thread is there while its connection is watched; should it not be, look later.
                const double used =
                    ::clock_gettime(watched.clock, &ts) == 0
                        ? static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9
                        : -kNever;
                if (used >= watched.deadline) {
                    sqlite3_interrupt(handle);
                    watched.deadline = kNever;  // once is enough
                    continue;
                }
                soonest = std::min(soonest, used == -kNever ? 1.0 : watched.deadline - used);
            }
            if (soonest == kNever)
                changed_.wait(held);
            else
                changed_.wait_for(held, std::chrono::duration<double>(soonest));
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::unordered_map<sqlite3*, Watched> deadlines_;
    bool started_ = false;
};

std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buffer[4096];
    if (!::getcwd(buffer, sizeof buffer)) return path;
    return Paths::join(buffer, path);
}

}  // namespace

std::string Database::uri(const std::string& path) {
    // An empty authority ("file://" + "/…") so that a path starting with "//" is never read as a host.
    std::string out = "file://";
    for (unsigned char c : absolute(path)) {
        if (keptInPath(c)) {
            out += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out + "?mode=ro";
}

std::unique_ptr<Database> Database::open(const std::string& path, int longestValue, ReadBudget& account) {
    try {
        if (path.empty()) return nullptr;
        // Made before the connection, so that nothing can fail between opening and owning it.
        std::unique_ptr<Database> db(new Database());
        std::int64_t allocated = 0;
        bool fileAlone = false;
        struct stat file {};
        if (!onlyRegularFiles(path, allocated, fileAlone, db->logLeft_, file) || db->work_->spent())
            return nullptr;
        const double seconds =
            std::clamp(static_cast<double>(allocated) / kBytesPerSecond, kSeconds, kMostSeconds);
        db->work_->grant(file.st_dev, file.st_ino, static_cast<double>(allocated) / kBytesPerSecond);
        // SQLite would make the log and its index of a WAL-mode file beside it, even read-only, and
        // cut an index it finds to its own size. With both there, the index is only read (SQLite
        // builds one of its own in memory when the owner is not running); without them the file is
        // read alone, as unchanging: with no log it holds all that was committed, and a log left
        // without its index cannot be read without making one.
        const std::string address = uri(path) + (fileAlone ? "&immutable=1" : "&readonly_shm=1");
        db->heapLimit_ = std::clamp(allocated, kLeastHeap, kMostHeap);
        db->keptLeft_ = std::clamp(Sizes::multiply(allocated, kKeptPerByte), kLeastKept, kMostKept);
        // Every connection that holds the account ends within its deadline, so the wait for a turn
        // ends too.
        db->reserved_ = account.reserve(db->heapLimit_ + db->keptLeft_);
        if (!db->reserved_) return nullptr;
        if (kSqliteHeapCounted) {
            db->outerCeiling_ = tSqliteHeap.ceiling;
            db->heapBefore_ = tSqliteHeap.used;
            tSqliteHeap.ceiling = std::min(
                db->outerCeiling_, Sizes::add(std::max<std::int64_t>(tSqliteHeap.used, 0), db->heapLimit_));
            db->ceilingSet_ = true;
        } else {
            limitSqliteHeapOnce();
        }
        // Through the layer that marks each file call as progress: the open sequence reads before
        // the first step does.
        const int status = sqlite3_open_v2(address.c_str(), &db->handle_,
                                           SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, ProgressVfs::name());
        if (status != SQLITE_OK) {
            Shortage::note(sqlite3_system_errno(db->handle_));
            return nullptr;  // the destructor closes what SQLite handed back, once
        }
        // Sorts, temporary tables and indexes a query makes stay in the connection's heap.
        // No file is mapped into memory either: a page fault on a disk that stopped answering would
        // be a wait no call returns from.
        if (sqlite3_exec(db->handle_, "PRAGMA temp_store = MEMORY; PRAGMA mmap_size = 0", nullptr, nullptr,
                         nullptr) != SQLITE_OK)
            return nullptr;
        sqlite3_busy_timeout(db->handle_, kBusyMilliseconds);
        sqlite3_limit(db->handle_, SQLITE_LIMIT_LENGTH, longestValue);
        sqlite3_limit(db->handle_, SQLITE_LIMIT_LIKE_PATTERN_LENGTH, kLongestPattern);
        sqlite3_set_authorizer(db->handle_, refuseCostlyFunctions, nullptr);
        db->stepsLeft_ = std::clamp(Sizes::multiply(allocated, kStepsPerByte), kLeastSteps, kMostSteps);
        db->charged_ = threadCpuSeconds();
        db->deadline_ = db->charged_ + std::min(seconds, db->work_->secondsLeft());
        sqlite3_progress_handler(db->handle_, kStepsPerReport, &Database::progress, db.get());
        db->watched_ = DeadlineWatch::instance().watch(db->handle_, db->deadline_);
        return db;
    } catch (const std::bad_alloc&) {
        throw;  // memory running out ends the scan, not only this read
    } catch (const std::exception&) {
        return nullptr;
    }
}

void Database::stopAfter(double seconds) {
    const double at = threadCpuSeconds() + seconds;
    if (at >= deadline_) return;
    deadline_ = at;
    if (watched_) DeadlineWatch::instance().watch(handle_, deadline_);
}

bool Database::onTime(std::int64_t steps) {
    const double now = threadCpuSeconds();
    const bool left = work_->spend(steps, now - charged_);
    charged_ = now;
    return left && now < deadline_;
}

int Database::progress(void* database) {
    auto* db = static_cast<Database*>(database);
    if (platform::Door::cancelled()) return 1;
    // Working, not waiting on a disk: the door's watchdog lets it go on within its own limits.
    platform::Door::progress();
    db->stepsLeft_ -= kStepsPerReport;
    return !db->onTime(kStepsPerReport) || db->stepsLeft_ < 0 || db->keptLeft_ < 0 ? 1 : 0;
}

int Database::step(sqlite3_stmt* statement) {
    if (keptLeft_ < 0 || stepsLeft_ < 0 || !onTime() || platform::Door::cancelled()) {
        stepsLeft_ = -1;  // and SQLite stops too, should the reader step on its own
        return SQLITE_INTERRUPT;
    }
    const int status = sqlite3_step(statement);
    platform::Door::progress();
    if (status == SQLITE_ROW) keptLeft_ -= kRowBytes;
    return status;
}

std::optional<std::string> Database::text(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!bytes) return std::nullopt;
    const int length = sqlite3_column_bytes(statement, column);
    keptLeft_ -= length;
    return std::string(bytes, static_cast<std::size_t>(length));
}

std::optional<PlistValue> Database::plist(sqlite3_stmt* statement, int column) {
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
    const void* blob = sqlite3_column_blob(statement, column);
    const int length = sqlite3_column_bytes(statement, column);
    if (!blob || length <= 0) return std::nullopt;
    const std::string_view bytes(static_cast<const char*>(blob), static_cast<std::size_t>(length));
    const std::optional<std::int64_t> built = Plist::cost(bytes);
    if (!built) return std::nullopt;
    if (*built > keptLeft_) {
        keptLeft_ = -1;
        return std::nullopt;
    }
    return Plist::parseKept(bytes, keptLeft_);
}

std::int64_t Database::heapUsed() const {
    return ceilingSet_ ? tSqliteHeap.used - heapBefore_ : 0;
}

Database::~Database() {
    if (watched_) DeadlineWatch::instance().forget(handle_);
    sqlite3_close(handle_);  // a no-op on a null handle
    if (handle_) onTime();   // what the reader did after its last step
    if (ceilingSet_) tSqliteHeap.ceiling = outerCeiling_;
}

}  // namespace brimvale
