/*
 * Checks how DeveloperScanner turns folder names, a simulator listing and folders on disk into
 * findings. The name parsers and most of the scans are called directly, with a fixed date or a
 * prepared size index where they take one; one test runs the whole scan against a scripted xcrun.
 * The fixtures create folders in a tree and store their sizes in an index, because the scans read
 * sizes from that index and the folders themselves are nearly empty. A folder therefore has to be
 * made and indexed before the scan runs. Most sizes sit exactly on a limit or one byte below it,
 * so changing a limit in the scanner breaks a test here.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "model/format.hpp"
#include "platform/plist.hpp"
#include "platform/tool_support.hpp"
#include "scan/scan_rules.hpp"
#include "scanners/developer_scanner.hpp"
#include "support/fake_tools.hpp"

using namespace brimvale;
using namespace brimvale::test;
using DeveloperScanner::ExtensionVersion;
using DeveloperScanner::ProductVersion;

namespace {

// Serves both as the key under which the fake xcrun replies and as the call expected in its log,
// so it has to match the scanner's arguments word for word.
const std::string kListDevices = "simctl list devices -j";
// Date arithmetic in these tests is in seconds: 24 * 60 * 60 = 86,400.
constexpr std::int64_t kDay = 86'400;

// Keeps the order of the findings, so comparing the result pins their number and their sequence as
// well as their names.
std::vector<std::string> ids(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const Finding& f : findings) out.push_back(f.id);
    return out;
}

// The name is what follows the last dot. Its pieces between dashes are joined with a space after
// the first and dots after the others, so iOS-17-2 becomes "iOS 17.2".
TEST(DeveloperNames, RuntimeNames) {
    EXPECT_EQ(DeveloperScanner::runtimeName("com.apple.CoreSimulator.SimRuntime.iOS-17-2"), "iOS 17.2");
    EXPECT_EQ(DeveloperScanner::runtimeName("com.apple.CoreSimulator.SimRuntime.watchOS-10-0-1"),
              "watchOS 10.0.1");
    EXPECT_EQ(DeveloperScanner::runtimeName("com.apple.CoreSimulator.SimRuntime.xrOS"), "xrOS");
    // When there is no piece between the dashes at all, the text comes back as it stands instead
    // of empty.
    EXPECT_EQ(DeveloperScanner::runtimeName("com.apple.CoreSimulator.SimRuntime.--"), "--");
    // Text without a dot is used whole, and the empty pieces left by doubled or trailing dashes
    // are dropped.
    EXPECT_EQ(DeveloperScanner::runtimeName("tvOS--17--"), "tvOS 17");
    EXPECT_EQ(DeveloperScanner::runtimeName(""), "");
}

// The product is the text before the first digit. The rest is split at dots, and a part that isn't
// wholly a number is left out without spoiling the others; with no number left, there is no
// result.
TEST(DeveloperNames, ProductVersions) {
    using PV = std::optional<ProductVersion>;
    EXPECT_EQ(DeveloperScanner::productVersion("IntelliJIdea2024.1"), (PV{{"IntelliJIdea", {2024, 1}}}));
    EXPECT_EQ(DeveloperScanner::productVersion("PyCharmCE2023.3.2"), (PV{{"PyCharmCE", {2023, 3, 2}}}));
    // The second part is "1-backup", not a number, so only 2024 remains.
    EXPECT_EQ(DeveloperScanner::productVersion("Rider2024.1-backup"), (PV{{"Rider", {2024}}}));
    EXPECT_EQ(DeveloperScanner::productVersion("GoLand2024..2"), (PV{{"GoLand", {2024, 2}}}));
    EXPECT_EQ(DeveloperScanner::productVersion("consentOptions"), std::nullopt);
    EXPECT_EQ(DeveloperScanner::productVersion("2024.1"), std::nullopt);  // no product
    EXPECT_EQ(DeveloperScanner::productVersion("Fleet1x.y"), std::nullopt);
    // The first part doesn't fit the integer type and is dropped like any other unreadable part,
    // which leaves 1.
    EXPECT_EQ(DeveloperScanner::productVersion("CLion99999999999999999999.1"), (PV{{"CLion", {1}}}));
}

// Stricter than product versions: at least two numeric parts are needed, and one bad part rejects
// the whole name. The identifier is lower-cased so that folders differing only in case count as
// the same extension.
TEST(DeveloperNames, ExtensionVersions) {
    using EV = std::optional<ExtensionVersion>;
    EXPECT_EQ(DeveloperScanner::extensionVersion("ms-python.python-2024.2.1"),
              (EV{{"ms-python.python", {2024, 2, 1}}}));
    // The platform suffix after the version is cut off, so builds for different platforms compare
    // as the same version.
    EXPECT_EQ(DeveloperScanner::extensionVersion("GitHub.Copilot-1.10.0-darwin-arm64"),
              (EV{{"github.copilot", {1, 10, 0}}}));
    // A dash that no version follows belongs to the identifier.
    EXPECT_EQ(DeveloperScanner::extensionVersion("a--b-1.2"), (EV{{"a--b", {1, 2}}}));
    EXPECT_EQ(DeveloperScanner::extensionVersion("name-7"), std::nullopt);    // one part only
    EXPECT_EQ(DeveloperScanner::extensionVersion("1.2-name"), std::nullopt);  // version first
    EXPECT_EQ(DeveloperScanner::extensionVersion("name-1.x"), std::nullopt);
    // A sign isn't accepted as part of a number.
    EXPECT_EQ(DeveloperScanner::extensionVersion("name-+1.2"), std::nullopt);
    EXPECT_EQ(DeveloperScanner::extensionVersion(".obsolete"), std::nullopt);
}

// A device listing; each device is a JSON object text.
std::string deviceList(const std::vector<std::pair<std::string, std::vector<std::string>>>& runtimes) {
    // Device texts are inserted unchecked, which lets a test pass entries with missing fields or
    // wrong types. Runtimes keep the order given, and so do the devices in each.
    std::string out = R"({"devices": {)";
    for (size_t i = 0; i < runtimes.size(); ++i) {
        if (i) out += ",";
        out += "\"" + runtimes[i].first + "\": [";
        for (size_t j = 0; j < runtimes[i].second.size(); ++j) out += (j ? "," : "") + runtimes[i].second[j];
        out += "]";
    }
    return out + "}}";
}

// Ties a listing to the folders it names: device() and json() build the same path from a udid, so
// a test must use the same udid in both for the device to be measured.
struct Simulators : ToolFixture {
    SizeIndex index;
    // A device folder in the fixture, its size set in the index.
    std::string device(const std::string& udid, std::int64_t bytes) {
        std::string folder = tree.dir("home/Library/Developer/CoreSimulator/Devices/" + udid + "/data");
        // Cuts the five characters of "/data". The listing points at the data folder, but the size
        // is looked up for the device folder above it.
        folder = folder.substr(0, folder.size() - 5);
        index.store(folder, {bytes, 1});
        return folder;
    }
    // The extra text goes right before the closing brace, so it must be empty or start with a
    // comma.
    std::string json(const std::string& udid, const std::string& extra) {
        return R"({"udid": ")" + udid + R"(", "name": "iPhone 15", "dataPath": ")" +
               tree.path("home/Library/Developer/CoreSimulator/Devices/") + udid + R"(/data")" + extra + "}";
    }
};

TEST(DeveloperSimulators, DevicesByAgeStateAndSize) {
    Simulators s;
    const Date now = Date::now();
    const std::string runtime = "com.apple.CoreSimulator.SimRuntime.iOS-17-2";
    // One byte under the 50,000,000 needed to be listed; EDGE below has exactly that much and is
    // kept.
    s.device("SMALL", 49'999'999);
    const std::string edge = s.device("EDGE", 50'000'000);
    s.device("BOOTED", 60'000'000);
    s.device("GONE", 60'000'000);
    s.device("GONEBOOTED", 60'000'000);
    s.device("NEVER", 60'000'000);
    s.device("RECENT", 60'000'000);
    s.device("OLD", 60'000'000);
    const std::string listing =
        deviceList({{runtime,
                     {s.json("SMALL", ""),
                      s.json("EDGE", R"(, "isAvailable": true, "state": "Shutdown", "lastBootedAt": ")" +
                                         daysAgo(10) + "\""),
                      s.json("BOOTED", R"(, "state": "Booted", "lastBootedAt": ")" + daysAgo(400) + "\""),
                      s.json("GONE", R"(, "isAvailable": false, "lastBootedAt": ")" + daysAgo(3) + "\""),
                      s.json("GONEBOOTED", R"(, "isAvailable": false, "state": "Booted")"),
                      s.json("NEVER", R"(, "isAvailable": "no")"),
                      s.json("RECENT", R"(, "lastBootedAt": ")" + Dates::iso8601(now - 364 * kDay) + "\""),
                      s.json("OLD", R"(, "lastBootedAt": ")" + Dates::iso8601(now - 366 * kDay) + "\""),
                      R"({"udid": 5, "name": "x"})", R"({"name": "no udid"})"}}});
    // The last two entries have no text udid and no folder, and SMALL is too small, so seven of
    // the ten devices remain, in listing order.
    auto findings = DeveloperScanner::simulators(listing, &s.index, now);
    ASSERT_EQ(ids(findings), (std::vector<std::string>{"simulator:EDGE", "simulator:BOOTED", "simulator:GONE",
                                                       "simulator:GONEBOOTED", "simulator:NEVER",
                                                       "simulator:RECENT", "simulator:OLD"}));
    const Finding& e = findings[0];
    EXPECT_EQ(e.section, Section::developer);
    EXPECT_EQ(e.group, "Simulators, one by one");
    // The runtime key of the listing passes through runtimeName to give the part in brackets.
    EXPECT_EQ(e.title, "iPhone 15 (iOS 17.2)");
    EXPECT_EQ(
        e.detail,
        "Last started " + Format::ago(now - 10 * kDay, now) +
            ". The applications and data installed in it go with it; Xcode creates a new one in a click.");
    EXPECT_EQ(e.paths, std::vector<std::string>{edge});
    EXPECT_EQ(e.bytes, 50'000'000);
    EXPECT_EQ(e.safety, Safety::review);
    // Removal goes through simctl with the udid rather than by trashing the folder, even though
    // the finding lists the folder in its paths.
    EXPECT_EQ(e.action, CleanAction(CleanAction::command, {"xcrun", "simctl", "delete", "EDGE"}));
    // Started ten days ago, which is too recent to be planned.
    EXPECT_FALSE(e.inPlan);

    // Last started 400 days ago, old enough to be planned, but the running state overrides age: no
    // action is offered.
    const Finding& booted = findings[1];
    EXPECT_EQ(booted.detail, "Running now. Shut it down before removing it.");
    EXPECT_EQ(booted.safety, Safety::info);
    EXPECT_EQ(booted.action.kind, CleanAction::none);
    EXPECT_FALSE(booted.inPlan);

    const std::string gone =
        "Its runtime is no longer installed, so it cannot start. Everything installed in it goes with it.";
    EXPECT_EQ(findings[2].detail, gone);
    EXPECT_TRUE(findings[2].inPlan);              // whatever its age
    EXPECT_EQ(findings[3].detail, gone);          // the unavailable text wins ...
    EXPECT_EQ(findings[3].safety, Safety::info);  // ... but a running device is left alone
    EXPECT_FALSE(findings[3].inPlan);

    // Its isAvailable is the text "no", not the boolean false, so it counts as available. With no
    // start date it reads as "never" and is planned like an old device.
    EXPECT_EQ(findings[4].detail,
              "Last started never. The applications and data installed in it go with it; Xcode "
              "creates a new one in a click.");
    EXPECT_FALSE(findings[4].lastUsed);
    EXPECT_TRUE(findings[4].inPlan);
    // The limit lies between these two: 364 days since the last start isn't enough to be planned,
    // 366 days is.
    EXPECT_FALSE(findings[5].inPlan);
    EXPECT_EQ(findings[5].lastUsed, now - 364 * kDay);
    EXPECT_TRUE(findings[6].inPlan);
}

TEST(DeveloperSimulators, OnlyAnAbsoluteExistingFolderIsMeasured) {
    Simulators s;
    const Date now = Date::now();
    // The folder above "/data" is the root. With 90 GB stored for it, a scan that measured the
    // root for the ROOT device would produce a finding and fail the test.
    s.index.store("/", {90'000'000'000, 1});
    // Four unusable locations: no path, a path whose parent is the root, a relative path, and an
    // absolute one whose folder doesn't exist.
    std::string listing = deviceList(
        {{"R",
          {R"({"udid": "NOPATH", "name": "a"})", R"({"udid": "ROOT", "name": "b", "dataPath": "/data"})",
           R"({"udid": "RELATIVE", "name": "c", "dataPath": "x/data"})",
           R"({"udid": "MISSING", "name": "d", "dataPath": ")" + s.tree.path("nowhere/data") + "\"}"}}});
    EXPECT_TRUE(DeveloperScanner::simulators(listing, &s.index, now).empty());

    // Without an index the listing's own size counts.
    listing = deviceList(
        {{"R",
          {R"({"udid": "A", "name": "a", "dataPathSize": 50000000})",
           R"({"udid": "B", "name": "b", "dataPathSize": 49999999, "dataPath": "/x/B/data"})",
           R"({"udid": "C", "name": "c", "dataPathSize": "60000000"})", R"({"udid": "D", "name": "d"})"}}});
    // With a null index, dataPathSize has to be a JSON number of at least 50,000,000. B is one
    // byte short, C gives its size as text, and D has none.
    auto findings = DeveloperScanner::simulators(listing, nullptr, now);
    ASSERT_EQ(ids(findings), std::vector<std::string>{"simulator:A"});
    EXPECT_TRUE(findings[0].paths.empty());
    // "R" has neither dots nor dashes, so runtimeName leaves it unchanged.
    EXPECT_EQ(findings[0].title, "a (R)");

    // Input of the wrong shape has to give an empty result without throwing. The entry with the
    // 60,000,000 byte device would qualify by size but lacks its last two closing braces, so the
    // whole text is refused. The last entry is a byte that isn't valid UTF-8.
    for (const char* bad :
         {"", "[]", R"({"devices": []})", R"({"devices": {"R": {}}})", R"({"devices": {"R": [1]}})",
          "{\"devices\": {\"R\": [{\"udid\": \"A\", \"name\": \"a\", \"dataPathSize\": 60000000}]", "\xff"})
        EXPECT_TRUE(DeveloperScanner::simulators(bad, nullptr, now).empty()) << bad;
}

TEST(DeveloperSimulators, TheListingIsReadWhateverTheExitStatus) {
    // Each case makes the reply from a good listing of one device.
    struct Case {
        const char* name;
        // An empty optional stands for a missing tool: the test then registers no xcrun at all.
        std::function<std::optional<Reply>(const std::string&)> reply;
        size_t findings;
    };
    // What was printed decides, not how the tool ended: a complete listing gives its one finding
    // even after exit 1 or a time-out, while unusable output gives none even after exit 0.
    const Case cases[] = {
        {"exit 0", [](const std::string& good) { return ok(good); }, 1},
        {"exit 1 with a listing", [](const std::string& good) { return failing(good); }, 1},
        {"time-out after a listing", [](const std::string& good) { return slow(good); }, 1},
        {"exit 1 without a listing",
         [](const std::string&) { return failing("xcrun: error: unable to find utility \"simctl\"\n"); }, 0},
        {"garbage", [](const std::string&) { return ok("\x01\x02{{{"); }, 0},
        {"not installed", [](const std::string&) { return std::optional<Reply>(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolFixture fx;
        // Only the device folder is made, not the data folder the listing names inside it; the
        // parent is what has to exist.
        const std::string folder = fx.tree.dir("sim/A");
        auto reply = c.reply(
            deviceList({{"R", {R"({"udid": "A", "name": "a", "dataPath": ")" + folder + R"(/data"})"}}}));
        if (reply) fx.tool("xcrun", {{kListDevices, *reply}});
        // Without a shorter limit, the slow reply would hold the test up for the scanner's full
        // time-out.
        if (reply && reply->slow) fx.shorten(DeveloperScanner::kSimulatorsTimeout);
        SizeIndex index;
        index.store(folder, {70'000'000, 1});
        // Counts the findings of every developer scan together, so nothing else worth reporting
        // may be put into this home.
        EXPECT_EQ(DeveloperScanner::scan(fx.home, index).size(), c.findings);
        if (reply) {
            // One call and no more: a failed listing isn't asked for again.
            EXPECT_EQ(fx.calls("xcrun"), std::vector<std::string>{kListDevices});
        }
    }
}

// Builds archives under the folder that root() names; the relative path in archive() has to stay
// in step with it.
struct Archives : ToolFixture {
    SizeIndex index;
    std::string root() const { return home + "/Library/Developer/Xcode/Archives"; }
    // Without info, no Info.plist is written. The size is indexed for the archive folder itself,
    // whatever it really holds.
    std::string archive(const std::string& relative, std::int64_t bytes,
                        const std::optional<PlistValue>& info) {
        std::string path = tree.dir("home/Library/Developer/Xcode/Archives/" + relative);
        if (info)
            tree.file("home/Library/Developer/Xcode/Archives/" + relative + "/Info.plist",
                      Plist::toXml(*info));
        index.store(path, {bytes, 3});
        return path;
    }
};

TEST(DeveloperArchives, ArchivesWithTheirNamesVersionsAndDates) {
    Archives a;
    const Date now = Date::now();
    PlistDict full{{"Name", "App"},
                   {"CreationDate", now - 400 * kDay},
                   {"ApplicationProperties",
                    PlistDict{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "45"}}}};
    PlistDict buildOnly{{"Name", "Tool"}, {"ApplicationProperties", PlistDict{{"CFBundleVersion", "7"}}}};
    // The version is the number 3 instead of text, so it is to be ignored and the title stays the
    // bare name.
    PlistDict noVersion{{"Name", "Widget"},
                        {"CreationDate", now - 10 * kDay},
                        {"ApplicationProperties", PlistDict{{"CFBundleShortVersionString", 3}}}};
    // Exactly 5,000,000 bytes, the least that is listed; the next archive is one byte smaller and
    // is left out.
    const std::string full_ = a.archive("2023-01-01/App 1.xcarchive", 5'000'000, PlistValue(full));
    a.archive("2023-01-01/Small.xcarchive", 4'999'999, PlistValue(full));
    // Large enough, but skipped because its name doesn't end in .xcarchive.
    a.archive("2023-01-01/notes", 9'000'000, std::nullopt);
    const std::string tool = a.archive("2024-02-02/Tool.xcarchive", 6'000'000, PlistValue(buildOnly));
    // Has to come after archive(), since writing Info.plist into the folder would renew its
    // modification date.
    a.tree.age("home/Library/Developer/Xcode/Archives/2024-02-02/Tool.xcarchive", 500 * kDay);
    const std::string widget = a.archive("2024-02-02/W.xcarchive", 6'000'000, PlistValue(noVersion));
    // A readable property list that isn't a dictionary gives no fields, so the title falls back to
    // the folder name without its extension.
    const std::string bare =
        a.archive("2024-03-03/Bare Name.xcarchive", 6'000'000, PlistValue(std::string("not a dict")));
    // Big enough to be listed; only the hidden parent folder keeps it out.
    a.archive(".hidden/Hidden.xcarchive", 9'000'000, std::nullopt);

    auto findings = DeveloperScanner::archives(a.root(), a.index, now);
    // Keyed by path so that the checks below don't depend on the order in which the archives are
    // found.
    std::map<std::string, Finding> byPath;
    for (const Finding& f : findings) byPath[f.paths.at(0)] = f;
    ASSERT_EQ(byPath.size(), 4u);

    const Finding& app = byPath.at(full_);
    EXPECT_EQ(app.id, "xcarchive:" + full_);
    EXPECT_EQ(app.group, "Xcode archives");
    // Name, then the short version, then the build in brackets; a part that is missing is left
    // out, as the next titles show.
    EXPECT_EQ(app.title, "App 2.1 (45)");
    EXPECT_EQ(app.detail,
              "Archived " + Format::ago(now - 400 * kDay, now) +
                  ", with its debug symbols. Keep the archive of every version still in users' hands: it "
                  "is what turns their crash reports into readable ones.");
    EXPECT_EQ(app.bytes, 5'000'000);
    EXPECT_EQ(app.safety, Safety::review);
    EXPECT_EQ(app.action.kind, CleanAction::trash);
    EXPECT_EQ(app.lastUsed, now - 400 * kDay);
    EXPECT_TRUE(app.inPlan);

    // No creation date: the folder's own date decides.
    EXPECT_EQ(byPath.at(tool).title, "Tool (7)");
    EXPECT_EQ(byPath.at(tool).lastUsed, ScanRules::modified(tool));
    EXPECT_TRUE(byPath.at(tool).inPlan);
    EXPECT_EQ(byPath.at(widget).title, "Widget");
    EXPECT_FALSE(byPath.at(widget).inPlan);
    EXPECT_EQ(byPath.at(bare).title, "Bare Name");
    // It has no creation date either, and its folder was made just now, so it is too recent to be
    // planned.
    EXPECT_FALSE(byPath.at(bare).inPlan);
    EXPECT_TRUE(DeveloperScanner::archives(a.tree.path("none"), a.index, now).empty());
}

// Paths start at the top of the tree rather than at home, because the Applications folder lies
// beside home.
struct Folders : ToolFixture {
    SizeIndex index;
    std::string folder(const std::string& relative, std::int64_t bytes) {
        std::string path = tree.dir(relative);
        index.store(path, {bytes, 1});
        return path;
    }
};

// Versions are compared only within one product. An older one can be trashed, while the newest, or
// a folder without a version, is shown for information only.
TEST(DeveloperJetBrains, OlderVersionsOfAProductAreReplaced) {
    Folders f;
    const std::string base = "home/Library/Application Support/JetBrains/";
    f.folder(base + "IntelliJIdea2024.1", 5'000'000);
    f.folder(base + "IntelliJIdea2023.3", 9'000'000);
    // Also older than 2024.1, but one byte under the 5,000,000 needed to be listed.
    f.folder(base + "IntelliJIdea2023.10", 4'999'999);
    f.folder(base + "PyCharm2022.1", 6'000'000);
    f.folder(base + "consentOptions", 7'000'000);
    f.folder(base + ".hidden2020.1", 7'000'000);
    auto findings = DeveloperScanner::jetBrains(f.home, f.index);
    // The expected order is by folder name in byte order, where upper case comes before lower
    // case, so consentOptions is last.
    ASSERT_EQ(ids(findings),
              (std::vector<std::string>{"jetbrains:IntelliJIdea2023.3", "jetbrains:IntelliJIdea2024.1",
                                        "jetbrains:PyCharm2022.1", "jetbrains:consentOptions"}));
    const Finding& old = findings[0];
    EXPECT_EQ(old.section, Section::developer);
    EXPECT_EQ(old.group, "Editors and IDEs");
    EXPECT_EQ(old.title, "JetBrains IntelliJIdea2023.3: replaced by a newer version");
    EXPECT_EQ(old.detail,
              "Settings and plugins of a version that a newer one of the same IDE replaced. The newer one "
              "imported the settings when it first started.");
    EXPECT_EQ(old.paths,
              std::vector<std::string>{f.home + "/Library/Application Support/JetBrains/IntelliJIdea2023.3"});
    EXPECT_EQ(old.bytes, 9'000'000);
    EXPECT_EQ(old.safety, Safety::review);
    EXPECT_EQ(old.action.kind, CleanAction::trash);
    EXPECT_TRUE(old.inPlan);
    // PyCharm has no other version and consentOptions no version at all, so both read as in use,
    // like the newest IntelliJIdea.
    for (size_t i = 1; i < 4; ++i) {
        // Drops the ten characters of "jetbrains:" to get back the folder name.
        EXPECT_EQ(findings[i].title, "JetBrains " + findings[i].id.substr(10));
        EXPECT_EQ(findings[i].detail, "Settings and plugins of the version in use.");
        EXPECT_EQ(findings[i].safety, Safety::info);
        EXPECT_EQ(findings[i].action.kind, CleanAction::none);
        EXPECT_FALSE(findings[i].inPlan);
    }
}

TEST(DeveloperExtensions, SupersededVersionsPerEditor) {
    Folders f;
    // VS Code: 1.9.0 is older than 1.10.0 by numbers; the plain 1.2.3 sorts first and stays.
    const std::string code = f.home + "/.vscode/extensions";
    // Compared as text, 1.9.0 would look newer than 1.10.0; as numbers, 9 is less than 10, so this
    // folder is the superseded one.
    f.folder("home/.vscode/extensions/pub.ext-1.9.0", 10'000'000);
    f.folder("home/.vscode/extensions/pub.ext-1.10.0", 1);
    f.folder("home/.vscode/extensions/Other.Thing-1.2.3", 1);
    // Same identifier once lower-cased, and the same version once the platform suffix is gone. Of
    // such equals one is kept and this one counts as replaced.
    f.folder("home/.vscode/extensions/other.thing-1.2.3-darwin-arm64", 9'999'999);
    // This folder and the next would push the total far over the planning limit if they were
    // counted: one is hidden, the other has no version.
    f.folder("home/.vscode/extensions/.obsolete-1.0.0", 50'000'000);
    f.folder("home/.vscode/extensions/noversion", 50'000'000);
    // Cursor: exactly 20,000,000 superseded.
    f.folder("home/.cursor/extensions/a.b-1.0.0", 12'000'000);
    f.folder("home/.cursor/extensions/a.b-1.0.1", 1);
    f.folder("home/.cursor/extensions/a.b-0.9.0", 8'000'000);
    // Windsurf: too little to mention.
    f.folder("home/.windsurf/extensions/a.b-1.0.0", 4'999'999);
    f.folder("home/.windsurf/extensions/a.b-2.0.0", 1);

    auto findings = DeveloperScanner::extensions(f.home, f.index);
    ASSERT_EQ(ids(findings), (std::vector<std::string>{"extensions-old:" + code,
                                                       "extensions-old:" + f.home + "/.cursor/extensions"}));
    const Finding& c = findings[0];
    EXPECT_EQ(c.group, "Editors and IDEs");
    EXPECT_EQ(c.title, "VS Code: 2 extension versions a newer one replaced");
    EXPECT_EQ(c.detail, "The newer version of each is installed beside it. Quit VS Code first.");
    EXPECT_EQ(c.paths,
              (std::vector<std::string>{code + "/other.thing-1.2.3-darwin-arm64", code + "/pub.ext-1.9.0"}));
    // Only the replaced folders add up: 10,000,000 + 9,999,999. That is one byte short of the
    // 20,000,000 from which the finding is planned.
    EXPECT_EQ(c.bytes, 19'999'999);
    EXPECT_EQ(c.safety, Safety::review);
    EXPECT_EQ(c.action.kind, CleanAction::trash);
    EXPECT_FALSE(c.inPlan);

    const Finding& cursor = findings[1];
    EXPECT_EQ(cursor.title, "Cursor: 2 extension versions a newer one replaced");
    // 12,000,000 for 1.0.0 plus 8,000,000 for 0.9.0. Both are older than 1.0.1, so an extension
    // can have several replaced versions.
    EXPECT_EQ(cursor.bytes, 20'000'000);
    EXPECT_TRUE(cursor.inPlan);

    // One superseded version reads in the singular.
    Folders g;
    // Exactly 5,000,000 bytes is enough for a finding; the Windsurf folder above was one byte
    // short.
    g.folder("home/.vscode-insiders/extensions/x.y-1.0.0", 5'000'000);
    g.folder("home/.vscode-insiders/extensions/x.y-1.0.1", 1);
    findings = DeveloperScanner::extensions(g.home, g.index);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].title, "VS Code Insiders: 1 extension version a newer one replaced");
}

TEST(DeveloperInstallers, MacOSInstallersInApplications) {
    Folders f;
    const std::string sonoma = f.folder("Applications/Install macOS Sonoma.app", 12'000'000'000);
    // One byte under the 100,000,000 needed to be listed; Big Sur has exactly that much.
    f.folder("Applications/Install macOS Ventura.app", 99'999'999);
    f.folder("Applications/Install macOS Big Sur.app", 100'000'000);
    // This one and the next are big enough but fail on the name, which has to start with "Install
    // macOS" and end in .app.
    f.folder("Applications/Install Xcode.app", 12'000'000'000);
    f.folder("Applications/Install macOS Notes", 12'000'000'000);
    auto findings = DeveloperScanner::macOSInstallers(f.applications, f.index);
    ASSERT_EQ(ids(findings),
              (std::vector<std::string>{"macos-installer:" + f.applications + "/Install macOS Big Sur.app",
                                        "macos-installer:" + sonoma}));
    // Sonoma is second because Big Sur sorts before it, although it was created first.
    const Finding& s = findings[1];
    EXPECT_EQ(s.group, "macOS installers");
    EXPECT_EQ(s.title, "Install macOS Sonoma");
    EXPECT_EQ(s.detail,
              "The installer of a macOS version, kept in Applications after the download. The App Store or "
              "softwareupdate fetches it again.");
    EXPECT_EQ(s.paths, std::vector<std::string>{sonoma});
    EXPECT_EQ(s.bytes, 12'000'000'000);
    EXPECT_EQ(s.safety, Safety::review);
    EXPECT_EQ(s.action.kind, CleanAction::trash);
    EXPECT_TRUE(s.inPlan);
    EXPECT_EQ(s.app, sonoma);
}

}  // namespace
