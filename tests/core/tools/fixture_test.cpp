// The four tool scanners together on one fixture: a home folder, Homebrew and Applications in a
// temporary tree, and fake brew, docker, tmutil and xcrun. With BRIMVALE_SHOW_FINDINGS set the
// findings are printed as a table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "model/format.hpp"
#include "platform/plist.hpp"
#include "scanners/developer_scanner.hpp"
#include "scanners/docker_scanner.hpp"
#include "scanners/homebrew_scanner.hpp"
#include "scanners/system_scanner.hpp"
#include "support/fake_tools.hpp"

using namespace brimvale;
using namespace brimvale::test;

namespace {

// Having the variable set is enough, even to an empty value, because just the null pointer from
// getenv is tested. The size is printed twice, once formatted and once as the raw count, so a
// rounded figure can still be compared exactly.
void show(const std::vector<Finding>& findings) {
    if (!std::getenv("BRIMVALE_SHOW_FINDINGS")) return;
    for (const Finding& f : findings) {
        std::cout << f.id << "\n    " << Sections::rawValue(f.section) << " / " << f.group << " / " << f.title
                  << "\n    " << Format::bytes(f.bytes) << " (" << f.bytes << "), "
                  << Safeties::name(f.safety) << ", " << CleanAction::caseName(f.action.kind);
        for (const std::string& a : f.action.arguments) std::cout << " " << a;
        std::cout << (f.inPlan ? ", in the plan" : "") << "\n    " << f.detail << "\n";
        for (const std::string& p : f.paths) std::cout << "    path " << p << "\n";
    }
}

// The scans are appended to one vector in a fixed order: Homebrew, docker, simulator runtimes,
// developer folders, the temporary folder, snapshots. The id list further down is compared element
// by element, so moving a scan call fails the test even when the same things are found.
TEST(ToolScanners, OneFixtureForAllFour) {
    ToolFixture fx;
    TempTree& t = fx.tree;
    constexpr std::int64_t kDay = 86'400;

    // Homebrew: git installed on request with an older version beside it, its dependency pcre2,
    // a cask, and a download cache.
    t.filled("opt/homebrew/Cellar/git/2.44.0/bin/git", 3'000'000);
    // This superseded version and the 700,000-byte download below come to about 3.6 million bytes,
    // well above the one million that the cleanup finding has to exceed.
    t.filled("opt/homebrew/Cellar/git/2.43.0/bin/git", 2'900'000);
    t.file("opt/homebrew/Cellar/git/2.44.0/INSTALL_RECEIPT.json", R"({"installed_on_request": true})");
    // The target is relative to opt/homebrew/opt, where the link lies, so it leads to
    // opt/homebrew/Cellar/git/2.44.0 and makes that version the current one.
    t.symlink("opt/homebrew/opt/git", "../Cellar/git/2.44.0");
    t.filled("opt/homebrew/Cellar/pcre2/10.42/lib/libpcre2.a", 1'500'000);
    t.file("opt/homebrew/Cellar/pcre2/10.42/INSTALL_RECEIPT.json", R"({"installed_on_request": false})");
    t.filled("opt/homebrew/Caskroom/visual-studio-code/1.89.0/Visual Studio Code.app/Contents/code", 400'000);
    t.filled("home/Library/Caches/Homebrew/downloads/abc--git.bottle.tar.gz", 700'000);
    // A fake tool is keyed by the arguments it is called with. The reply names pcre2, which is
    // also in the Cellar, so that formula shows up both as its own finding and inside the
    // autoremove finding.
    fx.tool("brew", {{"autoremove --dry-run", ok("==> Would autoremove 1 unneeded formula:\npcre2\n")}});

    // The summary is one JSON object to a line, the detailed listing a single object. The raw
    // strings need the delimiter j because the text itself contains a parenthesis followed by a
    // quote, in 1.9GB (76%), which would end a plain raw string early.
    fx.tool(
        "docker",
        {{"system df --format {{json .}}",
          ok(R"j({"Type":"Images","TotalCount":"3","Active":"1","Size":"2.5GB","Reclaimable":"1.9GB (76%)"})j"
             "\n"
             R"j({"Type":"Build Cache","TotalCount":"40","Active":"0","Size":"800MB","Reclaimable":"800MB"})j"
             "\n")},
         {"system df -v --format {{json .}}",
          ok(R"j({"Images":[{"ID":"sha256:1111","Repository":"postgres","Tag":"16","Containers":"0",)j"
             R"j("CreatedSince":"5 weeks ago","Size":"430MB","SharedSize":"0B","UniqueSize":"430MB"}],)j"
             R"j("Containers":[],"Volumes":[{"Name":"pgdata","Links":"0","Size":"120MB"}]})j")}});

    // The two snapshots below the heading line lead to a single finding, system:snapshots, not to
    // one for each.
    fx.tool("tmutil", {{"listlocalsnapshots /", ok("Snapshots for disk /:\n"
                                                   "com.apple.TimeMachine.2024-05-01-101010.local\n"
                                                   "com.apple.TimeMachine.2024-05-01-111010.local\n")}});

    // The full path is kept because it is used twice: as the start of dataPath in the simctl reply
    // and as the key in the size index. The two must agree for the device to get its size.
    const std::string device = t.dir("home/Library/Developer/CoreSimulator/Devices/D1");
    // Both dates are worked out from the current time, 200 days back for the runtime and 400 for
    // the device, so their ages stay the same whenever the test runs.
    fx.tool("xcrun", {{"simctl runtime list -j",
                       ok(R"({"R1": {"deletable": true, "sizeBytes": 7340032000, "version": "17.2",)"
                          R"("platformIdentifier": "com.apple.platform.iphonesimulator", "lastUsedAt": ")" +
                          daysAgo(200) + R"("}})")},
                      {"simctl list devices -j",
                       ok(R"({"devices": {"com.apple.CoreSimulator.SimRuntime.iOS-17-2": [{"udid": "D1",)"
                          R"("name": "iPhone 15", "isAvailable": true, "state": "Shutdown", "dataPath": ")" +
                          device + R"(/data", "lastBootedAt": ")" + daysAgo(400) + R"("}]}})")}});

    // Developer folders, their sizes set in the index where the real ones would be large.
    SizeIndex index;
    // Sizes are stored before the scans run, since the scanners take them from this index. The
    // folder on disk stays empty.
    index.store(device, {2'300'000'000, 900});
    const std::string archive = t.dir("home/Library/Developer/Xcode/Archives/2023-04-01/Shop.xcarchive");
    // The creation date lies 420 * 86,400 = 36,288,000 seconds before now, so the archive keeps
    // its age although the date in the folder name is fixed.
    t.file("home/Library/Developer/Xcode/Archives/2023-04-01/Shop.xcarchive/Info.plist",
           Plist::toXml(
               PlistValue(PlistDict{{"Name", "Shop"},
                                    {"CreationDate", Date::now() - 420 * kDay},
                                    {"ApplicationProperties", PlistDict{{"CFBundleShortVersionString", "3.1"},
                                                                        {"CFBundleVersion", "310"}}}})));
    index.store(archive, {180'000'000, 2000});
    // Both versions become findings, but just the older one, 2023.3, is expected in the plan.
    for (const char* v : {"IntelliJIdea2023.3", "IntelliJIdea2024.1"})
        index.store(t.dir(std::string("home/Library/Application Support/JetBrains/") + v), {60'000'000, 100});
    // Two versions of one extension give a single finding, whose id carries the extensions folder
    // and not the outdated version.
    index.store(t.dir("home/.vscode/extensions/ms-python.python-2024.2.1"), {30'000'000, 100});
    index.store(t.dir("home/.vscode/extensions/ms-python.python-2024.4.0"), {31'000'000, 100});
    index.store(t.dir("Applications/Install macOS Sonoma.app"), {13'000'000'000, 100});
    const std::string temporary = t.dir("var/folders/ab/T");
    index.store(temporary, {75'000'000, 40});

    // The index must outlive the scans and is shared by those that measure folders. The docker,
    // runtime and snapshot calls take none, as their figures come from the tools' replies.
    std::vector<Finding> all = BrewScanner::scan(index, fx.home);
    const BrewScanner::CaskApps casks = BrewScanner::caskApps();
    DockerScanner::Result docker = DockerScanner::scan();
    all.insert(all.end(), docker.findings.begin(), docker.findings.end());
    for (Finding& f : SystemScanner::simulatorRuntimes()) all.push_back(f);
    for (Finding& f : DeveloperScanner::scan(fx.home, index)) all.push_back(f);
    // The folder lookup is passed in, so the scan looks at the tree's folder and not at the real
    // temporary folder of whoever runs the test. Other kinds of folder get no answer and add no
    // finding.
    for (Finding& f :
         SystemScanner::userTempFrom(index, [&](platform::UserFolder which) -> std::optional<std::string> {
             // The slash at the end is deliberate: the expected id is built from the path without
             // it, so the scanner has to drop it, also to find the size stored above.
             if (which == platform::UserFolder::temporary) return temporary + "/";
             return std::nullopt;
         }))
        all.push_back(f);
    if (auto snapshots = SystemScanner::snapshots()) all.push_back(*snapshots);
    show(all);

    std::vector<std::string> ids;
    for (const Finding& f : all) ids.push_back(f.id);
    // Within the Homebrew part the formulae come first, then the casks, then cleanup and
    // autoremove.
    EXPECT_EQ(ids, (std::vector<std::string>{
                       "brew:git",
                       "brew:pcre2",
                       "cask:visual-studio-code",
                       "brew:cleanup",
                       "brew:autoremove",
                       "docker:Images",
                       "docker:Build Cache",
                       "docker-image:sha256:1111",
                       "docker-volume:pgdata",
                       "simruntime:R1",
                       "simulator:D1",
                       "xcarchive:" + archive,
                       "jetbrains:IntelliJIdea2023.3",
                       "jetbrains:IntelliJIdea2024.1",
                       "extensions-old:" + fx.home + "/.vscode/extensions",
                       "macos-installer:" + fx.applications + "/Install macOS Sonoma.app",
                       "system:" + temporary,
                       "system:snapshots",
                   }));
    EXPECT_FALSE(docker.note);
    EXPECT_EQ(casks, (BrewScanner::CaskApps{{"Visual Studio Code.app", "visual-studio-code"}}));

    std::vector<std::string> planned;
    for (const Finding& f : all)
        if (f.inPlan) planned.push_back(f.id);
    // Ten of the eighteen findings are planned. Left out are the two formulae, the cask record,
    // the single docker image and volume, the newer JetBrains version, the temporary folder and
    // the snapshots.
    EXPECT_EQ(planned,
              (std::vector<std::string>{"brew:cleanup", "brew:autoremove", "docker:Images",
                                        "docker:Build Cache", "simruntime:R1", "simulator:D1",
                                        "xcarchive:" + archive, "jetbrains:IntelliJIdea2023.3",
                                        "extensions-old:" + fx.home + "/.vscode/extensions",
                                        "macos-installer:" + fx.applications + "/Install macOS Sonoma.app"}));
}

}  // namespace
