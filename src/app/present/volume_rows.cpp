/*
 * Describes mounted disks and arranges the findings of the volumes section for display. Whatever
 * uses a disk's sizes checks capacityRead first, so a disk that did not answer gets words or an
 * empty bar instead of false figures. groups() filters, groups and then sorts, and its result
 * holds pointers into the caller's findings, which must stay alive and in place meanwhile.
 */
#include "present/volume_rows.hpp"

#include <algorithm>
#include <map>

#include "model/format.hpp"
#include "util/paths.hpp"

namespace brimvale::VolumeRows {

std::string_view kindText(VolumeKind kind) {
    switch (kind) {
        case VolumeKind::startup:
            return "Startup disk";
        case VolumeKind::builtIn:
            return "Built-in disk";
        case VolumeKind::external:
            return "External disk";
        case VolumeKind::network:
            return "Network volume";
        case VolumeKind::diskImage:
            return "Disk image";
    }
    // Reached only by a value outside the cases above: with no default in the switch, a compiler
    // can point out a kind that was added without a text.
    return "Disk";
}

std::string_view kindSymbol(VolumeKind kind) {
    switch (kind) {
        case VolumeKind::startup:
        case VolumeKind::builtIn:
            return "internaldrive";
        case VolumeKind::external:
            return "externaldrive";
        case VolumeKind::network:
            return "network";
        case VolumeKind::diskImage:
            return "opticaldiscdrive";
    }
    return "internaldrive";
}

std::string facts(const MountedVolume& volume) {
    std::string out(kindText(volume.kind));
    if (!volume.format.empty()) out += " · " + volume.format;
    if (volume.readOnly) out += " · read-only";
    return out;
}

double usedFraction(const MountedVolume& volume) {
    // A total of 0 or less would make the division meaningless. 52 GB used of 64 GB gives 0.8125.
    if (!volume.capacityRead || volume.total <= 0) return 0;
    return static_cast<double>(volume.used()) / static_cast<double>(volume.total);
}

bool nearlyFull(double fraction) {
    // Strictly above: exactly 0.9 is not yet nearly full.
    return fraction > 0.9;
}

namespace {

constexpr const char* kNotRead = "Capacity not read";

}  // namespace

std::string freeLine(const MountedVolume& volume, std::string_view home) {
    std::string out = volume.capacityRead ? Format::freeOf(volume.free, volume.total) : kNotRead;
    if (volume.imagePath) out += "   ·   image: " + Paths::homeForm(*volume.imagePath, home);
    return out;
}

std::string usedLine(const MountedVolume& volume) {
    if (!volume.capacityRead) return kNotRead;
    return Format::bytes(volume.used()) + " used of " + Format::bytes(volume.total);
}

std::string disksCaption(std::size_t count) {
    return count == 1 ? "disk" : "disks";
}

std::vector<Group> groups(const std::vector<Finding>& findings, std::string_view search) {
    const std::string query = FindingGroups::query(search);
    // Lowered through the same helper: the query has no blanks at its ends, so trimming the
    // title too finds exactly the same matches.
    std::map<std::string, FindingGroups::Shown> byName;  // std::string order: code points of UTF-8
    for (const Finding& f : findings) {
        if (f.section != Section::volumes) continue;
        // A finding is dropped only when neither title nor group holds the query; an empty query
        // keeps them all.
        if (!query.empty() && FindingGroups::query(f.title).find(query) == std::string::npos &&
            FindingGroups::query(f.group).find(query) == std::string::npos)
            continue;
        // The first match creates the group, so a group without matches does not appear.
        byName[f.group].push_back(&f);
    }
    std::vector<Group> out;
    for (auto& [name, items] : byName) {
        std::stable_sort(items.begin(), items.end(),
                         [](const Finding* a, const Finding* b) { return a->bytes > b->bytes; });
        // The name is a map key and is copied; the items are moved.
        out.push_back({name, std::move(items)});
    }
    return out;
}

std::string_view measureLabel(bool measuring) {
    return measuring ? "Waiting for your password…" : "Measure Other Accounts…";
}

}  // namespace brimvale::VolumeRows
