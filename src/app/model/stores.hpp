#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/clean_log.hpp"
#include "store/exclusions.hpp"
#include "store/history.hpp"
#include "store/settings.hpp"

namespace brimvale {

// The model's four stores in one support directory. A directory that is empty, relative or the
// file system's root is no place of ours, and neither is one that is not the user's own (a link on
// its way, another user's folder, one that others may write in): loads then give the defaults,
// saves write nothing and say so (a clean whose record cannot be saved does not start), and
// clearing removes nothing on disk. `refusal` says why, for the window's note and the check.
//
// Every save reads the store as it is now, under its lock, and writes the change into that: the
// window, the background check and any other process keep each other's changes. A file that
// could not be read whole is set aside before a save takes its place, and `setAside` is told.
class ModelStores {
  public:
    using SetAside = std::function<void(const std::vector<std::string>& paths)>;

    explicit ModelStores(std::string_view directory, SetAside setAside = {});

    // The directory standardised, or nothing when it cannot hold the stores.
    static std::optional<std::string> usable(std::string_view directory);

    bool onDisk() const { return directory_.has_value(); }
    // Why the records cannot be kept in the directory, as a sentence; nothing while they can
    // (also while it is missing: the first save makes it).
    std::optional<std::string> refusal() const;

    // Why a save into the directory, or into its store folder `store`, wrote nothing, as far as
    // the folders tell (StoreFile::unwritable); nothing when they can be written.
    std::optional<std::string> unwritable(std::string_view store = {}) const;
    // Why a save into the store `store` wrote nothing: what `unwritable` says, else what the system
    // said of the write (`error`, taken right after it) when that is a disk's own (full, read-only,
    // failing); nothing when neither tells. The store's own steps meet other errors on their way
    // (a folder that exists already), which say nothing of why.
    std::optional<std::string> whyNotSaved(std::string_view store, int error) const;

    Settings loadSettings() const;
    // The settings file as it is now with `change` applied, and whether that was written.
    StoreUpdate<Settings> updateSettings(const std::function<void(Settings&)>& change) const;
    Exclusions loadExclusions() const;
    StoreUpdate<Exclusions> updateExclusions(const std::function<void(Exclusions&)>& change,
                                             const std::function<void()>& waiting = {}) const;
    // Each entry's date and sizes with its file's name, oldest first; one entry whole by that name.
    std::vector<HistoryStore::Listed> loadHistorySummaries() const;
    std::optional<HistoryEntry> loadHistoryEntry(const std::string& file) const;
    // The name of the file written; nothing when it was not.
    std::optional<std::string> saveHistory(const HistoryEntry& entry) const;
    void clearHistory() const;
    std::vector<CleanRecord> loadLog() const;  // newest first
    // The record as written: an item that the record's file says was put back stays put back.
    // Nothing when the file could not be written, also where the directory is no place of ours.
    // `waiting` is told when another copy of the program holds the log's lock for a while.
    std::optional<CleanRecord> saveLog(const CleanRecord& record,
                                       const std::function<void()>& waiting = {}) const;
    // The journal of a clean about to start (CleanJournal). Not open where the directory is no place
    // of ours: no clean starts then.
    CleanJournal startJournal(const CleanRecord& record, const std::function<void()>& waiting = {},
                              CleanJournal::Io io = {}) const;
    // Turns the journals of cleans that stopped into records (CleanLogStore::recover).
    void recoverLog() const;
    void removeLog(const CleanRecord& record) const;  // the record's file, when there is one
    void clearLog() const;

    // A change of one process, made to the value it last read or saved (`base`, now `mine`),
    // applied to the value the file holds now (`onto`): only what that process changed replaces
    // what is there. The background check's two fields go along only with `checkFields`.
    static void applyChanges(const Settings& base, const Settings& mine, Settings& onto, bool checkFields);
    static void applyChanges(const Exclusions& base, const Exclusions& mine, Exclusions& onto);

    // What the window and the background check say of files set aside: one sentence for each.
    static std::string setAsideNote(const std::vector<std::string>& paths);

    static constexpr int historyKeep = 60;
    // How the note about the stores starts when no home folder was found to keep them in.
    static constexpr const char* noHome = "Brimvale cannot keep its records: it found no home folder";

  private:
    std::string path(std::string_view name) const { return *directory_ + "/" + std::string(name); }
    void report(const StoreSave& saved) const;

    std::string given_;  // the directory as it was given, for the note
    std::optional<std::string> directory_;
    SetAside setAside_;
};

}  // namespace brimvale
