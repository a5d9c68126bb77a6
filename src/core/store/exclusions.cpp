/*
 * Decides whether a finding is hidden by its id or by a folder, and keeps those ids and folders as
 * one JSON object on disk. Loading and updating share one decoder, and a save is an update whose
 * change overwrites the value just read. A single query builds a filter and drops it again. For
 * many findings the filter is built once, and the exclusions must then outlive it unchanged,
 * because it holds a reference to them and views into their folder strings.
 */
#include "store/exclusions.hpp"

#include "platform/window_thread.hpp"
#include "store/store_file.hpp"

namespace brimvale {

using Json::json;

namespace {

Exclusions decodeExclusions(const json& v) {
    Json::object(v, "exclusions");
    Exclusions e;
    for (const auto& [id, title] : Json::object(Json::require(v, "items"), "items").items())
        e.items[id] = Json::string(title, "items");
    e.folders = Json::strings(Json::require(v, "folders"), "folders");
    return e;
}

json encode(const Exclusions& e) {
    json items = json::object();
    for (const auto& [id, title] : e.items) items[id] = title;
    return Json::build({{"folders", e.folders}, {"items", std::move(items)}});
}

}  // namespace

bool Exclusions::hides(const Finding& finding) const {
    return ExclusionFilter(*this).hides(finding);
}

ExclusionFilter::ExclusionFilter(const Exclusions& exclusions) : exclusions_(exclusions) {
    // An empty folder text names no folder; taken literally it would hide every absolute path.
    for (const std::string& folder : exclusions.folders)
        if (!folder.empty()) folders_.insert(folder);
}

bool ExclusionFilter::hides(const Finding& finding) const {
    if (!exclusions_.items.empty() && exclusions_.items.contains(finding.id)) return true;
    if (folders_.empty()) return false;
    for (const std::string& path : finding.paths) {
        // The folder itself, or one its path goes through: the text before one of its slashes.
        if (folders_.contains(path)) return true;
        // Starting at index 1 keeps the leading slash from giving an empty prefix. For "/a/b/c"
        // the texts looked up are the whole path, then "/a", then "/a/b". Cutting only at slashes
        // means an excluded "/a/b" does not hide "/a/bc".
        for (std::size_t i = path.find('/', 1); i != std::string::npos; i = path.find('/', i + 1))
            if (folders_.contains(std::string_view(path).substr(0, i))) return true;
    }
    return false;
}

Exclusions Exclusions::load(const std::string& path) {
    platform::WindowThread::check("Exclusions::load");
    return StoreFile::decode(path, decodeExclusions).value_or(Exclusions{});
}

StoreSave Exclusions::save(const std::string& path) const {
    platform::WindowThread::check("Exclusions::save");
    return update(path, [&](Exclusions& onDisk) { onDisk = *this; });
}

StoreUpdate<Exclusions> Exclusions::update(const std::string& path,
                                           const std::function<void(Exclusions&)>& change,
                                           const std::function<void()>& waiting) {
    return StoreFile::update<Exclusions>(
        path, true, decodeExclusions, [](const Exclusions& value) { return encode(value); }, change, waiting);
}

}  // namespace brimvale
