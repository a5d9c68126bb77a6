#pragma once

#include <cstdint>
#include <map>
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
};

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

// The "history" folder: one file per scan, the newest `keep` of them.
struct HistoryStore {
    std::string directory;
    int keep = 60;

    explicit HistoryStore(std::string directory) : directory(std::move(directory)) {}

    // Writes the entry under a name of its own (never replacing another entry's) and prunes the
    // folder to the newest `keep` files; a file pruned that is no entry it can read is set aside
    // instead of removed. Under the folder's lock. Never fails.
    StoreSave save(const HistoryEntry& entry) const;
    // Every readable entry, oldest first; damaged files are skipped.
    std::vector<HistoryEntry> load() const;
    // Removes the folder with everything in it.
    void clear() const;

    // Lines whose size moved by `threshold` bytes or more between `from` and `to`, largest growth
    // first: folders (`folders` true) or findings.
    static std::vector<Change> changes(const HistoryEntry& from, const HistoryEntry& to, bool folders,
                                       std::string_view home, std::int64_t threshold);
};

}  // namespace brimvale
