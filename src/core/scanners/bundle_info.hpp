#pragma once

#include <optional>
#include <string>

#include "platform/plist.hpp"

namespace brimvale::BundleInfo {

// A bundle's information property list; nothing when it cannot be read.
inline std::optional<PlistValue> read(const std::string& bundle) {
    return Plist::readFile(bundle + "/Contents/Info.plist");
}

}  // namespace brimvale::BundleInfo
