/*
 * Checks how the Messages history and its attachments folder become findings. The first tests give
 * literals to the rules for kinds, dates, paths, ages and floors. The Messages fixture then puts
 * real files and a chat.db under a temporary home and runs read() and scan() on them. The rule
 * tested hardest is that a file counts as an orphan only when the history was read whole and no
 * row names it, because a row that was missed looks the same as one that was deleted. One test
 * hooks the database's file calls to slow them down and has to remove the hook again.
 */
#include "scanners/messages_scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "personal_home.hpp"
#include "platform/door.hpp"
#include "sqlite_fixture.hpp"
#include "store/progress_vfs.hpp"
#include "util/paths.hpp"
#include "util/read_budget.hpp"

using namespace brimvale;
using MessagesScanner::Conversation;
using MessagesScanner::Dated;
using MessagesScanner::Read;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

constexpr std::int64_t kDay = 86'400;
const Date kNow{1'700'000'000};

// Kept apart from the attachment table so that a test can put a view in that table's place and
// still use the other three.
const char* kTables =
    "CREATE TABLE message_attachment_join (message_id INTEGER, attachment_id INTEGER);"
    "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
    "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY, display_name TEXT, chat_identifier TEXT);";
const char* kAttachments =
    "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, created_date "
    "INTEGER);";

// One attachment row in a conversation (chat 0: in none), through a message of the same number.
std::string attachment(int id, const std::string& filename, int chat, const std::string& mime = "NULL",
                       std::int64_t created = 0) {
    // The file name is quoted here, while mime is placed in the statement as it is and so must be
    // a quoted SQL text or NULL. The id also serves as the message number, so it must not repeat
    // within one database.
    std::string sql = "INSERT INTO attachment VALUES (" + std::to_string(id) + ", " + test::quoted(filename) +
                      ", " + mime + ", " + std::to_string(created) + ");" +
                      "INSERT INTO message_attachment_join VALUES (" + std::to_string(id) + ", " +
                      std::to_string(id) + ");";
    // Without this row the message belongs to no conversation, which is how a deleted message's
    // attachment looks in these tests.
    if (chat)
        sql += "INSERT INTO chat_message_join VALUES (" + std::to_string(chat) + ", " + std::to_string(id) +
               ");";
    return sql;
}

// Space on disk rather than file length, since that is what the read reports. st_blocks counts
// units of 512 bytes: a file of 5000 bytes that occupies two blocks of 4096 has 16 of them and
// gives 8192. If the file is missing the zeroed struct gives 0.
std::int64_t allocated(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

Conversation conversation(std::int64_t id, std::int64_t bytes) {
    Conversation c;
    c.id = id;
    c.name = "Chat " + std::to_string(id);
    c.bytes = bytes;
    // Listed out of order on purpose: the finding is expected to sort them, "b" before "z".
    c.paths = {"/a/" + std::to_string(id) + "/z", "/a/" + std::to_string(id) + "/b"};
    c.kinds["Videos"] = bytes;
    return c;
}

// Sets up the attachments folder in a temporary home for each test and names the database beside
// it without creating it. A test that writes no chat.db therefore runs against a folder without a
// history.
class Messages : public test::PersonalHome {
  protected:
    std::string folder = tree.dir("home/Library/Messages/Attachments");
    std::string db = at("Library/Messages/chat.db");

    std::string attached(const std::string& relative, long long size = 5000) {
        return tree.filled("home/Library/Messages/Attachments/" + relative, size);
    }

    // Every path the read handed on for a finding.
    std::vector<std::string> pathsOf(const Read& r) {
        // Gathers orphans, conversation paths and dated paths into one list, repeats included, so
        // that a single loop can check that none of them leads out of the folder.
        std::vector<std::string> out = r.orphans;
        for (const Conversation& c : r.conversations) out.insert(out.end(), c.paths.begin(), c.paths.end());
        for (const Dated& d : r.dated) out.push_back(d.path);
        return out;
    }
};

}  // namespace

TEST(MessagesKinds, ByMimeTypeElseExtension) {
    // A video, image or audio type decides before the name does, so "video/quicktime" beats
    // "x.pdf". Another type, such as application/pdf, leaves the decision to the extension, which
    // is why photo.jpg still counts as an image. Upper-case extensions match as well.
    struct Case {
        const char *mime, *name, *kind;
    } cases[] = {
        {"video/quicktime", "x.pdf", "Videos"},
        {"", "/a/IMG.MOV", "Videos"},
        {"image/heic", "x", "Photos and images"},
        {"", "/a/IMG.HEIC", "Photos and images"},
        {"application/pdf", "/a/photo.jpg", "Photos and images"},
        {"audio/amr", "x", "Audio messages"},
        {"", "/a/Audio Message.caf", "Audio messages"},
        {"application/pdf", "/a/file.pdf", "Documents and other files"},
        {"", "/a/noextension", "Documents and other files"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessagesScanner::kind(c.mime, c.name), c.kind) << c.mime << " " << c.name;
}

TEST(MessagesDates, SecondsOrNanosecondsSince2001) {
    // The unit is told by size alone. 100,000,000,000 is still taken as seconds; one more is taken
    // as nanoseconds and, divided by a thousand million, gives 100 whole seconds. The constant
    // 978,307,200 is the start of 2001 in Unix time. Zero and negative values mean no date.
    const std::pair<std::int64_t, std::optional<Date>> cases[] = {
        {100'000'000'000, Date{978'307'200 + 100'000'000'000}},
        {100'000'000'001, Date{978'307'200 + 100}},
        {700'000'000'000'000'000, Date{978'307'200 + 700'000'000}},
        {1, Date{978'307'201}},
        {0, std::nullopt},
        {-5, std::nullopt},
    };
    for (const auto& [stored, date] : cases) EXPECT_EQ(MessagesScanner::creationDate(stored), date) << stored;
}

TEST(MessagesPaths, PathsInsideTheAttachmentsFolderAndWhetherWrittenInStandardForm) {
    using Path = MessagesScanner::AttachmentPath;
    const std::string home = "/Users/u";
    const std::string folder = "/Users/u/Library/Messages/Attachments";
    // Each path is resolved first and then tested for lying inside the folder. "ab/../cd/x.jpg"
    // stays inside and is accepted, but with false because it is not written in standard form;
    // "ab/../../chat.db" climbs out and is refused. The folder itself is refused too, as are a
    // neighbour that merely starts with the same letters, a relative path and another user's home.
    const std::pair<const char*, std::optional<Path>> cases[] = {
        {"~/Library/Messages/Attachments/ab/01/X/a.jpg", Path{folder + "/ab/01/X/a.jpg", true}},
        {"/Users/u/Library/Messages/Attachments/ab/a.jpg", Path{folder + "/ab/a.jpg", true}},
        {"~/Library/Messages/Attachments/../../../Documents/x", std::nullopt},
        {"~/Library/Messages/Attachments/ab/../../chat.db", std::nullopt},
        {"~/Library/Messages/Attachments/ab/./a.jpg", Path{folder + "/ab/a.jpg", false}},
        {"~/Library/Messages/Attachments//ab/a.jpg", Path{folder + "/ab/a.jpg", false}},
        {"~/Library/Messages/Attachments/ab//01/x.jpg", Path{folder + "/ab/01/x.jpg", false}},
        {"~/Library/Messages/Attachments/ab/../cd/x.jpg", Path{folder + "/cd/x.jpg", false}},
        {"~/Library/Messages/Attachments/ab/", Path{folder + "/ab", false}},
        {"~/Library/Messages/Attachments", std::nullopt},
        {"~/Library/Messages/Attachments/ab/..", std::nullopt},
        {"~/Library/Messages/AttachmentsX/a.jpg", std::nullopt},
        {"/Users/u/Documents/x.pdf", std::nullopt},
        {"Library/Messages/Attachments/a.jpg", std::nullopt},
        {"~user/Library/Messages/Attachments/a.jpg", std::nullopt},
    };
    for (const auto& [raw, path] : cases)
        EXPECT_EQ(MessagesScanner::attachmentPath(raw, home, folder), path) << raw;
    using namespace std::string_literals;
    // The s suffix keeps the null byte and what follows it in the string. Read as a C string, the
    // path would end at "Attachments/a" and seem to lie inside the folder.
    EXPECT_EQ(MessagesScanner::attachmentPath("~/Library/Messages/Attachments/a\0/../../x"s, home, folder),
              std::nullopt);
}

TEST(MessagesAges, BucketsByWholeAndPartDays) {
    const std::string app = "/System/Applications/Messages.app";
    // The age goes into the path as well, so at(800) is "/a/800.000000". Fractions of a day are
    // kept in the date: 729.99 days is 864 seconds short of 730.
    auto at = [](double daysAgo, std::int64_t bytes = 50'000'000) {
        return Dated{"/a/" + std::to_string(daysAgo), bytes,
                     Date{kNow.seconds - static_cast<std::int64_t>(daysAgo * kDay)}, "Videos"};
    };
    // The limits are 730 and 365 days, each tried exactly and just below, and 50,000,000 bytes for
    // each group. Two files of 25,000,000 reach that together. An attachment falls into one group
    // only: the 400-day one does not join the older pair. A date in the future falls into none.
    struct Case {
        std::vector<Dated> attachments;
        std::vector<std::string> ids;
    } cases[] = {
        {{at(730)}, {"messages-age:2y"}},
        {{at(729.99)}, {"messages-age:1y"}},
        {{at(365)}, {"messages-age:1y"}},
        {{at(364.9)}, {}},
        {{at(-3)}, {}},
        {{at(800, 49'999'999)}, {}},
        {{at(800, 25'000'000), at(900, 25'000'000), at(400)}, {"messages-age:2y", "messages-age:1y"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> ids;
        for (const Finding& f : MessagesScanner::byAge(c.attachments, app, kNow)) ids.push_back(f.id);
        EXPECT_EQ(ids, c.ids) << c.attachments[0].path;
    }

    // The older file is passed first, but the paths come back sorted.
    const std::vector<Finding> found =
        MessagesScanner::byAge({at(900, 30'000'000), at(800, 30'000'000)}, app, kNow);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].title, "Messages: attachments older than two years");
    EXPECT_EQ(
        found[0].detail,
        "2 photos, videos and files, in all conversations. Removing them keeps the conversations and their "
        "text; these attachments no longer open on this Mac.");
    EXPECT_THAT(found[0].paths, ElementsAre("/a/800.000000", "/a/900.000000"));
    EXPECT_EQ(found[0].bytes, 60'000'000);
    // The group's date is that of its newest attachment, 800 days ago rather than 900.
    EXPECT_EQ(found[0].lastUsed, Date{kNow.seconds - 800 * kDay});
    EXPECT_EQ(found[0].breakdown, (std::vector<Part>{{"Videos", 60'000'000}}));
    EXPECT_EQ(found[0].safety, Safety::careful);
    EXPECT_EQ(found[0].action, CleanAction::trash);
    EXPECT_EQ(found[0].app, app);
}

TEST(MessagesFindings, TotalConversationsAndOrphansByTheirFloors) {
    // The total appears from 10,000,000 bytes and the orphans from 5,000,000, each tried on its
    // floor and a byte below. In the last case the orphans are large enough, but an incomplete
    // read withholds them and the count of conversations too.
    struct Case {
        std::int64_t size;
        std::size_t conversations;
        std::int64_t orphanBytes;
        bool complete;
        std::vector<std::string> ids;
        std::string count;  // how the total's detail counts the conversations, or says it cannot
    } cases[] = {
        {9'999'999, 0, 5'000'000, true, {"messages:orphans"}, ""},
        {10'000'000, 0, 4'999'999, true, {"messages:total"}, "0 conversations"},
        {10'000'000, 1, 0, true, {"messages:total"}, "1 conversation."},
        {10'000'000, 2, 9'000'000, false, {"messages:total"}, "could not be read whole"},
    };
    for (const Case& c : cases) {
        Read r;
        r.folder = "/h/Library/Messages/Attachments";
        r.size = c.size;
        r.databaseRead = true;
        r.complete = c.complete;
        r.counted = 7;
        for (std::size_t i = 0; i < c.conversations; ++i)
            r.conversations.push_back(conversation(i + 1, 1000));
        r.orphans = {"/h/Library/Messages/Attachments/b", "/h/Library/Messages/Attachments/c"};
        r.orphanBytes = c.orphanBytes;
        const std::vector<Finding> found = MessagesScanner::findings(r, kNow);
        std::vector<std::string> ids;
        for (const Finding& f : found) ids.push_back(f.id);
        EXPECT_EQ(ids, c.ids) << c.size;
        // The first case has no total, so found[0] is the orphans finding there and has no count
        // to check.
        if (!c.count.empty()) {
            EXPECT_THAT(found[0].detail,
                        HasSubstr(c.complete ? "7 photos, videos and files in " + c.count : c.count));
        }
    }

    // databaseRead keeps its default here while complete is set. The total then says that the
    // history could not be read, and the orphans are still listed, since findings() withholds them
    // on complete.
    Read r;
    r.folder = "/h/Library/Messages/Attachments";
    r.size = 20'000'000;
    r.complete = true;
    r.orphans = {"/h/Library/Messages/Attachments/a"};
    r.orphanBytes = 6'000'000;
    const std::vector<Finding> found = MessagesScanner::findings(r, kNow);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].detail,
              "The Messages history could not be read, so there is no detail by conversation.");
    EXPECT_EQ(found[0].paths, std::vector<std::string>{r.folder});
    // The total names the whole attachments folder, so it is for information and has no action.
    // Acting on it would remove what the conversations still use.
    EXPECT_EQ(found[0].safety, Safety::info);
    EXPECT_EQ(found[0].action, CleanAction::none);
    EXPECT_FALSE(found[0].breakdown);
    EXPECT_EQ(found[1].title, "Messages: attachments no conversation refers to");
    EXPECT_EQ(found[1].detail,
              "1 files in the Messages attachments folder whose message or conversation was deleted.");
    EXPECT_EQ(found[1].safety, Safety::review);
    EXPECT_EQ(found[1].action, CleanAction::trash);
    EXPECT_EQ(found[1].group, "Messages");
    EXPECT_EQ(found[1].section, Section::chat);
    EXPECT_EQ(found[1].app, "/System/Applications/Messages.app");
}

TEST(MessagesFindings, TheFortyHeaviestConversationsFromFiftyMegabytes) {
    Read r;
    r.databaseRead = r.complete = true;
    // All 41 have the same size, so the cap decides: the expected list runs from 1 to 40 in the
    // order given and the 41st falls away. The 42nd is a byte below the floor of 50,000,000. The
    // folder size is left unset, so no total comes before them.
    for (int i = 1; i <= 41; ++i) r.conversations.push_back(conversation(i, 60'000'000));
    r.conversations.push_back(conversation(42, 49'999'999));
    // Index 4 is conversation 5, whose paths "/a/5/z" and "/a/5/b" are expected in sorted order
    // below.
    r.conversations[4].latest = kNow - 2 * kDay;
    r.conversations[4].name = "Family";

    const std::vector<Finding> found = MessagesScanner::findings(r, kNow);

    ASSERT_EQ(found.size(), 40u);
    EXPECT_EQ(found.front().id, "messages-chat:1");
    EXPECT_EQ(found.back().id, "messages-chat:40");
    const Finding& family = found[4];
    EXPECT_EQ(family.title, "Messages conversation: Family");
    EXPECT_EQ(family.detail,
              "2 attachments, the latest 2 days ago. Removing them keeps the conversation and its text; the "
              "photos, "
              "videos and files no longer open on this Mac. Look at them first: in Messages, the "
              "conversation's Info "
              "lists them.");
    EXPECT_THAT(family.paths, ElementsAre("/a/5/b", "/a/5/z"));
    EXPECT_EQ(family.lastUsed, kNow - 2 * kDay);
    EXPECT_EQ(family.safety, Safety::careful);
    EXPECT_EQ(family.action, CleanAction::trash);
    EXPECT_FALSE(family.inPlan);
    EXPECT_EQ(family.breakdown, (std::vector<Part>{{"Videos", 60'000'000}}));
}

TEST_F(Messages, ReadsConversationsAndOrphansOnlyFromInsideTheAttachmentsFolder) {
    const std::string photo = attached("a/1/IMG_1.HEIC");
    const std::string movie = attached("b/2/movie.mov");
    const std::string shared = attached("c/3/doc.pdf");
    const std::string tilde = attached("h/tilde.png");
    const std::string unnamed = attached("i/note.txt");
    // Keynote.key is a folder that one row names as a whole. The files inside appear in no row
    // themselves and must be recognised as part of it.
    attached("d/4/Keynote.key/Index.zip");
    attached("d/4/Keynote.key/Data/image.png");
    const std::string original = attached("e/5/orig.jpg");
    // A second name for the same file. No row mentions this name, and removing it would free no
    // space while the first remains.
    tree.hardlink("home/Library/Messages/Attachments/e/5/other name.jpg",
                  "home/Library/Messages/Attachments/e/5/orig.jpg");
    const std::string orphan = attached("f/orphan.jpg");
    // A hidden file no row names, which must still not appear among the orphans.
    attached("f/.DS_Store");
    const std::string unattached = attached("g/unattached.jpg");
    const std::string secret = tree.filled("home/Documents/secret.txt", 5000);
    tree.filled("outside/outside.txt", 5000);
    // A link inside the attachments folder that leads to Documents. Row 11 names a file through
    // it: the path reads as inside the folder, but the file is not there.
    tree.symlink("home/Library/Messages/Attachments/link", home + "/Documents");

    // The four chats cover the choice of name: a display name, an empty one and a NULL one with an
    // identifier to fall back on, and neither. Attachment 3 hangs on message 3 in chat 3 and on
    // message 99 in chat 1. Rows 9 to 11 lead out of the folder by "..", by an absolute path and
    // by the link; row 12 names a file that does not exist.
    test::writeDatabase(
        db, std::string(kTables) + kAttachments +
                "INSERT INTO chat VALUES (1, 'Family', 'chat1'), (2, '', '+4912345'), (3, NULL, 'work@x'), "
                "(4, NULL, NULL);" +
                attachment(1, "~/Library/Messages/Attachments/a/1/IMG_1.HEIC", 1, "NULL", 700'000'000) +
                attachment(2, "~/Library/Messages/Attachments/b/2/movie.mov", 2, "'video/quicktime'",
                           600'000'000'000'000'000) +
                attachment(3, folder + "/c/3/doc.pdf", 3) +
                "INSERT INTO message_attachment_join VALUES (99, 3); INSERT INTO chat_message_join VALUES "
                "(1, 99);" +
                attachment(4, "~/Library/Messages/Attachments/d/4/Keynote.key", 1) +
                attachment(5, "~/Library/Messages/Attachments/e/5/orig.jpg", 1) +
                attachment(6, "~/Library/Messages/Attachments/g/unattached.jpg", 0) +
                attachment(7, "~/Library/Messages/Attachments/h/tilde.png", 2) +
                attachment(8, "~/Library/Messages/Attachments/i/note.txt", 4) +
                attachment(9, "~/Library/Messages/Attachments/../../../Documents/secret.txt", 1) +
                attachment(10, tree.path("outside/outside.txt"), 1) +
                attachment(11, "~/Library/Messages/Attachments/link/secret.txt", 1) +
                attachment(12, "~/Library/Messages/Attachments/z/gone.jpg", 1) +
                "INSERT INTO attachment VALUES (13, NULL, NULL, 0);" +
                // A deleted message's copy of an attachment a conversation still holds.
                attachment(14, "~/Library/Messages/Attachments/a/1/IMG_1.HEIC", 0));

    const std::optional<Read> r = MessagesScanner::read(home);

    ASSERT_TRUE(r);
    EXPECT_TRUE(r->databaseRead);
    EXPECT_TRUE(r->complete);
    EXPECT_EQ(r->folder, folder);
    EXPECT_GT(r->size, 0);
    ASSERT_EQ(r->conversations.size(), 4u);
    const Conversation& family = r->conversations[0];
    EXPECT_EQ(family.name, "Family");
    // The package of row 4 is not among these paths, nor are the files of rows 9 to 12, although
    // all of them belong to this conversation.
    EXPECT_THAT(family.paths, ElementsAre(photo, original));
    EXPECT_EQ(family.bytes, allocated(photo) + allocated(original));
    EXPECT_EQ(family.latest, Date{978'307'200 + 700'000'000});
    EXPECT_EQ(r->conversations[1].name, "+4912345");
    EXPECT_THAT(r->conversations[1].paths, ElementsAre(movie, tilde));
    EXPECT_EQ(r->conversations[1].latest, Date{978'307'200 + 600'000'000});
    EXPECT_EQ(r->conversations[1].kinds.at("Videos"), allocated(movie));
    EXPECT_EQ(r->conversations[2].name, "work@x");
    EXPECT_THAT(r->conversations[2].paths, ElementsAre(shared));  // its first row's conversation only
    EXPECT_EQ(r->conversations[3].name, "Conversation");
    EXPECT_THAT(r->conversations[3].paths, ElementsAre(unnamed));
    // The photo, the original, the movie, the tilde picture, the shared document and the note. The
    // photo counts once although rows 1 and 14 both name it, and the unattached picture does not
    // count.
    EXPECT_EQ(r->counted, 6);
    // Only rows 1 and 2 carry a creation time other than zero, one in seconds and one in
    // nanoseconds.
    EXPECT_EQ(r->dated.size(), 2u);

    // Neither the package's contents nor a second name of an attachment are orphans.
    EXPECT_THAT(r->orphans, ElementsAre(orphan, unattached));
    EXPECT_EQ(r->orphanBytes, allocated(orphan) + allocated(unattached));
    // A sweep over all that could end in a finding: each path must lie in the folder, and the file
    // in Documents must not turn up under any spelling.
    for (const std::string& path : pathsOf(*r)) {
        EXPECT_TRUE(Paths::isWithin(path, folder)) << path;
        EXPECT_EQ(path.find("secret"), std::string::npos) << path;
    }
}

TEST_F(Messages, AReadCutShortProposesNoOrphans) {
    const std::string first = attached("a/first.jpg");
    attached("b/unattached.jpg");
    attached("c/in-use-but-unread.jpg");
    // The third row fails after two good rows: as a damaged or busy database fails, or by building a
    // file name of a megabyte (one of 900 MB once held a scan for 25 s).
    for (const char* third : {"abs(-9223372036854775808)", "hex(zeroblob(500000))"}) {
        SCOPED_TRACE(third);
        std::filesystem::remove(db);
        // The view takes the name and columns of the attachment table, so the reader's query works
        // unchanged until it reaches row 3. Message 3 is in conversation 1, so the file of the
        // unread row is in use.
        test::writeDatabase(
            db,
            std::string(kTables) +
                "CREATE TABLE attachment_rows (id INTEGER PRIMARY KEY, filename TEXT, mime_type TEXT, "
                "created_date INTEGER);"
                "CREATE VIEW attachment (ROWID, filename, mime_type, created_date) AS SELECT id, CASE WHEN "
                "id = 3 THEN " +
                third +
                " ELSE filename END, mime_type, created_date FROM attachment_rows;"
                "INSERT INTO chat VALUES (1, 'Family', 'x');"
                "INSERT INTO attachment_rows VALUES "
                "(1, '~/Library/Messages/Attachments/a/first.jpg', NULL, 0),"
                "(2, '~/Library/Messages/Attachments/b/unattached.jpg', NULL, 0),"
                "(3, '~/Library/Messages/Attachments/c/in-use-but-unread.jpg', NULL, 0);"
                "INSERT INTO message_attachment_join VALUES (1, 1), (2, 2), (3, 3);"
                "INSERT INTO chat_message_join VALUES (1, 1), (1, 3);");

        const std::optional<Read> r = MessagesScanner::read(home);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->complete);
        // What was read before the failure is kept for the conversation, whose one path is
        // certain. Orphans depend on the rows that were not read, so even b/unattached.jpg, which
        // truly has no conversation, is withheld.
        ASSERT_EQ(r->conversations.size(), 1u);
        EXPECT_THAT(r->conversations[0].paths, ElementsAre(first));
        EXPECT_THAT(r->orphans, IsEmpty());
        EXPECT_EQ(r->orphanBytes, 0);

        const MessagesScanner::Result result = MessagesScanner::scan(home, kNow);
        EXPECT_EQ(result.note,
                  "The Messages history could not be read to the end, so attachments no conversation refers "
                  "to are not listed.");
    }
}

TEST_F(Messages, AnotherSpellingKeepsItsFileFromTheOrphansAndProposesNothing) {
    // The three files have the same size, above the orphan floor, so only the way the rows spell
    // their paths sets them apart.
    const std::string kept = attached("ab/01/x.jpg", 6'000'000);
    const std::string again = attached("cd/y.jpg", 6'000'000);
    const std::string orphan = attached("ef/z.jpg", 6'000'000);
    // Rows 1 and 2 resolve to real files but are not in standard form. That protects the files
    // from being listed as orphans, yet proposes neither for its conversation. Row 3 names the
    // second file properly but through a message without a conversation, which must not undo the
    // protection row 2 gives.
    test::writeDatabase(db, std::string(kTables) + kAttachments +
                                "INSERT INTO chat VALUES (1, 'Family', 'x');" +
                                attachment(1, "~/Library/Messages/Attachments/ab//01/x.jpg", 1) +
                                attachment(2, "~/Library/Messages/Attachments/ab/../cd/y.jpg", 1) +
                                // A deleted message's copy, named as written.
                                attachment(3, "~/Library/Messages/Attachments/cd/y.jpg", 0));
    const std::optional<Read> r = MessagesScanner::read(home);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->complete);
    EXPECT_THAT(r->orphans, ElementsAre(orphan));
    // The conversation exists in the database but has no attachment left to propose, so it is not
    // listed at all.
    EXPECT_THAT(r->conversations, IsEmpty());
    EXPECT_EQ(r->counted, 0);
}

// Each way a history can be read short withholds what no record seemed to refer to; a disk that
// answers slowly is no such way.
TEST_F(Messages, OrphansOnlyFromAHistoryReadWhole) {
    // Larger than the orphan floor and, at 11,000,000 bytes, also than the floor of the total. The
    // total can therefore be checked in the cases where the orphans are withheld.
    const std::string orphan = attached("b/looks-orphaned.jpg", 11'000'000);
    attached("a/first.jpg");
    // In use, and big enough to be reported if the row that names it is missed.
    attached("c/in-the-log.jpg", 6'000'000);
    const std::string rows = std::string(kTables) + kAttachments +
                             "INSERT INTO chat VALUES (1, 'Family', 'x');" +
                             attachment(1, "~/Library/Messages/Attachments/a/first.jpg", 1);
    const std::string inLog = attachment(2, "~/Library/Messages/Attachments/c/in-the-log.jpg", 1);
    // Static so that the hook below can reach the counters without capturing anything, and atomic
    // so that the count holds if file calls come from more than one thread.
    static std::atomic<int> stalls{0};
    static std::atomic<int> waits{0};
    // The defaults describe an undisturbed read, so each entry in the list changes just the
    // condition it is named after.
    struct Case {
        const char* what;
        bool whole;
        int slowCalls = 0;     // file calls that each wait 20 ms before they return
        int stalledCalls = 0;  // calls that wait past the watchdog's deadline
        double limit = MessagesScanner::kReadLimit;
        std::int64_t workSteps = ReadWork::kSteps;
        bool logLeft = false;  // the last conversation only in a log left without its index
    };
    // Sixty calls of 20 ms add up to 1.2 seconds, more than the 0.3 given to the door below, yet
    // that read must still count as whole: the wait of a single call matters, not the sum. One
    // call of 800 ms is past the deadline.
    const std::vector<Case> cases = {
        {"read whole", true},
        {"from a disk that answers every call slowly", true, 60},
        {"with its log left unapplied", false, 0, 0, MessagesScanner::kReadLimit, ReadWork::kSteps, true},
        {"past its own time", false, 0, 0, 0},
        {"past the scan's work", false, 0, 0, MessagesScanner::kReadLimit, 3000},
        {"from a disk that stopped answering", false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The log and its index go together with the database. A log left over from the case
        // before would otherwise lie beside a new database it does not belong to.
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db + suffix);
        sqlite3* writer = nullptr;
        if (c.logLeft) {
            // The owner crashed with the log written and its index gone.
            test::writeDatabase(db, "PRAGMA journal_mode=WAL;" + rows);
            ASSERT_EQ(sqlite3_open(db.c_str(), &writer), SQLITE_OK);
            // With automatic checkpoints off, the last attachment's rows stay in the log and do
            // not reach the main file. The writer is kept open during the scan, because SQLite
            // applies and removes the log when the last connection closes.
            ASSERT_EQ(sqlite3_exec(writer, ("PRAGMA wal_autocheckpoint=0;" + inLog).c_str(), nullptr, nullptr,
                                   nullptr),
                      SQLITE_OK);
            std::filesystem::remove(db + "-shm");
        } else {
            // Enough rows for the work account's first look.
            std::string many = rows + inLog;
            // These rows name files that do not exist, so they add reading work without changing
            // the paths or the orphans expected.
            for (int i = 3; i < 200; ++i)
                many += attachment(i, "~/Library/Messages/Attachments/gone/" + std::to_string(i), 1);
            test::writeDatabase(db, "BEGIN;" + many + "COMMIT;");
        }
        // The counters are set before the hook is installed, so the first file call already sees
        // this case's values.
        stalls = c.stalledCalls;
        waits = c.slowCalls;
        ProgressVfs::setAfterCall([] {
            // fetch_sub returns the value before the subtraction, so a counter of 1 delays exactly
            // one call and then stays at zero or below. Stalls are used up first; a stalled call
            // does not also use up a slow one.
            if (stalls.fetch_sub(1) > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(800));
            else if (waits.fetch_sub(1) > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        const platform::Door::Scope door(nullptr, 0.3);
        const ReadWork::Scope work(c.workSteps);
        const MessagesScanner::Result result = MessagesScanner::scan(home, kNow, c.limit);
        // The hook would outlive the test, so it is removed before the first check that could end
        // the test early.
        ProgressVfs::setAfterCall(nullptr);
        if (writer) sqlite3_close(writer);

        const auto orphans = std::find_if(result.findings.begin(), result.findings.end(),
                                          [](const Finding& f) { return f.id == "messages:orphans"; });
        // The central check: the orphans finding is present exactly when the history was read
        // whole.
        EXPECT_EQ(orphans != result.findings.end(), c.whole);
        if (c.whole) {
            EXPECT_THAT(orphans->paths, ElementsAre(orphan));
            EXPECT_FALSE(result.note);
            EXPECT_THAT(platform::Door::leftBehind(), IsEmpty());
            continue;
        }
        if (c.stalledCalls) {  // left behind: the scan names the disk
            EXPECT_THAT(platform::Door::leftBehind(), Not(IsEmpty()));
            continue;
        }
        // A log that cannot be applied gets its own wording, since there the main file was
        // readable and only the newest changes are missing. Running out of time and running out of
        // work share the other one.
        EXPECT_EQ(result.note, c.logLeft
                                   ? "The latest changes to the Messages history could not be read, so "
                                     "attachments no conversation refers to are not listed."
                                   : "The Messages history could not be read to the end, so attachments "
                                     "no conversation refers to are not listed.");
        ASSERT_FALSE(result.findings.empty());
        EXPECT_EQ(result.findings[0].id, "messages:total");
        EXPECT_EQ(result.findings[0].detail,
                  "The Messages history could not be read whole, so there is no detail by conversation.");
    }
}

TEST_F(Messages, NoOrphansWhenTheDatabaseNamesNothingInTheFolder) {
    attached("a/looks-orphaned.jpg", 6'000'000);
    // The one row names a file outside the folder. The read is complete, but nothing shows that
    // this database describes this folder, so the lack of a matching row proves nothing. The
    // file's 6,000,000 bytes are above the orphan floor, so size is not what keeps it out, and
    // below the floor of the total, so the scan stays empty.
    test::writeDatabase(db,
                        std::string(kTables) + kAttachments + attachment(1, tree.path("outside/x.jpg"), 0));
    const std::optional<Read> r = MessagesScanner::read(home);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->complete);
    EXPECT_THAT(r->orphans, IsEmpty());
    EXPECT_THAT(MessagesScanner::scan(home, kNow).findings, IsEmpty());
}

TEST_F(Messages, WhatIsMissingOrUnreadable) {
    // No database: the folder is measured, and no conversation is read.
    const std::optional<Read> unread = MessagesScanner::read(home);
    ASSERT_TRUE(unread);
    EXPECT_FALSE(unread->databaseRead);
    // A history that is simply absent is no failed read, so no note is given.
    EXPECT_FALSE(MessagesScanner::scan(home, kNow).note);

    // A database that cannot be asked (another schema, or no database at all): the walked total
    // stands, saying the history could not be read.
    attached("a/big.mov", 11'000'000);
    // The first database is valid but lacks the columns and join tables the reader asks for. The
    // second replaces it with 8192 bytes of one letter, which is not an SQLite file. Both must end
    // the same way as far as the user sees.
    for (const bool schema : {true, false}) {
        if (schema)
            test::writeDatabase(db, "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY);");
        else
            tree.file("home/Library/Messages/chat.db", std::string(8192, '\x5a'));
        const std::optional<Read> r = MessagesScanner::read(home);
        ASSERT_TRUE(r) << schema;
        EXPECT_FALSE(r->databaseRead);
        const std::vector<Finding> found = MessagesScanner::scan(home, kNow).findings;
        // The 11,000,000-byte film is named by no readable row, yet it appears only in the total
        // and not as an orphan.
        ASSERT_EQ(found.size(), 1U) << schema;
        EXPECT_EQ(found[0].id, "messages:total");
        EXPECT_THAT(found[0].detail, HasSubstr("could not be read"));
    }

    // No attachments folder.
    EXPECT_FALSE(MessagesScanner::read(tree.dir("other-home")));
    EXPECT_THAT(MessagesScanner::scan(tree.path("other-home"), kNow).findings, IsEmpty());
}
