#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/date.hpp"
#include "store/history.hpp"

namespace brimvale::HistoryCompare {

inline constexpr std::int64_t threshold = 50'000'000;
inline constexpr std::size_t columnLimit = 40;

// The latest kept scan, the earlier one it is compared with (the chosen baseline when it is
// still kept, else the one before the latest) and the earlier scans the picker offers, newest
// first. None with fewer than two scans.
struct Pair {
    const HistoryEntry* old = nullptr;
    const HistoryEntry* latest = nullptr;
    std::vector<const HistoryEntry*> choices;
};
std::optional<Pair> pair(const std::vector<HistoryEntry>& history, std::optional<Date> baseline);

// The changes of 50 MB or more between the pair, split into the two columns: the 40 largest
// increases, largest first, and the 40 largest decreases, the largest last.
struct Columns {
    std::vector<Change> grew;
    std::vector<Change> shrank;
    bool nothing = true;  // no change reached the threshold
};
Columns columns(const HistoryEntry& old, const HistoryEntry& latest, bool folders, const std::string& home);

// "2 GB less free space than then (10 GB to 8 GB)."; less when free space went down.
struct Summary {
    std::string text;
    bool less = false;
};
Summary summary(const HistoryEntry& old, const HistoryEntry& latest);

// A row's line under its title, and its difference ("+1.2 GB", "-300 MB").
std::string sizes(const Change& change);
std::string difference(const Change& change);
// A column's heading: "Grew (3)".
std::string heading(const std::string& title, std::size_t rows);

// Whether a change's row can reveal a folder.
bool isFolder(const Change& change);

// The chart's free space in decimal gigabytes, and the top of its y range: the largest kept
// total, never less than every point shown nor than 1 GB, so that the range is never empty.
double gigabytes(std::int64_t bytes);
double chartTop(const std::vector<HistoryEntry>& history);
// A round step (1, 2, 2.5 or 5 times a power of ten, at least 1 GB) that gives at most six marks up
// to `top`.
double tickStep(double top);

}  // namespace brimvale::HistoryCompare
