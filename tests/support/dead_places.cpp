#include "support/dead_places.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "driver/scanner.hpp"
#include "platform/door.hpp"
#include "scan/progress.hpp"
#include "support/fixture_system.hpp"
#include "util/paths.hpp"

namespace brimvale::test::DeadPlaces {

namespace Door = brimvale::platform::Door;

namespace {

std::string deadPlacesPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
           "</dict></plist>\n";
}

}  // namespace

// A home and system folders that send the scanners to most of the places they read by name: an
// application with plug-ins and helpers, an editor's caches, a browser profile, a Mail store with
// saved attachments, Messages, a device backup, WhatsApp's media, a login item, downloads and
// screenshots, another account, Homebrew.
void buildFixture(const TempTree& t) {
    const std::string bundle = "system/Applications/Tool.app/Contents/";
    t.file(bundle + "Info.plist",
           deadPlacesPlist("<key>CFBundleIdentifier</key><string>com.example.tool</string>"));
    t.file(bundle + "PlugIns/Share.appex/Contents/Info.plist",
           deadPlacesPlist("<key>CFBundleIdentifier</key><string>com.example.tool.share</string>"));
    t.file(bundle + "XPCServices/Helper.xpc/Contents/Info.plist",
           deadPlacesPlist("<key>CFBundleIdentifier</key><string>com.example.tool.helper</string>"));
    t.file("home/Applications/Own.app/Contents/Info.plist",
           deadPlacesPlist("<key>CFBundleIdentifier</key><string>com.example.own</string>"));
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
           deadPlacesPlist("<key>Device Name</key><string>Phone</string>"));
    t.file("home/Library/Group Containers/group.net.whatsapp.WhatsApp.shared/Message/Media/chat/a.jpg",
           "jpg");
    t.file("home/Library/LaunchAgents/com.example.agent.plist",
           deadPlacesPlist("<key>Label</key><string>com.example.agent</string><key>Program</key><string>" +
                           t.root() + "/system/Applications/Tool.app/Contents/MacOS/agent</string>"));
    t.file("home/Library/Preferences/com.apple.screencapture.plist", deadPlacesPlist(""));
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

std::vector<std::string> tabFields(const std::string& line) {
    std::vector<std::string> fields;
    for (std::size_t at = 0; at <= line.size();) {
        const std::size_t tab = std::min(line.find('\t', at), line.size());
        fields.push_back(line.substr(at, tab - at));
        at = tab + 1;
    }
    return fields;
}

}  // namespace brimvale::test::DeadPlaces
