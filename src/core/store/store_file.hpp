#pragma once

// What every store of the support directory does with its files: read one JSON file, write one
// atomically, list a folder of records and remove it. Nothing here reports a failure: a store
// treats what cannot be read as absent and drops what cannot be written.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json.hpp"

namespace brimvale::StoreFile {

// The file parsed as JSON; nothing when it is missing, unreadable, a folder or not JSON.
Json::Document read(const std::string& path);

// The file decoded by `decode` (which throws on anything it does not accept); nothing on any failure.
template <typename F>
auto decode(const std::string& path, F decode)
    -> std::optional<decltype(decode(std::declval<const Json::json&>()))> {
    auto value = read(path);
    if (!value) return std::nullopt;
    return Json::attempt([&] { return decode(*value); });
}

// The names in a folder that end in ".json", sorted by name; empty when it cannot be listed.
std::vector<std::string> jsonNames(const std::string& folder);

// Every ".json" file of a folder that `decode` accepts, in name order; the others are skipped.
template <typename F>
auto decodeAll(const std::string& folder, F decode)
    -> std::vector<decltype(decode(std::declval<const Json::json&>()))> {
    std::vector<decltype(decode(std::declval<const Json::json&>()))> out;
    for (const auto& name : jsonNames(folder))
        if (auto one = StoreFile::decode(folder + "/" + name, decode)) out.push_back(std::move(*one));
    return out;
}

// Creates the file's folder (a failure there is ignored), then replaces the file atomically.
bool writeText(const std::string& path, std::string_view text);

// Encodes with `encode` (a callable returning the JSON value) and writes the result; any failure,
// of the encoding too, writes nothing and leaves the previous file whole.
template <typename F>
bool write(const std::string& path, bool pretty, F encode) {
    try {
        const Json::Document document(encode());
        return writeText(path, Json::dump(*document, pretty));
    } catch (const std::exception&) {
        return false;
    }
}

// Removes the folder with everything in it; a missing folder or a failure is ignored.
void removeFolder(const std::string& folder);

}  // namespace brimvale::StoreFile
