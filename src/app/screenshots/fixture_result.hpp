#pragma once

#include <string>
#include <vector>

#include "model/records.hpp"
#include "scan/folder_sizes.hpp"
#include "store/clean_log.hpp"
#include "store/history.hpp"

namespace brimvale::ScreenshotFixture {

// The home folder of the fixture result.
inline constexpr const char* home = "/home/alex";

// A scan result of a lived-in home folder: findings in every section, a project with its build
// folder inside it, findings of one application, non-actionable ones, measured ones, commands,
// several paths, breakdowns, and many duplicate groups.
ScanResult result();

// An earlier clean of the log: an uninstall, an item put back, one that failed and one deleted
// for good.
CleanRecord earlierClean();

// The ids the screenshots exclude, so that the lists show what exclusions hide.
std::vector<std::string> excludedIds();

// Four kept scans before the fixture result, a week apart, oldest first: free space going down
// while the movies, the virtual machines and the caches grow.
std::vector<HistoryEntry> history();

// Fifty-nine kept scans close together, a scan every 25 minutes for a day, free space wandering
// by a few gigabytes: points that crowd the chart.
std::vector<HistoryEntry> denseHistory();

// What listing the folders of the external disk gives, for the storage map on a volume.
FolderSizes::Listing listing(const std::string& folder);

}  // namespace brimvale::ScreenshotFixture
