#pragma once

// What developer tools leave outside the catalog: Xcode's simulator devices and archives, the
// settings folders of JetBrains versions a newer one replaced, superseded editor extensions and
// macOS installers kept in Applications.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "scan/size_index.hpp"

namespace brimvale::DeveloperScanner {

inline constexpr double kSimulatorsTimeout = 20;

// Version numbers, compared lexicographically as integers (1.10 after 1.9, 2.0 after 2).
using Version = std::vector<std::int64_t>;

struct ProductVersion {
    std::string product;
    Version version;
    bool operator==(const ProductVersion&) const = default;
};

struct ExtensionVersion {
    std::string name;  // lower-cased
    Version version;
    bool operator==(const ExtensionVersion&) const = default;
};

std::vector<Finding> scan(const std::string& home, SizeIndex& index);

// The devices of `xcrun simctl list devices -j`. With an index the size is the device folder's;
// without one it is the listing's "dataPathSize".
std::vector<Finding> simulators(std::string_view json, SizeIndex* index, Date now);
std::vector<Finding> archives(const std::string& folder, SizeIndex& index, Date now);
std::vector<Finding> jetBrains(const std::string& home, SizeIndex& index);
std::vector<Finding> extensions(const std::string& home, SizeIndex& index);
std::vector<Finding> macOSInstallers(const std::string& applications, SizeIndex& index);

// "com.apple.CoreSimulator.SimRuntime.iOS-17-2" gives "iOS 17.2".
std::string runtimeName(std::string_view identifier);
// "IntelliJIdea2024.1" gives ("IntelliJIdea", 2024.1).
std::optional<ProductVersion> productVersion(std::string_view folderName);
// "ms-python.python-2024.2.1-darwin-arm64" gives ("ms-python.python", 2024.2.1).
std::optional<ExtensionVersion> extensionVersion(std::string_view folderName);

}  // namespace brimvale::DeveloperScanner
