#pragma once

// JSON forms of the model records. decode* throw Json::DecodeError, and read counts, sizes and
// durations below zero as 0; the document entry points at the bottom never throw.

#include <optional>
#include <string>
#include <string_view>

#include "model/finding.hpp"
#include "model/json.hpp"
#include "model/records.hpp"

namespace brimvale::Codec {

using Json::json;

json encode(const CleanAction& action);
json encode(const Part& part);
json encode(const Finding& finding);
json encode(const RelatedFile& file);
json encode(const AppInfo& app);
json encode(const VolumeInfo& volume);
json encode(const MountedVolume& volume);
json encode(const Moved& moved);
json encode(const ScanResult& result);

CleanAction decodeCleanAction(const json& value);
Part decodePart(const json& value);
Finding decodeFinding(const json& value);
RelatedFile decodeRelatedFile(const json& value);
AppInfo decodeAppInfo(const json& value);
VolumeInfo decodeVolumeInfo(const json& value);
MountedVolume decodeMountedVolume(const json& value);
Moved decodeMoved(const json& value);
ScanResult decodeScanResult(const json& value);

template <typename T, typename F>
std::vector<T> decodeList(const json& value, std::string_view what, F decodeOne) {
    std::vector<T> out;
    for (const auto& item : Json::array(value, what)) out.push_back(decodeOne(item));
    return out;
}

template <typename T>
json encodeList(const std::vector<T>& items) {
    json out = json::array();
    for (const auto& item : items) out.push_back(encode(item));
    return out;
}

}  // namespace brimvale::Codec

namespace brimvale::ScanResults {

// The interchange document: pretty-printed, keys sorted, forward slashes escaped, no final line feed.
std::string toJsonText(const ScanResult& result);
// The whole document or nothing.
std::optional<ScanResult> fromJsonText(std::string_view text, std::string* error = nullptr);

}  // namespace brimvale::ScanResults
