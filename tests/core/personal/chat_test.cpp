/*
 * Checks what a scan of chat applications' folders reports: caches, update installers, downloaded
 * media, meeting recordings and the remaining history. Folder sizes come from a SizeIndex that the
 * tests fill, so a folder of 90 MB needs no such data on disk, and a limit can be probed a byte at
 * a time. Most tests pick one application with row() and pass it to scan(); the last one hands
 * over a list of installed applications and lets scan() go through the table. Results are compared
 * through byId() and ids().
 */
#include "scanners/chat_scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "personal_home.hpp"

using namespace brimvale;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using ChatApps = test::PersonalHome;

// The name must match a table entry exactly, since the result of the search is dereferenced
// without a look at the end.
const ChatScanner::App& row(const std::string& name) {
    const auto& apps = ChatScanner::apps();
    return *std::find_if(apps.begin(), apps.end(), [&](const ChatScanner::App& a) { return a.name == name; });
}

// The pointer refers to an element of the vector passed in, so that vector must outlive it. Null
// means there is no finding with this id.
const Finding* byId(const std::vector<Finding>& found, const std::string& id) {
    auto it = std::find_if(found.begin(), found.end(), [&](const Finding& f) { return f.id == id; });
    return it == found.end() ? nullptr : &*it;
}

// The order of the findings is kept, so comparing with ElementsAre checks their order along with
// their presence.
std::vector<std::string> ids(const std::vector<Finding>& found) {
    std::vector<std::string> out;
    for (const Finding& f : found) out.push_back(f.id);
    return out;
}

AppInfo installed(std::string bundleID, std::string path) {
    AppInfo a;
    a.bundleID = std::move(bundleID);
    a.path = std::move(path);
    return a;
}

}  // namespace

TEST(ChatTable, NineApplicationsInOrderWithTheWebEngineCaches) {
    std::vector<std::string> names;
    for (const auto& app : ChatScanner::apps()) names.push_back(app.name);
    EXPECT_THAT(names, ElementsAre("Slack", "Microsoft Teams", "Discord", "Signal", "Telegram", "Skype",
                                   "Messenger", "Zoom", "Webex"));
    // The star in the base is carried into each pattern unexpanded; matching it against real
    // folders is left to the scan.
    EXPECT_THAT(
        ChatScanner::chromium("~/X/*"),
        ElementsAre("~/X/*/Cache", "~/X/*/Code Cache", "~/X/*/GPUCache", "~/X/*/DawnCache",
                    "~/X/*/DawnGraphiteCache", "~/X/*/DawnWebGPUCache", "~/X/*/Service Worker/CacheStorage",
                    "~/X/*/Service Worker/ScriptCache", "~/X/*/logs", "~/X/*/Crashpad/completed"));
}

TEST_F(ChatApps, CacheThresholdsAndThePlan) {
    // Two limits, each tried a byte below and exactly on it: a cache is reported from 5,000,000
    // bytes and enters the plan from 20,000,000.
    struct Case {
        std::int64_t bytes;
        bool found, inPlan;
    } cases[] = {{4'999'999, false, false},
                 {5'000'000, true, false},
                 {19'999'999, true, false},
                 {20'000'000, true, true}};
    for (const Case& c : cases) {
        // A new index for each case, so that no size stored by the case before can be found.
        SizeIndex sizes;
        const std::string cache = tree.dir("home/Library/Application Support/discord/Cache");
        sizes.store(cache, {c.bytes, 1});
        const std::vector<Finding> found =
            ChatScanner::scan(row("Discord"), home, sizes, "/Applications/Discord.app", kNow);
        const Finding* f = byId(found, "chat-cache:Discord");
        ASSERT_EQ(f != nullptr, c.found) << c.bytes;
        // Below the floor there is no finding to look at, and the line above has already confirmed
        // that this is expected.
        if (!f) continue;
        EXPECT_EQ(f->inPlan, c.inPlan) << c.bytes;
        EXPECT_EQ(f->bytes, c.bytes);
        EXPECT_EQ(f->paths, std::vector<std::string>{cache});
        EXPECT_EQ(f->title, "Discord: caches and logs");
        EXPECT_EQ(f->group, "Discord");
        EXPECT_EQ(f->section, Section::chat);
        EXPECT_EQ(f->safety, Safety::safe);
        EXPECT_EQ(f->action, CleanAction::deleteContents);
        EXPECT_EQ(f->app, "/Applications/Discord.app");
        EXPECT_EQ(
            f->detail,
            "Pictures, files and code Discord fetched to show them faster, and its logs. It fetches them "
            "again; messages, sign-in and settings are elsewhere and stay. Quit Discord first.");
    }
}

TEST_F(ChatApps, SlackHistoryIsItsDataLessTheCachesInside) {
    const std::string box =
        "Library/Containers/com.tinyspeck.slackmacgap/Data/Library/Application Support/Slack";
    // Each parent's size includes its caches: 90 MB in the container holds 40 and 20 MB of them,
    // and 15 MB in the plain folder holds 6 MB of logs. The caches make 66 MB, so the history is
    // 105 - 66 = 39 MB. Adding up the parents alone would count the caches in both findings.
    const std::string data = folder(box, 90'000'000);
    const std::string cache = folder(box + "/Cache", 40'000'000);
    const std::string workers = folder(box + "/Service Worker/CacheStorage", 20'000'000);
    const std::string plain = folder("Library/Application Support/Slack", 15'000'000);
    const std::string logs = folder("Library/Application Support/Slack/logs", 6'000'000);

    const std::vector<Finding> found = ChatScanner::scan(row("Slack"), home, index, std::nullopt, kNow);

    EXPECT_THAT(ids(found), ElementsAre("chat-cache:Slack", "chat-data:Slack"));
    // The paths are expected in sorted order across both locations, "Application Support" before
    // "Containers", not in the order of the table's patterns.
    EXPECT_EQ(found[0].paths, (std::vector<std::string>{logs, cache, workers}));
    EXPECT_EQ(found[0].bytes, 66'000'000);
    EXPECT_TRUE(found[0].inPlan);
    EXPECT_FALSE(found[0].app);
    const Finding& history = found[1];
    EXPECT_EQ(history.title, "Slack: history, sign-in and settings");
    EXPECT_EQ(history.paths, (std::vector<std::string>{plain, data}));
    EXPECT_EQ(history.bytes, 105'000'000 - 66'000'000);
    // History is reported for information: it has no action and stays out of the plan whatever its
    // size here.
    EXPECT_EQ(history.safety, Safety::info);
    EXPECT_EQ(history.action, CleanAction::none);
    EXPECT_FALSE(history.inPlan);

    // What remains of the data below 20 MB is no finding.
    index.store(cache, {60'000'000, 1});
    EXPECT_THAT(ids(ChatScanner::scan(row("Slack"), home, index, std::nullopt, kNow)),
                ElementsAre("chat-cache:Slack"));
}

TEST_F(ChatApps, OverlappingPatternsCountAFolderOnce) {
    // Teams' new web view keeps one profile folder per account; its logs lie beside them.
    const std::string teams =
        "Library/Containers/com.microsoft.teams2/Data/Library/Application Support/Microsoft/MSTeams";
    folder(teams, 100'000'000);
    // Each of the three folders is below the 5 MB floor alone; together they make 7 MB, so the
    // floor is applied to the sum. The history is then 100 - 7 = 93 MB.
    const std::string one = folder(teams + "/EBWebView/WV2Profile_tfw/Cache", 3'000'000);
    const std::string two = folder(teams + "/EBWebView/WV2Profile_tfl/Code Cache", 3'000'000);
    const std::string logs = folder(teams + "/Logs", 1'000'000);

    const std::vector<Finding> teamsFound =
        ChatScanner::scan(row("Microsoft Teams"), home, index, std::nullopt, kNow);
    ASSERT_EQ(teamsFound.size(), 2u);
    EXPECT_EQ(teamsFound[0].paths, (std::vector<std::string>{two, one, logs}));
    EXPECT_EQ(teamsFound[0].bytes, 7'000'000);
    EXPECT_EQ(teamsFound[1].bytes, 93'000'000);

    // A "*" pattern and a plain one naming the same folder.
    ChatScanner::App app{"Tool", {}, {"~/Library/Tool/*", "~/Library/Tool/Cache"}, {"~/Library/Tool"}, {},
                         {},     {}};
    // Both patterns lead to this folder. Counted twice, it would show 12,000,000 bytes, list its
    // path twice and take too much from the history.
    const std::string cache = folder("Library/Tool/Cache", 6'000'000);
    folder("Library/Tool", 25'000'000);
    const std::vector<Finding> found = ChatScanner::scan(app, home, index, std::nullopt, kNow);
    ASSERT_EQ(found.size(), 1u);  // 25 − 6 MB of history is below the floor
    EXPECT_EQ(found[0].paths, std::vector<std::string>{cache});
    EXPECT_EQ(found[0].bytes, 6'000'000);
}

TEST_F(ChatApps, UpdatersMediaAndTheirFloors) {
    // Exactly on the updater floor of 5,000,000 bytes: enough for a finding, not for the plan.
    folder("Library/Application Support/zoom.us/AutoUpdater", 5'000'000);
    // A byte below the media floor of 20,000,000, which the second scan reaches after the index is
    // changed.
    const std::string media =
        folder("Library/Application Support/Telegram Desktop/tdata/user_data/cache", 19'999'999);

    const std::vector<Finding> zoom = ChatScanner::scan(row("Zoom"), home, index, std::nullopt, kNow);
    ASSERT_THAT(ids(zoom), ElementsAre("chat-updater:Zoom"));
    EXPECT_EQ(zoom[0].title, "Zoom: update installers");
    EXPECT_EQ(zoom[0].detail, "Installers Zoom downloaded to update itself, already applied.");
    EXPECT_FALSE(zoom[0].inPlan);

    EXPECT_THAT(ChatScanner::scan(row("Telegram"), home, index, std::nullopt, kNow), IsEmpty());
    index.store(media, {20'000'000, 1});
    const std::vector<Finding> telegram = ChatScanner::scan(row("Telegram"), home, index, std::nullopt, kNow);
    ASSERT_THAT(ids(telegram), ElementsAre("chat-media:Telegram"));
    EXPECT_EQ(telegram[0].safety, Safety::review);
    EXPECT_EQ(telegram[0].action, CleanAction::deleteContents);
    // Media stays out of the plan at 20,000,000 bytes, the size at which a cache would enter it,
    // and is rated review instead of safe.
    EXPECT_FALSE(telegram[0].inPlan);
}

TEST_F(ChatApps, RecordingsFromTenMegabytesHiddenOnesNever) {
    // On the floor of 10,000,000 bytes, with the next folder a byte short of it. The third is far
    // larger and left out because its name starts with a dot.
    const std::string big = folder("Documents/Zoom/2024-03-01 Standup", 10'000'000);
    folder("Documents/Zoom/2024-03-02 Short", 9'999'999);
    folder("Documents/Zoom/.hidden", 90'000'000);
    tree.age("home/Documents/Zoom/2024-03-01 Standup", 0);
    struct stat st {};
    // The folder's modification time is read back from the disk and the scan's present is set
    // three days after it. The age in the detail is then exact whatever time the file system
    // recorded.
    ASSERT_EQ(::lstat(big.c_str(), &st), 0);
    const Date modified{st.st_mtim.tv_sec};

    const std::vector<Finding> found =
        ChatScanner::scan(row("Zoom"), home, index, std::nullopt, modified + 3 * kDay);

    ASSERT_EQ(found.size(), 1u);
    const Finding& f = found[0];
    EXPECT_EQ(f.id, "chat-recording:" + big);
    EXPECT_EQ(f.title, "Zoom recording: 2024-03-01 Standup");
    EXPECT_EQ(f.detail, "A meeting recorded on this Mac, 3 days ago. Nothing can rebuild it.");
    EXPECT_EQ(f.paths, std::vector<std::string>{big});
    EXPECT_EQ(f.safety, Safety::careful);
    EXPECT_EQ(f.action, CleanAction::trash);
    EXPECT_EQ(f.lastUsed, modified);
}

TEST_F(ChatApps, NoFolderIsReachedThroughALink) {
    // Signal's folder is a link to a folder elsewhere; Discord's cache is one.
    const std::string elsewhere = tree.dir("elsewhere/Signal");
    tree.dir("elsewhere/Signal/Cache");
    tree.symlink("home/Library/Application Support/Signal", elsewhere);
    // Sizes are stored under the paths that lead through the links, so the index would supply
    // enough for a finding. Only the refusal to follow a link keeps these folders out.
    index.store(at("Library/Application Support/Signal/Cache"), {50'000'000, 1});
    index.store(at("Library/Application Support/Signal"), {90'000'000, 1});
    tree.symlink("home/Library/Application Support/discord/Cache", elsewhere + "/Cache");
    index.store(at("Library/Application Support/discord/Cache"), {50'000'000, 1});
    // A recordings folder that is a link is not listed.
    tree.dir("elsewhere/Recordings/call");
    // The recording is given a size under its real path and under its linked one, so neither way
    // of looking it up could explain an empty result.
    index.store(tree.path("elsewhere/Recordings/call"), {50'000'000, 1});
    index.store(at("Documents/Zoom/call"), {50'000'000, 1});
    tree.symlink("home/Documents/Zoom", tree.path("elsewhere/Recordings"));

    for (const char* name : {"Signal", "Discord", "Zoom"})
        EXPECT_THAT(ChatScanner::scan(row(name), home, index, std::nullopt, kNow), IsEmpty()) << name;
}

TEST_F(ChatApps, TheFirstInstalledApplicationOwnsTheFindings) {
    folder("Library/Caches/ru.keepcoder.Telegram", 8'000'000);
    folder("Library/Caches/Cisco-Systems.Spark", 8'000'000);
    // The cache folder above bears the identifier of the second application, but the finding goes
    // to the first one in this list.
    const std::vector<AppInfo> apps = {
        installed("org.telegram.desktop", "/Applications/Telegram Desktop.app"),
        installed("ru.keepcoder.Telegram", "/Applications/Telegram.app"),
        installed("cisco-systems.spark", "/Applications/Webex.app")};

    const std::vector<Finding> found = ChatScanner::scan(home, index, apps, kNow);

    ASSERT_THAT(ids(found), ElementsAre("chat-cache:Telegram", "chat-cache:Webex"));
    EXPECT_EQ(found[0].app, "/Applications/Telegram Desktop.app");
    // The folder and the installed application differ only in upper and lower case. The cache is
    // still reported, but without an owner.
    EXPECT_FALSE(found[1].app);  // identifiers compare exactly
}
