/*
 * Exercises ChatScanner on WhatsApp's shared group folder, from sorting single files into kinds up
 * to the findings of a whole scan. The stages are tested apart: chatMedia tallies each chat
 * folder, chatNames reads partner names from the conversation database, and mediaFindings takes
 * such tallies and names and turns them into a total plus one finding per heavy chat. Tests using
 * the fixture build real files, links and databases in its tree, while the threshold test passes
 * hand-made records and a fixed date and needs no disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "personal_home.hpp"
#include "scanners/chat_scanner.hpp"
#include "sqlite_fixture.hpp"

using namespace brimvale;
using ChatScanner::ChatMedia;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using WhatsApp = test::PersonalHome;

// Relative to the home folder: calls on tree put "home/" in front of it, while at() and folder()
// take it as it stands.
const std::string kGroup = "Library/Group Containers/group.net.whatsapp.WhatsApp.shared";

// Puts all bytes under the single kind "Videos", so a breakdown summed over many chats has one
// part equal to their total. The latest date stays unset unless a test assigns it.
ChatMedia chat(std::string folder, std::int64_t bytes, std::int64_t files = 1) {
    ChatMedia c;
    c.folder = std::move(folder);
    c.bytes = bytes;
    c.files = files;
    c.kinds["Videos"] = bytes;
    return c;
}

// Space taken on disk, not file length: st_blocks counts 512-byte units, and the file system
// decides how many a 100-byte file gets. Expected sizes are therefore measured rather than written
// as constants. lstat measures a link itself, not its target.
std::int64_t allocated(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

}  // namespace

TEST(WhatsAppKinds, ByExtensionInAnyCase) {
    // The upper-case entries check that case is ignored. An empty extension, as for a file named
    // README, falls into the same kind as pdf.
    const std::pair<const char*, const char*> cases[] = {
        {"mp4", "Videos"},
        {"3GP", "Videos"},
        {"JPG", "Photos and images"},
        {"webp", "Photos and images"},
        {"opus", "Voice messages and audio"},
        {"mmsthumb", "Previews"},
        {"pdf", "Documents and other files"},
        {"", "Documents and other files"},
    };
    for (const auto& [ext, kind] : cases) EXPECT_EQ(ChatScanner::mediaKind(ext), kind) << ext;
}

TEST_F(WhatsApp, ChatRecordsCountRegularFilesBelowEachChatFolder) {
    const std::string media = tree.dir("home/" + kGroup + "/Message/Media");
    const std::string photo =
        tree.filled("home/" + kGroup + "/Message/Media/alice@s.whatsapp.net/a/b/IMG.JPG", 9000);
    const std::string note =
        tree.filled("home/" + kGroup + "/Message/Media/alice@s.whatsapp.net/a/README", 5000);
    const std::string hidden =
        tree.filled("home/" + kGroup + "/Message/Media/alice@s.whatsapp.net/.preview.thumb", 100);
    // The photo is the newest of the three, at 2 days against 10 and 20, so the chat's latest date
    // has to be a maximum and not just the date of one particular file.
    tree.age("home/" + kGroup + "/Message/Media/alice@s.whatsapp.net/a/README", 10 * kDay);
    tree.age("home/" + kGroup + "/Message/Media/alice@s.whatsapp.net/a/b/IMG.JPG", 2 * kDay);
    tree.age("home/" + kGroup + "/Message/Media/alice@s.whatsapp.net/.preview.thumb", 20 * kDay);
    // A chat folder holding only links and empty folders counts no file, but is a chat.
    const std::string outside = tree.filled("outside/big.mp4", 50'000);
    // Following either link would add the 50,000-byte file outside the media folder to this chat.
    tree.symlink("home/" + kGroup + "/Message/Media/links@g.us/big.mp4", outside);
    tree.symlink("home/" + kGroup + "/Message/Media/links@g.us/folder", tree.path("outside"));
    tree.dir("home/" + kGroup + "/Message/Media/links@g.us/empty");
    // Not chats: a hidden entry and a link to a folder.
    tree.filled("home/" + kGroup + "/Message/Media/.cache/x.mp4", 5000);
    tree.symlink("home/" + kGroup + "/Message/Media/elsewhere@g.us", tree.path("outside"));

    std::vector<ChatMedia> chats = ChatScanner::chatMedia(media);
    // Sorting by folder gives the checks below fixed positions without relying on the order in
    // which chatMedia lists folders.
    std::sort(chats.begin(), chats.end(), [](const auto& a, const auto& b) { return a.folder < b.folder; });

    ASSERT_EQ(chats.size(), 2u);
    const ChatMedia& alice = chats[0];
    EXPECT_EQ(alice.folder, "alice@s.whatsapp.net");
    EXPECT_EQ(alice.files, 3);
    // The hidden preview counts because it lies inside a chat folder; a dot name excludes an entry
    // only directly below Media.
    EXPECT_EQ(alice.bytes, allocated(photo) + allocated(note) + allocated(hidden));
    EXPECT_EQ(alice.kinds.at("Photos and images"), allocated(photo));
    EXPECT_EQ(alice.kinds.at("Documents and other files"), allocated(note));
    EXPECT_EQ(alice.kinds.at("Previews"), allocated(hidden));
    struct stat st {};
    ::lstat(photo.c_str(), &st);
    EXPECT_EQ(alice.latest, Date{st.st_mtim.tv_sec});
    EXPECT_EQ(chats[1].folder, "links@g.us");
    EXPECT_EQ(chats[1].files, 0);
    EXPECT_EQ(chats[1].bytes, 0);
    EXPECT_FALSE(chats[1].latest);
}

TEST_F(WhatsApp, ChatNamesFromTheConversationDatabase) {
    const std::string db = tree.path("ChatStorage.sqlite");
    // Rows with an empty name, a NULL name or a NULL contact are left out. For the repeated d@s
    // the later row wins, giving Daniel. The doubled quote is SQL escaping and reads back as one.
    test::writeDatabase(
        db,
        "CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, ZCONTACTJID VARCHAR, ZPARTNERNAME "
        "VARCHAR);"
        "INSERT INTO ZWACHATSESSION VALUES (1, 'a@s', 'Alice'), (2, 'b@s', ''), (3, NULL, 'Nobody'),"
        "(4, 'c@s', NULL), (5, 'd@s', 'Dan'), (6, 'd@s', 'Daniel'), (7, 'e@s', 'O''Brien; DROP');");
    EXPECT_THAT(ChatScanner::chatNames(db),
                ElementsAre(std::pair<const std::string, std::string>{"a@s", "Alice"},
                            std::pair<const std::string, std::string>{"d@s", "Daniel"},
                            std::pair<const std::string, std::string>{"e@s", "O'Brien; DROP"}));
    EXPECT_THAT(ChatScanner::chatNames(tree.path("missing.sqlite")), IsEmpty());
    const std::string other = tree.path("Other.sqlite");
    // The table exists but lacks the contact and name columns; like a missing file, that yields no
    // names instead of a failure.
    test::writeDatabase(other, "CREATE TABLE ZWACHATSESSION (Z_PK INTEGER);");
    EXPECT_THAT(ChatScanner::chatNames(other), IsEmpty());
}

// Both limits are inclusive and in decimal megabytes: 9,999,999 bytes give nothing, 10,000,000
// give the total, and 50,000,000 also give the chat its own finding.
TEST(WhatsAppMedia, AllChatsFromTenMegabytesEachChatFromFiftyAtMostForty) {
    const std::string media = "/m";
    const Date now{1'700'000'000};
    struct Case {
        std::vector<ChatMedia> chats;
        bool total;
        std::vector<std::string> ids;
    } cases[] = {
        {{chat("a", 9'999'999)}, false, {}},
        {{chat("a", 10'000'000)}, true, {}},
        {{chat("a", 49'999'999), chat("b", 50'000'000)}, true, {"chat-wa:b"}},
    };
    for (const Case& c : cases) {
        const std::vector<Finding> found = ChatScanner::mediaFindings(c.chats, {}, media, std::nullopt, now);
        std::vector<std::string> ids;
        for (const Finding& f : found)
            if (f.id != "chat-media:WhatsApp") ids.push_back(f.id);
        EXPECT_EQ(!found.empty() && found[0].id == "chat-media:WhatsApp", c.total);
        EXPECT_EQ(ids, c.ids);
    }

    // 41 heavy chats, the first of them with a name: the largest forty are proposed, in order.
    std::vector<ChatMedia> chats;
    // One extra byte puts chat40 first. The others tie at 60,000,000 and are expected in input
    // order, so chat0 to chat38 fill the remaining 39 places.
    for (int i = 0; i < 41; ++i)
        chats.push_back(chat("chat" + std::to_string(i), 60'000'000 + (i == 40 ? 1 : 0), 2));
    chats[0].latest = now - 3 * 86'400;
    // Counts among the 42 chats in the total's text but adds no files, leaving 41 * 2 = 82, and
    // gets no finding of its own.
    chats.push_back(chat("empty", 0, 0));
    const std::vector<Finding> found = ChatScanner::mediaFindings(chats, {{"chat0", "Alice"}, {"chat1", ""}},
                                                                  media, "/Applications/WhatsApp.app", now);

    ASSERT_EQ(found.size(), 41u);
    const Finding& total = found[0];
    EXPECT_EQ(
        total.detail,
        "82 photos, videos, voice messages and files in 42 chats. The chart button shows the kinds; the "
        "heaviest chats follow.");
    // The total covers chat39 too, although the limit of forty denies it a separate finding.
    EXPECT_EQ(total.bytes, 41 * 60'000'000LL + 1);
    EXPECT_EQ(total.paths, std::vector<std::string>{media});
    // The total names the whole media folder, so it must stay informational with no action;
    // removal is offered per chat, as checked for Alice below.
    EXPECT_EQ(total.safety, Safety::info);
    EXPECT_EQ(total.action, CleanAction::none);
    EXPECT_EQ(total.breakdown, (std::vector<Part>{{"Videos", 41 * 60'000'000LL + 1}}));
    EXPECT_EQ(found[1].id, "chat-wa:chat40");
    EXPECT_EQ(found[2].id, "chat-wa:chat0");
    EXPECT_EQ(found[40].id, "chat-wa:chat38");  // chat39 is the forty-first
    const Finding& alice = found[2];
    EXPECT_EQ(alice.title, "WhatsApp chat: Alice");
    EXPECT_EQ(
        alice.detail,
        "2 media files, the latest 3 days ago. Removing them keeps the chat and its text; the photos, videos "
        "and files no longer open on this Mac. In WhatsApp, Settings > Storage shows them chat by chat "
        "before "
        "you decide.");
    EXPECT_EQ(alice.paths, std::vector<std::string>{"/m/chat0"});
    EXPECT_EQ(alice.safety, Safety::careful);
    EXPECT_EQ(alice.action, CleanAction::trash);
    EXPECT_EQ(alice.lastUsed, now - 3 * 86'400);
    EXPECT_EQ(alice.app, "/Applications/WhatsApp.app");
    EXPECT_EQ(found[3].title, "WhatsApp chat: chat1");  // an empty partner name
}

TEST_F(WhatsApp, CachesAndMessageStore) {
    const std::string logs = folder(kGroup + "/Logs", 20'000'000);
    tree.file("home/" + kGroup + "/ChatStorage.sqlite");
    // The size is entered in the index, so no 15 MB file has to be written. Together with the
    // 5,000,000 of fts it makes the 20,000,000 expected for the message store.
    index.store(at(kGroup + "/ChatStorage.sqlite"), {15'000'000, 1});
    const std::string fts = folder(kGroup + "/fts", 5'000'000);

    const std::vector<Finding> found = ChatScanner::whatsApp(home, index, std::nullopt, kNow);

    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].id, "chat-cache:WhatsApp");
    EXPECT_EQ(found[0].paths, std::vector<std::string>{logs});
    EXPECT_TRUE(found[0].inPlan);
    EXPECT_EQ(found[0].safety, Safety::safe);
    EXPECT_EQ(found[1].id, "chat-data:WhatsApp");
    EXPECT_EQ(found[1].paths, (std::vector<std::string>{at(kGroup + "/ChatStorage.sqlite"), fts}));
    EXPECT_EQ(found[1].bytes, 20'000'000);
    EXPECT_EQ(found[1].action, CleanAction::none);

    // A home without the group folder gives no findings, even though the index still holds sizes
    // for the other home.
    EXPECT_THAT(ChatScanner::whatsApp(tree.dir("bare"), index, std::nullopt, kNow), IsEmpty());
}
