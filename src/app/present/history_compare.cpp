/*
 * Prepares the comparison of two kept scans and the scale of the history chart. A pair is chosen
 * first; its two entries are what the columns and the summary are made from, and each row of a
 * column is then put into words by itself. The history must run from oldest to newest, because its
 * last entry is taken as the latest. The chart's top is in gigabytes, the unit the tick step
 * expects.
 */
#include "present/history_compare.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "model/format.hpp"

namespace brimvale::HistoryCompare {

namespace {

std::int64_t magnitude(std::int64_t delta) {
    // The lowest value has no positive counterpart and negating it would overflow, so the highest
    // value stands in, one byte short.
    if (delta == std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::max();
    return delta < 0 ? -delta : delta;
}

}  // namespace

std::optional<Pair> pair(const std::vector<HistoryEntry>& history, std::optional<Date> baseline) {
    const std::optional<std::size_t> old = comparedEntry(history, baseline);
    if (!old) return std::nullopt;
    Pair p;
    p.latest = &history.back();
    p.old = &history[*old];
    // The index is tested before it is lowered, so the unsigned value never wraps inside the body:
    // with 4 entries it visits 2, 1 and 0, leaving out the latest.
    for (std::size_t i = history.size() - 1; i-- > 0;) p.choices.push_back(&history[i]);
    return p;
}

Columns columns(const HistoryEntry& old, const HistoryEntry& latest, bool folders, const std::string& home) {
    const std::vector<Change> changes = HistoryStore::changes(old, latest, folders, home, threshold);
    Columns out;
    out.nothing = changes.empty();
    std::vector<Change> decreases;
    for (const Change& c : changes) {
        if (c.delta() > 0 && out.grew.size() < columnLimit) out.grew.push_back(c);
        if (c.delta() < 0) decreases.push_back(c);
    }
    // Relies on the changes coming in order of delta, increases first and the largest decrease
    // last. The decreases to keep are therefore at the end: of 45, the first 5 are skipped.
    const std::size_t skip = decreases.size() > columnLimit ? decreases.size() - columnLimit : 0;
    out.shrank.assign(decreases.begin() + static_cast<std::ptrdiff_t>(skip), decreases.end());
    return out;
}

Summary summary(const HistoryEntry& old, const HistoryEntry& latest) {
    // A Change with empty texts is built only for its delta, so free space is subtracted in the
    // same way as a row's sizes.
    const std::int64_t delta = Change{"", "", "", old.free, latest.free}.delta();
    Summary s;
    s.less = delta < 0;
    s.text = Format::bytes(magnitude(delta)) + (s.less ? " less" : " more") + " free space than then (" +
             Format::bytes(old.free) + " to " + Format::bytes(latest.free) + ").";
    return s;
}

std::string sizes(const Change& change) {
    // A size of 0 stands for an entry that scan did not record, which is why the wording leaves
    // open whether the folder existed.
    if (change.before == 0) return "New, or was too small to record";
    if (change.after == 0) return "Gone, or now too small to record";
    return Format::bytes(change.before) + " to " + Format::bytes(change.after);
}

std::string difference(const Change& change) {
    const std::int64_t delta = change.delta();
    return (delta >= 1 ? "+" : "-") + Format::bytes(magnitude(delta));
}

std::string heading(const std::string& title, std::size_t rows) {
    return title + " (" + std::to_string(rows) + ")";
}

bool isFolder(const Change& change) {
    return change.id.starts_with("/");
}

double gigabytes(std::int64_t bytes) {
    return static_cast<double>(bytes) / 1e9;
}

double chartTop(const std::vector<HistoryEntry>& history) {
    std::int64_t top = 0;
    for (const HistoryEntry& e : history) top = std::max({top, e.total, e.free});
    return std::max(1.0, gigabytes(top));
}

double tickStep(double top) {
    // A sixth of the top is the smallest step allowed. For a top of 100 that is about 16.7 and the
    // power is 10; 10 is too small, so the step is 20 and gives five marks.
    const double rough = std::max(top, 1.0) / 6;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    // Labels are whole gigabytes: a step below one would repeat them.
    for (double factor : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (factor * power >= rough) return std::max(1.0, factor * power);
    // Reached only if rounding leaves the power so small that even ten times it is below the rough
    // step.
    return std::max(1.0, 10 * power);
}

}  // namespace brimvale::HistoryCompare
