#include "store/clean_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <string_view>
#include <unordered_map>

#include "model/codec.hpp"
#include "platform/window_thread.hpp"
#include "store/store_file.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale {

using Json::json;

namespace {

std::string freshUuid() {
    unsigned char raw[16] = {};
    ssize_t n = 0;
    do {
        n = ::getrandom(raw, sizeof raw, 0);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof raw)) {
        // No kernel randomness: the clock and a counter still keep ids of this process apart.
        static std::atomic<std::uint64_t> counter{0};
        std::mt19937_64 mix(
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (counter++ << 32) ^ static_cast<std::uint64_t>(::getpid()));
        for (auto& byte : raw) byte = static_cast<unsigned char>(mix());
    }
    raw[6] = static_cast<unsigned char>((raw[6] & 0x0F) | 0x40);  // version 4
    raw[8] = static_cast<unsigned char>((raw[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  raw[0], raw[1], raw[2], raw[3], raw[4], raw[5], raw[6], raw[7], raw[8], raw[9], raw[10],
                  raw[11], raw[12], raw[13], raw[14], raw[15]);
    return text;
}

json encode(const CleanRecord::Item& item) {
    json out = Json::build({{"id", item.id},
                            {"title", item.title},
                            {"section", item.section},
                            {"bytes", item.bytes},
                            {"how", item.how},
                            {"ok", item.ok},
                            {"message", item.message},
                            {"moved", Codec::encodeList(item.moved)},
                            {"restored", item.restored}});
    if (item.archive) out["archive"] = *item.archive;
    if (item.copy) out["copy"] = *item.copy;
    return out;
}

CleanRecord::Item decodeItem(const json& v) {
    CleanRecord::Item item;
    item.id = Json::requireString(v, "id");
    item.title = Json::requireString(v, "title");
    item.section = Json::requireString(v, "section");
    item.bytes = Json::requireInt64(v, "bytes");
    item.how = Json::requireString(v, "how");
    item.ok = Json::requireBool(v, "ok");
    item.message = Json::requireString(v, "message");
    item.moved = Codec::decodeList<Moved>(Json::require(v, "moved"), "moved", Codec::decodeMoved);
    item.archive = Json::optionalString(v, "archive");
    item.copy = Json::optionalString(v, "copy");
    item.restored = Json::requireBool(v, "restored");
    return item;
}

// A journal's line for a move about to be made: the item's id and the move.
json encodeMoving(const std::string& id, const Moved& move) {
    return Json::build({{"id", id}, {"moving", Codec::encode(move)}});
}

std::pair<std::string, Moved> decodeMoving(const json& v) {
    return {Json::requireString(v, "id"), Codec::decodeMoved(Json::require(v, "moving"))};
}

// A journal's line for a move just made: the item's id and the move as seen once made.
json encodeMade(const std::string& id, const Moved& move) {
    return Json::build({{"id", id}, {"made", Codec::encode(move)}});
}

std::pair<std::string, Moved> decodeMade(const json& v) {
    return {Json::requireString(v, "id"), Codec::decodeMoved(Json::require(v, "made"))};
}

json encode(const CleanRecord& r) {
    json items = json::array();
    for (const auto& item : r.items) items.push_back(encode(item));
    return Json::build(
        {{"id", r.id}, {"date", Json::dateValue(r.date)}, {"freed", r.freed}, {"items", std::move(items)}});
}

CleanRecord decodeRecord(const json& v) {
    CleanRecord r;
    r.id = Json::requireString(v, "id");
    // Only the form we write: the file name is made from this text, and a record saved again
    // must land on the file it came from.
    const std::string dateText = Json::requireString(v, "date");
    r.date = Json::requireDate(v, "date");
    if (Dates::iso8601(r.date) != dateText) throw Json::DecodeError("date not in the stored form");
    r.freed = Json::requireInt64(v, "freed");
    r.items = Codec::decodeList<CleanRecord::Item>(Json::require(v, "items"), "items", decodeItem);
    return r;
}

// The piece of a record's file name that comes from its id. The id comes back from a file: keep
// the piece within the log folder.
std::string idPiece(const CleanRecord& record) {
    std::string piece = record.id.substr(0, 8);
    std::replace(piece.begin(), piece.end(), '/', '_');
    std::replace(piece.begin(), piece.end(), '\0', '_');
    return piece;
}

// Names tried after a record's own name is taken by another record.
constexpr int kRecordNameAttempts = 1000;

// The record's file name without ".json".
std::string stemOf(const CleanRecord& record) {
    std::string name = CleanLogStore::fileName(record);
    name.resize(name.size() - 5);
    return name;
}

// The names a record's file may have: its own, then "<stem> 2.json", "<stem> 3.json" … when
// another record of the same second and the same start of id holds the name.
std::string variant(const std::string& stem, int n) {
    return n == 0 ? stem + ".json" : stem + " " + std::to_string(n + 1) + ".json";
}

// The names in the folder that a record of this stem may have.
std::vector<std::string> namesOf(const std::string& directory, const std::string& stem) {
    std::vector<std::string> out;
    for (std::string& name : StoreFile::jsonNames(directory)) {
        if (name == stem + ".json") {
            out.insert(out.begin(), std::move(name));
            continue;
        }
        if (!name.starts_with(stem + " ")) continue;
        const std::string_view number(name.data() + stem.size() + 1, name.size() - stem.size() - 1 - 5);
        if (!number.empty() &&
            std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            out.push_back(std::move(name));
    }
    return out;
}

// One file of the log, read.
struct Copy {
    std::string name;
    CleanRecord record;
    std::int64_t written = 0;  // its modification time, in nanoseconds
};

// None when it holds no record; `notRead` is set when it could not be read for want of memory or
// descriptors, so it may still be the record a save is about to write.
std::optional<Copy> copyAt(const std::string& directory, std::string name, bool* notRead = nullptr) {
    const std::string path = Paths::join(directory, name);
    auto loaded = StoreFile::load(path, decodeRecord);
    if (notRead && loaded.found == StoreFile::Found::notRead) *notRead = true;
    auto& record = loaded.value;
    if (!record) return std::nullopt;
    struct stat st {};
    const std::int64_t written = ::lstat(path.c_str(), &st) == 0
                                     ? std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec
                                     : 0;
    return Copy{std::move(name), std::move(*record), written};
}

// Of two files of the same record (a stop between two saves can leave both), the one to believe:
// the later date (a journal's file is named after the start), then the later write.
bool newer(const Copy& a, const Copy& b) {
    if (a.record.date != b.record.date) return a.record.date > b.record.date;
    return a.written > b.written;
}

// The files that hold the record's id, under any date: names that end in its piece of the id. None
// when one of those names could not be read for want of memory or descriptors.
std::optional<std::vector<Copy>> copiesOf(const std::string& directory, const CleanRecord& record) {
    const std::string piece = " " + idPiece(record);
    std::vector<Copy> out;
    for (std::string& name : StoreFile::jsonNames(directory)) {
        std::string_view base(name.data(), name.size() - 5);
        if (!base.ends_with(piece)) {
            const std::size_t blank = base.rfind(' ');
            if (blank == std::string_view::npos) continue;
            base = base.substr(0, blank);
            if (!base.ends_with(piece)) continue;
        }
        bool notRead = false;
        auto copy = copyAt(directory, std::move(name), &notRead);
        if (notRead) return std::nullopt;
        if (copy && copy->record.id == record.id) out.push_back(std::move(*copy));
    }
    return out;
}

constexpr std::string_view kJournalSuffix = ".journal";

// The names of the journals in the log's folder, sorted.
std::vector<std::string> journalNames(const std::string& directory) {
    std::vector<std::string> out;
    const platform::UniqueFd held = StoreFile::openStoreFolder(directory);
    if (!held) return out;
    for (std::string& name : Files::listAt(held.get()).names)
        if (name.ends_with(kJournalSuffix) && !Files::temporaryOf(name)) out.push_back(std::move(name));
    std::sort(out.begin(), out.end());
    return out;
}

// A journal's whole text, when it is a regular file of this user's within the size of a store.
std::optional<std::string> journalText(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size > StoreFile::kMaxBytes)
        return std::nullopt;
    if (::lseek(fd, 0, SEEK_SET) != 0) return std::nullopt;
    return Files::readAll(fd, StoreFile::kMaxBytes);
}

platform::UniqueFd openJournal(const std::string& directory, const std::string& name, int flags) {
    return platform::UniqueFd(
        ::open(Paths::join(directory, name).c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
}

std::optional<Copy> journalAt(const std::string& directory, std::string name) {
    const platform::UniqueFd fd = openJournal(directory, name, O_RDONLY);
    if (!fd) return std::nullopt;
    const std::optional<std::string> text = journalText(fd.get());
    if (!text) return std::nullopt;
    std::optional<CleanRecord> record = CleanJournal::fold(*text);
    if (!record) return std::nullopt;
    struct stat st {};
    ::fstat(fd.get(), &st);
    return Copy{std::move(name), std::move(*record),
                std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// One line of a journal: compact JSON and a newline.
std::optional<std::string> journalLine(const json& value) {
    auto text = StoreFile::encoded(false, [&] { return value; });
    if (!text || text->find('\n') != std::string::npos) return std::nullopt;
    return *text + "\n";
}

// A line of a journal as `decode` reads it; none when it is not what `decode` accepts.
template <typename F>
auto decodeLine(std::string_view line, F decode) {
    return Json::attempt([&] {
        const Json::Document document = Json::parse(line);
        if (!document) throw Json::DecodeError("not JSON");
        return decode(*document);
    });
}

bool writeWhole(const CleanJournal::Io& io, int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = io.write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Whether one version of an item says more was done than another: done where that failed, or
// moved something it does not list. A move is known by where it went from and to: the identity seen
// after it may tell more than the one planned before it (a change time), never another move.
bool furtherAlong(const CleanRecord::Item& item, const CleanRecord::Item& than) {
    if (item.ok && !than.ok) return true;
    return std::any_of(item.moved.begin(), item.moved.end(), [&](const Moved& m) {
        return std::none_of(than.moved.begin(), than.moved.end(),
                            [&](const Moved& t) { return t.from == m.from && t.to == m.to; });
    });
}

// Whether another process holds the journal: the clean that writes it runs. Also when it cannot be
// opened to tell.
bool heldJournal(const std::string& directory, const std::string& name) {
    const platform::UniqueFd fd = openJournal(directory, name, O_RDONLY);
    return !fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
}

}  // namespace

namespace CleanLog {

std::string how(const CleanAction& action, const CleanOutcome& outcome, bool permanent) {
    switch (action.kind) {
        case CleanAction::command:
        case CleanAction::adminCommand:
            return "Cleaned by its own tool";
        case CleanAction::deleteContents:
            return "Emptied";
        case CleanAction::delete_:
            return "Deleted";
        case CleanAction::trash:
            if (outcome.copy)
                return permanent ? "Copied to another disk, then deleted"
                                 : "Copied to another disk, then moved to the Trash";
            if (permanent) return "Deleted for good";
            if (outcome.archive) return "Archived, then moved to the Trash";
            return "Moved to the Trash";
        case CleanAction::adminDelete:
            return "Deleted as administrator";
        case CleanAction::evict:
            return "Download removed, kept in the cloud";
        case CleanAction::none:
            return "";
    }
    return "";
}

}  // namespace CleanLog

CleanRecord::Item::Item(const Finding& finding, const CleanOutcome& outcome, bool permanent)
    : id(finding.id),
      title(finding.title),
      section(Sections::rawValue(finding.section)),
      bytes(finding.bytes),
      how(CleanLog::how(finding.action, outcome, permanent)),
      ok(outcome.ok),
      message(outcome.message),
      moved(outcome.moved),
      archive(outcome.archive),
      copy(outcome.copy) {}

CleanRecord::CleanRecord(Date date, std::int64_t freed, std::vector<Item> items)
    : id(freshUuid()), date(date), freed(freed), items(std::move(items)) {}

std::int64_t CleanRecord::bytes() const {
    return Sizes::sum(items, [](const Item& item) { return item.ok ? item.bytes : 0; });
}

std::string CleanLogStore::fileName(const CleanRecord& record) {
    std::string name = Dates::iso8601(record.date);
    std::replace(name.begin(), name.end(), ':', '-');
    return name + " " + idPiece(record) + ".json";
}

StoreUpdate<CleanRecord> CleanLogStore::save(const CleanRecord& record,
                                             const std::function<void()>& waiting) const {
    platform::WindowThread::check("CleanLogStore::save");
    const StoreFile::Lock lock(directory, StoreFile::Lock::Store::folder, waiting);
    StoreUpdate<CleanRecord> out;
    out.value = record;
    if (lock.mayWrite()) out = saveHeld(record);
    out.setAside.insert(out.setAside.begin(), lock.setAside().begin(), lock.setAside().end());
    return out;
}

StoreUpdate<CleanRecord> CleanLogStore::saveHeld(const CleanRecord& record) const {
    StoreUpdate<CleanRecord> out;
    out.value = record;
    StoreFile::removeTemporaries(directory, [](std::string_view name) { return name.ends_with(".json"); });
    const std::string stem = stemOf(record);

    // Its own file: written again, merged with what is on disk, which another copy of the program
    // (one that loaded the record while its clean ran, say) may have left further along: nothing in
    // it goes backwards. Any other file of the same record (left by a stop between two saves) goes
    // once this one is written.
    const auto found = copiesOf(directory, record);
    if (!found) return out;  // one of them may be this record's own: never written twice
    const std::vector<Copy>& copies = *found;
    const auto newest = std::max_element(copies.begin(), copies.end(),
                                         [](const Copy& a, const Copy& b) { return newer(b, a); });
    if (newest != copies.end()) out.value = merging(record, newest->record);
    const auto dropOthers = [&](const std::string& kept) {
        for (const Copy& copy : copies)
            if (copy.name != kept) ::unlink(Paths::join(directory, copy.name).c_str());
    };
    for (const std::string& name : namesOf(directory, stem)) {
        if (std::none_of(copies.begin(), copies.end(), [&](const Copy& c) { return c.name == name; }))
            continue;
        const auto text = StoreFile::encoded(true, [&] { return encode(out.value); });
        out.written = text && StoreFile::writeText(Paths::join(directory, name), *text);
        if (out.written) dropOthers(name);
        return out;
    }

    // A new file: never over another record's, and over one that cannot be read only once it is
    // set aside.
    const auto text = StoreFile::encoded(true, [&] { return encode(out.value); });
    if (!text) return out;
    for (int n = 0; n < kRecordNameAttempts && !out.written; ++n) {
        const std::string path = Paths::join(directory, variant(stem, n));
        const StoreFile::Found found = StoreFile::load(path, decodeRecord).found;
        if (found == StoreFile::Found::whole) continue;
        if (found == StoreFile::Found::damaged) {
            std::optional<std::string> aside = StoreFile::setAside(path);
            if (!aside) continue;
            out.setAside.push_back(std::move(*aside));
        }
        out.written = StoreFile::create(
                          directory, [&](int) { return variant(stem, n); }, 1, *text)
                          .has_value();
        if (out.written) dropOthers(variant(stem, n));
    }
    return out;
}

std::vector<CleanRecord> CleanLogStore::load() const {
    platform::WindowThread::check("CleanLogStore::load");
    // A record in two files is one record: its newest copy. A journal whose record was not saved
    // yet (a clean that runs, or one that stopped) is read as the record it stands for.
    std::vector<Copy> copies;
    std::unordered_map<std::string, std::size_t> byId;
    const auto keepNewest = [&](std::vector<Copy>& into, std::unordered_map<std::string, std::size_t>& at,
                                Copy copy) {
        const auto [it, fresh] = at.try_emplace(copy.record.id, into.size());
        if (fresh)
            into.push_back(std::move(copy));
        else if (newer(copy, into[it->second]))
            into[it->second] = std::move(copy);
    };
    for (std::string& name : StoreFile::jsonNames(directory))
        if (auto copy = copyAt(directory, std::move(name))) keepNewest(copies, byId, std::move(*copy));
    std::vector<Copy> journals;
    std::unordered_map<std::string, std::size_t> journalOf;
    for (std::string& name : journalNames(directory))
        if (auto copy = journalAt(directory, std::move(name)))
            keepNewest(journals, journalOf, std::move(*copy));
    for (Copy& journal : journals) {
        const auto saved = byId.find(journal.record.id);
        if (saved == byId.end())
            copies.push_back(std::move(journal));
        else
            copies[saved->second].record = merging(copies[saved->second].record, journal.record);
    }
    std::vector<CleanRecord> records;
    for (Copy& copy : copies) records.push_back(std::move(copy.record));
    std::stable_sort(records.begin(), records.end(),
                     [](const CleanRecord& a, const CleanRecord& b) { return a.date > b.date; });
    return records;
}

void CleanLogStore::remove(const CleanRecord& record) const {
    platform::WindowThread::check("CleanLogStore::remove");
    const StoreFile::Lock lock(directory, StoreFile::Lock::Store::folder);
    if (!lock.mayWrite()) return;
    for (const std::string& name : namesOf(directory, stemOf(record))) {
        const std::string path = Paths::join(directory, name);
        const auto onDisk = StoreFile::load(path, decodeRecord);
        if (onDisk.value && onDisk.value->id == record.id) ::unlink(path.c_str());
    }
}

void CleanLogStore::clear() const {
    platform::WindowThread::check("CleanLogStore::clear");
    // Under the folder's lock, which a clean holds while it takes its journal's: a journal free now
    // stays free until it goes.
    StoreFile::removeFolder(directory, [this](std::string_view name) {
        if (name.ends_with(".json")) return true;
        return name.ends_with(kJournalSuffix) && !heldJournal(directory, std::string(name));
    });
}

StoreSave CleanLogStore::recover(const std::function<void()>& waiting) const {
    platform::WindowThread::check("CleanLogStore::recover");
    StoreSave out;
    if (journalNames(directory).empty()) return out;
    const StoreFile::Lock lock(directory, StoreFile::Lock::Store::folder, waiting);
    out.setAside = lock.setAside();
    if (!lock.mayWrite()) return out;
    for (const std::string& name : journalNames(directory)) {
        // Held: a clean is writing it now.
        const platform::UniqueFd fd = openJournal(directory, name, O_RDONLY);
        if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        const std::optional<std::string> text = journalText(fd.get());
        const std::optional<CleanRecord> record = text ? CleanJournal::fold(*text) : std::nullopt;
        if (!record) continue;  // not one of ours to fold, nor to remove
        const auto copies = copiesOf(directory, *record);
        if (!copies) continue;
        // Its record may be saved already (the clean stopped before the journal could go, or
        // another copy put an item back meanwhile): what the journal says goes into it all the same.
        const auto newest = std::max_element(copies->begin(), copies->end(),
                                             [](const Copy& a, const Copy& b) { return newer(b, a); });
        const CleanRecord merged = newest == copies->end() ? *record : merging(newest->record, *record);
        bool kept = newest != copies->end() && merged == newest->record;
        if (!kept) {
            StoreUpdate<CleanRecord> saved = saveHeld(merged);
            for (std::string& aside : saved.setAside) out.setAside.push_back(std::move(aside));
            kept = saved.written;
        }
        out.written = out.written || kept;
        if (kept) ::unlink(Paths::join(directory, name).c_str());
    }
    return out;
}

CleanRecord CleanLogStore::merging(const CleanRecord& record, const CleanRecord& other) {
    CleanRecord out = record;
    std::unordered_map<std::string_view, std::size_t> at;
    for (std::size_t i = 0; i < record.items.size(); ++i) at.try_emplace(record.items[i].id, i);
    for (const CleanRecord::Item& item : other.items) {
        const auto it = at.find(item.id);
        if (it == at.end()) {
            out.items.push_back(item);
            continue;
        }
        CleanRecord::Item& mine = out.items[it->second];
        const bool restored = mine.restored || item.restored;
        if (furtherAlong(item, mine)) mine = item;
        mine.restored = restored;
    }
    return out;
}

CleanJournal CleanJournal::start(const CleanLogStore& store, const CleanRecord& record,
                                 const std::function<void()>& waiting, Io io) {
    platform::WindowThread::check("CleanJournal::start");
    CleanJournal out;
    const std::optional<std::string> first = journalLine(encode(record));
    if (!first) return out;
    const StoreFile::Lock lock(store.directory, StoreFile::Lock::Store::folder, waiting);
    out.setAside_ = lock.setAside();
    if (!lock.mayWrite()) return out;
    const std::string stem = stemOf(record);
    const auto name = StoreFile::create(
        store.directory,
        [&](int n) {
            return n == 0 ? stem + std::string(kJournalSuffix)
                          : stem + " " + std::to_string(n + 1) + std::string(kJournalSuffix);
        },
        kRecordNameAttempts, *first);
    if (!name) return out;
    // Taken before the folder's lock goes, so that no other copy folds it while this clean runs.
    platform::UniqueFd fd = openJournal(store.directory, *name, O_WRONLY | O_APPEND);
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        ::unlink(Paths::join(store.directory, *name).c_str());
        return out;
    }
    // Its name stays in the folder through a crash too.
    const platform::UniqueFd folder = StoreFile::openStoreFolder(store.directory);
    if (!folder || ::fsync(folder.get()) != 0) {
        ::unlink(Paths::join(store.directory, *name).c_str());
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_size != static_cast<off_t>(first->size())) {
        ::unlink(Paths::join(store.directory, *name).c_str());
        return out;
    }
    if (!io.write)
        io.write = [](int fd, const char* data, std::size_t size) { return ::write(fd, data, size); };
    if (!io.truncate) io.truncate = [](int fd, off_t length) { return ::ftruncate(fd, length); };
    out.fd_ = std::move(fd);
    out.path_ = Paths::join(store.directory, *name);
    out.io_ = std::move(io);
    out.whole_ = st.st_size;
    return out;
}

bool CleanJournal::append(const std::vector<CleanRecord::Item>& items) {
    platform::WindowThread::check("CleanJournal::append");
    if (!fd_ || torn_) return false;
    if (items.empty()) return true;
    std::string lines;
    for (const CleanRecord::Item& item : items) {
        const std::optional<std::string> line = journalLine(encode(item));
        if (!line) return false;
        lines += *line;
    }
    return write(lines);
}

bool CleanJournal::appendMove(const std::string& id, const Moved& move) {
    platform::WindowThread::check("CleanJournal::appendMove");
    if (!fd_ || torn_) return false;
    const std::optional<std::string> line = journalLine(encodeMoving(id, move));
    return line && write(*line);
}

bool CleanJournal::appendMade(const std::string& id, const Moved& move) {
    if (!fd_ || torn_) return false;
    const std::optional<std::string> line = journalLine(encodeMade(id, move));
    return line && write(*line);
}

bool CleanJournal::write(const std::string& lines) {
    if (writeWhole(io_, fd_.get(), lines) && ::fsync(fd_.get()) == 0) {
        whole_ += static_cast<std::int64_t>(lines.size());
        return true;
    }
    // A torn line would join the next one into a line that cannot be read; lines whose flush
    // failed may not be on disk. Cut back to the whole lines, or write no more.
    if (io_.truncate(fd_.get(), static_cast<off_t>(whole_)) != 0 || ::fsync(fd_.get()) != 0) torn_ = true;
    return false;
}

void CleanJournal::finish() {
    platform::WindowThread::check("CleanJournal::finish");
    if (!fd_) return;
    // Only while the name is still this journal's own file.
    struct stat mine {
    }, named{};
    if (::fstat(fd_.get(), &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
        mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
        ::unlink(path_.c_str());
    fd_.reset();
}

std::optional<CleanRecord> CleanJournal::fold(std::string_view text) {
    std::optional<CleanRecord> record;
    std::unordered_map<std::string, std::size_t> at;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A line without its end was torn by a stop in the middle of its write: it never was.
        if (end == std::string_view::npos) break;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (!record) {
            record = decodeLine(line, decodeRecord);
            if (!record) return std::nullopt;
            for (std::size_t i = 0; i < record->items.size(); ++i) at.try_emplace(record->items[i].id, i);
            continue;
        }
        std::optional<CleanRecord::Item> item = decodeLine(line, decodeItem);
        if (!item) {
            // A move about to be made: its item lists it from now on; one just made: what it is seen
            // as once made takes the place of what was planned. Only an item the journal holds has
            // one.
            auto moving = decodeLine(line, decodeMoving);
            const bool made = !moving;
            if (made) moving = decodeLine(line, decodeMade);
            const auto it = moving ? at.find(moving->first) : at.end();
            if (it == at.end()) continue;
            std::vector<Moved>& moved = record->items[it->second].moved;
            const auto same = std::find_if(moved.begin(), moved.end(), [&](const Moved& m) {
                return made ? m.from == moving->second.from && m.to == moving->second.to
                            : m == moving->second;
            });
            if (same == moved.end())
                moved.push_back(std::move(moving->second));
            else if (made)
                *same = std::move(moving->second);
            continue;
        }
        if (auto it = at.find(item->id); it != at.end())
            record->items[it->second] = std::move(*item);
        else {
            at.emplace(item->id, record->items.size());
            record->items.push_back(std::move(*item));
        }
    }
    return record;
}

}  // namespace brimvale
