#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "model/records.hpp"
#include "store/store_file.hpp"

namespace brimvale {

// What one confirmed clean or uninstall did, finding by finding. The only memory of what went to
// the Trash: putting an item back reads its moved pairs and saves the record again.
struct CleanRecord {
    struct Item {
        std::string id;
        std::string title;
        std::string section;  // the section's raw name
        std::int64_t bytes = 0;
        std::string how;  // what was done, in words
        bool ok = false;
        std::string message;
        std::vector<Moved> moved;
        std::optional<std::string> archive;
        std::optional<std::string> copy;
        bool restored = false;

        Item() = default;
        // `permanent`: the user chose to delete for good instead of moving to the Trash.
        Item(const Finding& finding, const CleanOutcome& outcome, bool permanent);

        bool operator==(const Item&) const = default;
    };

    std::string id;  // upper-case UUID
    Date date;
    std::int64_t freed = 0;  // as the caller measured it; never recomputed
    std::vector<Item> items;

    CleanRecord() = default;
    // A record with a fresh id.
    CleanRecord(Date date, std::int64_t freed, std::vector<Item> items);

    // Bytes of the items that succeeded.
    std::int64_t bytes() const;

    bool operator==(const CleanRecord&) const = default;
};

namespace CleanLog {
// How a finding was cleaned, in words.
std::string how(const CleanAction& action, const CleanOutcome& outcome, bool permanent);
}  // namespace CleanLog

// The "cleanups" folder: one file per record.
struct CleanLogStore {
    std::string directory;

    explicit CleanLogStore(std::string directory) : directory(std::move(directory)) {}

    // "2025-03-01T08-30-00Z 3F2A9C41.json": the same for a record saved again, so it replaces its file.
    static std::string fileName(const CleanRecord& record);

    // Writes the record's file, under the folder's lock, merged with its newest file (as `load`
    // picks it) as `merging` reads the two: its own file when it has one; else a new one, under
    // its name or, when another record holds that, under "<name> 2.json" and on, never replacing
    // another record's file (one that cannot be read is set aside first). Once written, it is the
    // record's only file: other files with its id, under any date, are removed. The record as
    // written. Never fails.
    // `waiting` is told when another copy of the program holds the folder's lock for a while.
    StoreUpdate<CleanRecord> save(const CleanRecord& record, const std::function<void()>& waiting = {}) const;
    // Every readable record once, newest first; damaged files are skipped. Of a record in several
    // files, the copy of the latest date, then the one written last. A journal is read as its
    // record; beside a saved file of the same record, the two are read as one (`merging`).
    std::vector<CleanRecord> load() const;
    // Removes the record's own file (the one that holds its id), failures ignored.
    void remove(const CleanRecord& record) const;
    // Removes the folder with every record, except the journal of a clean that runs (and then the
    // folder with it).
    void clear() const;
    // Folds the journal of every clean that stopped before its record was saved into its record,
    // merged with a saved file of the same record when there is one, so that what it moved can be
    // put back; removes the journal once that record is on disk. A journal that a running clean
    // holds is left alone.
    StoreSave recover(const std::function<void()>& waiting = {}) const;

    // Two versions of the same record as one, so that nothing in either goes backwards: `record`,
    // with each item that `other` has further along (done, or more of it moved) in its place, and
    // the items only `other` has. An item put back in either stays put back. A saved record and
    // its clean's journal; a record to save and its file on disk.
    static CleanRecord merging(const CleanRecord& record, const CleanRecord& other);

  private:
    StoreUpdate<CleanRecord> saveHeld(const CleanRecord& record) const;  // with the folder's lock held
};

// The journal of a clean as it runs, beside its record: "<the record's file name>.journal" in place
// of ".json", one line of JSON per change, appended and flushed to disk before the clean goes on.
// The first line is the record before the first move; each later line is one item, which replaces
// the item of the same id, one move about to be made, which adds to the moved ones of its item, or
// one move just made, with the item's identity as seen in the Trash, which takes the place of the
// same move (from and to) of its item. A last line torn by a stop is ignored. The clean holds it locked while
// it runs, so that no other copy of the program folds it meanwhile; once the record is saved, the journal
// goes.
class CleanJournal {
  public:
    // The calls that write its lines; empty ones are the system's own (tests make them fail).
    struct Io {
        std::function<ssize_t(int fd, const char* data, std::size_t size)> write;
        std::function<int(int fd, off_t length)> truncate;
    };

    CleanJournal() = default;

    // Writes the first line under the folder's lock, never over another file. Not open when it
    // could not be written whole; `waiting` as for CleanLogStore::save.
    static CleanJournal start(const CleanLogStore& store, const CleanRecord& record,
                              const std::function<void()>& waiting = {}, Io io = {});
    bool isOpen() const { return static_cast<bool>(fd_); }
    // What its start set aside in the support folder, open or not (StoreFile::Lock).
    const std::vector<std::string>& setAside() const { return setAside_; }
    // One line per item, on disk when this returns true. A write that fails or stops short is cut
    // back to the lines before it, so that no torn line ever lies before a whole one, and the
    // append fails; when it cannot be cut back, every later append fails too.
    bool append(const std::vector<CleanRecord::Item>& items);
    // A move about to be made for the item `id` it holds, as `append` writes: one short line, so
    // that each move costs its own line and not its item's whole list.
    bool appendMove(const std::string& id, const Moved& move);
    // A move of the item `id` just made, with what it is seen as where it went: one short line, as
    // `appendMove` writes. A file system that may change an item as it moves it (an overlay copying
    // it up) leaves nothing else that tells it.
    bool appendMade(const std::string& id, const Moved& move);
    // Removes the journal (its record is saved) and lets it go.
    void finish();

    // The record a journal's text stands for; none when its first line is no record.
    static std::optional<CleanRecord> fold(std::string_view text);

  private:
    bool write(const std::string& lines);

    platform::UniqueFd fd_;
    std::string path_;
    Io io_;
    std::int64_t whole_ = 0;  // the length of its whole lines
    bool torn_ = false;       // a failed write could not be cut back
    std::vector<std::string> setAside_;
};

}  // namespace brimvale
