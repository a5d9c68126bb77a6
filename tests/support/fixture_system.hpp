#pragma once

#include <string>

#include "platform/system_locations.hpp"
#include "support/temp_tree.hpp"

namespace brimvale::test {

// The system folders moved below `root`/system (so "/Library" is <root>/system/Library) and the
// tool search path reduced to `root`/bin, so that a scan reads no real system folder and runs no
// real tool.
inline SystemLocations fixtureSystem(const std::string& root) {
    SystemLocations fixture;
    for (std::string* folder :
         {&fixture.applications, &fixture.library, &fixture.users, &fixture.homes, &fixture.volumes,
          &fixture.system, &fixture.homebrew, &fixture.usrLocal, &fixture.linuxbrew, &fixture.privateVar})
        *folder = root + "/system" + *folder;
    fixture.searchPath = {root + "/bin"};
    return fixture;
}
// The same below the tree's root, whose "bin" folder is made.
inline SystemLocations fixtureSystem(const TempTree& tree) {
    tree.dir("bin");
    return fixtureSystem(tree.root());
}

}  // namespace brimvale::test
