#pragma once

// Web browsers' profiles: per profile what it keeps in all, its caches, what web sites stored and
// its extensions, and per browser what its profiles share; for the Chromium family, Firefox and
// Safari. Reads the browsers' files only, keeps nothing between calls and never fails.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/finding.hpp"
#include "model/records.hpp"
#include "scan/size_index.hpp"

namespace brimvale::BrowserScanner {

// One browser built on Chromium: where its profiles and their disk caches live.
struct Chromium {
    std::string name;      // shown, and the group of its findings
    std::string bundleID;  // finds its application among the installed ones
    std::string data;      // below the home folder's "Library/Application Support/"
    std::string cache;     // below the home folder's "Library/Caches/"

    bool operator==(const Chromium&) const = default;
};

// The Chromium-family browsers, in the order they are scanned.
const std::vector<Chromium>& chromium();

// Every browser's findings: the Chromium family in table order, then Firefox, then Safari.
std::vector<Finding> scan(const std::string& home, SizeIndex& index, const std::vector<AppInfo>& apps);

// One Chromium-family browser's findings, with its application path when it is installed.
std::vector<Finding> scan(const Chromium& browser, const std::string& home, SizeIndex& index,
                          const std::optional<std::string>& appPath);

std::vector<Finding> firefox(const std::string& home, SizeIndex& index,
                             const std::optional<std::string>& appPath);
std::vector<Finding> safari(const std::string& home, SizeIndex& index, const std::string& appPath);

// The profiles' display labels from a "Local State" file, by profile folder name; empty when the
// file is missing or not shaped as expected.
std::map<std::string, std::string> profileNames(const std::string& localState);

// An extension's name from its newest version's manifest that gives one (placeholders resolved
// through the manifest's locales); nothing when no version does.
std::optional<std::string> extensionName(const std::string& folder);

}  // namespace brimvale::BrowserScanner
