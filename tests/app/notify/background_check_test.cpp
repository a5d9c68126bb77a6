// The background check and the notifier against a fake notification server on a private session bus.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <filesystem>

#include "model/background_check.hpp"
#include "model/notifier.hpp"
#include "platform/system_locations.hpp"
#include "scan/progress.hpp"
#include "store/history.hpp"
#include "support/app/fake_notification_server.hpp"
#include "support/app/model_fixture.hpp"
#include "support/fixture_system.hpp"
#include "support/temp_tree.hpp"
#include "support/unprivileged.hpp"
#include "util/files.hpp"

using namespace brimvale;
using brimvale::test::FakeNotificationServer;
using brimvale::test::finding;
using brimvale::test::resultWith;
using brimvale::test::TempTree;
using brimvale::test::waitUntil;

namespace {

constexpr std::int64_t GB = 1'000'000'000;

// Awaits a notifier's answer from the test's own thread.
template <typename T>
std::optional<T> await(QCoro::Task<T> task) {
    // Gives an empty optional when no answer comes within 15 seconds. An empty optional equals
    // neither true nor false, so comparing the result with false still tells a refusal from
    // silence.
    std::optional<T> out;
    // The task is a by-value parameter, so the coroutine's own frame holds it while suspended. The
    // result goes out through the reference to the caller's local.
    auto run = [](QCoro::Task<T> t, std::optional<T>& into) -> QCoro::Task<> { into = co_await t; };
    auto started = run(std::move(task), out);
    waitUntil([&] { return out.has_value(); }, 15'000);
    return out;
}

// Runs the check with a scripted scan, clock and access answer, but with the real notifier and
// real files below a temporary tree. The callbacks capture this and read the fields when called,
// so a test can change a field between checks, or after services() has returned.
class Check : public testing::Test {
  protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // server.
    void SetUp() override { ASSERT_TRUE(server.start()) << "no private session bus to serve on"; }

    BackgroundCheck::Services services() {
        BackgroundCheck::Services s;
        // Counts the call first, then runs the hook, then copies the result. Whatever the hook
        // does to the files therefore happens after the check has started and before it has a
        // result to save.
        s.scan = [this](ScanProgress&) {
            ++scans;
            if (duringScan) duringScan();
            return result;
        };
        s.hasFullDiskAccess = [this] { return fullDiskAccess; };
        s.supportDirectory = [this] { return support; };
        // A fixed time, so the saved time of the check can be compared exactly.
        s.now = [] { return Date{1'750'000'000}; };
        s.notifier = desktopNotifier();
        return s;
    }
    // Reads the file anew on each call, so the tests see what was really saved and not a copy held
    // in memory.
    Settings settings() const { return Settings::load(support + "/settings.json"); }
    std::vector<HistoryEntry> history() const { return HistoryStore(support + "/history").load(); }

    TempTree tree;
    // Must stay declared after tree, since members are initialized in order of declaration and
    // this one calls tree.path.
    std::string support = tree.path("support");
    FakeNotificationServer server;
    ScanResult result;
    bool fullDiskAccess = true;
    int scans = 0;
    // Empty unless a test sets it. Calling an empty std::function throws, hence the test in the
    // scan callback.
    std::function<void()> duringScan;
};

}  // namespace

TEST(Notifier, AllowedWhenAServerAnswersAndPostsThere) {
    // The same notifier serves both halves of the test. It must ask the bus each time, because an
    // answer remembered from before the server started would fail the later expectations.
    const std::shared_ptr<Notifier> notifier = desktopNotifier();
    EXPECT_EQ(await(notifier->status()), "unknown") << "no server on the bus yet";
    EXPECT_EQ(await(notifier->post("t", "b")), false);

    FakeNotificationServer server;
    ASSERT_TRUE(server.start());
    EXPECT_EQ(await(notifier->status()), "allowed");
    EXPECT_EQ(await(notifier->post("Brimvale", "This is how a low-space warning arrives.")), true);
    // One post and not two: the one refused before the server started is not delivered late. The
    // assertion is fatal because the next lines index the list.
    ASSERT_EQ(server.posts().size(), 1u);
    EXPECT_EQ(server.posts()[0].app, "Brimvale");
    EXPECT_EQ(server.posts()[0].title, "Brimvale");
    EXPECT_EQ(server.posts()[0].body, "This is how a low-space warning arrives.");
}

TEST_F(Check, WarnsBelowTheLimitOnlyAndNotesTheResult) {
    Finding safe = finding("safe", Section::caches, 3 * GB, Safety::safe, true);
    safe.frees = 1 * GB;  // the check counts bytes, not what a clean frees
    Finding hidden = finding("hidden", Section::caches, 7 * GB, Safety::safe, true);
    // The note must say 3 GB. Counting the excluded finding would give 10 GB, and adding the one
    // rated for review would give 12 GB.
    result = resultWith({safe, hidden, finding("review", Section::developer, 2 * GB, Safety::review, true)});
    result.fullDiskAccess = true;
    Exclusions excluded;
    excluded.items["hidden"] = "Hidden";
    excluded.save(support + "/exclusions.json");
    Settings start;
    start.thresholdGB = 20;
    start.save(support + "/settings.json");

    struct Case {
        std::int64_t free;
        std::vector<std::string> presetIds;  // one saved selection when not empty
        std::string note;
        std::string title, body;  // of the post; none when empty
    };
    // The limit itself does not warn, but one byte less does, though both print as 20 GB. In the
    // last row the saved selection replaces the sentence about caches: its repeated id counts once
    // and its excluded id adds nothing, so it frees 2 GB rather than 4 or 11.
    const std::vector<Case> cases{
        {20 * GB, {}, "20 GB free, 3 GB safe to clean.", "", ""},
        {20 * GB - 1,
         {},
         "20 GB free, 3 GB safe to clean. Warning sent.",
         "20 GB free on this Mac",
         "Under your 20 GB limit. 3 GB of caches and build products can go safely."},
        {5 * GB,
         {"review", "review", "hidden"},
         "5 GB free, 3 GB safe to clean. Warning sent.",
         "5 GB free on this Mac",
         "Under your 20 GB limit. Your selection \"Weekend\" would free 2 GB."},
    };
    for (const Case& c : cases) {
        result.volume.free = c.free;
        // Loaded and changed rather than built new, so the 20 GB limit saved above stays in force
        // for each row.
        Settings s = settings();
        s.presets.clear();
        if (!c.presetIds.empty()) s.presets["Weekend"] = c.presetIds;
        s.save(support + "/settings.json");
        // The server keeps its posts from one row to the next, so each row compares with the count
        // before its own check.
        const std::size_t postsBefore = server.posts().size();

        EXPECT_EQ(BackgroundCheck::check(services()), c.note);
        EXPECT_EQ(settings().lastCheckNote, c.note);
        EXPECT_EQ(settings().lastCheck, Date{1'750'000'000});
        if (c.title.empty()) {
            EXPECT_EQ(server.posts().size(), postsBefore) << c.free;
        } else {
            ASSERT_EQ(server.posts().size(), postsBefore + 1) << c.free;
            EXPECT_EQ(server.posts().back().title, c.title);
            EXPECT_EQ(server.posts().back().body, c.body);
        }
    }
    ASSERT_EQ(history().size(), cases.size());
    // 3 + 7 + 2 GB, by size: the 1 GB that the first finding would free plays no part.
    EXPECT_EQ(history().back().planBytes, 12 * GB) << "the history entry keeps excluded findings";
}

TEST_F(Check, WithoutAServerOrAccessOrAnswerTheNoteSaysSo) {
    // Two flags are at work here. The one in the result says what the scan could not read and only
    // adds a sentence to the note, while the fixture's flag, still true, decides whether a scan
    // starts at all.
    result = resultWith({finding("safe", Section::caches, 1 * GB, Safety::safe, true)});
    result.volume.free = 2 * GB;
    result.fullDiskAccess = false;
    const std::string notAllowed =
        "2 GB free, 1 GB safe to clean. Without Full Disk Access: Mail, Messages and the Trash were not "
        "read. "
        "Under the limit, but notifications are not allowed for Brimvale.";

    // A server that takes the post but never answers: the check goes on after its limit.
    server.answerPosts = false;
    BackgroundCheck::Services s = services();
    s.postLimit = std::chrono::milliseconds(300);
    EXPECT_EQ(BackgroundCheck::check(s), notAllowed);
    // The post did arrive. Without an answer in time the check still reports it as not allowed,
    // the same note as with no server at all.
    EXPECT_EQ(server.posts().size(), 1u);

    server.stop();
    EXPECT_EQ(BackgroundCheck::check(services()), notAllowed);
    // A warning that could not be sent does not keep the scan out of the history.
    EXPECT_EQ(history().size(), 2u);

    // From here the check ends before scanning: its note is saved, but the scan count and the
    // history stay at 2.
    fullDiskAccess = false;
    EXPECT_EQ(BackgroundCheck::check(services()), BackgroundCheck::noAccessNote);
    EXPECT_EQ(settings().lastCheckNote, BackgroundCheck::noAccessNote);
    EXPECT_EQ(scans, 2) << "nothing is scanned without access";
    EXPECT_EQ(history().size(), 2u);
}

// The window may save the settings while the check scans; the check writes back only its own
// two fields over what the file holds then.
TEST_F(Check, KeepsWhatTheWindowSavedWhileItScanned) {
    result = resultWith({});
    result.volume.free = 100 * GB;
    Settings before;
    before.menuBar = true;
    before.save(support + "/settings.json");
    // Stands in for the window. It loads the file before changing it, so menuBar, saved before the
    // check, survives this step too.
    duringScan = [this] {
        Settings changed = settings();
        changed.monitor = true;
        changed.weekly = true;
        changed.thresholdGB = 200;
        changed.save(support + "/settings.json");
    };
    // With 100 GB free, a limit of 200 GB reread after the scan would have added a warning to this
    // note.
    EXPECT_EQ(BackgroundCheck::check(services()), "100 GB free, 0 KB safe to clean.")
        << "the limit the check started with (50 GB) applies";
    Settings after = settings();
    EXPECT_TRUE(after.monitor);
    EXPECT_TRUE(after.weekly);
    EXPECT_TRUE(after.menuBar);
    EXPECT_EQ(after.thresholdGB, 200);
    EXPECT_TRUE(after.lastCheck.has_value());
}

// A settings file the check cannot read (the user's presets and folders in it, one field out of
// range) is set aside as it was before the check saves its note, and the note says so.
TEST_F(Check, SetsAsideTheSettingsItCannotReadBeforeSavingItsNote) {
    result = resultWith({});
    result.volume.free = 100 * GB;
    const std::string damaged =
        R"({"archiveFolder": "/Volumes/Archive", "monitor": true, "presets": {"Weekly": ["a"]}, "thresholdGB": 20.5})";
    tree.file("support/settings.json", damaged);

    const std::string note = BackgroundCheck::check(services());
    // Found by prefix, because the test does not fix how the rest of the name is formed. Exactly
    // one such file may exist.
    std::vector<std::string> aside;
    for (const auto& e : std::filesystem::directory_iterator(support))
        if (e.path().filename().string().starts_with("settings.json.unreadable-")) aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    // Byte for byte the old file, so the presets and the folder in it can still be recovered by
    // hand.
    EXPECT_EQ(*Files::read(aside[0]), damaged);
    EXPECT_TRUE(note.starts_with("100 GB free, 0 KB safe to clean. Brimvale could not read settings.json"))
        << note;
    EXPECT_NE(note.find(std::filesystem::path(aside[0]).filename().string()), std::string::npos) << note;
    EXPECT_EQ(settings().lastCheckNote, note) << "the window shows it with the check's note";

    // The next check finds settings it can read, and says nothing more of them.
    EXPECT_EQ(BackgroundCheck::check(services()), "100 GB free, 0 KB safe to clean.");
}

// The program's own mode: the engine's real scan of a fixture home, the real notifier.
TEST_F(Check, TheProgramsModeScansAFixtureHomeAndWarns) {
    const std::string home = tree.dir("home");
    tree.filled("home/Library/Caches/com.example.editor/data", 6'000'000);
    // run() takes no services, so the home, the support folder and the system locations reach it
    // through the environment and these scoped objects. They have to outlive the call.
    test::ScopedEnv homeEnv("HOME", home.c_str());
    test::ScopedEnv supportEnv("BRIMVALE_SUPPORT", support.c_str());
    ScopedSystemLocations locations(test::fixtureSystem(tree));
    Settings s;
    // In bytes this is 2 followed by 18 zeros, which still fits a signed 64-bit count of about 9.2
    // times 10 to the 18th.
    s.thresholdGB = 2'000'000'000;  // more than any disk has free
    s.save(support + "/settings.json");

    EXPECT_EQ(BackgroundCheck::run(), 0);
    ASSERT_EQ(history().size(), 1u);
    ASSERT_EQ(server.posts().size(), 1u);
    // Only the ending is compared, since the figure before it depends on the disk the test runs
    // on.
    EXPECT_TRUE(server.posts()[0].title.ends_with(" free on this Mac"));
    const std::optional<std::string> note = settings().lastCheckNote;
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->ends_with(" Warning sent.")) << *note;
}

// A support folder where nothing can be written (a file stands on its way): the check says why, so
// that its mode exits with an error rather than 0.
TEST_F(Check, SaysWhatItCouldNotSave) {
    result = resultWith({});
    tree.file("blocked", "a file");
    // A path below a plain file can never become a folder, whoever runs the test, so this case
    // needs no change of user.
    support = tree.path("blocked") + "/support";
    std::vector<std::string> unsaved;
    BackgroundCheck::check(services(), &unsaved);
    EXPECT_EQ(unsaved,
              std::vector<std::string>{"Brimvale cannot keep its records in \"" + support +
                                       "\": a part of its path is not a folder. Nothing is cleaned or "
                                       "saved until it can. Set BRIMVALE_SUPPORT to a folder of your "
                                       "own elsewhere."})
        << "why, once, rather than each save that wrote nothing";

    support = tree.path("support");
    unsaved.clear();
    BackgroundCheck::check(services(), &unsaved);
    EXPECT_TRUE(unsaved.empty());
}

// A support folder the user made read-only: each save that wrote nothing says why.
TEST_F(Check, SaysWhyASaveWroteNothing) {
    result = resultWith({});
    // The other user has to pass through this folder to reach the one under test.
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);  // for the unprivileged user below
    support = tree.dir("read-only");
    // Permission bits do not stop root from writing, so a run as root hands the folder to another
    // user. Otherwise the current user keeps it.
    const uid_t user = ::geteuid() == 0 ? test::kNobody : ::geteuid();
    ASSERT_EQ(::chown(support.c_str(), user, user), 0);
    // Reading and entering stay possible while creating a file fails, so it is the saves that
    // report an error.
    ASSERT_EQ(::chmod(support.c_str(), 0500), 0);
    const std::optional<std::string> said = test::asNobody([&] {
        BackgroundCheck::Services s = services();
        s.notifier = nullptr;
        std::vector<std::string> unsaved;
        BackgroundCheck::check(s, &unsaved);
        std::string out;
        for (const std::string& what : unsaved) out += what + "\n";
        return out;
    });
    ASSERT_TRUE(said) << "cannot switch to an unprivileged user here";
    // Both saves are tried: a failure to write the history does not stop the attempt on the
    // settings, and the messages keep that order.
    EXPECT_EQ(*said,
              "the scan could not be saved to the history: permission denied\n"
              "the check's note could not be saved in the settings: permission denied\n");
}
