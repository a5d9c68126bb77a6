/*
 * Checks that a scan result survives being written as JSON and read back, that the reader refuses
 * documents of the wrong shape, and that several outcomes for one id merge into one.
 * sampleResult() supplies the data for the document tests: they write it with toJsonText, inspect
 * or alter the parsed text, and hand it to fromJsonText. The altered cases address findings, apps
 * and volumes by position, so the order of the sample's entries matters. The remaining tests cover
 * derived sizes and the JSON form of a move.
 */
#include <gtest/gtest.h>

#include "model/codec.hpp"
#include "model/records.hpp"

using namespace brimvale;
using Json::json;

namespace {

// Pairs a sparse entry with a full one for findings and apps, so the round trip meets optional
// fields both absent and present. Keep that mix when adding a field.
ScanResult sampleResult() {
    ScanResult r;
    // These records are filled by position, so reordering members of the struct would silently
    // shift values between neighbours of the same type.
    r.volume = VolumeInfo{"Macintosh HD", 500'000'000'000, 100'000'000'000, 20'000'000'000};
    Finding plain("known:/Users/al/Library/Caches/x", Section::caches, "Caches", "X cache", "Safe to remove.",
                  {"/Users/al/Library/Caches/x"}, 123'456, Safety::safe, CleanAction::deleteContents);
    // Quotes and non-ASCII letters in the title exercise escaping, and the command action carries
    // arguments.
    Finding full("git:/Users/al/p", Section::git, "Repos", "p \"quoted\" ünïcode", "d", {"/a", "/b"}, 9,
                 Safety::careful, CleanAction(CleanAction::command, {"/usr/bin/git", "gc"}),
                 Date{1'700'000'000}, true, std::vector<Part>{{"Objects", 5}, {"Other", 4}},
                 "/Applications/X.app");
    // Zero is chosen because a writer that tested frees for truth would drop it, and the finding
    // would then claim its full 9 bytes on reading.
    full.frees = 0;
    r.findings = {plain, full};
    AppInfo bare{"Bare", "",   "/Applications/Bare.app", "", 10, std::nullopt, AppSource::other, std::nullopt,
                 {},     false};
    AppInfo rich{"Rich",
                 "com.Example.Rich",
                 "/Applications/Rich.app",
                 "1.2",
                 1000,
                 Date{1'600'000'000},
                 AppSource::homebrew,
                 "rich",
                 {{"/Users/al/Library/Caches/rich", 50, "Cache"}},
                 true};
    r.apps = {bare, rich};
    // The last volume sets its final field, capacityRead, to false, while the other two leave it
    // at its default.
    r.volumes = {
        MountedVolume{"/", "Macintosh HD", 100, 40, VolumeKind::startup, "APFS", false, false, std::nullopt},
        MountedVolume{"/Volumes/Img", "Img", 10, 1, VolumeKind::diskImage, "HFS+", true, true,
                      "/Users/al/x.dmg"},
        MountedVolume{"/mnt/far", "far", 0, 0, VolumeKind::network, "fuse.sshfs", true, false, std::nullopt,
                      false}};
    r.tree = {{"/Users/al", 1000}, {"/Users/al/Library", 600}};
    r.home = "/Users/al";
    r.filesScanned = 4242;
    // 3.25 is exact in binary, so the exact comparison in expectEqual is sound.
    r.duration = 3.25;
    r.fullDiskAccess = true;
    r.notes = {"one", "two"};
    return r;
}

// Compares field by field so that a failure names the field that changed. A field added to the
// result needs a line here and a non-default value in sampleResult(), or its loss in the round
// trip would go unnoticed.
void expectEqual(const ScanResult& a, const ScanResult& b) {
    EXPECT_EQ(a.volume.name, b.volume.name);
    EXPECT_EQ(a.volume.total, b.volume.total);
    EXPECT_EQ(a.volume.free, b.volume.free);
    EXPECT_EQ(a.volume.purgeable, b.volume.purgeable);
    EXPECT_EQ(a.volume.capacityRead, b.volume.capacityRead);
    EXPECT_EQ(a.findings, b.findings);
    EXPECT_EQ(a.apps, b.apps);
    EXPECT_EQ(a.volumes, b.volumes);
    EXPECT_EQ(a.tree, b.tree);
    EXPECT_EQ(a.home, b.home);
    EXPECT_EQ(a.filesScanned, b.filesScanned);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.fullDiskAccess, b.fullDiskAccess);
    EXPECT_EQ(a.notes, b.notes);
}

}  // namespace

TEST(Records, DerivedValues) {
    // Purgeable space counts as available: 500 - 100 - 20 = 380 billion.
    EXPECT_EQ((VolumeInfo{"v", 500'000'000'000, 100'000'000'000, 20'000'000'000}.used()), 380'000'000'000);
    // Here 100 - 80 - 30 would be -10, and the result is held at 0. The mounted volume below, with
    // more free than total, is held the same way.
    EXPECT_EQ((VolumeInfo{"v", 100, 80, 30}.used()), 0);
    AppInfo app;
    app.bytes = 77;
    EXPECT_EQ(app.relatedBytes(), 0);
    EXPECT_EQ(app.totalBytes(), 77);
    app.related = {{"/a", 3, "Cache"}, {"/b", 4, "Logs"}};
    // The app's own 77 bytes plus 3 and 4 from its related items.
    EXPECT_EQ(app.totalBytes(), 84);
    EXPECT_EQ((MountedVolume{"/", "x", 10, 20, VolumeKind::startup, "", false, false, std::nullopt}.used()),
              0);
}

TEST(ScanResultDocument, RoundTripsFieldByField) {
    ScanResult original = sampleResult();
    std::string text = ScanResults::toJsonText(original);
    // The text ends without a newline, so a caller that wants one has to add it.
    EXPECT_NE(text.back(), '\n');
    // The writer escapes slashes and puts a space after the colon, so this search is tied to the
    // exact layout.
    EXPECT_NE(text.find(R"("home": "\/Users\/al")"), std::string::npos);
    std::string error;
    auto back = ScanResults::fromJsonText(text, &error);
    // The assertion must come before the dereference below, and it prints the reader's message on
    // failure.
    ASSERT_TRUE(back) << error;
    expectEqual(*back, original);

    json doc = json::parse(text);
    const json& bareApp = doc["apps"][0];
    // Absent optionals are left out of the document, not written as null.
    EXPECT_FALSE(bareApp.contains("lastUsed"));
    EXPECT_FALSE(bareApp.contains("caskToken"));
    // The source is stored under its display spelling, not the enumerator's name, so a change to
    // that text would change the file format.
    EXPECT_EQ(doc["apps"][1]["source"], "Homebrew");
    EXPECT_EQ(doc["apps"][1]["lastUsed"], "2020-09-13T12:26:40Z");
    const json& plain = doc["findings"][0];
    for (const char* key : {"lastUsed", "breakdown", "app", "frees"})
        EXPECT_FALSE(plain.contains(key)) << key;
    // The zero is written, unlike the unset frees of the first finding.
    EXPECT_EQ(doc["findings"][1]["frees"], 0);
    EXPECT_FALSE(doc["volumes"][0].contains("imagePath"));
    EXPECT_EQ(doc["volumes"][1]["kind"], "diskImage");
    // A capacity not read is said where it happened, beside the figures every reader requires.
    EXPECT_FALSE(doc["volumes"][0].contains("capacityRead"));
    EXPECT_EQ(doc["volumes"][2]["capacityRead"], false);
    EXPECT_EQ(doc["volumes"][2]["total"], 0);
    EXPECT_FALSE(doc["volume"].contains("capacityRead"));
    // The main volume follows the same rule: false has to be written, because a missing
    // capacityRead leaves the default in place on reading.
    original.volume = VolumeInfo{"Macintosh HD", 0, 0, 0, false};
    back = ScanResults::fromJsonText(ScanResults::toJsonText(original), &error);
    ASSERT_TRUE(back) << error;
    expectEqual(*back, original);
}

TEST(ScanResultDocument, InvalidUtf8PathsNeverThrow) {
    ScanResult r = sampleResult();
    // Neither byte can occur in UTF-8. The same text is also used as a key in the tree, so both
    // keys and values are tried.
    r.home = std::string("/Users/al/\xff\xfe");
    r.tree[r.home] = 5;
    std::string text = ScanResults::toJsonText(r);
    auto back = ScanResults::fromJsonText(text);
    ASSERT_TRUE(back);
    // Each bad byte comes back as U+FFFD, so the text is readable but the original path cannot be
    // recovered from it.
    EXPECT_EQ(back->home, "/Users/al/\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ScanResultDocument, StrictReading) {
    // The altered documents start from one the writer produced, so each refusal comes from the
    // single change made.
    const json base = json::parse(ScanResults::toJsonText(sampleResult()));
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool readable;
    };
    // Unknown members are ignored and optional ones may be null, but a required member must be
    // present with its exact type. Integers are not converted from anything else: even 1.0 is
    // refused for a tree size, and 2^64 - 1 is refused instead of wrapping. A duration is a
    // floating-point value, so the integer 3 is accepted there. Names such as "macOS" must match
    // in case.
    const std::vector<Case> cases = {
        {"extra top-level member", [](json& d) { d["extra"] = 1; }, true},
        {"slashes unescaped", [](json& d) { d["home"] = "/Users/al"; }, true},
        {"optional null reads absent", [](json& d) { d["findings"][1]["app"] = nullptr; }, true},
        {"empty breakdown stays", [](json& d) { d["findings"][0]["breakdown"] = json::array(); }, true},
        {"missing fullDiskAccess", [](json& d) { d.erase("fullDiskAccess"); }, false},
        {"missing notes", [](json& d) { d.erase("notes"); }, false},
        {"null in required", [](json& d) { d["home"] = nullptr; }, false},
        {"section capitalised", [](json& d) { d["findings"][0]["section"] = "Caches"; }, false},
        {"safety 4", [](json& d) { d["findings"][0]["safety"] = 4; }, false},
        {"action with no case", [](json& d) { d["findings"][0]["action"] = json::object(); }, false},
        {"action with two cases",
         [](json& d) { d["findings"][0]["action"] = json::parse(R"({"trash":{},"delete":{}})"); }, false},
        {"evict true", [](json& d) { d["findings"][0]["action"] = json::parse(R"({"evict":true})"); }, false},
        {"float bytes", [](json& d) { d["findings"][0]["bytes"] = 1.5; }, false},
        {"Boolean bytes", [](json& d) { d["findings"][0]["bytes"] = true; }, false},
        {"text bytes", [](json& d) { d["volume"]["total"] = "5"; }, false},
        {"number title", [](json& d) { d["findings"][0]["title"] = 5; }, false},
        {"source other case", [](json& d) { d["apps"][0]["source"] = "macos"; }, false},
        {"source macOS", [](json& d) { d["apps"][0]["source"] = "macOS"; }, true},
        {"volume kind unknown", [](json& d) { d["volumes"][0]["kind"] = "usb"; }, false},
        {"volume missing readOnly", [](json& d) { d["volumes"][0].erase("readOnly"); }, false},
        {"capacity not read, written before it could be said",
         [](json& d) { d["volumes"][2].erase("capacityRead"); }, true},
        {"capacity read as text", [](json& d) { d["volumes"][2]["capacityRead"] = "no"; }, false},
        {"bad date", [](json& d) { d["apps"][1]["lastUsed"] = "yesterday"; }, false},
        {"tree value float", [](json& d) { d["tree"]["/Users/al"] = 1.0; }, false},
        {"duration integer", [](json& d) { d["duration"] = 3; }, true},
        {"integer overflow", [](json& d) { d["filesScanned"] = 18446744073709551615ULL; }, false},
    };
    for (const auto& c : cases) {
        // A fresh copy keeps one row's change from reaching the next.
        json doc = base;
        c.change(doc);
        // Only readability is checked here, not the values read. The text comes from a plain dump,
        // so the reader is also tried on a layout other than the writer's.
        EXPECT_EQ(ScanResults::fromJsonText(doc.dump()).has_value(), c.readable) << c.name;
    }
    EXPECT_FALSE(ScanResults::fromJsonText("{"));
    EXPECT_FALSE(ScanResults::fromJsonText(""));
}

TEST(CleanOutcome, Merging) {
    auto outcome = [](std::string id, bool ok, std::string message, std::vector<Moved> moved = {},
                      std::optional<std::string> archive = std::nullopt) {
        // Braced initialisers are evaluated from left to right, so the title is built from message
        // before message is moved from. Swapping those members would leave the title incomplete.
        return CleanOutcome{std::move(id), "title " + message, ok, std::move(message), std::move(moved),
                            archive,       std::nullopt};
    };
    {
        // One failure makes the whole outcome a failure, and its message replaces the "Done." of
        // the step that worked. The title still comes from the first outcome, and the moves of
        // both are kept in order, so what was moved before the failure stays on record.
        auto merged = CleanOutcome::merging({outcome("1", true, "Done.", {{"/a", "/T/a"}}),
                                             outcome("1", false, "Locked.", {{"/b", "/T/b"}})});
        ASSERT_EQ(merged.size(), 1u);
        EXPECT_EQ(merged[0].title, "title Done.");
        EXPECT_FALSE(merged[0].ok);
        EXPECT_EQ(merged[0].message, "Locked.");
        EXPECT_EQ(merged[0].moved, (std::vector<Moved>{{"/a", "/T/a"}, {"/b", "/T/b"}}));
    }
    // With several failures their messages are joined by a space, and the success between them is
    // left out.
    EXPECT_EQ(CleanOutcome::merging({outcome("1", false, "First."), outcome("1", true, "Done."),
                                     outcome("1", false, "Second.")})[0]
                  .message,
              "First. Second.");
    // Repeated messages are said once.
    EXPECT_EQ(CleanOutcome::merging(
                  {outcome("1", true, "Done."), outcome("1", true, "Done."), outcome("1", true, "Done.")})[0]
                  .message,
              "Done.");
    // The first archive present wins. The next check has none in its first outcome, so the second
    // one's is taken.
    EXPECT_EQ(CleanOutcome::merging(
                  {outcome("1", true, "Done.", {}, "/z1"), outcome("1", true, "Done.", {}, "/z2")})[0]
                  .archive,
              "/z1");
    EXPECT_EQ(CleanOutcome::merging({outcome("1", true, "Done."), outcome("1", true, "Done.", {}, "/z2")})[0]
                  .archive,
              "/z2");
    // Outcomes with the same id are gathered even when another stands between them. Groups keep
    // the order in which their ids first appear, and differing success messages are joined: "A"
    // and "C" give "A C".
    auto order =
        CleanOutcome::merging({outcome("1", true, "A"), outcome("2", true, "B"), outcome("1", true, "C")});
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].id, "1");
    EXPECT_EQ(order[0].message, "A C");
    EXPECT_EQ(order[1].id, "2");
}

TEST(Moved, JsonForm) {
    Moved m{"/a", "/b"};
    EXPECT_EQ(Codec::decodeMoved(Codec::encode(m)), m);
    // An object holding just "from" is refused, so half a move is never read as a whole one.
    EXPECT_FALSE(Json::attempt([] { return Codec::decodeMoved(json{{"from", "/a"}}); }));
}
