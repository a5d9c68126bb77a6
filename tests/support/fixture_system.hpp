#pragma once

#include <string>

#include "platform/system_locations.hpp"
#include "support/temp_tree.hpp"

namespace brimvale::test {

// The system folders moved below the tree's "system" folder (so "/Library" is
// <tree>/system/Library) and the tool search path reduced to the tree's "bin" folder, so that a
// scan reads no real system folder and runs no real tool.
inline SystemLocations fixtureSystem(const TempTree& tree) {
    SystemLocations fixture;
    for (std::string* folder :
         {&fixture.applications, &fixture.library, &fixture.users, &fixture.homes, &fixture.volumes,
          &fixture.system, &fixture.homebrew, &fixture.usrLocal, &fixture.linuxbrew, &fixture.privateVar})
        *folder = tree.path("system") + *folder;
    fixture.searchPath = {tree.dir("bin")};
    return fixture;
}

}  // namespace brimvale::test
