/*
 * Builds made-up data for screenshots from constants, so each run gives the same sizes, dates and
 * order. result() collects findings through Builder, sorts them by size and adds the applications,
 * folder sizes and disks; history() and denseHistory() each start from a fresh result() and vary
 * it per entry. Ids, paths and sizes recur across the functions, for example between apps(),
 * excludedIds(), listing() and result(), and have to be changed together.
 */
#include "screenshots/fixture_result.hpp"

#include <algorithm>

namespace brimvale::ScreenshotFixture {

namespace {

// Decimal units, in 64 bits: 500 * GB would not fit into 32. Multiplying by either constant also
// widens the plain int beside it.
constexpr std::int64_t MB = 1'000'000;
constexpr std::int64_t GB = 1'000'000'000;

struct Builder {
    std::vector<Finding> findings;

    // Appends one finding and returns a reference to it, for the fields that the parameters do not
    // cover, such as app, frees and breakdown. The reference holds only until the next add(),
    // since a growing vector moves its elements; the callers therefore use it within the same
    // statement.
    Finding& add(std::string id, Section section, std::string group, std::string title, std::string detail,
                 std::vector<std::string> paths, std::int64_t bytes, Safety safety, CleanAction action,
                 bool inPlan) {
        // "~/Code/shop" becomes the home folder followed by "/Code/shop". Only the paths are
        // expanded: ids and command arguments keep their "~".
        for (std::string& p : paths)
            if (p.starts_with("~")) p = std::string(home) + p.substr(1);
        findings.emplace_back(std::move(id), section, std::move(group), std::move(title), std::move(detail),
                              std::move(paths), bytes, safety, std::move(action), std::nullopt, inPlan);
        return findings.back();
    }
};

}  // namespace

// The applications of the result, last opened relative to the screenshots' clock.
std::vector<AppInfo> apps() {
    constexpr std::int64_t day = 86'400;
    // A fixed clock in seconds since the epoch instead of the real one, so the days since the last
    // use do not drift. history() and denseHistory() count back from the same number.
    const std::int64_t now = 1'718'000'000;
    const auto at = [](std::string path) { return std::string(home) + path; };
    // Fills one application. Its path comes from its name: "Old Game" gives "/Applications/Old
    // Game.app", the same path that a finding in result() carries.
    const auto app = [&](std::string name, std::string id, std::string version, std::int64_t bytes,
                         std::optional<std::int64_t> daysAgo, AppSource source,
                         std::vector<RelatedFile> related) {
        AppInfo a;
        a.name = name;
        a.bundleID = std::move(id);
        a.path = "/Applications/" + name + ".app";
        a.version = std::move(version);
        a.bytes = bytes;
        // The optional is tested, not its number: 0 days gives the clock's own time, while nullopt
        // leaves lastUsed unset. 40 days give 1,718,000,000 - 3,456,000 = 1,714,544,000.
        if (daysAgo) a.lastUsed = Date{now - *daysAgo * day};
        a.source = source;
        a.related = std::move(related);
        return a;
    };
    // The entries differ in what a view has to cope with: an empty version, no last use, a very
    // long name, no related files, and a related file outside the home folder.
    std::vector<AppInfo> out{
        app("Xcode", "com.apple.dt.Xcode", "15.4", 12'400 * MB, 2, AppSource::appStore,
            {{at("/Library/Developer/Xcode/DerivedData"), 6'400 * MB, "Developer data"},
             {at("/Library/Caches/com.apple.dt.Xcode"), 380 * MB, "Cache"}}),
        app("Old Game", "com.example.oldgame", "", 4'800 * MB, 800, AppSource::other,
            {{at("/Library/Application Support/Old Game"), 1'100 * MB, "Application Support"},
             {at("/Library/Saved Application State/com.example.oldgame.savedState"), 2 * MB, "Saved state"},
             {at("/Library/Preferences/com.example.oldgame.plist"), 8'000, "Preferences"},
             {"/Library/LaunchDaemons/com.example.oldgame.helper.plist", 4'000, "Launch daemon"}}),
        app("Google Chrome", "com.google.Chrome", "126.0.6478.62", 1'300 * MB, 0, AppSource::homebrew,
            {{at("/Library/Caches/Google/Chrome"), 1'240 * MB, "Cache"},
             {at("/Library/Application Support/Google/Chrome"), 2'100 * MB, "Application Support"}}),
        app("Spotify", "com.spotify.client", "1.2.40", 310 * MB, 40, AppSource::other,
            {{at("/Library/Caches/com.spotify.client"), 820 * MB, "Cache"}}),
        app("Pages", "com.apple.iWork.Pages", "14.1", 620 * MB, 240, AppSource::appStore, {}),
        app("Sketchbook", "com.example.sketchbook", "3.0", 210 * MB, std::nullopt, AppSource::other,
            {{at("/Library/Containers/com.example.sketchbook"), 45 * MB, "Container"}}),
        app("Parallels Desktop for Mac Business Edition Technical Preview",
            "com.parallels.desktop.console.business.technicalpreview", "19.4.1 (54985)", 95 * MB, 12,
            AppSource::other, {}),
        app("Safari", "com.apple.Safari", "17.5", 14 * MB, 1, AppSource::system, {}),
    };
    // Marks the last entry, the one with AppSource::system. An application added after it would
    // take the mark in its place.
    out.back().isProtected = true;
    return out;
}

CleanRecord earlierClean() {
    const auto at = [](std::string path) { return std::string(home) + path; };
    const auto item = [](std::string id, std::string title, std::int64_t bytes, std::string how, bool ok,
                         std::string message, std::vector<Moved> moved) {
        CleanRecord::Item i;
        i.id = std::move(id);
        i.title = std::move(title);
        i.bytes = bytes;
        i.how = std::move(how);
        i.ok = ok;
        i.message = std::move(message);
        i.moved = std::move(moved);
        return i;
    };
    // 600,000 seconds before the clock of apps(), a little under seven days. Each move is a pair:
    // the old place, then the place in the Trash. The emptied folder and the failed item moved
    // nothing, so their lists are empty.
    CleanRecord r(
        Date{1'717'400'000}, 5'300 * MB,
        {item("app:/Applications/Sketchbook Pro.app", "Sketchbook Pro", 2'900 * MB, "Moved to the Trash",
              true, "Done.",
              {{"/Applications/Sketchbook Pro.app", at("/.Trash/Sketchbook Pro.app")},
               {at("/Library/Caches/com.example.sketchbookpro"), at("/.Trash/com.example.sketchbookpro")},
               {at("/Library/Preferences/com.example.sketchbookpro.plist"),
                at("/.Trash/com.example.sketchbookpro.plist")}}),
         item("known:~/Library/Caches/com.apple.Music", "Music cache", 1'400 * MB, "Moved to the Trash", true,
              "Done.", {{at("/Library/Caches/com.apple.Music"), at("/.Trash/com.apple.Music")}}),
         item("known:~/Library/Logs", "Application logs", 95 * MB, "Emptied", true, "Done.", {}),
         item("media:garageband", "GarageBand sound library", 2'700 * MB, "Deleted as administrator", false,
              "The password dialog was cancelled.", {})});
    // Index 1 is the music cache, whose single move is thus marked as undone; putting another item
    // before it would shift the mark.
    r.items[1].restored = true;
    return r;
}

// Both ids have to match those in result() character for character, "~" included. One belongs to a
// finding in the plan and one to a finding outside it; result() itself still contains both.
std::vector<std::string> excludedIds() {
    return {"known:~/Library/Caches/com.example.keep", "download:~/Downloads/tax-return-2023.pdf"};
}

// The last argument of add() says whether a finding is in the plan. Sorting has to wait until all
// findings are in.
ScanResult result() {
    Builder b;
    using S = Section;
    using A = CleanAction;
    // Equal to the paths that apps() builds from the names, so the app field of a finding points
    // to an entry of r.apps.
    const std::string chrome = "/Applications/Google Chrome.app";
    const std::string xcode = "/Applications/Xcode.app";

    // Caches and logs.
    b.add("known:~/Library/Caches/Google/Chrome", S::caches, "Application caches", "Google Chrome cache",
          "Rebuilt by Chrome as you browse.", {"~/Library/Caches/Google/Chrome"}, 1'240 * MB, Safety::safe,
          A::trash, true)
        .app = chrome;
    b.add("known:~/Library/Caches/com.spotify.client", S::caches, "Application caches", "Spotify cache",
          "Songs kept for playing offline are downloaded again.", {"~/Library/Caches/com.spotify.client"},
          820 * MB, Safety::safe, A::trash, true);
    b.add("known:~/Library/Caches/com.tinyspeck.slackmacgap", S::caches, "Application caches", "Slack cache",
          "", {"~/Library/Caches/com.tinyspeck.slackmacgap"}, 310 * MB, Safety::safe, A::trash, true);
    b.add("known:~/Library/Caches/com.example.keep", S::caches, "Application caches", "Keep this cache", "",
          {"~/Library/Caches/com.example.keep"}, 95 * MB, Safety::safe, A::trash, true);
    b.add("known:~/Library/Logs", S::caches, "Logs", "Application logs", "", {"~/Library/Logs"}, 126 * MB,
          Safety::safe, A::deleteContents, true);
    b.add("known:~/Library/Caches/Cypress", S::caches, "Test tools", "Cypress binaries",
          "Every version of the test runner that a project installed.", {"~/Library/Caches/Cypress"},
          455 * MB, Safety::safe, A::trash, true);
    // The sizes of this finding and the next match the related files that apps() lists for the
    // same folders.
    b.add("known:~/Library/Developer/Xcode/DerivedData", S::caches, "Xcode", "Derived data",
          "Build products and indexes of every project Xcode opened.",
          {"~/Library/Developer/Xcode/DerivedData"}, 6'400 * MB, Safety::safe, A::deleteContents, true)
        .app = xcode;
    b.add("known:~/Library/Caches/com.apple.dt.Xcode", S::caches, "Xcode", "Xcode cache", "",
          {"~/Library/Caches/com.apple.dt.Xcode"}, 380 * MB, Safety::safe, A::trash, true)
        .app = xcode;

    // Developer.
    b.add("project:~/Code/shop", S::developer, "Projects", "shop", "A web shop, last changed 14 months ago.",
          {"~/Code/shop"}, 5'200 * MB, Safety::review, A::trash, false);
    // Lies inside the project above, whose 5,200 MB include these 2,100 MB. The project is outside
    // the plan and this folder in it, so only the part is planned.
    b.add("build:~/Code/shop/node_modules", S::developer, "Projects", "node_modules in shop",
          "Installed again by npm install.", {"~/Code/shop/node_modules"}, 2'100 * MB, Safety::safe, A::trash,
          true);
    // "shopping-list" begins with the letters of "shop" but is a folder beside it: a plain text
    // prefix test on the paths would wrongly nest it.
    b.add("build:~/Code/shopping-list/target", S::developer, "Projects", "target in shopping-list", "",
          {"~/Code/shopping-list/target"}, 740 * MB, Safety::safe, A::trash, true);
    // A build folder deleted for good, with a file inside it that the large files send to the Trash.
    b.add("build:~/Code/tool/target", S::developer, "Projects", "target in tool",
          "Built again by cargo build.", {"~/Code/tool/target"}, 1'010 * MB, Safety::review, A::delete_,
          true);
    // The command is a list with one argument per entry; location() joins it to "$ npm cache clean
    // --force" and ignores the path.
    b.add("tool:npm", S::developer, "Package managers", "npm cache", "Packages downloaded by npm.",
          {"~/.npm/_cacache"}, 1'130 * MB, Safety::safe, A(A::command, {"npm", "cache", "clean", "--force"}),
          true);
    b.add("tool:gradle", S::developer, "Package managers", "Gradle caches", "", {"~/.gradle/caches"},
          2'900 * MB, Safety::safe, A::deleteContents, true);
    b.add("sim:unavailable", S::developer, "Simulators", "Simulators of removed runtimes",
          "Devices whose runtime is no longer installed.", {}, 3'300 * MB, Safety::safe,
          A(A::command, {"xcrun", "simctl", "delete", "unavailable"}), true);
    b.add("sim:iPhone 15", S::developer, "Simulators", "iPhone 15 (iOS 17.2)", "Used 3 months ago.",
          {"~/Library/Developer/CoreSimulator/Devices/5A3C0F1E-1111-4E7B-9E0A-2B6F37A1C2D4"}, 1'450 * MB,
          Safety::review, A::trash, true);

    // Projects and Git.
    b.add("git:~/Code/old-game", S::git, "Untouched for a year", "old-game",
          "Last commit 2 years ago; everything is pushed.", {"~/Code/old-game"}, 3'400 * MB, Safety::careful,
          A::trash, true)
        .frees = 2'100 * MB;
    b.add("git:~/Code/thesis", S::git, "Only on this Mac", "thesis", "3 commits were never pushed.",
          {"~/Code/thesis"}, 860 * MB, Safety::careful, A::none, false);
    // The "~" in the arguments stays, as add() expands only the paths: location() shows "$ git -C
    // ~/Code/monorepo gc".
    b.add("git-pack:~/Code/monorepo", S::git, "Worth repacking", "monorepo",
          "git gc would pack 41,000 loose objects.", {"~/Code/monorepo/.git"}, 1'900 * MB, Safety::safe,
          A(A::command, {"git", "-C", "~/Code/monorepo", "gc"}), true);

    // Homebrew.
    b.add("brew:cache", S::homebrew, "Downloads", "Homebrew downloads",
          "Bottles and casks already installed.", {"/opt/homebrew/Caches"}, 640 * MB, Safety::safe,
          A(A::command, {"brew", "cleanup", "--prune=all"}), true);
    b.add("brew:old:node", S::homebrew, "Superseded versions", "node 18.17.0", "Version 21.5.0 is installed.",
          {"/opt/homebrew/Cellar/node/18.17.0"}, 92 * MB, Safety::safe,
          A(A::command, {"brew", "cleanup", "node"}), true);

    // Containers and VMs.
    b.add("docker:raw", S::containers, "Docker", "Docker disk image",
          "Images, containers and volumes of Docker.",
          {"~/Library/Containers/com.docker.docker/Data/vms/0/data/Docker.raw"}, 24 * GB, Safety::info,
          A::none, false)
        .breakdown = std::vector<Part>{{"Images", 15'800 * MB},
                                       {"Build cache", 5'100 * MB},
                                       {"Volumes", 2'400 * MB},
                                       {"Containers", 700 * MB}};
    b.add("docker:prune", S::containers, "Docker", "Unused images and build cache", "", {}, 9'300 * MB,
          Safety::review, A(A::command, {"docker", "system", "prune", "--all", "--force"}), true);
    b.add("vm:~/Virtual Machines/Windows 11.utm", S::containers, "Virtual machines", "Windows 11",
          "Opened 7 months ago.", {"~/Virtual Machines/Windows 11.utm"}, 38 * GB, Safety::careful, A::trash,
          true);

    // AI tools.
    b.add("ai:ollama", S::ai, "Local models", "Ollama models", "2 models.", {"~/.ollama/models"}, 8'200 * MB,
          Safety::review, A::trash, true)
        .breakdown = std::vector<Part>{{"llama3:8b", 4'700 * MB}, {"mistral:7b", 3'500 * MB}};
    b.add("ai:hf", S::ai, "Local models", "Hugging Face cache", "", {"~/.cache/huggingface"}, 3'100 * MB,
          Safety::review, A::trash, true);

    // Hidden data.
    b.add("trash:~/.Trash", S::system, "Trash", "Trash", "312 items.", {"~/.Trash"}, 2'300 * MB, Safety::safe,
          A::deleteContents, true);
    // The parts add up to the whole, 11 + 3.6 + 2.9 + 0.5 = 18 GB, as they do for each breakdown
    // in this result; change them together.
    b.add("backup:00008030", S::system, "Device backups", "Alex's iPhone", "Backed up 5 months ago.",
          {"~/Library/Application Support/MobileSync/Backup/00008030-000A1C2E3F40802E"}, 18 * GB,
          Safety::review, A::trash, true)
        .breakdown = std::vector<Part>{{"Photos and videos", 11 * GB},
                                       {"Messages", 3'600 * MB},
                                       {"Applications", 2'900 * MB},
                                       {"Other", 500 * MB}};
    // An administrator command: location() puts "$ sudo " in front of it, and copiedCommand()
    // gives none.
    b.add("snapshots", S::system, "What macOS keeps", "Local snapshots",
          "Time Machine's snapshots of this disk.", {}, 7'800 * MB, Safety::review,
          A(A::adminCommand, {"tmutil", "deletelocalsnapshots", "/"}), false);
    // Info in the system section is the combination that OverviewFigures::heaviest() leaves out.
    b.add("hidden:~/.cache", S::system, "Hidden folders", ".cache", "", {"~/.cache"}, 940 * MB, Safety::info,
          A::none, false);

    // Large files.
    b.add("large:~/Movies/Wedding raw footage.mov", S::largeFiles, "Movies", "Wedding raw footage.mov", "",
          {"~/Movies/Wedding raw footage.mov"}, 14'200 * MB, Safety::careful, A::trash, true);
    b.add("large:~/Movies/Export.mp4", S::largeFiles, "Movies", "Export.mp4", "", {"~/Movies/Export.mp4"},
          2'600 * MB, Safety::careful, A::trash, false);
    b.add("large:~/Documents/Archive/photos-2019.zip", S::largeFiles, "Documents",
          "photos-2019 with a very long name that goes on and on until it no longer fits on its line.zip", "",
          {"~/Documents/Archive/photos-2019.zip"}, 4'100 * MB, Safety::careful, A::trash, false);
    b.add("large:~/Code/tool/target/debug/tool.rlib", S::largeFiles, "Code", "tool.rlib", "",
          {"~/Code/tool/target/debug/tool.rlib"}, 300 * MB, Safety::careful, A::trash, true);
    b.add("large:~/Desktop/ubuntu-22.04.iso", S::largeFiles, "Desktop", "ubuntu-22.04.iso", "",
          {"~/Desktop/ubuntu-22.04.iso"}, 4'700 * MB, Safety::careful, A::trash, true);

    // Duplicates: many groups of copies.
    const char* names[] = {"holiday.mov",       "render-final.mp4", "dataset.parquet",   "backup.tar",
                           "interview.wav",     "keynote.key",      "scan-0042.tiff",    "lecture-03.mp4",
                           "model.safetensors", "site-export.zip",  "drone-footage.mp4", "photos.zip"};
    std::int64_t size = 2'300 * MB;
    for (const char* name : names) {
        const std::string group = std::string("Copies of ") + name;
        const std::vector<std::string> places = {"~/Downloads/", "~/Documents/Old/", "~/Desktop/"};
        // The order of the places matters: index 0 is info, without an action and outside the
        // plan, while the other two are for review, go to the Trash and are planned. So a group
        // never plans all its copies. 12 names in 3 places give 36 findings, the first with the id
        // "dup:~/Downloads/holiday.mov".
        for (std::size_t i = 0; i < places.size(); ++i)
            b.add("dup:" + places[i] + name, S::duplicates, group, name, i == 0 ? "The newest copy." : "",
                  {places[i] + name}, size, i == 0 ? Safety::info : Safety::review,
                  i == 0 ? A::none : A::trash, i != 0);
        // Multiplies before it divides, as 3 / 4 alone is 0 in integers. The sizes run 2,300 MB,
        // 1,725 MB, 1,293.75 MB and end near 97 MB, so each group has its own size and the sort
        // keeps its copies together.
        size = size * 3 / 4;
    }

    // Photos and media.
    b.add(
        "media:screenshots", S::media, "Screenshots", "Screenshots older than a month",
        "214 files on the Desktop.",
        {"~/Desktop/Screenshot 2024-01-03 at 10.11.12.png", "~/Desktop/Screenshot 2024-01-04 at 09.01.55.png",
         "~/Desktop/Screenshot 2024-02-11 at 17.40.02.png"},
        380 * MB, Safety::review, A::trash, true);
    b.add("media:photos", S::media, "Photos", "Photos Library", "38,112 photos and 1,204 videos.",
          {"~/Pictures/Photos Library.photoslibrary"}, 96 * GB, Safety::info, A::none, false)
        .breakdown =
        std::vector<Part>{{"Originals", 81 * GB}, {"Derivatives", 9 * GB}, {"Faces and memories", 6 * GB}};
    // The same id and size as the failed item of earlierClean(), which fits: that removal did not
    // happen, so the library is still here.
    b.add("media:garageband", S::media, "Sound libraries", "GarageBand sound library", "",
          {"/Library/Application Support/GarageBand"}, 2'700 * MB, Safety::review, A::adminDelete, true);

    // Chat and meetings.
    b.add("chat:slack", S::chat, "Slack", "Slack cache and service worker", "",
          {"~/Library/Application Support/Slack/Cache"}, 540 * MB, Safety::safe, A::trash, true);
    b.add("chat:whatsapp", S::chat, "WhatsApp", "Media of the chat with Sam", "1,203 photos and videos.",
          {"~/Library/Group Containers/group.net.whatsapp.WhatsApp.shared/Message/Media/sam"}, 1'900 * MB,
          Safety::careful, A::trash, false);
    b.add("chat:zoom", S::chat, "Zoom", "Zoom recordings", "", {"~/Documents/Zoom"}, 3'100 * MB,
          Safety::careful, A::trash, false);

    // Cloud, mail, browsers, downloads.
    b.add("cloud:~/Library/Mobile Documents/com~apple~CloudDocs/Videos", S::cloud, "iCloud Drive", "Videos",
          "Downloaded on this Mac; stays in iCloud.",
          {"~/Library/Mobile Documents/com~apple~CloudDocs/Videos"}, 5'400 * MB, Safety::review, A::evict,
          true);
    b.add("mail:attachments", S::mail, "alex@example.com", "Attachments", "Saved beside the messages.",
          {"~/Library/Mail/V10/4C1E7A0B/Attachments"}, 1'300 * MB, Safety::review, A::trash, false);
    // Inside the browser's cache folder near the top, which is also safe and planned: a plain sum
    // of that level would count these 650 MB twice.
    b.add("browser:chrome:Default", S::browsers, "Chrome, Default profile", "Cache", "",
          {"~/Library/Caches/Google/Chrome/Default/Cache"}, 650 * MB, Safety::safe, A::trash, true);
    b.add("browser:chrome:Default:sw", S::browsers, "Chrome, Default profile", "What web sites stored", "",
          {"~/Library/Application Support/Google/Chrome/Default/Service Worker"}, 420 * MB, Safety::review,
          A::trash, false);
    b.add("download:~/Downloads/Docker.dmg", S::downloads, "Installers of installed applications",
          "Docker.dmg", "Docker is installed.", {"~/Downloads/Docker.dmg"}, 1'500 * MB, Safety::safe,
          A::trash, true);
    b.add("download:~/Downloads/dataset.zip", S::downloads, "Archives already extracted", "dataset.zip",
          "Extracted to dataset.", {"~/Downloads/dataset.zip"}, 2'200 * MB, Safety::review, A::trash, true);
    b.add("download:~/Downloads/tax-return-2023.pdf", S::downloads, "Older than a year",
          "tax-return-2023.pdf", "", {"~/Downloads/tax-return-2023.pdf"}, 3 * MB, Safety::careful, A::trash,
          false);

    // Applications, leftovers, startup, volumes.
    b.add("orphan:~/Library/Application Support/OldEditor", S::leftovers, "OldEditor", "Application Support",
          "OldEditor is no longer installed.", {"~/Library/Application Support/OldEditor"}, 260 * MB,
          Safety::review, A::trash, true);
    // 0 bytes although planned: sizeOrEmpty() gives an empty text for it.
    b.add("orphan:~/Library/Preferences/com.oldeditor.plist", S::leftovers, "OldEditor", "Preferences", "",
          {"~/Library/Preferences/com.oldeditor.plist"}, 0, Safety::review, A::trash, true);
    b.add("startup:com.example.updater", S::startup, "Launch agents", "com.example.updater",
          "Its program no longer exists.", {"~/Library/LaunchAgents/com.example.updater.plist"}, 4'000,
          Safety::review, A::trash, true);
    b.add("startup:login:Dropbox", S::startup, "Login items", "Dropbox", "Starts when you log in.", {}, 0,
          Safety::info, A::none, false);
    b.add("app:/Applications/Old Game.app", S::applications, "Not opened for a year", "Old Game",
          "Last opened 2 years ago.", {"/Applications/Old Game.app"}, 4'800 * MB, Safety::review, A::trash,
          true);
    // The path lies on the disk mounted at /media/backup in r.volumes, and listing() gives the
    // same 1,200 MB.
    b.add("volume-trash:/media/backup", S::volumes, "Other disks", "Trash of Backup", "",
          {"/media/backup/.Trashes/1000"}, 1'200 * MB, Safety::safe, A::deleteContents, true);
    b.add("apfs:outside-home", S::volumes, "What shares the startup disk", "System and applications",
          "Everything on the startup disk outside your home folder.", {}, 41 * GB, Safety::info, A::none,
          false);
    b.add("apfs:vm", S::volumes, "What shares the startup disk", "Swap and sleep image",
          "macOS manages it by itself.", {}, 4 * GB, Safety::info, A::none, false);
    // The group name is the text of VolumeRows::accountsGroup. It must be spelled alike in these
    // three findings, since VolumeRows::groups() goes by the exact name. The size of 0 belongs to
    // an account that is not measured yet.
    b.add("account:/Users/sam", S::volumes, "Other accounts and shared files", "Account sam",
          "Another account of this Mac. Its size needs your password.", {"/Users/sam"}, 0, Safety::info,
          A::none, false);
    b.add("account:/Users/guest", S::volumes, "Other accounts and shared files", "Account guest",
          "Another account of this Mac. Its size needs your password.", {"/Users/guest"}, 0, Safety::info,
          A::none, false);
    b.add("shared:/Users/Shared", S::volumes, "Other accounts and shared files", "Shared folder",
          "Files every account of this Mac can read.", {"/Users/Shared"}, 3'200 * MB, Safety::info, A::none,
          false);

    ScanResult r;
    // Total and free space repeat in the startup entry of r.volumes below; keep the two in step.
    r.volume = {"Macintosh HD", 500 * GB, 82 * GB, 12 * GB};
    r.findings = std::move(b.findings);
    // Largest first, which heaviest() relies on as it does not sort. Being stable, it leaves equal
    // sizes in the order they were added, such as the copies of one duplicate group or the
    // findings with 0 bytes.
    std::stable_sort(r.findings.begin(), r.findings.end(),
                     [](const Finding& a, const Finding& c) { return a.bytes > c.bytes; });
    r.home = home;
    r.filesScanned = 1'284'311;
    r.duration = 41.5;
    r.fullDiskAccess = true;
    r.apps = apps();
    const std::string h = home;
    // A folder's size includes the folders under it, so a parent must not be smaller than its
    // children together: those of Library come to about 87.5 GB of its 88, those of Code to 17.26
    // GB of 21.
    r.tree = {{h, 310 * GB},
              {h + "/Pictures", 98 * GB},
              {h + "/Library", 88 * GB},
              {h + "/Virtual Machines", 38 * GB},
              {h + "/Code", 21 * GB},
              {h + "/Movies", 17 * GB},
              {h + "/Documents", 14 * GB},
              {h + "/Downloads", 9'500 * MB},
              {h + "/.ollama", 8'200 * MB},
              {h + "/Desktop", 6 * GB},
              {h + "/.cache", 3'100 * MB},
              {h + "/.gradle", 2'900 * MB},
              {h + "/Music", 2'400 * MB},
              {h + "/.npm", 1'100 * MB},
              {h + "/Public", 2 * MB},
              {h + "/Library/Application Support", 31 * GB},
              {h + "/Library/Containers", 26 * GB},
              {h + "/Library/Caches", 14 * GB},
              {h + "/Library/Developer", 12 * GB},
              {h + "/Library/Mail", 3'100 * MB},
              {h + "/Library/Group Containers", 1'300 * MB},
              {h + "/Library/Logs", 126 * MB},
              {h + "/Code/shop", 5'200 * MB},
              {h + "/Code/monorepo", 4'800 * MB},
              {h + "/Code/old-game", 3'400 * MB},
              {h + "/Code/shopping-list", 1'900 * MB},
              {h + "/Code/tool", 1'100 * MB},
              {h + "/Code/thesis", 860 * MB}};
    // One disk of each of four kinds. Only the disk image names the file it came from, which adds
    // the image part to VolumeRows::freeLine(), and it has no free space left.
    r.volumes = {
        {"/", "Macintosh HD", 500 * GB, 82 * GB, VolumeKind::startup, "ext4", false, false, std::nullopt},
        {"/media/backup", "Backup", 2'000 * GB, 1'240 * GB, VolumeKind::external, "exfat", true, false,
         std::nullopt},
        {"/media/alex/Ubuntu 22.04", "Ubuntu 22.04", 4'700 * MB, 0, VolumeKind::diskImage, "iso9660", true,
         true, h + "/Downloads/ubuntu-22.04.iso"},
        {"/mnt/nas", "NAS", 8'000 * GB, 7'500 * GB, VolumeKind::network, "nfs4", false, false, std::nullopt},
    };
    return r;
}

// Four earlier scans, oldest first, one week apart; the newest is a week before the clock of
// apps(). Each is made from today's result and changed backwards from there, more the older it is.
std::vector<HistoryEntry> history() {
    const std::string h = home;
    const ScanResult now = result();
    std::vector<HistoryEntry> out;
    const std::int64_t week = 7 * 86'400;
    // Falls week by week to 86 GB and so leads to the 82 GB of result().
    const std::int64_t frees[] = {101 * GB, 97 * GB, 90 * GB, 86 * GB};
    for (int i = 0; i < 4; ++i) {
        // Each week back, the movies, the virtual machines and the caches were smaller, the code
        // and the downloads larger, and an old project was still there.
        HistoryEntry e(now, Date{1'718'000'000 - (4 - i) * week});
        e.free = frees[i];
        // 4 GB for the oldest entry, then 3, 2 and 1 GB. The movies lose twice that, 8 GB at
        // first, and the downloads gain half of it.
        const std::int64_t back = (4 - i) * GB;
        e.folders[h + "/Movies"] -= 2 * back;
        e.folders[h + "/Virtual Machines"] -= back;
        e.folders[h + "/Library/Caches"] -= back;
        // Library contains Caches and has to shrink by the same amount, or the rest of it would
        // seem to change too.
        e.folders[h + "/Library"] -= back;
        e.folders[h + "/Code"] += back;
        e.folders[h + "/Downloads"] += back / 2;
        // Only in the two oldest entries, so the folder vanishes between the second and the third.
        if (i < 2) e.folders[h + "/Old Projects"] = 6 * GB;
        // The reference changes the entry's own items. Small ones would go below zero, so they
        // stop at 0: 455 MB less 2 GB in the oldest entry. max() names its type because the
        // literal 0 is an int.
        for (auto& [id, item] : e.items)
            if (item.section == Section::caches || item.section == Section::containers)
                item.bytes = std::max<std::int64_t>(0, item.bytes - back / 2);
        if (i < 2) e.items["large:~/Movies/Old export.mov"] = {"Old export.mov", Section::largeFiles, 5 * GB};
        out.push_back(std::move(e));
    }
    return out;
}

// 59 entries made from the same result that differ only in time and free space.
std::vector<HistoryEntry> denseHistory() {
    const ScanResult now = result();
    std::vector<HistoryEntry> out;
    for (int i = 0; i < 59; ++i) {
        // 25 minutes apart, oldest first. The last, i = 58, falls on the clock itself, the first
        // 1,450 minutes earlier, a little over a day.
        HistoryEntry e(now, Date{1'718'000'000 - (58 - i) * 25 * 60});
        // i * 7 % 11 runs 0, 7, 3, 10, 6 and so on through all values from 0 to 10, which moves
        // the figure up and down by up to 3 GB, while the last term lowers it by 20 MB per entry.
        // i = 1 gives 80,000 + 2,100 - 20 = 82,080 MB.
        e.free = 80 * GB + (i * 7 % 11) * 300 * MB - i * 20 * MB;
        out.push_back(std::move(e));
    }
    return out;
}

FolderSizes::Listing listing(const std::string& folder) {
    // Knows one folder, by its exact path; for any other, the same one with a trailing slash
    // included, the listing is empty.
    if (folder != "/media/backup") return {};
    const std::string v = folder;
    // 760 GB is the total of 2,000 GB less the 1,240 GB free that r.volumes gives for this disk.
    // The folders come to about 751 GB and so stay below it.
    return {760 * GB,
            {{v + "/Time Machine", 512 * GB},
             {v + "/Photos archive", 131 * GB},
             {v + "/Video projects", 74 * GB},
             {v + "/Music", 21 * GB},
             {v + "/Old laptop", 12 * GB},
             {v + "/.Trashes", 1'200 * MB},
             {v + "/lost+found", 16 * 1024}}};
}

}  // namespace brimvale::ScreenshotFixture
