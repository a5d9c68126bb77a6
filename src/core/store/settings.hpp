#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/date.hpp"
#include "store/store_file.hpp"

namespace brimvale {

// The user's preferences, kept in "settings.json" of the support directory.
struct Settings {
    bool monitor = false;           // the scheduled background check is on
    bool weekly = false;            // it runs on Mondays only
    std::int64_t thresholdGB = 50;  // warn below this many gigabytes (10^9 bytes) free
    std::map<std::string, std::vector<std::string>> presets;  // saved selections: name to finding ids
    std::optional<Date> lastCheck;
    std::optional<std::string> lastCheckNote;
    std::optional<std::string> archiveFolder;  // none: the archiver's default folder
    std::optional<std::string> moveFolder;     // none: no folder chosen
    bool menuBar = false;

    // Never fails: a missing or damaged file, or any field of the wrong type, gives the defaults.
    static Settings load(const std::string& path);
    // Writes this value whole. Never fails: a failed write leaves the previous file as it was.
    StoreSave save(const std::string& path) const;
    // Reads the file as it is now, lets `change` edit that value, and writes it: under the store's
    // lock, so that no other save of the file is lost. Never fails, as `save`.
    static StoreUpdate<Settings> update(const std::string& path,
                                        const std::function<void(Settings&)>& change);

    bool operator==(const Settings&) const = default;
};

}  // namespace brimvale
