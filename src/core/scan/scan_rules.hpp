#pragma once

// The findings the scan builds from rules of its own rather than through a scanner: the catalog of
// known locations, application caches, web and code caches, build folders, large files, hidden and
// Library folders, applications not opened for months and stale projects; with the two date helpers
// other scanners share. Each rule takes everything it reads as parameters; the scan driver owns the
// size index and the claimed set and calls the rules in its stages.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "model/records.hpp"
#include "scan/catalog.hpp"
#include "scan/mount_points.hpp"
#include "scan/size_index.hpp"
#include "scan/walk.hpp"

namespace brimvale::ScanRules {

// When a project folder was last worked on, from a path to the date.
using Touched = std::function<Date(const std::string&)>;

// The modification date of the item itself (a link is not followed); nothing when it cannot be read.
std::optional<Date> modified(const std::string& path);

// The latest modification date among the folder itself, its Git index and HEAD, its manifests and
// lock files and its "src" folder; the distant past when none can be read.
Date projectTouched(const std::string& path);

// Every catalog row with the paths its pattern names now, in catalog order.
using CatalogHits = std::vector<std::pair<KnownPath, std::vector<std::string>>>;
CatalogHits catalogHits(const std::string& home);
// The same with the home folder's mount points known: a known place that is, or lies in, one is left
// alone, since its server may be gone, and then any question to it never comes back.
CatalogHits catalogHits(const std::string& home, const MountPoints& mounts);

// "known:" findings, in catalog order. Adds to `claimed` every path of a row whose matches stand
// alone (whatever their size) and every path of a row that makes one finding when it makes it.
std::vector<Finding> catalogFindings(const CatalogHits& hits, SizeIndex& index,
                                     std::set<std::string>& claimed);

// "cache:" findings: the folders of Library/Caches of 5 MB or more that are not claimed and hold no
// claimed path. `claimed` is the claimed set frozen after the catalog findings.
std::vector<Finding> applicationCaches(const std::vector<AppInfo>& apps, const std::string& home,
                                       SizeIndex& index, const std::vector<std::string>& claimed);

// "webcache:" findings: the embedded-browser and code caches of each Application Support folder
// (claimed subfolders left out) that add up to 20 MB or more.
std::vector<Finding> webCaches(const std::vector<AppInfo>& apps, const std::string& home, SizeIndex& index,
                               const std::vector<std::string>& claimed);

// "artifact:" findings for the home walk's build folders of 10 MB or more, in walk order, graded by
// when their project was last touched (measured from `now`).
std::vector<Finding> buildFolders(const std::vector<Artifact>& artifacts, const Touched& touched,
                                  Date now = Date::now());

struct LargeFiles {
    std::vector<Finding> findings;    // "large:", the 400 largest of 250 MB or more
    std::vector<FileHit> candidates;  // what the duplicate search compares, in walk order
};

// Large files of the home walk outside Library, hidden folders, bundles, photo and video libraries,
// claimed places and Git metadata.
LargeFiles largeFiles(const std::vector<FileHit>& large, const std::string& home,
                      const std::vector<std::string>& claimed, Date now = Date::now());

// "hidden:" findings for the hidden top-level folders of home the walk measured at 10 MB or more.
// Reads stored sizes only.
std::vector<Finding> hiddenFolders(const std::string& home, const SizeIndex& index);

// "library:" findings for the entries of Library the walk measured at 1 GB or more. Reads stored sizes
// only.
std::vector<Finding> libraryFolders(const std::string& home, const SizeIndex& index);

// "app:" findings for unprotected applications of 20 MB or more with their related files that were
// last opened more than 180 days before `now` or never on record, in application order.
std::vector<Finding> appsNotOpened(const std::vector<AppInfo>& apps, const std::string& home,
                                   Date now = Date::now());

// "project:" findings for project folders of 20 MB or more under no Git working folder and inside no
// project considered before them (shorter paths first), unchanged for 365 days before `now`. `repositories`
// are the working folders (each ".git" path without its last component).
std::vector<Finding> staleProjects(const std::vector<Artifact>& projects,
                                   const std::vector<std::string>& repositories, const std::string& home,
                                   Date now, const Touched& touched);

}  // namespace brimvale::ScanRules
