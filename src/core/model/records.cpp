/*
 * Converts enum values to and from their texts, folds repeated clean outcomes into one per
 * finding, and hashes records for use as keys. The conversions rest on tables indexed by the
 * enumerator's value. Each hash starts from a path and mixes in further fields, reading only
 * fields that the record's equality also compares.
 */
#include "model/records.hpp"

#include <array>
#include <unordered_map>

#include "util/hash.hpp"

namespace brimvale {

namespace {
// Entries follow the order of AppSource, so "macOS" at index 2 is AppSource::system; reordering
// one without the other changes what both conversions return.
constexpr std::array<std::string_view, 4> kSourceTexts = {"App Store", "Homebrew", "macOS", "Direct"};
constexpr std::array<std::string_view, 5> kVolumeKinds = {"startup", "builtIn", "external", "network",
                                                          "diskImage"};

// An exact, case-sensitive match whose index becomes the enumerator: "Homebrew" at index 1 gives
// AppSource::homebrew, "homebrew" gives nothing.
template <typename Enum, size_t N>
std::optional<Enum> lookup(const std::array<std::string_view, N>& names, std::string_view text) {
    for (size_t i = 0; i < N; ++i)
        if (names[i] == text) return static_cast<Enum>(i);
    return std::nullopt;
}
}  // namespace

namespace AppSources {
std::string_view text(AppSource s) {
    return kSourceTexts[static_cast<size_t>(s)];
}
std::optional<AppSource> fromText(std::string_view text) {
    return lookup<AppSource>(kSourceTexts, text);
}
}  // namespace AppSources

namespace VolumeKinds {
std::string_view name(VolumeKind k) {
    return kVolumeKinds[static_cast<size_t>(k)];
}
std::optional<VolumeKind> fromName(std::string_view text) {
    return lookup<VolumeKind>(kVolumeKinds, text);
}
}  // namespace VolumeKinds

std::vector<CleanOutcome> CleanOutcome::merging(const std::vector<CleanOutcome>& outcomes) {
    std::vector<CleanOutcome> merged;
    // Holds indexes, not pointers, because `merged` may move its elements as it grows.
    std::unordered_map<std::string, size_t> slot;
    for (const auto& later : outcomes) {
        // For a new id the size is the index the outcome is about to take; for a known id the
        // stored index stays.
        auto [it, fresh] = slot.try_emplace(later.id, merged.size());
        if (fresh) {
            merged.push_back(later);
            continue;
        }
        CleanOutcome& earlier = merged[it->second];
        // One failure marks the merged outcome as failed, whatever succeeds before or after it.
        earlier.ok = earlier.ok && later.ok;
        earlier.moved.insert(earlier.moved.end(), later.moved.begin(), later.moved.end());
        // "Done." gives way to any other message, and other messages are joined in order: "Done.",
        // "A kept.", "Done.", "B kept." end as "A kept. B kept."
        const bool earlierDone = earlier.message == "Done.";
        const bool laterDone = later.message == "Done.";
        if (earlierDone && !laterDone) {
            earlier.message = later.message;
        } else if (!earlierDone && !laterDone) {
            earlier.message += " " + later.message;
        }
        // The first archive and the first copy present are kept; later ones are dropped.
        if (!earlier.archive) earlier.archive = later.archive;
        if (!earlier.copy) earlier.copy = later.copy;
    }
    return merged;
}

}  // namespace brimvale

using namespace brimvale;

std::size_t std::hash<RelatedFile>::operator()(const RelatedFile& r) const noexcept {
    std::size_t seed = std::hash<std::string>{}(r.path);
    hashInto(seed, r.bytes);
    hashInto(seed, r.kind);
    return seed;
}

std::size_t std::hash<AppInfo>::operator()(const AppInfo& a) const noexcept {
    std::size_t seed = std::hash<std::string>{}(a.path);
    hashInto(seed, a.name);
    hashInto(seed, a.bundleID);
    hashInto(seed, a.version);
    hashInto(seed, a.bytes);
    hashInto(seed, a.lastUsed);
    hashInto(seed, static_cast<int>(a.source));
    hashInto(seed, a.caskToken);
    hashInto(seed, a.related);
    hashInto(seed, a.isProtected);
    return seed;
}

std::size_t std::hash<MountedVolume>::operator()(const MountedVolume& v) const noexcept {
    std::size_t seed = std::hash<std::string>{}(v.path);
    hashInto(seed, v.name);
    hashInto(seed, v.total);
    hashInto(seed, v.free);
    hashInto(seed, static_cast<int>(v.kind));
    hashInto(seed, v.format);
    hashInto(seed, v.ejectable);
    hashInto(seed, v.readOnly);
    hashInto(seed, v.imagePath);
    hashInto(seed, v.capacityRead);
    return seed;
}

std::size_t std::hash<Moved>::operator()(const Moved& m) const noexcept {
    std::size_t seed = std::hash<std::string>{}(m.from);
    hashInto(seed, m.to);
    // Whether there is an identity is mixed in first, so none and one with device 0 and inode 0
    // feed the hash differently.
    hashCombine(seed, m.identity.has_value());
    if (m.identity) {
        // Only device and inode are mixed in; items that differ just in the other identity fields
        // share a hash and are told apart by operator==.
        hashInto(seed, m.identity->device);
        hashInto(seed, m.identity->inode);
    }
    return seed;
}
