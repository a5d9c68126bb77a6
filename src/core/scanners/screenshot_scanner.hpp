#pragma once

// Screenshots and screen recordings still lying where the system saved them: gathered into lines
// by age, with each large recording on its own.

#include <cstdint>
#include <string>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "scan/mount_points.hpp"

namespace brimvale::ScreenshotScanner {

struct Capture {
    std::string path;
    std::int64_t bytes = 0;  // allocated
    Date made;               // creation date
    bool recording = false;  // a movie, not a picture

    bool operator==(const Capture&) const = default;
};

// The captures in the screenshot location and the usual folders of `home`. Never fails.
std::vector<Finding> scan(const std::string& home);
// The same with the home folder's mount points already known.
std::vector<Finding> scan(const std::string& home, const MountPoints& mounts);

// Where the system saves screenshots: the screen-capture preference, else the Desktop.
std::string location(const std::string& home);

// The captures lying directly in `folders` (a folder named twice is listed once), folder after
// folder, each folder's names in ascending order; nothing at or below `mounts` is looked at.
std::vector<Capture> captures(const std::vector<std::string>& folders, const MountPoints& mounts = {});

// A file carrying the screen-capture attribute, or named as the system names captures.
bool isCapture(const std::string& path, const std::string& name);

std::vector<Finding> findings(const std::vector<Capture>& captures, Date now);

}  // namespace brimvale::ScreenshotScanner
