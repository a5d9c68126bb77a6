#pragma once

// The cloud file provider behind synced folders: whether an item's contents are on this computer,
// whether it has reached the cloud, whether a folder is one document, and removing the local copy
// of a synced item. Linux has no such provider, so its answers are the "nothing known" ones and
// removal is never available.

#include <functional>
#include <optional>
#include <string>

namespace brimvale::platform {

// True when the item exists but its contents are not on this computer (a placeholder filled on
// demand). Linux marks no item so: always false.
bool isDataless(const std::string& path);

// Whether a synced item has been uploaded; nothing when it is no synced item or the state cannot
// be read. Linux keeps no such state: always nothing.
std::optional<bool> isUploaded(const std::string& path);

// True when the folder is a package, shown and handled as one document. Linux has no such flag:
// always false.
bool isPackage(const std::string& path);

// Asks the provider to drop the downloaded copy of a synced item, which stays in the cloud.
// Nothing when that was done, else why not. Here it is never done and the item is never touched.
std::optional<std::string> evict(const std::string& path);

// The four questions as replaceable functions, the platform's answers by default.
struct FileProviderProbe {
    std::function<bool(const std::string&)> isDataless = &platform::isDataless;
    std::function<std::optional<bool>(const std::string&)> isUploaded = &platform::isUploaded;
    std::function<bool(const std::string&)> isPackage = &platform::isPackage;
    std::function<std::optional<std::string>(const std::string&)> evict = &platform::evict;
};

}  // namespace brimvale::platform
