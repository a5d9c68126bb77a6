/*
 * Converts Settings to and from JSON and leaves file access and locking to StoreFile. Both load
 * and update read through decodeSettings, and save is an update that replaces whatever was read,
 * so the two ways of writing share one path.
 */
#include "store/settings.hpp"

#include "platform/window_thread.hpp"
#include "store/store_file.hpp"

namespace brimvale {

using Json::json;

namespace {

// Starts from the struct's defaults and overwrites only what the file holds: {"weekly": true}
// gives weekly on and thresholdGB still 50.
Settings decodeSettings(const json& v) {
    Json::object(v, "settings");
    Settings s;
    if (auto b = Json::optionalBool(v, "monitor")) s.monitor = *b;
    if (auto b = Json::optionalBool(v, "weekly")) s.weekly = *b;
    if (auto n = Json::optionalInt64(v, "thresholdGB")) s.thresholdGB = *n;
    if (const json* presets = Json::optional(v, "presets")) {
        for (const auto& [name, ids] : Json::object(*presets, "presets").items())
            s.presets[name] = Json::strings(ids, "presets");
    }
    s.lastCheck = Json::optionalDate(v, "lastCheck");
    s.lastCheckNote = Json::optionalString(v, "lastCheckNote");
    s.archiveFolder = Json::optionalString(v, "archiveFolder");
    s.moveFolder = Json::optionalString(v, "moveFolder");
    if (auto b = Json::optionalBool(v, "menuBar")) s.menuBar = *b;
    return s;
}

json encode(const Settings& s) {
    json presets = json::object();
    for (const auto& [name, ids] : s.presets) presets[name] = ids;
    json out = Json::build({
        {"monitor", s.monitor},
        {"weekly", s.weekly},
        {"thresholdGB", s.thresholdGB},
        {"presets", std::move(presets)},
        {"menuBar", s.menuBar},
    });
    // Unset optionals are left out rather than written as null, so they read back as unset.
    if (s.lastCheck) out["lastCheck"] = Json::dateValue(*s.lastCheck);
    if (s.lastCheckNote) out["lastCheckNote"] = *s.lastCheckNote;
    if (s.archiveFolder) out["archiveFolder"] = *s.archiveFolder;
    if (s.moveFolder) out["moveFolder"] = *s.moveFolder;
    return out;
}

}  // namespace

Settings Settings::load(const std::string& path) {
    platform::WindowThread::check("Settings::load");
    return StoreFile::decode(path, decodeSettings).value_or(Settings{});
}

StoreSave Settings::save(const std::string& path) const {
    platform::WindowThread::check("Settings::save");
    // Ignores the value read, so a change made on disk since this one was loaded is replaced;
    // update() with a narrower change keeps it.
    return update(path, [&](Settings& onDisk) { onDisk = *this; });
}

StoreUpdate<Settings> Settings::update(const std::string& path,
                                       const std::function<void(Settings&)>& change) {
    return StoreFile::update<Settings>(
        path, true, decodeSettings, [](const Settings& value) { return encode(value); }, change);
}

}  // namespace brimvale
