/*
 * Checks that the home folder is taken from HOME only when that names a usable folder, and that
 * the system folder table can be swapped for a while. Both tests lean on scoped objects, so the
 * inner braces matter: they decide how long a changed HOME or table is in force.
 */
#include <gtest/gtest.h>

#include "platform/home.hpp"
#include "platform/system_locations.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::ScopedEnv;
using brimvale::test::TempTree;

TEST(Home, UsesHomeWhenItIsAnExistingAbsoluteFolder) {
    TempTree tree;
    std::string home = tree.dir("home");
    {
        // The added slash must not come back: the answer is compared with the plain path.
        ScopedEnv env("HOME", (home + "/").c_str());
        EXPECT_EQ(platform::homeFolder(), home);
    }
    // Relative, missing, a file, or "/": fall back to the password database, never to "" or "/".
    tree.file("plain");
    for (std::string bad : {std::string("relative/home"), tree.path("missing"), tree.path("plain"),
                            std::string("/"), std::string("")}) {
        ScopedEnv env("HOME", bad.c_str());
        auto found = platform::homeFolder();
        // No answer at all is accepted too, since the password database may offer no usable
        // folder.
        if (found) {
            EXPECT_NE(*found, "");
            EXPECT_NE(*found, "/");
            EXPECT_NE(*found, bad);
        }
    }
}

TEST(SystemLocations, DefaultsAndScopedOverride) {
    SystemLocations defaults;
    EXPECT_EQ(defaults.applications, "/Applications");
    EXPECT_EQ(defaults.library, "/Library");
    EXPECT_EQ(defaults.users, "/Users");
    EXPECT_EQ(defaults.homes, "/home");
    EXPECT_EQ(defaults.volumes, "/Volumes");
    EXPECT_EQ(defaults.system, "/System");
    EXPECT_EQ(defaults.homebrew, "/opt/homebrew");
    EXPECT_EQ(defaults.usrLocal, "/usr/local");
    EXPECT_EQ(defaults.linuxbrew, "/home/linuxbrew/.linuxbrew");
    EXPECT_EQ(defaults.privateVar, "/private/var");
    // Order counts here, as the first folder holding a tool wins a search.
    EXPECT_EQ(defaults.searchPathText(),
              "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:"
              "/Applications/Docker.app/Contents/Resources/bin:/home/linuxbrew/.linuxbrew/bin");
    {
        SystemLocations fixture;
        fixture.applications = "/tmp/x/Applications";
        ScopedSystemLocations scope(fixture);
        EXPECT_EQ(SystemLocations::current().applications, "/tmp/x/Applications");
    }
    // Read after the scope has closed, so the override must be gone.
    EXPECT_EQ(SystemLocations::current().applications, "/Applications");
}
