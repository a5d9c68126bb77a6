#include "model/totals.hpp"

#include <string_view>
#include <unordered_set>

#include "scan/reclaim.hpp"

namespace brimvale::Totals {

namespace {

// Whether one of the folders that hold `path` (cut before a "/") is a container's path: a lookup
// per "/" instead of a comparison per container.
bool below(std::string_view path, const std::unordered_set<std::string_view>& containers) {
    for (std::size_t i = path.find('/', 1); i != std::string_view::npos; i = path.find('/', i + 1))
        if (containers.contains(path.substr(0, i))) return true;
    return false;
}

}  // namespace

std::vector<bool> nested(const std::vector<const Finding*>& items, bool removalsOnly) {
    std::vector<bool> out(items.size(), false);
    const auto counts = [removalsOnly](const Finding& f) {
        return !removalsOnly || Reclaim::removesFiles(f);
    };
    std::unordered_set<std::string_view> containers;
    for (const Finding* f : items)
        if (f->paths.size() == 1 && counts(*f)) containers.insert(f->paths.front());
    if (containers.empty()) return out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Finding& f = *items[i];
        if (f.paths.empty() || !counts(f)) continue;
        out[i] = below(f.paths.front(), containers);
    }
    return out;
}

std::int64_t selection(const std::vector<const Finding*>& items, Measure measure) {
    const std::vector<bool> skip = nested(items, true);
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!skip[i]) sum += measure == Measure::reclaim ? items[i]->reclaim() : items[i]->bytes;
    return sum;
}

std::int64_t selection(const std::vector<Finding>& items, Measure measure) {
    return selection(pointers(items), measure);
}

std::vector<const Finding*> pointers(const std::vector<Finding>& items) {
    std::vector<const Finding*> out;
    out.reserve(items.size());
    for (const Finding& f : items) out.push_back(&f);
    return out;
}

}  // namespace brimvale::Totals
