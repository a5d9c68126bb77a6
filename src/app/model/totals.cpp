#include "model/totals.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "scan/reclaim.hpp"
#include "util/sizes.hpp"

namespace brimvale::Totals {

namespace {

// A path, or a folder it is cut to before one of its "/", with its hash (FNV-1a): the hashes of
// all the folders of a path come out of one pass over it.
struct PathKey {
    std::string_view text;
    std::uint64_t hash = 0;
};
constexpr std::uint64_t kPathHashStart = 14695981039346656037ull;
constexpr std::uint64_t pathHashStep(std::uint64_t hash, char c) {
    return (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
}
PathKey pathKey(std::string_view path) {
    std::uint64_t hash = kPathHashStart;
    for (char c : path) hash = pathHashStep(hash, c);
    return {path, hash};
}

// Who removes a path: the finding that ranks first among those naming it, whether another
// finding names it too, and the one that ranks last (a clean takes it first).
struct PathHolder {
    std::size_t first = 0;
    bool shared = false;
    std::size_t last = 0;
};

// Every path the counted findings name, in one open-addressed table: a lookup runs for every "/"
// of every path of tens of thousands of findings, and here it is one probe into one array.
class PathHolders {
  public:
    explicit PathHolders(std::size_t paths) {
        std::size_t capacity = 16;
        while (capacity < 2 * paths) capacity *= 2;
        slots_.resize(capacity);
    }

    // The holder of `key`, made from `fresh` when the path is new; tells whether it was.
    std::pair<PathHolder*, bool> insert(const PathKey& key, PathHolder fresh) {
        if (key.text.size() >= lengths_.size()) lengths_.resize(key.text.size() + 1);
        lengths_[key.text.size()] = true;
        Slot& slot = slots_[slotOf(key)];
        if (slot.used) return {&slot.holder, false};
        slot = {true, key, fresh};
        return {&slot.holder, true};
    }

    const PathHolder* find(const PathKey& key) const {
        // Most folders of a path are nobody's: a length that no path has is not looked up.
        if (key.text.size() >= lengths_.size() || !lengths_[key.text.size()]) return nullptr;
        const Slot& slot = slots_[slotOf(key)];
        return slot.used ? &slot.holder : nullptr;
    }

    bool empty() const { return lengths_.empty(); }

  private:
    struct Slot {
        bool used = false;
        PathKey key;
        PathHolder holder;
    };

    // The slot holding `key`, or the free one where it goes.
    std::size_t slotOf(const PathKey& key) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (!slot.used || (slot.key.hash == key.hash && slot.key.text == key.text)) return i;
        }
    }

    std::vector<Slot> slots_;    // at most half full
    std::vector<bool> lengths_;  // by length, whether a path has it; empty until the first path
};

// Whether `path` of the finding `self` lies in what another finding removes: the very same path
// named by a finding that ranks above it, or a folder holding it named by any other finding.
bool coveredPath(std::string_view path, std::size_t self, const PathHolders& holders) {
    std::uint64_t hash = kPathHashStart;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && i > 0)
            if (const PathHolder* h = holders.find({path.substr(0, i), hash});
                h && (h->first != self || h->shared))
                return true;
        hash = pathHashStep(hash, path[i]);
    }
    const PathHolder* h = holders.find({path, hash});
    return h && h->first != self;
}

// The paths the counted findings name, and which of the findings lie in the others.
struct Holding {
    PathHolders holders;
    std::vector<bool> nested;
};

Holding holding(const std::vector<const Finding*>& items, bool removalsOnly) {
    const auto counts = [removalsOnly](const Finding& f) {
        return !f.paths.empty() && (!removalsOnly || removes(f));
    };
    std::size_t paths = 0;
    for (const Finding* f : items) paths += f->paths.size();
    Holding out{PathHolders(paths), std::vector<bool>(items.size(), false)};
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!counts(*items[i])) continue;
        for (const std::string& path : items[i]->paths) {
            auto [holder, added] = out.holders.insert(pathKey(path), PathHolder{i, false, i});
            if (added || holder->first == i) continue;
            holder->shared = true;
            if (items[i]->paths.size() <= items[holder->last]->paths.size()) holder->last = i;
            // More paths first, then the list's order (the earlier holds it already): a finding that
            // only repeats part of a larger one is the one left out, and every chain of "lies in"
            // ends at a counted finding.
            if (items[i]->paths.size() > items[holder->first]->paths.size()) holder->first = i;
        }
    }
    if (out.holders.empty()) return out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Finding& f = *items[i];
        if (!counts(f)) continue;
        out.nested[i] = std::all_of(f.paths.begin(), f.paths.end(), [&](const std::string& path) {
            return coveredPath(path, i, out.holders);
        });
    }
    return out;
}

// The finding other than `self` that holds `path` most closely: the one ranking first on the
// very same path, else the one naming the nearest folder above it that a clean takes first.
std::optional<std::size_t> closestHolder(std::string_view path, std::size_t self,
                                         const PathHolders& holders) {
    std::vector<PathKey> folders;
    std::uint64_t hash = kPathHashStart;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && i > 0) folders.push_back({path.substr(0, i), hash});
        hash = pathHashStep(hash, path[i]);
    }
    if (const PathHolder* h = holders.find({path, hash}); h && h->first != self) return h->first;
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        if (const PathHolder* h = holders.find(*folder); h && (h->last != self || h->first != self))
            return h->last != self ? h->last : h->first;
    return std::nullopt;
}

}  // namespace

bool removes(const Finding& f) {
    return Reclaim::removesFiles(f) || (f.action.kind == CleanAction::adminDelete && !f.paths.empty());
}

std::vector<bool> nested(const std::vector<const Finding*>& items, bool removalsOnly) {
    return holding(items, removalsOnly).nested;
}

std::int64_t selection(const std::vector<const Finding*>& items, Measure measure, bool removalsOnly) {
    const std::vector<bool> skip = nested(items, removalsOnly);
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!skip[i]) Sizes::addTo(sum, measure == Measure::reclaim ? items[i]->reclaim() : items[i]->bytes);
    return sum;
}

std::int64_t selection(const std::vector<Finding>& items, Measure measure) {
    return selection(pointers(items), measure);
}

std::int64_t ofLevel(const std::vector<const Finding*>& items, Safety level, Measure measure) {
    std::vector<const Finding*> ofLevel;
    for (const Finding* f : items)
        if (f->safety == level) ofLevel.push_back(f);
    return selection(ofLevel, measure);
}

std::vector<std::int64_t> shares(const std::vector<const Finding*>& items, Measure measure, bool removalsOnly,
                                 std::vector<bool>* nested) {
    const auto figure = [&](std::size_t i) {
        return std::max<std::int64_t>(0, measure == Measure::reclaim ? items[i]->reclaim() : items[i]->bytes);
    };
    const Holding held = holding(items, removalsOnly);
    std::vector<std::vector<std::size_t>> inside(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
        if (held.nested[i])
            if (auto holder = closestHolder(items[i]->paths.front(), i, held.holders))
                inside[*holder].push_back(i);
    // From each counted finding down: what lies in a finding takes its figure out of the finding's
    // own, as far as that goes, and the finding keeps what is left. A finding reached from no
    // counted one adds nothing, as in the total.
    std::vector<std::int64_t> out(items.size(), 0);
    std::vector<std::pair<std::size_t, std::int64_t>> next;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!held.nested[i]) next.emplace_back(i, figure(i));
    while (!next.empty()) {
        auto [i, left] = next.back();
        next.pop_back();
        for (std::size_t in : inside[i]) {
            const std::int64_t taken = std::min(figure(in), left);
            left -= taken;
            next.emplace_back(in, taken);
        }
        out[i] = left;
    }
    if (nested) *nested = held.nested;
    return out;
}

std::vector<const Finding*> pointers(const std::vector<Finding>& items) {
    std::vector<const Finding*> out;
    out.reserve(items.size());
    for (const Finding& f : items) out.push_back(&f);
    return out;
}

}  // namespace brimvale::Totals
