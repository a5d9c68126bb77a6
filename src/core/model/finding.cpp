/*
 * Ties the finding enums to their text names, shortens size breakdowns, and builds and hashes
 * findings. The name tables are indexed by enum value and searched for the way back, so one table
 * serves both directions and its order must follow the enum. The JSON codec stores these names,
 * which makes them part of the document format. The hashes at the end follow the equality
 * operators, so equal values land in the same bucket.
 */
#include "model/finding.hpp"

#include <algorithm>

#include "util/hash.hpp"
#include "util/sizes.hpp"

namespace brimvale {

namespace {
// Entry i names the Section with value i. A new section needs its name at the matching place and a
// larger size here and in allCases; a changed name stops existing documents from decoding.
constexpr std::array<std::string_view, 19> kSectionNames = {
    "applications", "leftovers", "startup", "developer",  "git",        "homebrew", "containers",
    "ai",           "caches",    "system",  "largeFiles", "duplicates", "media",    "cloud",
    "volumes",      "mail",      "chat",    "browsers",   "downloads"};

// Follows the order of CleanAction::Kind. The second entry is plain "delete", although the
// enumerator carries an underscore because the word is reserved in C++.
constexpr std::array<std::string_view, 8> kActionNames = {
    "deleteContents", "delete", "trash", "command", "adminDelete", "adminCommand", "evict", "none"};
}  // namespace

namespace Sections {
const std::array<Section, 19>& allCases() {
    // Built once, on the first call. The cast relies on the enumerators running from 0 to 18
    // without gaps.
    static const std::array<Section, 19> all = [] {
        std::array<Section, 19> a{};
        for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<Section>(i);
        return a;
    }();
    return all;
}

std::string_view rawValue(Section s) {
    return kSectionNames[static_cast<size_t>(s)];
}

std::optional<Section> fromRaw(std::string_view text) {
    for (size_t i = 0; i < kSectionNames.size(); ++i)
        if (kSectionNames[i] == text) return static_cast<Section>(i);
    return std::nullopt;
}
}  // namespace Sections

namespace Safeties {
std::optional<Safety> fromValue(long long v) {
    // Checked before the cast, because name later uses the value as an array index.
    if (v < 0 || v > 3) return std::nullopt;
    return static_cast<Safety>(v);
}
std::string_view name(Safety s) {
    static constexpr std::array<std::string_view, 4> names = {"safe", "review", "careful", "info"};
    return names[static_cast<size_t>(s)];
}
}  // namespace Safeties

std::string_view CleanAction::caseName(Kind k) {
    return kActionNames[static_cast<size_t>(k)];
}

std::optional<CleanAction::Kind> CleanAction::kindFromName(std::string_view name) {
    for (size_t i = 0; i < kActionNames.size(); ++i)
        if (kActionNames[i] == name) return static_cast<Kind>(i);
    return std::nullopt;
}

std::vector<Part> Part::top(std::vector<Part> parts, std::size_t n) {
    // One share of a million bytes or more raises the bar for all. With 3,000,000 and 400,000 only
    // the first stays; with 400,000 and 0 the bar is 1, so only the 0 goes.
    const bool large =
        std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.bytes >= 1'000'000; });
    const std::int64_t floor = large ? 1'000'000 : 1;
    std::erase_if(parts, [&](const Part& p) { return p.bytes < floor; });
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
        // Equal sizes are ordered by label, so the result does not hinge on the order the parts
        // came in.
        if (a.bytes != b.bytes) return a.bytes > b.bytes;
        return a.label < b.label;
    });
    if (parts.size() <= n) return parts;
    // Up to n + 1 parts come back. With n = 2 and sizes of 9, 5, 2 and 1 million, the last two
    // become "2 smaller ones" with 3 million. Shares dropped by the floor above are in neither the
    // count nor the sum.
    std::int64_t rest = 0;
    for (size_t i = n; i < parts.size(); ++i) Sizes::addTo(rest, parts[i].bytes);
    const size_t left = parts.size() - n;
    parts.resize(n);
    parts.push_back(Part{std::to_string(left) + " smaller ones", rest});
    return parts;
}

Finding::Finding(std::string id_, Section section_, std::string group_, std::string title_,
                 std::string detail_, std::vector<std::string> paths_, std::int64_t bytes_, Safety safety_,
                 CleanAction action_, std::optional<Date> lastUsed_, bool inPlan_,
                 std::optional<std::vector<Part>> breakdown_, std::optional<std::string> app_)
    : id(std::move(id_)),
      section(section_),
      group(std::move(group_)),
      title(std::move(title_)),
      detail(std::move(detail_)),
      paths(std::move(paths_)),
      bytes(bytes_),
      safety(safety_),
      action(std::move(action_)),
      lastUsed(lastUsed_),
      inPlan(inPlan_),
      breakdown(std::move(breakdown_)),
      app(std::move(app_)) {
    // An empty breakdown and an absent one would otherwise compare as different findings. The
    // constructor takes no frees, so reclaim returns bytes until a caller sets it.
    if (breakdown && breakdown->empty()) breakdown.reset();
}

}  // namespace brimvale

using namespace brimvale;

std::size_t std::hash<CleanAction>::operator()(const CleanAction& a) const noexcept {
    std::size_t seed = std::hash<int>{}(a.kind);
    // Equality ignores arguments on kinds that do not use them, so the hash must too, or two equal
    // actions could hash differently.
    if (a.hasArguments()) hashInto(seed, a.arguments);
    return seed;
}

std::size_t std::hash<Part>::operator()(const Part& p) const noexcept {
    std::size_t seed = std::hash<std::string>{}(p.label);
    hashInto(seed, p.bytes);
    return seed;
}

// Covers the same fields as the defaulted equality. A field added to Finding but not here would
// leave the hash valid, with more collisions among findings that differ only there.
std::size_t std::hash<Finding>::operator()(const Finding& f) const noexcept {
    std::size_t seed = std::hash<std::string>{}(f.id);
    hashInto(seed, static_cast<int>(f.section));
    hashInto(seed, f.group);
    hashInto(seed, f.title);
    hashInto(seed, f.detail);
    hashInto(seed, f.paths);
    hashInto(seed, f.bytes);
    hashInto(seed, static_cast<int>(f.safety));
    hashInto(seed, f.action);
    hashInto(seed, f.lastUsed);
    hashInto(seed, f.inPlan);
    hashInto(seed, f.breakdown);
    hashInto(seed, f.app);
    hashInto(seed, f.frees);
    return seed;
}
