#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "model/records.hpp"
#include "store/store_file.hpp"

namespace brimvale {

// A small summary of one scan, kept so that free space and growth can be compared over time.
struct HistoryEntry {
    struct Item {
        std::string title;
        Section section = Section::applications;
        std::int64_t bytes = 0;

        bool operator==(const Item&) const = default;
    };

    Date date;
    std::int64_t free = 0;
    std::int64_t total = 0;
    std::int64_t purgeable = 0;
    std::int64_t planBytes = 0;                   // bytes (not what they free) of the plan's findings
    std::map<std::string, Item> items;            // finding id to size, for findings of 5 MB or more
    std::map<std::string, std::int64_t> folders;  // large folders up to two levels below home

    HistoryEntry() = default;
    // Built from the whole result, before exclusions: excluded findings are recorded too.
    HistoryEntry(const ScanResult& result, Date date);

    bool operator==(const HistoryEntry&) const = default;
    // The entry without its items and folders; whether two entries are of one scan by those.
    HistoryEntry summary() const;
    bool sameSummary(const HistoryEntry& other) const;
};

// The index of the earlier entry the latest of `entries` (oldest first) is compared with: the one of
// the date `baseline` when one is kept, else the one before the latest. None with fewer than two.
std::optional<std::size_t> comparedEntry(const std::vector<HistoryEntry>& entries,
                                         std::optional<Date> baseline);

// One line of the comparison of two history entries; never stored.
struct Change {
    std::string id;  // a folder path or a finding id
    std::string title;
    std::string detail;
    std::int64_t before = 0;
    std::int64_t after = 0;

    std::int64_t delta() const;  // after - before, held within 64 bits

    bool operator==(const Change&) const = default;
};

// A history save: what any save says, and the name of the entry's file when it was written.
struct HistorySave : StoreSave {
    std::string file;
};

// The "history" folder: one file per scan, the newest `keep` of them.
struct HistoryStore {
    std::string directory;
    int keep = 60;

    explicit HistoryStore(std::string directory) : directory(std::move(directory)) {}

    // Writes the entry under a name of its own (never replacing another entry's) and prunes the
    // folder to the newest `keep` files; a file pruned that is no entry it can read is set aside
    // instead of removed. Under the folder's lock. Never fails.
    HistorySave save(const HistoryEntry& entry) const;
    // Every readable entry, oldest first; damaged files are skipped.
    std::vector<HistoryEntry> load() const;
    // The same without their items and folders, each with the name of its file: what a list of
    // the scans shows, at the cost of one entry's details at a time.
    struct Listed {
        std::string file;
        HistoryEntry entry;  // date and sizes only
    };
    std::vector<Listed> summaries() const;
    // The whole entry of the file `file` (a name `summaries` or `save` gave); nothing when it is
    // gone, damaged, or the name is none of the folder's entries.
    std::optional<HistoryEntry> entry(const std::string& file) const;
    // Removes the folder with everything in it.
    void clear() const;

    // Lines whose size moved by `threshold` bytes or more between `from` and `to`, largest growth
    // first: folders (`folders` true) or findings.
    static std::vector<Change> changes(const HistoryEntry& from, const HistoryEntry& to, bool folders,
                                       std::string_view home, std::int64_t threshold);
};

}  // namespace brimvale
