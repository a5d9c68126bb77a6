/*
 * Decides in which order findings with overlapping paths are removed, tracks what each removal
 * took or left behind, and derives from that the sizes to record and the order for putting items
 * back. The lookups share one walk from a path up through its folders. What lies inside goes
 * before its holder when removing, and the holder goes first when putting back. afterBatch needs
 * its findings in the order that ordered gives. A Trail is filled through add, and its answers
 * rest only on what was added before the question.
 */
#include "model/clean_order.hpp"

#include <algorithm>
#include <functional>
#include <queue>
#include <unordered_set>

#include "model/totals.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale::CleanOrder {

namespace {

// Calls `visit` with every folder above `path`, the nearest first ("/a/b/c": "/a/b", then "/a").
template <typename Visit>
void eachFolderAbove(std::string_view path, Visit visit) {
    // The walk ends at a slash in position 0, so "/" itself is never visited and cut - 1 cannot
    // wrap around. A visit that returns true ends it early.
    for (std::size_t cut = path.rfind('/'); cut != std::string_view::npos && cut > 0;
         cut = path.rfind('/', cut - 1))
        if (visit(path.substr(0, cut))) return;
}

// Paths, each with the folders above it: tells whether a path is one of them or holds one.
class PathSet {
  public:
    void add(const std::string& path) {
        named_.insert(path);
        // A folder already in above_ ends the walk, because its own parents were entered with it.
        // After /a/b/c, adding /a/b/d stops at /a/b.
        eachFolderAbove(path, [this](std::string_view folder) { return !above_.emplace(folder).second; });
    }
    // With /a/b/c added, /a and /a/b/c pass, and /a/b/x does not.
    bool holdsAny(const std::string& folder) const {
        return named_.contains(folder) || above_.contains(folder);
    }
    // The other direction: with /a/b added, /a/b and /a/b/c pass, and /a does not.
    bool holds(const std::string& path) const {
        if (named_.contains(path)) return true;
        bool found = false;
        eachFolderAbove(
            path, [&](std::string_view folder) { return found = named_.contains(std::string(folder)); });
        return found;
    }

  private:
    std::unordered_set<std::string> named_, above_;
};

}  // namespace

std::vector<Finding> ordered(std::vector<Finding> selected) {
    // The sort is stable, so equal safety keeps the caller's order. From here on the index is the
    // rank that settles ties.
    std::stable_sort(selected.begin(), selected.end(), [](const Finding& a, const Finding& b) {
        return Safeties::value(a.safety) < Safeties::value(b.safety);
    });
    const std::size_t n = selected.size();
    // The keys are views of the path strings in `selected`, which must stay unchanged while this
    // map is read. The moves into `out` come after the last lookup.
    std::unordered_map<std::string_view, std::vector<std::size_t>> naming;
    for (std::size_t i = 0; i < n; ++i)
        for (const std::string& path : selected[i].paths) {
            std::vector<std::size_t>& who = naming[path];
            // Indexes arrive in rising order, so a look at the last entry is enough to list a
            // finding once when it names a path twice.
            if (who.empty() || who.back() != i) who.push_back(i);
        }
    // As the totals rank findings naming the very same path: more paths, then the earlier.
    const auto ranksAbove = [&](std::size_t a, std::size_t b) {
        const std::size_t pa = selected[a].paths.size(), pb = selected[b].paths.size();
        return pa != pb ? pa > pb : a < b;
    };
    std::vector<std::vector<std::size_t>> waitingFor(n);  // the findings that wait for each
    std::vector<std::size_t> waits(n, 0);                 // how many each waits for
    // The same pair can be entered once per overlapping path. List and count grow together, so the
    // countdown still reaches 0.
    const auto wait = [&](std::size_t inside, std::size_t holder) {
        waitingFor[inside].push_back(holder);
        ++waits[holder];
    };
    for (std::size_t i = 0; i < n; ++i)
        for (const std::string& path : selected[i].paths) {
            // For the very same path the higher ranked finding goes later. If finding 0 names /a
            // and /b and finding 1 only /a, finding 0 waits for 1. With equal path counts the
            // earlier one waits.
            for (std::size_t other : naming[path])
                if (other != i && ranksAbove(other, i)) wait(i, other);
            eachFolderAbove(path, [&](std::string_view folder) {
                if (auto it = naming.find(folder); it != naming.end())
                    for (std::size_t other : it->second)
                        if (other != i) wait(i, other);
                // The walk goes on to the top, so holders at every level wait, not just the
                // nearest.
                return false;
            });
        }

    // The first in the safety order of those waiting for nothing goes next.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t i = 0; i < n; ++i)
        if (waits[i] == 0) ready.push(i);
    std::vector<bool> gone(n, false);
    std::vector<std::size_t> order;
    std::size_t firstLeft = 0;
    while (order.size() < n) {
        std::size_t next;
        // Finding 0 with /a and /b/x and finding 1 with /b and /a/y wait for each other, so
        // nothing is ready. The lowest index left is then released although its count is not 0.
        if (ready.empty()) {
            while (gone[firstLeft]) ++firstLeft;  // a circle: the safety order breaks it
            next = firstLeft;
        } else {
            next = ready.top();
            ready.pop();
            if (gone[next]) continue;
        }
        gone[next] = true;
        order.push_back(next);
        // A finding released from a circle may see its count reach 0 later; the test of `gone`
        // keeps it from being queued again.
        for (std::size_t holder : waitingFor[next])
            if (--waits[holder] == 0 && !gone[holder]) ready.push(holder);
    }
    std::vector<Finding> out;
    out.reserve(n);
    for (std::size_t i : order) out.push_back(std::move(selected[i]));
    return out;
}

// Tells for each finding whether it has to wait for the batch. Waiting spreads: with batch path
// /a/b, a finding naming /a and /m/n waits, and so does a later one naming /m, which holds no
// batch path itself.
std::vector<bool> afterBatch(const std::vector<Finding>& userLevel,
                             const std::vector<std::string>& batchPaths) {
    PathSet batch, waiting;
    for (const std::string& path : batchPaths) batch.add(path);
    std::vector<bool> out(userLevel.size(), false);
    // In cleaning order what lies inside comes first, so one pass sees every finding that waits.
    for (std::size_t i = 0; i < userLevel.size(); ++i) {
        const std::vector<std::string>& paths = userLevel[i].paths;
        const bool holds = std::any_of(paths.begin(), paths.end(), [&](const std::string& p) {
            return batch.holdsAny(p) || waiting.holdsAny(p);
        });
        // holdsAny also accepts an equal path. This test takes out findings that name a batch path
        // or something inside one, even when another of their paths holds one.
        const bool liesIn =
            std::any_of(paths.begin(), paths.end(), [&](const std::string& p) { return batch.holds(p); });
        if (!holds || liesIn) continue;
        out[i] = true;
        for (const std::string& p : paths) waiting.add(p);
    }
    return out;
}

// After a failure, the paths that moved count as taken and the rest as kept. `ran` matters only
// for a failed finding that removes nothing: if it did not run, its paths still count as kept. The
// first entry for a path stays, since try_emplace does not overwrite.
void Trail::add(const Finding& work, const CleanOutcome& outcome, bool ran) {
    if (hows_.contains(work.id)) return;  // it took nothing itself
    std::unordered_set<std::string_view> moved;
    for (const Moved& m : outcome.moved) moved.insert(m.from);
    if (outcome.ok) {
        if (!Totals::removes(work)) return;
        for (const std::string& path : work.paths)
            taken_.try_emplace(path, Taken{work.title, moved.contains(path),
                                           work.action.kind == CleanAction::deleteContents});
        return;
    }
    for (const Moved& m : outcome.moved) taken_.try_emplace(m.from, Taken{work.title, true, false});
    // A tool that failed leaves nothing it promised to keep.
    if (ran && !Totals::removes(work)) return;
    for (const std::string& path : work.paths) {
        if (moved.contains(path)) continue;
        kept_.try_emplace(path, work.title);
        eachFolderAbove(path, [&](std::string_view folder) {
            return !above_.try_emplace(std::string(folder), work.title).second;
        });
    }
}

// Deleting the contents of /a takes /a/b but not /a, so such an entry counts only for paths below
// it. Otherwise the nearest taken folder answers.
const Trail::Taken* Trail::takenWith(std::string_view path) const {
    if (auto it = taken_.find(std::string(path)); it != taken_.end() && !it->second.contentsOnly)
        return &it->second;
    const Taken* found = nullptr;
    eachFolderAbove(path, [&](std::string_view folder) {
        auto it = taken_.find(std::string(folder));
        if (it != taken_.end()) found = &it->second;
        return found != nullptr;
    });
    return found;
}

std::optional<CleanOutcome> Trail::wentWith(const Finding& work) {
    // Without paths the loop would pass with nothing found and leave `first` null.
    if (!Totals::removes(work) || work.paths.empty()) return std::nullopt;
    const Taken* first = nullptr;
    for (const std::string& path : work.paths) {
        const Taken* taken = takenWith(path);
        if (!taken) return std::nullopt;
        if (!first) first = taken;
    }
    // Never "moved to the Trash": it did not go there itself, and its Put Back is the other line's.
    const std::string how = (first->toTrash ? "In the Trash with " : "Deleted with ") + first->title;
    // This entry makes a later add for the same finding return at once.
    hows_.emplace(work.id, how);
    return CleanOutcome{work.id, work.title, true, how + ".", {}, std::nullopt, std::nullopt};
}

// One kept path decides for the whole finding: after /a/b stayed, a finding naming /a and /c is
// refused. Deleting contents is not stopped by a keeper at the very same path, only by one deeper
// down.
std::optional<CleanOutcome> Trail::settled(const Finding& work) {
    for (const std::string& path : work.paths) {
        const std::string* keeper = nullptr;
        if (auto it = above_.find(path); it != above_.end())
            keeper = &it->second;
        else if (auto at = kept_.find(path);
                 at != kept_.end() && work.action.kind != CleanAction::deleteContents)
            keeper = &at->second;
        if (keeper)
            return CleanOutcome{
                work.id, work.title,   false,       "Not removed: " + *keeper + " inside it was not cleaned.",
                {},      std::nullopt, std::nullopt};
    }
    return wentWith(work);
}

// Ask this before adding the outcome; otherwise the finding could meet its own entry in taken_ and
// be said to have gone with itself.
std::optional<CleanOutcome> Trail::wentAlready(const Finding& work, const CleanOutcome& outcome) {
    if (!outcome.ok || !outcome.moved.empty()) return std::nullopt;
    return wentWith(work);
}

void takeOutCleaned(std::vector<Finding>& left, const std::vector<const Finding*>& cleaned) {
    std::unordered_set<std::string_view> cleanedIds;
    for (const Finding* c : cleaned) cleanedIds.insert(c->id);
    std::unordered_map<std::string_view, std::vector<std::size_t>> naming;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (Totals::removes(left[i]) && !cleanedIds.contains(left[i].id))
            for (const std::string& path : left[i].paths) naming[path].push_back(i);
    if (naming.empty()) return;
    const auto holds = [&](const Finding& holder, const std::string& path) {
        return std::any_of(holder.paths.begin(), holder.paths.end(),
                           [&](const std::string& p) { return Paths::isWithin(path, p); });
    };
    // A cleaned finding counts for a holder when every one of its paths lay inside the holder.
    std::unordered_map<std::size_t, std::vector<const Finding*>> inside;
    for (const Finding* c : cleaned) {
        if (c->paths.empty()) continue;
        std::unordered_set<std::size_t> holders;
        const auto take = [&](std::string_view place) {
            if (auto it = naming.find(place); it != naming.end())
                for (std::size_t h : it->second)
                    if (left[h].id != c->id &&
                        std::all_of(c->paths.begin(), c->paths.end(),
                                    [&](const std::string& p) { return holds(left[h], p); }) &&
                        holders.insert(h).second)
                        inside[h].push_back(c);
            return false;
        };
        // A holder must contain all the paths, so also the first one. Looking up that path and its
        // folders therefore finds every candidate, and all_of checks the rest.
        take(c->paths.front());
        eachFolderAbove(c->paths.front(), take);
    }
    for (auto& [h, in] : inside) {
        Finding& holder = left[h];
        // A holder of 100 with 30 cleaned inside keeps 70; with 130 it ends at 0, not below.
        holder.bytes = std::max<std::int64_t>(
            0, Sizes::subtract(holder.bytes, Totals::selection(in, Totals::Measure::bytes)));
        if (holder.frees)
            holder.frees = std::max<std::int64_t>(0, Sizes::subtract(*holder.frees, Totals::selection(in)));
    }
}

std::vector<Finding> recorded(const std::vector<Finding>& ordered, const std::vector<CleanOutcome>& merged,
                              const std::unordered_map<std::string, std::string>& wentWith) {
    std::unordered_set<std::string> ok;
    for (const CleanOutcome& o : merged)
        if (o.ok) ok.insert(o.id);
    std::vector<Finding> out = ordered;
    std::vector<const Finding*> cleaned;
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        if (!ok.contains(ordered[i].id)) continue;
        if (wentWith.contains(ordered[i].id)) {
            // Its bytes are counted with the finding that took it.
            out[i].bytes = 0;
            continue;
        }
        cleaned.push_back(&ordered[i]);
        at.push_back(i);
    }
    const std::vector<std::int64_t> took = Totals::shares(cleaned, Totals::Measure::bytes);
    // `at` leads back from the shares to the findings: with 0 and 2 cleaned, took[1] belongs to
    // out[2].
    for (std::size_t k = 0; k < at.size(); ++k) out[at[k]].bytes = took[k];
    // What stayed no longer holds what was cleaned inside it.
    std::vector<const Finding*> gone;
    // These point into `ordered`, so the full sizes are subtracted, not the zeros and shares
    // already written to `out`.
    for (const Finding& f : ordered)
        if (ok.contains(f.id)) gone.push_back(&f);
    takeOutCleaned(out, gone);
    return out;
}

// Returns indexes into `items`. If 0 moved /a, 1 moved /a/b and 2 moved /c, item 1 waits for 0 and
// the result is 2, 0, 1. Putting /a/b back first would need a folder where /a itself has to
// return.
std::vector<std::size_t> putBackOrder(const std::vector<CleanRecord::Item>& items) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> byPlace;
    for (std::size_t i = 0; i < items.size(); ++i)
        for (const Moved& m : items[i].moved) byPlace[m.from].push_back(i);
    // What lies inside each item, and how many items each waits for.
    std::vector<std::vector<std::size_t>> inside(items.size());
    std::vector<std::size_t> waits(items.size(), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // The set makes an item with several moves out of one holder wait for it once, so `waits`
        // matches the entries in `inside`.
        std::unordered_set<std::size_t> holders;
        for (const Moved& m : items[i].moved)
            eachFolderAbove(m.from, [&](std::string_view folder) {
                if (auto it = byPlace.find(folder); it != byPlace.end())
                    for (std::size_t holder : it->second)
                        if (holder != i && holders.insert(holder).second) inside[holder].push_back(i);
                return false;
            });
        waits[i] = holders.size();
    }
    // Only folders strictly above count, so nobody waits in a circle.
    std::priority_queue<std::size_t> ready;  // the latest in the record first
    for (std::size_t i = 0; i < items.size(); ++i)
        if (waits[i] == 0) ready.push(i);
    std::vector<std::size_t> order;
    order.reserve(items.size());
    while (!ready.empty()) {
        const std::size_t next = ready.top();
        ready.pop();
        order.push_back(next);
        for (std::size_t in : inside[next])
            if (--waits[in] == 0) ready.push(in);
    }
    return order;
}

}  // namespace brimvale::CleanOrder
