/*
 * Passes each load, save and removal on to the store that owns the data, after settling once, in
 * the constructor, whether there is a directory to use. Every path is built behind an onDisk()
 * check, because path() dereferences the optional directory. Store objects for history and the log
 * are made anew for each call, so no records are held here between calls. The two applyChanges are
 * three-way merges in memory that touch no file.
 */
#include "model/stores.hpp"

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "store/store_file.hpp"
#include "util/paths.hpp"

namespace brimvale {

namespace {

// Writes `mine`'s value of a field where it differs from `base`'s: the process changed it.
template <typename T>
void takeChangedField(const T& base, const T& mine, T& onto) {
    // Equal values mean this process left the field alone, so what another one wrote stays. With
    // base 10, mine 10 and onto 20 the result is 20; with mine 15 it is 15.
    if (!(base == mine)) onto = mine;
}

// What the user can do about a support folder refused for `error`, as a sentence.
const char* remedyOf(int error) {
    // The number is the errno value that came with the refusal; a cause without a case of its own
    // gets the general advice.
    switch (error) {
        case EINVAL:
            return "Set BRIMVALE_SUPPORT to the absolute path of a folder of your own, or unset it.";
        case ELOOP:
            return "Put a folder of your own in place of that link, or set BRIMVALE_SUPPORT to a folder of "
                   "your own elsewhere.";
        case EACCES:
            return "Make that folder private (yours, and no one else may write in it), or set "
                   "BRIMVALE_SUPPORT to a folder of your own elsewhere.";
        default:
            return "Set BRIMVALE_SUPPORT to a folder of your own elsewhere.";
    }
}

}  // namespace

// The text is copied, so the caller's view need not outlive this call.
ModelStores::ModelStores(std::string_view directory, SetAside setAside)
    : given_(directory), directory_(usable(directory)), setAside_(std::move(setAside)) {}

std::optional<std::string> ModelStores::usable(std::string_view directory) {
    // Emptiness is tested first, since front() on an empty view is undefined.
    if (directory.empty() || directory.front() != '/') return std::nullopt;
    std::string standard = Paths::standardize(directory);
    // The root is looked for after standardising because it can be spelled in other ways, such as
    // "/.".
    if (standard.empty() || standard == "/") return std::nullopt;
    return standard;
}

std::optional<std::string> ModelStores::refusal() const {
    // An unusable directory is passed as "", so the reason and its error number come from this one
    // call in every case.
    const StoreFile::OwnFolder held = StoreFile::openOwnFolder(directory_.value_or(""), /*make=*/false);
    if (held.refusal.empty()) return std::nullopt;
    return "Brimvale cannot keep its records in \"" + given_ + "\": " + held.refusal +
           ". Nothing is cleaned or saved until it can. " + remedyOf(held.error);
}

std::optional<std::string> ModelStores::unwritable(std::string_view store) const {
    if (!onDisk()) return std::nullopt;
    // The directory is asked before the store's folder, which is tried only if the directory gave
    // no reason: the outer cause is the one told.
    std::optional<std::string> why = StoreFile::unwritable(*directory_);
    if (!why && !store.empty()) why = StoreFile::unwritable(path(store));
    return why;
}

void ModelStores::report(const StoreSave& saved) const {
    // An empty callback must be skipped, as calling an empty std::function throws.
    if (!saved.setAside.empty() && setAside_) setAside_(saved.setAside);
}

Settings ModelStores::loadSettings() const {
    return onDisk() ? Settings::load(path("settings.json")) : Settings{};
}
StoreUpdate<Settings> ModelStores::updateSettings(const std::function<void(Settings&)>& change) const {
    // `change` is not called at all in this case, so callers can't count on its side effects.
    if (!onDisk()) return {};
    StoreUpdate<Settings> saved = Settings::update(path("settings.json"), change);
    report(saved);
    return saved;
}

Exclusions ModelStores::loadExclusions() const {
    return onDisk() ? Exclusions::load(path("exclusions.json")) : Exclusions{};
}
StoreUpdate<Exclusions> ModelStores::updateExclusions(const std::function<void(Exclusions&)>& change,
                                                      const std::function<void()>& waiting) const {
    if (!onDisk()) return {};
    StoreUpdate<Exclusions> saved = Exclusions::update(path("exclusions.json"), change, waiting);
    report(saved);
    return saved;
}

std::vector<HistoryStore::Listed> ModelStores::loadHistorySummaries() const {
    if (!onDisk()) return {};
    return HistoryStore(path("history")).summaries();
}
std::optional<HistoryEntry> ModelStores::loadHistoryEntry(const std::string& file) const {
    if (!onDisk()) return std::nullopt;
    return HistoryStore(path("history")).entry(file);
}
std::optional<std::string> ModelStores::saveHistory(const HistoryEntry& entry) const {
    if (!onDisk()) return std::nullopt;
    HistoryStore store(path("history"));
    // Must be set before save(): this store object is new and knows nothing of the limit
    // otherwise.
    store.keep = historyKeep;
    const HistorySave saved = store.save(entry);
    // Told before the result is checked, so files set aside are made known even when the write
    // then failed.
    report(saved);
    if (!saved.written) return std::nullopt;
    return saved.file;
}
void ModelStores::clearHistory() const {
    if (onDisk()) HistoryStore(path("history")).clear();
}

std::vector<CleanRecord> ModelStores::loadLog() const {
    return onDisk() ? CleanLogStore(path("cleanups")).load() : std::vector<CleanRecord>{};
}
std::optional<CleanRecord> ModelStores::saveLog(const CleanRecord& record,
                                                const std::function<void()>& waiting) const {
    if (!onDisk()) return std::nullopt;
    StoreUpdate<CleanRecord> saved = CleanLogStore(path("cleanups")).save(record, waiting);
    report(saved);
    if (!saved.written) return std::nullopt;
    // The explicit move is needed: a member of a local variable is not moved from by itself on
    // return.
    return std::move(saved.value);
}
CleanJournal ModelStores::startJournal(const CleanRecord& record, const std::function<void()>& waiting,
                                       CleanJournal::Io io) const {
    if (!onDisk()) return {};
    return CleanJournal::start(CleanLogStore(path("cleanups")), record, waiting, std::move(io));
}
void ModelStores::recoverLog() const {
    if (onDisk()) report(CleanLogStore(path("cleanups")).recover());
}
void ModelStores::removeLog(const CleanRecord& record) const {
    if (onDisk()) CleanLogStore(path("cleanups")).remove(record);
}
void ModelStores::clearLog() const {
    if (onDisk()) CleanLogStore(path("cleanups")).clear();
}

void ModelStores::applyChanges(const Settings& base, const Settings& mine, Settings& onto, bool checkFields) {
    takeChangedField(base.monitor, mine.monitor, onto.monitor);
    takeChangedField(base.weekly, mine.weekly, onto.weekly);
    takeChangedField(base.thresholdGB, mine.thresholdGB, onto.thresholdGB);
    // Saved selections one by one: another process may have saved one of its own meanwhile.
    for (const auto& [name, ids] : mine.presets) {
        // Only a selection that is new here or differs from base is copied. With base {A}, mine
        // {A, B} and onto {A, C}, the result is {A, B, C}. If both sides changed the same name,
        // this process wins.
        auto before = base.presets.find(name);
        if (before == base.presets.end() || before->second != ids) onto.presets[name] = ids;
    }
    // A name in base but gone from mine was deleted here, so it goes from onto too; erasing one
    // that is already absent does nothing. Names found only in onto are left alone.
    for (const auto& [name, ids] : base.presets)
        if (!mine.presets.contains(name)) onto.presets.erase(name);
    if (checkFields) {
        // Without the flag, onto keeps its own two values even where mine differs from base.
        takeChangedField(base.lastCheck, mine.lastCheck, onto.lastCheck);
        takeChangedField(base.lastCheckNote, mine.lastCheckNote, onto.lastCheckNote);
    }
    takeChangedField(base.archiveFolder, mine.archiveFolder, onto.archiveFolder);
    takeChangedField(base.moveFolder, mine.moveFolder, onto.moveFolder);
    takeChangedField(base.menuBar, mine.menuBar, onto.menuBar);
}

// Items merge by id as the saved selections do by name; folders merge as a set that keeps its
// order. With base [/a, /b], mine [/b, /c] and onto [/a, /b, /d], /c is appended and /a removed,
// giving [/b, /d, /c].
void ModelStores::applyChanges(const Exclusions& base, const Exclusions& mine, Exclusions& onto) {
    for (const auto& [id, title] : mine.items) {
        auto before = base.items.find(id);
        if (before == base.items.end() || before->second != title) onto.items[id] = title;
    }
    for (const auto& [id, title] : base.items)
        if (!mine.items.contains(id)) onto.items.erase(id);
    // Each list looked up through a set: thousands of folders are merged at every change.
    const std::unordered_set<std::string> inBase(base.folders.begin(), base.folders.end());
    const std::unordered_set<std::string> inMine(mine.folders.begin(), mine.folders.end());
    // Not const, because the insert below both tests and records: a folder that is listed twice in
    // mine, or that onto has already, is not appended again.
    std::unordered_set<std::string> inOnto(onto.folders.begin(), onto.folders.end());
    for (const std::string& folder : mine.folders)
        if (!inBase.contains(folder) && inOnto.insert(folder).second) onto.folders.push_back(folder);
    // Removed folders are gathered first, so that onto is swept once however many there are, and
    // not at all when there are none.
    std::unordered_set<std::string> gone;
    for (const std::string& folder : base.folders)
        if (!inMine.contains(folder)) gone.insert(folder);
    if (!gone.empty())
        std::erase_if(onto.folders, [&gone](const std::string& f) { return gone.contains(f); });
}

std::string ModelStores::setAsideNote(const std::vector<std::string>& paths) {
    std::string note;
    for (const std::string& aside : paths) {
        const std::string name(Paths::lastComponent(aside));
        // Searched from the end, so a name that holds the mark twice loses only its last suffix:
        // "settings.json.unreadable-1" gives "settings.json". A name without the mark is used
        // whole.
        const std::string::size_type mark = name.rfind(".unreadable-");
        const std::string original = mark == std::string::npos ? name : name.substr(0, mark);
        if (!note.empty()) note += " ";
        note += "Brimvale could not read " + original + ", so it kept that file unchanged as " + name +
                " in " + std::string(Paths::parent(aside)) + ".";
    }
    return note;
}

}  // namespace brimvale
