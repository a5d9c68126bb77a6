/*
 * Checks where the support folder's paths come from and how Settings survives a trip through its
 * JSON file. Each test works in its own TempTree, so nothing is shared between them but the
 * fullSettings() sample and process-wide state such as environment variables and the file-size
 * limit, which are put back after use. The usual path is save or a hand-written text, then load,
 * then a comparison with an expected Settings value; where the format or the survival of an old
 * file matters, the raw bytes are compared too.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include "model/json.hpp"
#include "store/app_support.hpp"
#include "store/settings.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"

using namespace brimvale;
using brimvale::test::ScopedEnv;
using brimvale::test::TempTree;

namespace {

Settings fullSettings() {
    Settings s;
    s.monitor = true;
    s.weekly = true;
    s.thresholdGB = 120;
    // "Weekly tidy" is listed first and holds entries, "Empty" holds none: the saved text must put
    // "Empty" first and still keep it, as [].
    s.presets = {{"Weekly tidy", {"known:/a", "git:/b"}}, {"Empty", {}}};
    // 1741007400 seconds is 2025-03-03T13:10:00Z, the text the round trip expects.
    s.lastCheck = Date{1'741'007'400};
    s.lastCheckNote = "Free space is fine.";
    s.archiveFolder = "/Users/al/Documents/Archives";
    s.moveFolder = "/Volumes/Spare";
    s.menuBar = true;
    return s;
}

}  // namespace

TEST(AppSupport, DirectoryComesFromTheVariableVerbatimElseFromHome) {
    TempTree tree;
    const std::string home = tree.dir("home");
    ScopedEnv homeEnv("HOME", home.c_str());
    {
        ScopedEnv support("BRIMVALE_SUPPORT", nullptr);
        EXPECT_EQ(AppSupport::directory(), home + "/Library/Application Support/Brimvale");
        EXPECT_FALSE(std::filesystem::exists(AppSupport::directory()));  // asking never creates it
    }
    {
        const std::string missing = tree.path("not/yet/there/");  // no expansion, trailing "/" kept
        ScopedEnv support("BRIMVALE_SUPPORT", missing.c_str());
        EXPECT_EQ(AppSupport::directory(), missing);
        // The name is joined with its own "/", so the folder's trailing one gives
        // "there//settings.json" and is not tidied.
        EXPECT_EQ(AppSupport::settingsFile(), missing + "/settings.json");
        EXPECT_EQ(AppSupport::exclusionsFile(), missing + "/exclusions.json");
        EXPECT_EQ(AppSupport::historyFolder(), missing + "/history");
        EXPECT_EQ(AppSupport::cleanupsFolder(), missing + "/cleanups");
    }
    {
        ScopedEnv support("BRIMVALE_SUPPORT", "~/x");
        EXPECT_EQ(AppSupport::directory(), "~/x");
    }
    {
        ScopedEnv support("BRIMVALE_SUPPORT", "");
        EXPECT_EQ(AppSupport::directory(), "");
    }
}

TEST(Settings, RoundTripCreatesFoldersAndWritesSortedKeys) {
    TempTree tree;
    // Neither "support" nor "deeper" exists yet, so save has to make both.
    const std::string path = tree.path("support/deeper/settings.json");
    const Settings s = fullSettings();
    s.save(path);
    EXPECT_EQ(Settings::load(path), s);
    EXPECT_EQ(*Files::read(path),
              R"({
  "archiveFolder": "/Users/al/Documents/Archives",
  "lastCheck": "2025-03-03T13:10:00Z",
  "lastCheckNote": "Free space is fine.",
  "menuBar": true,
  "monitor": true,
  "moveFolder": "/Volumes/Spare",
  "presets": {
    "Empty": [],
    "Weekly tidy": [
      "known:/a",
      "git:/b"
    ]
  },
  "thresholdGB": 120,
  "weekly": true
})");

    // The defaults leave every optional key out.
    Settings{}.save(path);
    // The defaults were saved over the full file, so an optional key left from the first save
    // would show up here.
    auto saved = Json::parse(*Files::read(path));
    ASSERT_TRUE(saved);
    std::vector<std::string> keys;
    for (const auto& [key, value] : saved->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"menuBar", "monitor", "presets", "thresholdGB", "weekly"}));
    EXPECT_EQ((*saved)["presets"], Json::json::object());
    EXPECT_EQ(Settings::load(path), Settings{});
}

TEST(Settings, MissingNullAndUnknownKeysReadAsDefaults) {
    TempTree tree;
    struct Case {
        const char* text;
        Settings expected;
    };
    Settings only120;
    only120.thresholdGB = 120;
    Settings weekly;
    weekly.weekly = true;
    Settings offset;
    // 14:10 at +01:00 is 13:10 UTC, so the offset must be applied rather than dropped.
    offset.lastCheck = Date{1'741'007'400};
    for (
        const auto& c : std::vector<Case>{
            {"{}", Settings{}},
            {R"({"thresholdGB": 120})", only120},
            {R"({"monitor": null, "weekly": true, "presets": null, "lastCheck": null, "somethingNew": [1, 2]})",
             weekly},
            {R"({"lastCheck": "2025-03-03T14:10:00+01:00"})", offset},
        }) {
        // The same file is rewritten for each case, so load must take its values from the current
        // text.
        const std::string path = tree.file("settings.json", c.text);
        EXPECT_EQ(Settings::load(path), c.expected) << c.text;
    }
}

TEST(Settings, BadFilesGiveTheDefaultsWhole) {
    TempTree tree;
    EXPECT_EQ(Settings::load(tree.path("missing.json")), Settings{});
    EXPECT_EQ(Settings::load(tree.dir("a-folder.json")), Settings{});
    // The wrongly typed cases carry a valid "monitor": true beside the bad field; getting plain
    // defaults shows that one bad field discards the rest as well. The binary text needs its
    // explicit length of 5, since its first byte is zero and would otherwise end the string at
    // once.
    for (std::string text : {
             std::string(""),
             std::string("[]"),
             std::string(R"({"monitor": true, "thresholdGB": 1)"),  // truncated
             std::string("\x00\xff\xfe\x01{", 5),                   // binary
             std::string(R"({"monitor": true, "thresholdGB": "120"})"),
             std::string(R"({"monitor": true, "thresholdGB": 12.5})"),
             std::string(R"({"monitor": true, "weekly": 1})"),
             std::string(R"({"monitor": true, "lastCheck": "yesterday"})"),
             std::string(R"({"monitor": true, "presets": {"a": [1]}})"),
             std::string(R"({"monitor": true, "presets": ["a"]})"),
         }) {
        const std::string path = tree.file("settings.json", text);
        EXPECT_EQ(Settings::load(path), Settings{}) << text;
    }
}

TEST(Settings, AFailedSaveKeepsThePreviousFileWhole) {
    TempTree tree;
    const std::string path = tree.path("settings.json");
    fullSettings().save(path);
    const std::string before = *Files::read(path);

    // A parent that is a plain file: nothing can be written, nothing is reported.
    tree.file("plain");
    Settings{}.save(tree.path("plain/settings.json"));

    // A write that runs out of room half-way (a file-size limit works even for root).
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process; ignored, the write
    // fails with an error that save can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered in this copy; the hard one stays, so the old value can be
    // restored without privileges.
    struct rlimit tiny = saved;
    // Even the default settings take more than 16 bytes as JSON, so the write cannot finish.
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    Settings{}.save(path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The handler returns only after the limit is lifted, so no write in between can end the test
    // run.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(*Files::read(path), before);
    EXPECT_EQ(Settings::load(path), fullSettings());
    int entries = 0;
    // Lock files are left out of the count, as one may stay beside the store after a save.
    for (const auto& e : std::filesystem::directory_iterator(tree.root()))
        if (e.path().extension() != ".lock") ++entries;
    EXPECT_EQ(entries, 2);  // settings.json and "plain": no temporary left behind
}
