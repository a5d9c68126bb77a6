/*
 * Pins down which findings a set of exclusions hides and how that set is kept as JSON. The same
 * cases run through Exclusions::hides and ExclusionFilter, so a change to one that the other does
 * not follow shows up here. The remaining tests save and load in a temporary tree, and a file of
 * the wrong shape must load as an empty set.
 */
#include <gtest/gtest.h>

#include "store/exclusions.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
using brimvale::test::TempTree;

namespace {

// Only the id and the paths differ between cases; the expected results rest on nothing else in the
// finding.
Finding at(std::string id, std::vector<std::string> paths) {
    return Finding(std::move(id), Section::developer, "Group", "Title", "", std::move(paths), 1, Safety::safe,
                   CleanAction::trash);
}

}  // namespace

TEST(Exclusions, HidesByIdOrByFolderAtOrBelow) {
    Exclusions e;
    // A path matches when it equals the folder text or continues it with "/".
    // "/Volumes/Work/Projects2" goes on with "2", so it stays visible, and "/Volumes/Old/" would
    // need a second slash before "x".
    e.folders = {"/Volumes/Work/Projects", "/Volumes/Old/", "/b"};
    e.items = {{"known:cache", "Old title"}};
    struct Case {
        Finding finding;
        bool hidden;
    };
    for (const auto& c : std::vector<Case>{
             {at("x:1", {"/Volumes/Work/Projects"}), true},
             {at("x:2", {"/Volumes/Work/Projects/site/node_modules"}), true},
             {at("x:3", {"/Volumes/Work/Projects2"}), false},
             {at("x:4", {"/volumes/work/projects"}), false},  // case-sensitive
             {at("x:5", {"/Volumes/Old/"}), true},            // a trailing "/" matches only itself
             {at("x:6", {"/Volumes/Old/x"}), false},
             {at("x:7", {"/Volumes/Old"}), false},
             {at("x:8", {"/a/x", "/b/y"}), true},  // one path below an excluded folder is enough
             {at("x:9", {}), false},
             {at("known:cache", {}), true},  // by id, whatever the title or paths
             {at("known:cache", {"/elsewhere"}), true},
         }) {
        EXPECT_EQ(e.hides(c.finding), c.hidden)
            << c.finding.id << " " << (c.finding.paths.empty() ? "" : c.finding.paths[0]);
        EXPECT_EQ(ExclusionFilter(e).hides(c.finding), c.hidden) << c.finding.id;
    }
    // The filter for many findings agrees on odd folder texts too.
    Exclusions odd;
    // Only agreement is asked for here, not which answer is right for each path.
    odd.folders = {"/", "/c/", ""};
    for (const std::string path : {"/", "//x", "/x", "/c/", "/c//d", "/c/d", "c", ""}) {
        const Finding f = at("x:odd", {path});
        EXPECT_EQ(ExclusionFilter(odd).hides(f), odd.hides(f)) << path;
    }

    // An empty folder text names nothing: it must not hide every absolute path.
    Exclusions blank;
    // Adding "/" to an empty text gives "/", which starts every absolute path, so the empty text
    // needs handling of its own.
    blank.folders = {""};
    EXPECT_FALSE(blank.hides(at("x:1", {"/Users/al/file"})));
    EXPECT_FALSE(Exclusions{}.hides(at("x:1", {"/Users/al/file"})));
}

TEST(Exclusions, RoundTripAndFileForm) {
    TempTree tree;
    const std::string path = tree.path("support/exclusions.json");
    Exclusions e;
    EXPECT_TRUE(e.isEmpty());
    e.save(path);
    // Both keys are written even when empty, because load rejects a file that lacks either one.
    EXPECT_EQ(*Files::read(path), "{\n  \"folders\": [],\n  \"items\": {}\n}");
    EXPECT_EQ(Exclusions::load(path), Exclusions{});

    e.items = {{"z:last", "Zed"}, {"a:first", "A \"quoted\" title"}};
    e.folders = {"/Volumes/Work/Projects", "/Users/al/Movies"};  // kept in the order added
    EXPECT_FALSE(e.isEmpty());
    e.save(path);
    // Items come out sorted by id although "z:last" was given first, while "/Volumes" stays ahead
    // of "/Users".
    EXPECT_EQ(*Files::read(path), R"({
  "folders": [
    "/Volumes/Work/Projects",
    "/Users/al/Movies"
  ],
  "items": {
    "a:first": "A \"quoted\" title",
    "z:last": "Zed"
  }
})");
    EXPECT_EQ(Exclusions::load(path), e);
}

TEST(Exclusions, BadFilesReadAsNoExclusions) {
    TempTree tree;
    EXPECT_TRUE(Exclusions::load(tree.path("missing.json")).isEmpty());
    // One bad value spoils the whole file, as with the number used as a title. The last text
    // passes its length, 10, since its two closing zero bytes would otherwise be cut off.
    for (std::string text : {
             std::string(""),
             std::string(R"({"items": {"known:a": "A"}})"),  // no "folders": the items are lost too
             std::string(R"({"folders": ["/a"]})"),
             std::string(R"({"items": {"known:a": 5}, "folders": []})"),
             std::string(R"({"items": [], "folders": []})"),
             std::string(R"({"items": {}, "folders": "/a"})"),
             std::string(R"({"items": {}, "folders": [null]})"),
             std::string(R"(["items", "folders"])"),
             std::string(R"({"items": {}, "folders": ["/a")"),
             std::string("\x89PNG\r\n\x1a\n\0\0", 10),
         }) {
        EXPECT_TRUE(Exclusions::load(tree.file("exclusions.json", text)).isEmpty()) << text;
    }
    // An unknown key such as "v" is ignored and does not cost the user the folders beside it.
    Exclusions extra =
        Exclusions::load(tree.file("exclusions.json", R"({"items": {}, "folders": ["/a"], "v": 2})"));
    EXPECT_EQ(extra.folders, std::vector<std::string>{"/a"});
}
