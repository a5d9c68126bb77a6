#include "model/stores.hpp"

#include "util/paths.hpp"

namespace brimvale {

ModelStores::ModelStores(std::string_view directory) : directory_(usable(directory)) {}

std::optional<std::string> ModelStores::usable(std::string_view directory) {
    if (directory.empty() || directory.front() != '/') return std::nullopt;
    std::string standard = Paths::standardize(directory);
    if (standard.empty() || standard == "/") return std::nullopt;
    return standard;
}

Settings ModelStores::loadSettings() const {
    return onDisk() ? Settings::load(path("settings.json")) : Settings{};
}
void ModelStores::saveSettings(const Settings& settings) const {
    if (onDisk()) settings.save(path("settings.json"));
}

Exclusions ModelStores::loadExclusions() const {
    return onDisk() ? Exclusions::load(path("exclusions.json")) : Exclusions{};
}
void ModelStores::saveExclusions(const Exclusions& exclusions) const {
    if (onDisk()) exclusions.save(path("exclusions.json"));
}

std::vector<HistoryEntry> ModelStores::loadHistory() const {
    if (!onDisk()) return {};
    HistoryStore store(path("history"));
    store.keep = historyKeep;
    return store.load();
}
void ModelStores::saveHistory(const HistoryEntry& entry) const {
    if (!onDisk()) return;
    HistoryStore store(path("history"));
    store.keep = historyKeep;
    store.save(entry);
}
void ModelStores::clearHistory() const {
    if (onDisk()) HistoryStore(path("history")).clear();
}

std::vector<CleanRecord> ModelStores::loadLog() const {
    return onDisk() ? CleanLogStore(path("cleanups")).load() : std::vector<CleanRecord>{};
}
void ModelStores::saveLog(const CleanRecord& record) const {
    if (onDisk()) CleanLogStore(path("cleanups")).save(record);
}
void ModelStores::removeLog(const CleanRecord& record) const {
    if (onDisk()) CleanLogStore(path("cleanups")).remove(record);
}
void ModelStores::clearLog() const {
    if (onDisk()) CleanLogStore(path("cleanups")).clear();
}

}  // namespace brimvale
