#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

    // Marks put back every item that `other`, the same record as saved, says was put back: a put
    // back is never undone.
    void keepPutBack(const CleanRecord& other);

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

    // Writes the record's file, under the folder's lock, keeping every item that its newest file
    // (as `load` picks it) says was put back: its own file when it has one; else a new one, under
    // its name or, when another record holds that, under "<name> 2.json" and on, never replacing
    // another record's file (one that cannot be read is set aside first). Once written, it is the
    // record's only file: other files with its id, under any date, are removed. The record as
    // written. Never fails.
    StoreUpdate<CleanRecord> save(const CleanRecord& record) const;
    // Every readable record once, newest first; damaged files are skipped. Of a record in several
    // files, the copy of the latest date, then the one written last.
    std::vector<CleanRecord> load() const;
    // Removes the record's own file (the one that holds its id), failures ignored.
    void remove(const CleanRecord& record) const;
    // Removes the folder with every record.
    void clear() const;
};

}  // namespace brimvale
