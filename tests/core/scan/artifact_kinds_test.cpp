/*
 * Checks artifact recognition in two stages: a folder's name is matched to an index into the kinds
 * table, then the kind at that index is confirmed against the files around and inside the folder.
 */
#include <gtest/gtest.h>

#include <optional>

#include "scan/artifact_kinds.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using brimvale::test::TempTree;

TEST(ArtifactKinds, MatchAndConfirm) {
    EXPECT_EQ(ArtifactKinds::kinds().size(), 20u);
    EXPECT_EQ(ProjectMarkers::names().size(), 15u);
    EXPECT_EQ(ArtifactKinds::match("node_modules"), 0);
    // With 20 kinds, 0 and 19 pin both ends of the table; the fixed indexes used below break if
    // its order changes.
    EXPECT_EQ(ArtifactKinds::match("DerivedData"), 19);
    EXPECT_EQ(ArtifactKinds::match("node_module"), std::nullopt);
    EXPECT_EQ(ArtifactKinds::match(""), std::nullopt);
    EXPECT_TRUE(ProjectMarkers::match("CMakeLists.txt"));
    EXPECT_FALSE(ProjectMarkers::match("cmakelists.txt"));

    TempTree t;
    const auto& kinds = ArtifactKinds::kinds();
    // "node" needs a pom.xml beside it and a "node" inside it; a dangling link counts as present.
    t.dir("maven/node");
    EXPECT_FALSE(ArtifactKinds::confirm(kinds[7], t.path("maven/node")));
    t.symlink("maven/pom.xml", "missing");
    EXPECT_FALSE(ArtifactKinds::confirm(kinds[7], t.path("maven/node")));
    t.file("maven/node/node");
    EXPECT_TRUE(ArtifactKinds::confirm(kinds[7], t.path("maven/node")));
    t.file("py/.venv/pyvenv.cfg");
    EXPECT_TRUE(ArtifactKinds::confirm(kinds[8], t.path("py/.venv")));
    // Nothing was created at py/venv, so this kind finds no evidence.
    EXPECT_FALSE(ArtifactKinds::confirm(kinds[9], t.path("py/venv")));
    // This path does not exist either, yet kind 0 is confirmed: it needs nothing on disk.
    EXPECT_TRUE(ArtifactKinds::confirm(kinds[0], t.path("anything/node_modules")));
}
