// A dead or half-dead mount at every folder a scan reads outside its walk: not places picked by
// hand, but those the door was asked about in a scan of the same fixture. Each scan ends and names
// the mount. Needs root and /dev/fuse; skips without them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

#include "driver/scanner.hpp"
#include "platform/door.hpp"
#include "scan/progress.hpp"
#include "support/dead_fuse.hpp"
#include "support/fixture_system.hpp"
#include "support/loop_mount.hpp"
#include "support/temp_tree.hpp"
#include "util/paths.hpp"

using namespace brimvale;
namespace DeadFuse = brimvale::test::DeadFuse;
namespace Door = brimvale::platform::Door;
using brimvale::test::ScopedEnv;
using brimvale::test::TempTree;
using ::testing::Contains;

namespace {

// Scaled down so that a table of scans, each waiting out one probe, stays quick.
constexpr Door::Times kTestTimes{0.15, 1};

std::string plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
           "</dict></plist>\n";
}

// A home and system folders that send the scanners to most of the places they read by name: an
// application with plug-ins and helpers, an editor's caches, a browser profile, a Mail store with
// saved attachments, Messages, a device backup, WhatsApp's media, a login item, downloads and
// screenshots, another account, Homebrew.
void buildFixture(const TempTree& t) {
    const std::string bundle = "system/Applications/Tool.app/Contents/";
    t.file(bundle + "Info.plist", plist("<key>CFBundleIdentifier</key><string>com.example.tool</string>"));
    t.file(bundle + "PlugIns/Share.appex/Contents/Info.plist",
           plist("<key>CFBundleIdentifier</key><string>com.example.tool.share</string>"));
    t.file(bundle + "XPCServices/Helper.xpc/Contents/Info.plist",
           plist("<key>CFBundleIdentifier</key><string>com.example.tool.helper</string>"));
    t.file("home/Applications/Own.app/Contents/Info.plist",
           plist("<key>CFBundleIdentifier</key><string>com.example.own</string>"));
    t.file("home/Library/Caches/com.example.tool/blob", "cache");
    t.file("home/Library/Application Support/com.example.tool/state", "state");
    t.file("home/Library/Application Support/Code/Cache/data", "cache");
    t.file("home/Library/Application Support/Code/Service Worker/CacheStorage/entry", "cache");
    t.file("home/Library/Application Support/Google/Chrome/Local State", "{}");
    t.file("home/Library/Application Support/Google/Chrome/Default/Preferences", "{}");
    t.file("home/Library/Application Support/Google/Chrome/Default/Extensions/abc/1.0/manifest.json",
           "{\"name\": \"Helper\"}");
    t.file("home/Library/Mail/V10/ACCOUNT/INBOX.mbox/BOX/Data/Attachments/42/2/letter.pdf", "pdf");
    t.file("home/Library/Messages/Attachments/ab/00/photo.jpg", "jpg");
    t.file("home/Library/Application Support/MobileSync/Backup/device/Info.plist",
           plist("<key>Device Name</key><string>Phone</string>"));
    t.file("home/Library/Group Containers/group.net.whatsapp.WhatsApp.shared/Message/Media/chat/a.jpg",
           "jpg");
    t.file("home/Library/LaunchAgents/com.example.agent.plist",
           plist("<key>Label</key><string>com.example.agent</string><key>Program</key><string>" + t.root() +
                 "/system/Applications/Tool.app/Contents/MacOS/agent</string>"));
    t.file("home/Library/Preferences/com.apple.screencapture.plist", plist(""));
    t.file("home/Downloads/archive.zip", "zip");
    t.file("home/Desktop/Screenshot 2024-01-01 at 10.00.00.png", "png");
    t.file("home/.Trash/old.txt", "old");
    t.file("home/Pictures/Photos Library.photoslibrary/database/Photos.sqlite", "db");
    t.file("system/Users/bob/notes.txt", "bob");
    t.file("system/opt/homebrew/Cellar/tool/1.0/INSTALL_RECEIPT.json", "{}");
    t.dir("system/opt/homebrew/Caskroom");
    t.dir("system/Volumes");
    t.dir("bin");
}

// The folders below `root` that a scan of its fixture asks the door about: each folder asked
// about, and the folder holding each file asked about.
std::vector<std::string> foldersRead(const std::string& root) {
    std::set<std::string> paths;
    std::mutex lock;
    Door::setRecorder([&](const std::string& path) {
        std::lock_guard guard(lock);
        paths.insert(path);
    });
    {
        ScopedSystemLocations places(test::fixtureSystem(root));
        ScopedEnv env("HOME", (root + "/home").c_str());
        ScanProgress progress;
        (void)Scanner(progress, ScannerTable::standard()).scan();
    }
    Door::setRecorder(nullptr);
    auto isFolder = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    std::set<std::string> folders;
    for (const std::string& path : paths) {
        if (!path.starts_with(root + "/")) continue;
        const std::string folder = isFolder(path) ? path : std::string(Paths::parent(path));
        if (!isFolder(folder) || folder == root || folder == root + "/system") continue;
        folders.insert(folder.substr(root.size() + 1));
    }
    return {folders.begin(), folders.end()};
}

// The folders in groups of a few, one scan for each group, so that the table stays short while
// each folder still holds a mount of its own. Folders of a group lie apart, none inside another or
// in the same place three levels down (the Homebrew prefix, one application's support folder), so
// that no mount of a group keeps the scan from reaching another; the home folder is alone.
std::vector<std::vector<std::string>> groups(const std::vector<std::string>& folders) {
    constexpr std::size_t kPerScan = 4;
    auto place = [](const std::string& folder) {
        std::size_t end = 0;
        for (int i = 0; i < 3 && end != std::string::npos; ++i) end = folder.find('/', end + 1);
        return folder.substr(0, end);
    };
    auto apart = [&](const std::string& a, const std::string& b) {
        return a != "home" && b != "home" && !a.starts_with(b + "/") && !b.starts_with(a + "/") &&
               place(a) != place(b);
    };
    std::vector<std::vector<std::string>> out;
    for (const std::string& folder : folders) {
        auto fits = std::find_if(out.begin(), out.end(), [&](const std::vector<std::string>& group) {
            return group.size() < kPerScan &&
                   std::all_of(group.begin(), group.end(),
                               [&](const std::string& other) { return apart(folder, other); });
        });
        if (fits == out.end())
            out.push_back({folder});
        else
            fits->push_back(folder);
    }
    return out;
}

}  // namespace

TEST(DeadAtEveryRead, EachScanEndsAndNamesTheMount) {
    if (auto why = DeadFuse::unavailable()) GTEST_SKIP() << *why;
    TempTree t;
    const std::string base = t.dir("base");
    TempTree fixture;
    buildFixture(fixture);
    const std::vector<std::string> folders = foldersRead(fixture.root());
    // The places the last rounds missed are among them, and the search path for tools.
    for (const char* expected :
         {"bin", "home/Library/Mail/V10/ACCOUNT/INBOX.mbox/BOX/Data/Attachments", "home/Library/Messages",
          "home/Library/Application Support/Code", "system/Applications/Tool.app/Contents/PlugIns",
          "system/Applications/Tool.app/Contents/XPCServices"})
        EXPECT_THAT(folders, Contains(expected));

    // One copy of the fixture for each group of folders, the mounts in it: one namespace run for
    // each behaviour, all at once. A search path whose disk answers all but the start of a program
    // gets a run of its own: the gate lets it by, and the watchdog leaves the start behind. A disk
    // that fails every request at once is as good as one that does not answer.
    struct Run {
        std::string answers;
        std::vector<std::vector<std::string>> scans;
    };
    const std::vector<Run> behaviours = {{"nothing", groups(folders)},
                                         {"statfs", groups(folders)},
                                         {"attributes", groups(folders)},
                                         {"errors", groups(folders)},
                                         {"tools", {{"bin"}}}};
    std::vector<std::unique_ptr<TempTree>> copies;
    std::vector<std::future<Shell::Output>> runs;
    for (const Run& run : behaviours) {
        const TempTree& tree = *copies.emplace_back(std::make_unique<TempTree>());
        std::vector<DeadFuse::Mount> mounts;
        std::ostringstream table;
        for (std::size_t i = 0; i < run.scans.size(); ++i) {
            const std::string copy = tree.path(std::to_string(i));
            const Shell::Output cp = Shell::run({"cp", "-a", fixture.root(), copy}, 30);
            ASSERT_TRUE(cp.ok()) << cp.stderr;
            table << copy;
            for (const std::string& folder : run.scans[i]) {
                mounts.push_back({"fuse.sshfs", "me@gone:/", copy + "/" + folder, run.answers});
                table << '\t' << copy + "/" + folder;
            }
            table << '\n';
        }
        const Shell::Environment environment = {
            {"BRIMVALE_DEAD_TABLE", table.str()},
            {"BRIMVALE_DEAD_LEFT_BEHIND", run.answers == "tools" ? "1" : "0"}};
        runs.push_back(std::async(std::launch::async, [mounts, environment] {
            return DeadFuse::runInside(mounts, "DeadAtEveryRead.InsideTheNamespace", environment, 240);
        }));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(behaviours[i].answers);
        const Shell::Output out = runs[i].get();
        if (DeadFuse::refused(out)) GTEST_SKIP() << "mounting was refused: " << out.stderr;
        test::LoopMount::expectInsidePassed(out);
    }
}

// Run by the test above where the mounts hang; skips anywhere else.
TEST(DeadAtEveryRead, InsideTheNamespace) {
    const char* table = std::getenv("BRIMVALE_DEAD_TABLE");
    if (!table) GTEST_SKIP() << "runs only inside the dead-mount test";
    // Mounts that answer the gate and are left behind by the watchdog, rather than named by the gate.
    const char* left = std::getenv("BRIMVALE_DEAD_LEFT_BEHIND");
    const bool leftBehind = left && std::string(left) == "1";
    const Door::Times saved = Door::times();
    Door::setTimes(kTestTimes);
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        // The copy of the fixture, then the mounts in it.
        std::vector<std::string> fields;
        for (std::size_t at = 0; at <= line.size();) {
            const std::size_t tab = std::min(line.find('\t', at), line.size());
            fields.push_back(line.substr(at, tab - at));
            at = tab + 1;
        }
        const std::string home = fields.front() + "/home";
        SCOPED_TRACE(line);
        ScopedSystemLocations places(test::fixtureSystem(fields.front()));
        ScopedEnv env("HOME", home.c_str());
        ScanProgress progress;
        const ScanResult r = Scanner(progress, ScannerTable::standard()).scan();
        for (auto dead = fields.begin() + 1; dead != fields.end(); ++dead) {
            if (*dead == home) {
                EXPECT_THAT(r.notes, Contains("The disk mounted at " + home +
                                              " does not answer, so the home folder could not be read and "
                                              "nothing was scanned."));
                continue;
            }
            EXPECT_THAT(r.notes, Contains("The disk mounted at " + Paths::homeForm(*dead, home) +
                                          (leftBehind ? " did not answer" : " does not answer") +
                                          ", so what lies on it was left out."));
        }
    }
    Door::setTimes(saved);
}
