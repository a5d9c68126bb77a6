#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "model/records.hpp"
#include "present/finding_groups.hpp"

namespace brimvale::VolumeRows {

std::string_view kindText(VolumeKind kind);
std::string_view kindSymbol(VolumeKind kind);

// "External disk · ext4 · read-only".
std::string facts(const MountedVolume& volume);

// The used fraction of the bar (0 for a disk that reports no total, or whose capacities were not
// read), and whether it is drawn as nearly full (above 90 %).
double usedFraction(const MountedVolume& volume);
bool nearlyFull(double fraction);

// "12 GB free of 64 GB", or "Capacity not read" for a disk that did not tell its capacities in
// time, and the disk image it came from in its home form.
std::string freeLine(const MountedVolume& volume, std::string_view home);
// What the bar says to accessibility: "52 GB used of 64 GB", or "Capacity not read".
std::string usedLine(const MountedVolume& volume);

// The header's figure: the number of disks over "disk" or "disks".
std::string disksCaption(std::size_t count);

// The findings of the volumes section that match the search (title, else group; never the
// paths), grouped by group name in plain code-point order, each group largest first with equal
// sizes in the model's order.
struct Group {
    std::string name;
    FindingGroups::Shown items;
};
std::vector<Group> groups(const std::vector<Finding>& findings, std::string_view search);

inline constexpr std::string_view accountsGroup = "Other accounts and shared files";
inline constexpr std::string_view measureHelp =
    "macOS asks for your password and reads the size of each account. Nothing is changed.";
std::string_view measureLabel(bool measuring);

}  // namespace brimvale::VolumeRows
