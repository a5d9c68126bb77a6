#pragma once

// A fake Mac for the application and startup scanners: a home folder and system folders inside one
// temporary tree, with the process's system locations pointed at them for the fixture's lifetime.

#include <string>
#include <string_view>

#include "platform/plist.hpp"
#include "platform/system_locations.hpp"
#include "support/temp_tree.hpp"

namespace brimvale::test {

inline SystemLocations fixtureLocations(const TempTree& t) {
    SystemLocations loc;
    loc.applications = t.path("Applications");
    loc.library = t.path("Library");
    loc.system = t.path("System");
    loc.users = t.path("Users");
    loc.homes = t.path("homes");
    loc.volumes = t.path("Volumes");
    loc.homebrew = t.path("opt/homebrew");
    loc.usrLocal = t.path("usr/local");
    loc.linuxbrew = t.path("linuxbrew");
    loc.privateVar = t.path("private/var");
    loc.searchPath = {t.path("bin")};  // no metadata search tool unless a test puts one there
    return loc;
}

struct FakeMac {
    TempTree t;
    ScopedSystemLocations locations{fixtureLocations(t)};
    std::string home = t.dir("home");

    std::string plist(std::string_view relative, const PlistDict& contents) const {
        return t.file(relative, Plist::toXml(PlistValue{contents}));
    }
    // A bundle folder with an information property list.
    std::string bundle(std::string_view relative, const PlistDict& info) const {
        plist(std::string(relative) + "/Contents/Info.plist", info);
        return t.path(relative);
    }
    std::string bundle(std::string_view relative, std::string_view identifier) const {
        return bundle(relative, PlistDict{{"CFBundleIdentifier", std::string(identifier)}});
    }
};

}  // namespace brimvale::test
