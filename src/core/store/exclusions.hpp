#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/finding.hpp"
#include "store/store_file.hpp"

namespace brimvale {

// Findings and folders the user never wants to see again, kept in "exclusions.json".
struct Exclusions {
    std::map<std::string, std::string> items;  // finding id to its title when it was excluded
    std::vector<std::string> folders;          // anything at or below one of these is hidden

    bool isEmpty() const { return items.empty() && folders.empty(); }

    // Hidden by its id, or because one of its paths is an excluded folder or lies below one.
    // Exact text comparison: no "~", no trailing-slash folding, no links resolved.
    bool hides(const Finding& finding) const;

    // Never fails: a missing or malformed file gives no exclusions.
    static Exclusions load(const std::string& path);
    // Writes this value whole. Never fails: a failed write leaves the previous file as it was.
    StoreSave save(const std::string& path) const;
    // Reads the file as it is now, lets `change` edit that value, and writes it: under the store's
    // lock, so that no other save of the file is lost. Never fails, as `save`.
    static StoreUpdate<Exclusions> update(const std::string& path,
                                          const std::function<void(Exclusions&)>& change,
                                          const std::function<void()>& waiting = {});

    bool operator==(const Exclusions&) const = default;
};

// `Exclusions::hides`, made once for many findings: each path costs its own folders, not the
// excluded ones (thousands of excluded folders over a hundred thousand findings). Holds on to
// `exclusions`.
class ExclusionFilter {
  public:
    explicit ExclusionFilter(const Exclusions& exclusions);
    bool hides(const Finding& finding) const;

  private:
    const Exclusions& exclusions_;
    std::unordered_set<std::string_view> folders_;
};

}  // namespace brimvale
