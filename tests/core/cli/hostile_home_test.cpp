// The command-line tool in process on fixture homes holding files that once killed or held every
// scan: property lists that aborted libplist or overflowed the stack, files built to expand, and
// named pipes where property lists belong. The scan finishes with status 0 and still reports the
// rest of the home.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "cli/cli.hpp"
#include "model/codec.hpp"
#include "platform/plist.hpp"
#include "support/fixture_system.hpp"
#include "support/hostile_databases.hpp"
#include "support/plist_inputs.hpp"
#include "support/special_files.hpp"
#include "support/temp_tree.hpp"
#include "util/files.hpp"
#include "util/read_budget.hpp"

using namespace brimvale;

namespace {

class HostileHome : public ::testing::Test {
  protected:
    test::TempTree tree;
    std::string home = tree.dir("home");
    test::ScopedEnv homeEnv{"HOME", home.c_str()};
    test::ScopedEnv noTiming{"BRIMVALE_TIMING", nullptr};
    ScopedSystemLocations locations{test::fixtureSystem(tree)};
    const std::string agents = home + "/Library/LaunchAgents";

    void SetUp() override {
        // What the scan must still find beside the hostile files.
        tree.file("home/Library/LaunchAgents/com.example.ok.plist",
                  Plist::toXml(PlistDict{{"Label", "com.example.ok"}, {"Program", "/bin/sh"}}));
    }

    // Scans as `brimvale-cli --json` would, guarded against a scan that blocks on one of `fifos`.
    ScanResult scan(const std::vector<std::string>& fifos = {}) {
        const std::string out = tree.path("out.json");
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int status = -1;
        EXPECT_TRUE(test::finishesWithin([&] { status = Cli::run({"--json"}, fd); }, 120, fifos));
        ::close(fd);
        EXPECT_EQ(status, 0);
        std::string error;
        auto result = ScanResults::fromJsonText(Files::read(out).value_or(""), &error);
        EXPECT_TRUE(result) << error;
        return result.value_or(ScanResult{});
    }

    static bool has(const ScanResult& result, const std::string& id) {
        return std::any_of(result.findings.begin(), result.findings.end(),
                           [&](const Finding& f) { return f.id == id; });
    }
};

}  // namespace

TEST_F(HostileHome, PropertyListsThatAbortedOrOverflowedAreSkipped) {
    tree.file("home/Applications/X.app/Contents/Info.plist", test::nulKeyPlist());
    tree.file("home/Library/LaunchAgents/deep.plist", test::deepXmlPlist(27'000));
    tree.file("home/Library/LaunchAgents/deep-binary.plist", test::deepBinaryPlist(30'000));
    tree.file("home/Library/LaunchAgents/nul-key.plist", test::nulKeyPlist());
    tree.file("home/Library/Preferences/com.apple.screencapture.plist", test::deepXmlPlist(27'000));

    // An identifier beside 5,000 references to one 5,000-byte string: 25 MB once copied out.
    const std::string string = test::binaryObject(0x50, 5'000, std::string(5'000, 'x'));
    const std::string bomb = test::binaryPlist(
        {test::binaryDict({1, 3}, {2, 4}), test::binaryObject(0x50, 18, "CFBundleIdentifier"),
         test::binaryObject(0x50, 16, "com.example.bomb"), test::binaryObject(0x50, 5, "Label"),
         test::binaryArray(std::vector<std::uint32_t>(5'000, 5)), string});
    tree.file("home/Applications/Bomb.app/Contents/Info.plist", bomb);
    tree.file("home/Library/LaunchAgents/bomb.plist", bomb);

    const ScanResult result = scan();
    EXPECT_TRUE(has(result, "startup:" + agents + "/com.example.ok.plist"));
    for (const char* name : {"deep.plist", "deep-binary.plist", "nul-key.plist", "bomb.plist"})
        EXPECT_FALSE(has(result, "startup:" + agents + "/" + name)) << name;
    // The bundle is listed as one whose property list cannot be read.
    const auto app = std::find_if(result.apps.begin(), result.apps.end(),
                                  [](const AppInfo& a) { return a.name == "Bomb"; });
    ASSERT_NE(app, result.apps.end());
    EXPECT_EQ(app->bundleID, "");
}

TEST_F(HostileHome, FilesBuiltToExpandCostTheirBudgetAndNoMore) {
    // Each other program's database is 8 KB whose table is a view without end, beside journal files
    // that claim 20 GB and take nothing; and a long value in every row of another.
    const auto endless = [&](const std::string& relative, const std::string& table,
                             const std::vector<std::string>& columns, const std::string& besides = "") {
        const std::filesystem::path file = "home/" + relative;
        tree.dir(file.parent_path().string());
        test::writeEndlessView(tree.path(file.string()), table, columns, besides);
        test::addSparseJournals(tree.path(file.string()), 20LL << 30);
    };
    tree.dir("home/Library/Mail/V10/account/INBOX.mbox/data");
    endless("Library/Accounts/Accounts4.sqlite", "ZACCOUNT",
            {"Z_PK", "ZIDENTIFIER", "ZACCOUNTDESCRIPTION", "ZUSERNAME", "ZPARENTACCOUNT", "ZACCOUNTTYPE"},
            "CREATE TABLE ZACCOUNTTYPE (Z_PK INTEGER PRIMARY KEY, ZIDENTIFIER TEXT);");
    const std::string whatsApp = "Library/Group Containers/group.net.whatsapp.WhatsApp.shared";
    tree.file("home/" + whatsApp + "/Message/Media/chat/a.jpg", "x");
    endless(whatsApp + "/ChatStorage.sqlite", "ZWACHATSESSION", {"ZCONTACTJID", "ZPARTNERNAME"});
    tree.file("home/Library/Messages/Attachments/a/b.jpg", "x");
    endless("Library/Messages/chat.db", "message_attachment_join", {"attachment_id", "message_id"},
            "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, "
            "created_date INTEGER); INSERT INTO attachment VALUES (1, 'x', NULL, 0);"
            "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
            "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, display_name TEXT, chat_identifier TEXT);");
    endless("Library/Application Support/MobileSync/Backup/device/Manifest.db", "Files",
            {"domain", "file", "flags"});
    // Device backups whose manifests are that view hard-linked 60 times, and 8 whose every row is
    // a record of 200,000 references to one value: each file stops within its own limits, all of
    // them within the scan's one account of work.
    const std::string backups = "home/Library/Application Support/MobileSync/Backup/";
    const auto linked = [&](const std::string& folder, const std::string& first) {
        tree.dir(backups + folder);
        tree.hardlink(backups + folder + "/Manifest.db", backups + first + "/Manifest.db");
    };
    for (int i = 0; i < 60; ++i) linked("copy" + std::to_string(i), "device");
    test::writeEndlessBlobView(tree.dir(backups + "records0") + "/Manifest.db", "Files",
                               {"domain", "file", "flags"}, "file",
                               test::repeatedBinaryPlist(200'000, "\x09"));
    for (int i = 1; i < 8; ++i) linked("records" + std::to_string(i), "records0");

    // Property lists: XML of more <true/> values than a list may build, a binary list of two
    // million references to one value, each hard-linked as the Info.plist of three bundles, and a
    // list larger than any a scanner reads.
    const std::string xml = "<plist><array>" + test::repeat("<true/>", 900'000) + "</array></plist>";
    const std::string binary = test::repeatedBinaryPlist(2'000'000, "\x09");
    for (const auto& [name, bytes] : {std::pair{"Xml", &xml}, std::pair{"Binary", &binary}}) {
        const std::string first = std::string("home/Applications/") + name + "1.app/Contents/Info.plist";
        tree.file(first, *bytes);
        for (const char* n : {"2", "3"})
            tree.hardlink(std::string("home/Applications/") + name + n + ".app/Contents/Info.plist", first);
    }
    const std::string huge = tree.file("home/Applications/Huge.app/Contents/Info.plist",
                                       Plist::toXml(PlistDict{{"CFBundleIdentifier", "com.example.huge"}}));
    ASSERT_EQ(::truncate(huge.c_str(), Plist::kMaxBytes + 1), 0);

    test::SqliteTempWatch temp(tree.dir("sqlite-temp"));
    const ScanResult result = scan();
    EXPECT_TRUE(has(result, "startup:" + agents + "/com.example.ok.plist"));
    for (const char* name : {"Xml1", "Xml2", "Xml3", "Binary1", "Binary2", "Binary3", "Huge"}) {
        const auto app = std::find_if(result.apps.begin(), result.apps.end(),
                                      [&](const AppInfo& a) { return a.name == name; });
        ASSERT_NE(app, result.apps.end()) << name;
        EXPECT_EQ(app->bundleID, "") << name;
    }
    EXPECT_EQ(temp.created(), 0);  // no database wrote its temporary data to a disk
    EXPECT_EQ(ReadBudget::shared().inUse(), 0);
}

TEST_F(HostileHome, PipesWherePropertyListsBelongAreSkipped) {
    const std::vector<std::string> fifos = {agents + "/x.plist",
                                            home + "/Applications/X.app/Contents/Info.plist",
                                            home + "/Library/Preferences/com.apple.screencapture.plist"};
    for (const std::string& fifo : fifos) ASSERT_TRUE(test::makeSpecial(test::Special::fifo, fifo));

    const ScanResult result = scan(fifos);
    EXPECT_TRUE(has(result, "startup:" + agents + "/com.example.ok.plist"));
    EXPECT_FALSE(has(result, "startup:" + agents + "/x.plist"));
}
