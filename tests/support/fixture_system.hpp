#pragma once

#include <string>

#include "platform/system_locations.hpp"
#include "support/temp_tree.hpp"

namespace brimvale::test {

// The system folders moved below the tree's "system" folder (so "/Library" is
// <tree>/system/Library) and the tool search path reduced to the tree's "bin" folder, so that a
// scan reads no real system folder and runs no real tool. By root, for a tree made elsewhere.
inline SystemLocations fixtureSystem(const std::string& root) {
    SystemLocations fixture;
    for (std::string* folder : {&fixture.applications, &fixture.library, &fixture.users, &fixture.volumes,
                                &fixture.system, &fixture.homebrew, &fixture.usrLocal, &fixture.privateVar})
        *folder = root + "/system" + *folder;
    fixture.searchPath = {root + "/bin"};
    return fixture;
}
inline SystemLocations fixtureSystem(const TempTree& tree) {
    tree.dir("bin");
    return fixtureSystem(tree.root());
}

}  // namespace brimvale::test
