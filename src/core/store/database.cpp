#include "store/database.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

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
// descriptor, so this is checked as late as possible.) `bytes` is their size together.
bool onlyRegularFiles(const std::string& path, std::int64_t& bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    bytes = st.st_size;
    // SQLite looks for the journal files beside the file a link leads to.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return false;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        if (::stat((std::string(resolved.get()) + suffix).c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode)) return false;
        bytes = Sizes::add(bytes, st.st_size);
    }
    return true;
}

// SQLite says it had no memory only as a failed statement, which a reader takes for a damaged
// file; its log tells the process, so that whoever started the read learns of it.
void sqliteLogged(void*, int code, const char*) {
    if ((code & 0xff) == SQLITE_NOMEM) Shortage::memoryFailed();
}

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

std::unique_ptr<Database> Database::open(const std::string& path, int longestValue) {
    try {
        // Before SQLite's first use, which is the only time it takes a log.
        static const int logging = sqlite3_config(SQLITE_CONFIG_LOG, &sqliteLogged, nullptr);
        (void)logging;
        if (path.empty()) return nullptr;
        const std::string address = uri(path);
        // Made before the connection, so that nothing can fail between opening and owning it.
        std::unique_ptr<Database> db(new Database(nullptr));
        std::int64_t bytes = 0;
        if (!onlyRegularFiles(path, bytes)) return nullptr;
        const int status =
            sqlite3_open_v2(address.c_str(), &db->handle_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
        if (status != SQLITE_OK) {
            Shortage::note(sqlite3_system_errno(db->handle_));
            return nullptr;  // the destructor closes what SQLite handed back, once
        }
        sqlite3_busy_timeout(db->handle_, kBusyMilliseconds);
        sqlite3_limit(db->handle_, SQLITE_LIMIT_LENGTH, longestValue);
        db->stepsLeft_ = std::max(Sizes::multiply(bytes, kStepsPerByte), kLeastSteps);
        sqlite3_progress_handler(db->handle_, kStepsPerReport, &Database::progress, db.get());
        return db;
    } catch (const std::exception&) {
        return nullptr;
    }
}

int Database::progress(void* database) {
    auto* db = static_cast<Database*>(database);
    db->stepsLeft_ -= kStepsPerReport;
    return db->stepsLeft_ < 0 || monotonicSeconds() >= db->deadline_ ? 1 : 0;
}

Database::~Database() {
    sqlite3_close(handle_);
}  // a no-op on a null handle

}  // namespace brimvale
