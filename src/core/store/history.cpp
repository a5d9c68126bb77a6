/*
 * Reduces a scan to a compact entry, keeps each entry as a JSON file of its own in one folder, and
 * compares two of them. A save holds the folder's lock from the creation of the new file to the
 * end of pruning. Pruning takes its order from the numbers in the file names, while the readers
 * sort by the dates inside the files. Reading has two depths that share the decoding of the base
 * fields: a summary for lists, and the whole entry with its items and folders.
 */
#include "store/history.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <set>

#include "platform/window_thread.hpp"
#include "store/store_file.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale {

using Json::json;

namespace {

constexpr std::int64_t kItemMinimum = 5'000'000;
constexpr std::int64_t kFolderMinimum = 50'000'000;
// Names tried after the entry's own millisecond is taken.
constexpr int kHistoryNameAttempts = 100'000;

// Counts the runs of characters between slashes, so leading, doubled and trailing slashes add
// nothing: "/a//b/" gives 2, and "/" gives 0.
std::size_t componentCount(std::string_view path) {
    std::size_t count = 0;
    bool inside = false;
    for (char c : path) {
        if (c == '/') {
            inside = false;
        } else if (!inside) {
            inside = true;
            ++count;
        }
    }
    return count;
}

json encode(const HistoryEntry& e) {
    json items = json::object();
    for (const auto& [id, item] : e.items)
        items[id] = Json::build({{"title", item.title},
                                 {"section", std::string(Sections::rawValue(item.section))},
                                 {"bytes", item.bytes}});
    json folders = json::object();
    for (const auto& [path, bytes] : e.folders) folders[path] = bytes;
    return Json::build({{"date", Json::dateValue(e.date)},
                        {"free", e.free},
                        {"total", e.total},
                        {"purgeable", e.purgeable},
                        {"planBytes", e.planBytes},
                        {"items", std::move(items)},
                        {"folders", std::move(folders)}});
}

// Requires items and folders to be present as objects but does not decode what they hold. An entry
// with an unknown section therefore still passes here, while decodeEntry refuses it.
HistoryEntry decodeSummary(const json& v) {
    HistoryEntry e;
    e.date = Json::requireDate(v, "date");
    e.free = Json::requireInt64(v, "free");
    e.total = Json::requireInt64(v, "total");
    e.purgeable = Json::requireInt64(v, "purgeable");
    e.planBytes = Json::requireInt64(v, "planBytes");
    (void)Json::object(Json::require(v, "items"), "items");
    (void)Json::object(Json::require(v, "folders"), "folders");
    return e;
}

HistoryEntry decodeEntry(const json& v) {
    HistoryEntry e = decodeSummary(v);
    for (const auto& [id, item] : Json::object(Json::require(v, "items"), "items").items()) {
        auto section = Sections::fromRaw(Json::requireString(item, "section"));
        // One unknown section refuses the whole entry instead of dropping the item, so an entry
        // that decodes is complete.
        if (!section) throw Json::DecodeError("unknown section");
        e.items[id] = {Json::requireString(item, "title"), *section, Json::requireInt64(item, "bytes")};
    }
    for (const auto& [path, bytes] : Json::object(Json::require(v, "folders"), "folders").items())
        e.folders[path] = Json::int64(bytes, "folders");
    return e;
}

// The number an entry's file name stands for; nothing for a name that is no entry's (not a whole
// decimal number followed by ".json").
std::optional<std::int64_t> entryNumber(std::string_view name) {
    if (!name.ends_with(".json")) return std::nullopt;
    const std::string_view stem = name.substr(0, name.size() - 5);
    std::int64_t value = 0;
    // Parsing stops at the first character that is no digit, so the end must be compared too:
    // "12a.json" is refused although 12 was read. A number beyond 64 bits is reported through the
    // error code. A leading minus is accepted, which covers dates before 1970.
    auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), value);
    if (stem.empty() || ec != std::errc() || end != stem.data() + stem.size()) return std::nullopt;
    return value;
}

}  // namespace

HistoryEntry::HistoryEntry(const ScanResult& result, Date date)
    : date(date), free(result.volume.free), total(result.volume.total), purgeable(result.volume.purgeable) {
    for (const auto& f : result.findings) {
        // The plan's total takes in findings of every size, so it can exceed the sum of the
        // recorded items, which start at kItemMinimum.
        if (f.inPlan) Sizes::addTo(planBytes, f.bytes);
        if (f.bytes >= kItemMinimum) items[f.id] = {f.title, f.section, f.bytes};
    }
    // The limit is an absolute depth. With a home of two components it is 4, so "/a/b/c/d" can be
    // recorded and "/a/b/c/d/e" cannot. Paths are not tested for lying below home, so large
    // folders elsewhere within that depth are recorded too.
    const std::size_t depthLimit = componentCount(result.home) + 2;
    for (const auto& [path, bytes] : result.tree) {
        if (bytes >= kFolderMinimum && path != result.home && componentCount(path) <= depthLimit)
            folders[path] = bytes;
    }
}

HistoryEntry HistoryEntry::summary() const {
    HistoryEntry out;
    out.date = date;
    out.free = free;
    out.total = total;
    out.purgeable = purgeable;
    out.planBytes = planBytes;
    return out;
}

// Both summaries have empty items and folders, so the comparison comes down to the date and the
// four sizes.
bool HistoryEntry::sameSummary(const HistoryEntry& other) const {
    return summary() == other.summary();
}

std::optional<std::size_t> comparedEntry(const std::vector<HistoryEntry>& entries,
                                         std::optional<Date> baseline) {
    if (entries.size() < 2) return std::nullopt;
    const std::size_t latest = entries.size() - 1;
    // The decrement in the condition makes the search begin just before the latest entry, which is
    // thus never compared with itself. With four entries it tries 2, 1, 0. When several share the
    // baseline date, the newest of them wins, and an unmatched baseline falls back to index 2.
    if (baseline)
        for (std::size_t i = latest; i-- > 0;)
            if (entries[i].date == *baseline) return i;
    return latest - 1;
}

std::int64_t Change::delta() const {
    return Sizes::subtract(after, before);
}

HistorySave HistoryStore::save(const HistoryEntry& entry) const {
    platform::WindowThread::check("HistoryStore::save");
    HistorySave out;
    // The text is made before the lock is taken, so an entry that cannot be encoded never touches
    // the folder.
    auto text = Json::attempt([&] { return Json::dump(encode(entry), false); });
    if (!text) return out;  // nothing written, nothing pruned
    const StoreFile::Lock lock(directory, StoreFile::Lock::Store::folder);
    // Copied before the check for permission to write, so that the caller learns of these files
    // even when the save stops there.
    out.setAside = lock.setAside();
    if (!lock.mayWrite()) return out;
    // Everything below goes through the folder the lock holds: never a folder that took its name.
    const int folder = lock.storeFolder();
    StoreFile::removeTemporariesAt(folder, [](std::string_view name) { return name.ends_with(".json"); });

    // Named by the date in milliseconds. Dates here are whole seconds, so a second entry within
    // the same second takes the next free millisecond; a name that is taken is never replaced.
    const std::int64_t millis = entry.date.seconds * 1000;
    const std::optional<std::string> written = StoreFile::createAt(
        folder, [&](int n) { return std::to_string(millis + n) + ".json"; }, kHistoryNameAttempts, *text);
    // A failed write does not end the save: the entries already in the folder are still pruned.
    out.written = written.has_value();
    if (written) out.file = *written;

    // The newest `keep` entries stay, by the dates their names hold. Only entries count: a file of
    // another name is none of the history's to prune; and the entry just written stays whatever
    // its date (the clock may have gone back).
    std::vector<std::pair<std::int64_t, std::string>> entries;
    for (std::string& name : StoreFile::jsonNamesAt(folder))
        if (const auto number = entryNumber(name)) entries.emplace_back(*number, std::move(name));
    // A negative `keep` means no limit, and testing it first also keeps the cast to an unsigned
    // size valid. With 62 entries and a `keep` of 60, the excess is 2.
    if (keep < 0 || entries.size() <= static_cast<std::size_t>(keep)) return out;
    std::size_t excess = entries.size() - static_cast<std::size_t>(keep);
    // Ordered by number, not by text, which would put "1000.json" before "999.json". Names of
    // equal value, such as "7.json" and "007.json", fall back to the order of their names.
    std::sort(entries.begin(), entries.end());
    for (const auto& [number, name] : entries) {
        if (excess == 0) break;
        // Skipped without lowering the excess, so the next oldest entry goes in its place.
        if (written && name == *written) continue;
        // Counted before the outcome is known: a file that cannot be read or removed still uses up
        // its turn, and no newer entry is lost in its stead.
        --excess;
        // An old entry goes; a file that is no entry we can read is kept aside instead.
        const StoreFile::Found found =
            StoreFile::decodeParsed(StoreFile::parseAt(folder, name), decodeEntry).found;
        if (found == StoreFile::Found::damaged) {
            if (auto aside = StoreFile::setAsideAt(folder, name))
                out.setAside.push_back(Paths::join(directory, *aside));
        } else if (found != StoreFile::Found::notRead) {
            ::unlinkat(folder, name.c_str(), 0);
        }
    }
    return out;
}

std::vector<HistoryEntry> HistoryStore::load() const {
    platform::WindowThread::check("HistoryStore::load");
    std::vector<HistoryEntry> entries = StoreFile::decodeAll(directory, decodeEntry);
    // Two entries can carry the same second. The stable sort leaves those in the order in which
    // they were read.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const HistoryEntry& a, const HistoryEntry& b) { return a.date < b.date; });
    return entries;
}

std::vector<HistoryStore::Listed> HistoryStore::summaries() const {
    platform::WindowThread::check("HistoryStore::summaries");
    std::vector<Listed> out;
    // Names and contents are both taken through this one open folder, so they belong together even
    // if another folder takes its path meanwhile.
    const platform::UniqueFd held = StoreFile::openStoreFolder(directory);
    if (!held) return out;
    for (std::string& name : StoreFile::jsonNamesAt(held.get()))
        if (auto one = StoreFile::decodeParsed(StoreFile::parseAt(held.get(), name), decodeSummary).value)
            out.push_back({std::move(name), std::move(*one)});
    std::stable_sort(out.begin(), out.end(),
                     [](const Listed& a, const Listed& b) { return a.entry.date < b.entry.date; });
    return out;
}

// The name need not be a number. As in the summaries, it is the content that decides whether a
// file is an entry.
std::optional<HistoryEntry> HistoryStore::entry(const std::string& file) const {
    platform::WindowThread::check("HistoryStore::entry");
    // Only a name of the folder itself: never a way out of it.
    if (!file.ends_with(".json") || file.starts_with('.') || file.find('/') != std::string::npos)
        return std::nullopt;
    const platform::UniqueFd held = StoreFile::openStoreFolder(directory);
    if (!held) return std::nullopt;
    return StoreFile::decodeParsed(StoreFile::parseAt(held.get(), file), decodeEntry).value;
}

void HistoryStore::clear() const {
    platform::WindowThread::check("HistoryStore::clear");
    StoreFile::removeFolder(directory, [](std::string_view name) { return entryNumber(name).has_value(); });
}

std::vector<Change> HistoryStore::changes(const HistoryEntry& from, const HistoryEntry& to, bool folders,
                                          std::string_view home, std::int64_t threshold) {
    std::vector<Change> lines;
    auto keepIfMoved = [&](Change line) {
        // |delta| >= threshold, written so that the most negative delta cannot overflow.
        const std::int64_t d = line.delta();
        // A threshold of zero or less keeps every line, even those that did not move. With a
        // threshold of 10, a delta of -12 stays and one of 7 is dropped.
        if (threshold <= 0 || d >= threshold || d <= -threshold) lines.push_back(std::move(line));
    };
    if (folders) {
        // The union of both sides, so a folder recorded in just one entry still gets a line, with
        // 0 for the other. Absent can also mean below kFolderMinimum: a folder that went from 49
        // MB to 51 MB shows a growth of 51 MB.
        std::set<std::string> paths;
        for (const auto& [path, bytes] : from.folders) paths.insert(path);
        for (const auto& [path, bytes] : to.folders) paths.insert(path);
        for (const auto& path : paths) {
            auto before = from.folders.find(path), after = to.folders.find(path);
            keepIfMoved({path, Paths::homeForm(path, home), "",
                         before == from.folders.end() ? 0 : before->second,
                         after == to.folders.end() ? 0 : after->second});
        }
    } else {
        std::set<std::string> ids;
        for (const auto& [id, item] : from.items) ids.insert(id);
        for (const auto& [id, item] : to.items) ids.insert(id);
        for (const auto& id : ids) {
            auto before = from.items.find(id), after = to.items.find(id);
            // The id came from one of the two maps, so `before` is valid whenever `after` is not.
            // The newer title and section are preferred.
            const HistoryEntry::Item& shown = after != to.items.end() ? after->second : before->second;
            keepIfMoved({id, shown.title, std::string(Sections::rawValue(shown.section)),
                         before == from.items.end() ? 0 : before->second.bytes,
                         after == to.items.end() ? 0 : after->second.bytes});
        }
    }
    // Shrunken lines come last, the largest loss at the very end. Lines of equal delta are ordered
    // by title, descending.
    std::sort(lines.begin(), lines.end(), [](const Change& a, const Change& b) {
        if (a.delta() != b.delta()) return a.delta() > b.delta();
        return a.title > b.title;
    });
    return lines;
}

}  // namespace brimvale
