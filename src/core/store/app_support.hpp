#pragma once

#include <string>

namespace brimvale::AppSupport {

// The support directory: $BRIMVALE_SUPPORT verbatim when set (even empty), else the home folder's
// "Library/Application Support/Brimvale". Read anew on every call; never created here.
std::string directory();
// Whether $BRIMVALE_SUPPORT names it (set, even empty).
bool named();

// The stores' places inside it.
std::string settingsFile();    // directory + "/settings.json"
std::string exclusionsFile();  // directory + "/exclusions.json"
std::string historyFolder();   // directory + "/history"
std::string cleanupsFolder();  // directory + "/cleanups"

}  // namespace brimvale::AppSupport
