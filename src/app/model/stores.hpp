#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/clean_log.hpp"
#include "store/exclusions.hpp"
#include "store/history.hpp"
#include "store/settings.hpp"

namespace brimvale {

// The model's four stores in one support directory. A directory that is empty, relative or the
// file system's root is no place of ours: the stores then live in memory only, so loads give
// the defaults, saves write nothing and clearing removes nothing on disk.
class ModelStores {
  public:
    explicit ModelStores(std::string_view directory);

    // The directory standardised, or nothing when it cannot hold the stores.
    static std::optional<std::string> usable(std::string_view directory);

    bool onDisk() const { return directory_.has_value(); }

    Settings loadSettings() const;
    void saveSettings(const Settings& settings) const;
    Exclusions loadExclusions() const;
    void saveExclusions(const Exclusions& exclusions) const;
    std::vector<HistoryEntry> loadHistory() const;  // oldest first
    void saveHistory(const HistoryEntry& entry) const;
    void clearHistory() const;
    std::vector<CleanRecord> loadLog() const;  // newest first
    void saveLog(const CleanRecord& record) const;
    void removeLog(const CleanRecord& record) const;  // the record's file, when there is one
    void clearLog() const;

    static constexpr int historyKeep = 60;

  private:
    std::string path(std::string_view name) const { return *directory_ + "/" + std::string(name); }

    std::optional<std::string> directory_;
};

}  // namespace brimvale
