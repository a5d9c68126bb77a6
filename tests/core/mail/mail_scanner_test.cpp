/*
 * Tests how Mail's storage becomes findings, one stage at a time: picking the version folder,
 * reading account names from a database, measuring each account on disk, and turning the
 * measurements into lines. The findings stage joins the others: the last part of a usage's
 * directory is looked up among the accounts, which supply the title and say whether a server keeps
 * the mail. Its tests use hand-built usages and a fixed time, while the measuring test builds a
 * real tree with hard and symbolic links and works out the expected sizes independently.
 */
#include "scanners/mail_scanner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/finding_ids.hpp"
#include "support/temp_tree.hpp"

using namespace brimvale;
using MailScanner::Account;
using MailScanner::Saved;
using MailScanner::Usage;
using test::ids;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

constexpr std::int64_t kDay = 86'400;
const Date kNow{1'800'000'000};
const std::string kStore = "/Users/u/Library/Mail/V10";
const char* const kMailApp = "/System/Applications/Mail.app";

// The account name becomes the last part of the directory, which is what findings uses to look it
// up. One mailbox holds the whole total, and an attachment folder is listed even when the
// attachments are 0 bytes.
Usage usage(const std::string& account, std::int64_t total, std::int64_t attachments = 0,
            std::vector<Saved> saved = {}) {
    Usage u;
    u.directory = kStore + "/" + account;
    u.total = total;
    u.attachments = attachments;
    u.attachmentFolders = {u.directory + "/INBOX.mbox/D/Attachments"};
    u.mailboxes = {{"INBOX", total}};
    u.saved = std::move(saved);
    return u;
}

// Allocated bytes of a tree, every name of a hard-linked file counted, links not followed.
std::int64_t allocated(const std::string& root) {
    namespace fs = std::filesystem;
    // lstat measures a link itself, not its target, and st_blocks counts units of 512 bytes. A
    // path that cannot be read adds 0.
    auto blocks = [](const fs::path& p) {
        struct stat st {};
        return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_blocks) * 512 : 0;
    };
    // The iterator yields only what lies below the root, so the root's own blocks are added first.
    std::int64_t sum = blocks(root);
    if (fs::is_directory(fs::symlink_status(root)))
        for (const auto& entry : fs::recursive_directory_iterator(root)) sum += blocks(entry.path());
    return sum;
}

void exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
}

}  // namespace

TEST(MailStore, TheHighestNumberedVersionFolder) {
    // A folder counts only when a capital V is followed by digits alone. A number of twenty nines
    // does not fit in 64 bits and is refused rather than wrapped to some other version.
    struct Case {
        std::vector<std::string> folders;
        std::optional<std::string> store;
    } cases[] = {
        {{"V2", "V9", "V10", "MailData"}, "V10"},  // by number, not by text
        {{"V", "Vx", "MailData", "V10x", "v11", "V99999999999999999999"}, std::nullopt},
        {{"V3", "Vx"}, "V3"},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        test::TempTree tree;
        const std::string home = tree.dir("home");
        for (const std::string& name : c.folders) tree.dir("home/Library/Mail/" + name);
        const std::optional<std::string> expected =
            c.store ? std::optional(home + "/Library/Mail/" + *c.store) : std::nullopt;
        EXPECT_EQ(MailScanner::store(home), expected) << (c.folders.empty() ? "" : c.folders[0]);
    }
    test::TempTree empty;
    EXPECT_EQ(MailScanner::store(empty.path("no-such-home")), std::nullopt);
}

TEST(MailAccounts, ReadFromTheAccountsDatabaseWithParentFallbacks) {
    test::TempTree tree;
    const std::string path = tree.path("Accounts4.sqlite");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // CHILD takes its description and address from row 1, since its own user name has no @. EX has
    // no parent, so 'boss' gives no address. The row with a NULL identifier is dropped, the later
    // of the two DUP rows wins, and LOST stays although its parent and type point at no row.
    exec(db,
         "CREATE TABLE ZACCOUNTTYPE (Z_PK INTEGER PRIMARY KEY, ZIDENTIFIER VARCHAR);"
         "CREATE TABLE ZACCOUNT (Z_PK INTEGER PRIMARY KEY, ZIDENTIFIER VARCHAR, ZACCOUNTDESCRIPTION VARCHAR,"
         " ZUSERNAME VARCHAR, ZPARENTACCOUNT INTEGER, ZACCOUNTTYPE INTEGER);"
         "INSERT INTO ZACCOUNTTYPE VALUES (1, 'com.apple.account.IMAP'), (2, 'com.apple.account.POP'),"
         " (3, 'com.apple.account.Exchange'), (4, 'com.apple.account.EWS'), (5, "
         "'com.apple.account.IMAPNotes');"
         "INSERT INTO ZACCOUNT VALUES"
         " (1, 'PARENT', 'Google', 'me@gmail.com', NULL, NULL),"
         " (2, 'CHILD', '', 'me', 1, 1),"
         " (3, 'POP', 'Home', 'home@isp.net', NULL, 2),"
         " (4, NULL, 'No identifier', 'x@y.z', NULL, 1),"
         " (5, 'EX', 'Work', 'boss', NULL, 3),"
         " (6, 'EWS', NULL, NULL, NULL, 4),"
         " (7, 'NOTES', 'Notes', 'n@x.y', NULL, 5),"
         " (8, 'DUP', 'Old', NULL, NULL, 1),"
         " (9, 'DUP', 'New', NULL, NULL, 2),"
         " (10, 'LOST', 'Lost', 'l@x.y', 99, 99);");
    sqlite3_close(db);

    // The last field is true for IMAP, Exchange and EWS. It is false for POP, for an account with
    // no known type, and for IMAPNotes, so the type is compared whole and not by its beginning.
    EXPECT_EQ(MailScanner::accounts(path), (MailScanner::Accounts{
                                               {"PARENT", {"Google", "me@gmail.com", false}},
                                               {"CHILD", {"Google", "me@gmail.com", true}},
                                               {"POP", {"Home", "home@isp.net", false}},
                                               {"EX", {"Work", "", true}},
                                               {"EWS", {"", "", true}},
                                               {"NOTES", {"Notes", "n@x.y", false}},
                                               {"DUP", {"New", "", false}},
                                               {"LOST", {"Lost", "l@x.y", false}},
                                           }));
}

TEST(MailAccounts, AnUnreadableDatabaseGivesNoAccounts) {
    test::TempTree tree;
    EXPECT_THAT(MailScanner::accounts(tree.path("missing.sqlite")), IsEmpty());
    // SQLite by default creates a file it is asked to open. The scanner must open without that, or
    // looking for accounts would leave a new file behind.
    EXPECT_FALSE(std::filesystem::exists(tree.path("missing.sqlite")));
    // SQLite notices a file that is no database when it is first read, not when it is opened, so
    // this fails at a later step than the missing file.
    EXPECT_THAT(MailScanner::accounts(tree.file("garbage.sqlite", "not a database")), IsEmpty());
    sqlite3* db = nullptr;
    const std::string other = tree.path("other.sqlite");
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    exec(db, "CREATE TABLE t(x);");
    sqlite3_close(db);
    EXPECT_THAT(MailScanner::accounts(other), IsEmpty());
}

TEST(MailFindings, AccountFindingsTitlesAndThreshold) {
    // An address equal to the description is shown once. An account missing from this table is
    // titled Mail account.
    const MailScanner::Accounts accounts = {
        {"NAMED", {"Work", "w@x.com", false}},
        {"ADDRESS", {"", "a@x.com", false}},
        {"SAME", {"a@x.com", "a@x.com", false}},
        {"BLANK", {"", "", true}},
        {"POP", {"Home", "", false}},
    };
    // SMALL is one byte under the 10,000,000 floor, so eight usages give seven findings, in this
    // order. UNKNOWN and POP hold 60,000,000 bytes saved 800 days ago, enough for attachment
    // lines, so only the lack of a known server copy can hold those back.
    const std::vector<Usage> usages = {
        usage("SMALL", 9'999'999),
        usage("NAMED", 10'000'000, 2'500'000),
        usage("ADDRESS", 10'000'000),
        usage("SAME", 10'000'000),
        usage("BLANK", 10'000'000),
        usage("UNKNOWN", 80'000'000, 60'000'000, {{kStore + "/UNKNOWN/a", 60'000'000, kNow - 800 * kDay}}),
        usage("POP", 80'000'000, 60'000'000, {{kStore + "/POP/a", 60'000'000, kNow - 800 * kDay}}),
        usage("LINKED", 10'000'000, 12'000'000),  // hard links counted once in the total only
    };
    const std::vector<Finding> found = MailScanner::findings(usages, accounts, kNow);
    ASSERT_EQ(found.size(), 7u);

    const std::string named = kStore + "/NAMED";
    // Messages are the rest of the total: 10,000,000 less 2,500,000 leaves 7.5 MB. The account
    // line is information only and offers no action.
    EXPECT_EQ(found[0],
              Finding("mail:" + named, Section::mail, "Mail accounts", "Work (w@x.com)",
                      "2.5 MB of attachments Mail saved, 7.5 MB of messages. The chart button shows "
                      "the mailboxes.",
                      {named}, 10'000'000, Safety::info, CleanAction::none, std::nullopt, false,
                      std::vector<Part>{{"INBOX", 10'000'000}}, kMailApp));
    std::vector<std::string> titles;
    for (const Finding& f : found) titles.push_back(f.title);
    EXPECT_THAT(titles, ElementsAre("Work (w@x.com)", "a@x.com", "a@x.com", "Mail account", "Mail account",
                                    "Home", "Mail account"));
    // Neither an account missing from the table nor a POP account gets attachment findings.
    for (const Finding& f : found) EXPECT_TRUE(f.id.starts_with("mail:")) << f.id;
    // 10,000,000 less 12,000,000 would be negative, so the message part stops at 0.
    EXPECT_EQ(found[6].detail,
              "12 MB of attachments Mail saved, 0 KB of messages. The chart button shows the mailboxes.");

    // With no mailboxes the breakdown is absent, not an empty list.
    Usage bare = usage("BARE", 10'000'000);
    bare.mailboxes.clear();
    EXPECT_FALSE(MailScanner::findings({bare}, {}, kNow).at(0).breakdown);
}

TEST(MailFindings, SavedAttachmentsAndAgeBandsAtTheirEdges) {
    const MailScanner::Accounts accounts = {{"IMAP", {"Work", "", true}}};
    const std::string dir = kStore + "/IMAP";
    // Ages are compared in seconds: 729.9 days is not rounded up to 730. The two-year band holds
    // 20,000,000 bytes and the one-year band 10,000,000 + 10,000,000. All four folders together
    // make the 70,000,000 of the whole.
    const std::vector<Saved> saved = {
        {dir + "/b/2", 20'000'000, kNow - 730 * kDay},      // exactly two years: "2y"
        {dir + "/b/1", 10'000'000, kNow - 63'063'360},      // 729.9 days: "1y"
        {dir + "/a/9", 10'000'000, kNow - 365 * kDay},      // exactly one year: "1y"
        {dir + "/a/0", 30'000'000, kNow - 365 * kDay + 1},  // younger: no band
    };

    const std::vector<Finding> found =
        MailScanner::findings({usage("IMAP", 90'000'000, 70'000'000, saved)}, accounts, kNow);
    ASSERT_THAT(ids(found), ElementsAre("mail:" + dir, "mail-attachments:" + dir,
                                        "mail-attachments-2y:" + dir, "mail-attachments-1y:" + dir));
    EXPECT_EQ(
        found[1],
        Finding("mail-attachments:" + dir, Section::mail, "Attachments Mail saved", "Work: saved attachments",
                "Copies Mail keeps beside the messages. The mail server keeps every message, and "
                "Mail fetches an attachment again when you open it. Quit Mail first. To stop "
                "them coming back: Mail > Settings > Accounts > Download Attachments > None.",
                {dir + "/INBOX.mbox/D/Attachments"}, 70'000'000, Safety::review, CleanAction::deleteContents,
                std::nullopt, false, std::nullopt, kMailApp));
    EXPECT_EQ(found[2].title, "Work: attachments saved more than two years ago");
    EXPECT_THAT(found[2].paths, ElementsAre(dir + "/b/2"));
    EXPECT_EQ(found[2].bytes, 20'000'000);
    // Paths are sorted, a/9 before b/1 although it was given later, and the date is the newer of
    // the two.
    EXPECT_EQ(found[3],
              Finding("mail-attachments-1y:" + dir, Section::mail, "Attachments Mail saved",
                      "Work: attachments saved one to two years ago",
                      "Attachments of 2 messages, by the date Mail saved them on this Mac. The mail "
                      "server keeps every message, and Mail fetches an attachment again when you open "
                      "it. Quit Mail first.",
                      {dir + "/a/9", dir + "/b/1"}, 20'000'000, Safety::review, CleanAction::delete_,
                      kNow - 365 * kDay, false, std::nullopt, kMailApp));

    // One byte short of the floor: the account alone, however old the saved folders are.
    EXPECT_THAT(ids(MailScanner::findings({usage("IMAP", 90'000'000, 19'999'999, saved)}, accounts, kNow)),
                ElementsAre("mail:" + dir));
    // A band short of the floor is left out on its own.
    std::vector<Saved> fewer = saved;
    // This leaves the one-year band 9,999,999 + 10,000,000, one byte under the 20,000,000 floor.
    // The two-year band holds exactly 20,000,000 and stays.
    fewer[1].bytes = 9'999'999;
    EXPECT_THAT(ids(MailScanner::findings({usage("IMAP", 90'000'000, 70'000'000, fewer)}, accounts, kNow)),
                ElementsAre("mail:" + dir, "mail-attachments:" + dir, "mail-attachments-2y:" + dir));
}

// A store with nested mailboxes, attachment folders where Mail puts them and where it does not, a
// file linked from two mailboxes and links that lead back up the tree or out of the store.
TEST(MailMeasure, MailboxesAttachmentsAndLinksOfAStore) {
    test::TempTree tree;
    const std::string store = tree.dir("Mail/V10");
    const std::string account = store + "/ACCOUNT";
    const std::string inbox = account + "/INBOX.mbox";
    const std::string data = inbox + "/DATA";
    const std::string work = inbox + "/Work.mbox/DATA";
    tree.filled("Mail/V10/MailData/Envelope Index", 300'000);
    tree.filled("Mail/V10/ACCOUNT/Loose/ignored.bin", 300'000);  // in no mailbox
    tree.dir("Mail/V10/ACCOUNT/INBOX.mbox/Empty.mbox");
    tree.filled("Mail/V10/ACCOUNT/INBOX.mbox/DATA/Messages/1.emlx", 100'000);
    // Counted in the total, but an Attachments folder below Messages is not taken for one of saved
    // attachments.
    tree.filled("Mail/V10/ACCOUNT/INBOX.mbox/DATA/Messages/Attachments/9/never.bin", 10'000);
    tree.filled("Mail/V10/ACCOUNT/INBOX.mbox/DATA/Attachments/loose.bin", 50'000);
    tree.filled("Mail/V10/ACCOUNT/INBOX.mbox/DATA/Attachments/11/2/pic.jpg", 200'000);
    tree.filled("Mail/V10/ACCOUNT/INBOX.mbox/DATA/Attachments/12/doc.pdf", 300'000);
    tree.filled("Mail/V10/ACCOUNT/INBOX.mbox/Work.mbox/DATA/Messages/2.emlx", 400'000);
    // A second name for a file in the outer mailbox: its blocks may be counted once only.
    tree.hardlink("Mail/V10/ACCOUNT/INBOX.mbox/Work.mbox/DATA/Messages/1.emlx",
                  "Mail/V10/ACCOUNT/INBOX.mbox/DATA/Messages/1.emlx");
    tree.filled("outside/Documents/precious.doc", 500'000);
    // Following this link would present documents from outside the store as attachments to delete.
    tree.symlink("Mail/V10/ACCOUNT/INBOX.mbox/DATA/Deep/Attachments", tree.path("outside/Documents"));
    // This link and the two after it lead back into the tree; following them would walk in circles
    // or count mailboxes again.
    tree.symlink("Mail/V10/ACCOUNT/INBOX.mbox/x", "..");
    tree.symlink("Mail/V10/ACCOUNT/INBOX.mbox/DATA/loop", "..");
    tree.symlink("Mail/V10/ACCOUNT/INBOX.mbox/Again.mbox", ".");
    // Aged after it is filled, since adding an entry renews a folder's modification time.
    tree.age("Mail/V10/ACCOUNT/INBOX.mbox/DATA/Attachments/11", 400 * kDay);
    tree.filled("Mail/V10/OTHER/Archive.mbox/DATA/Messages/3.emlx", 100'000);

    const std::vector<Usage> usages = MailScanner::measure(store);
    ASSERT_EQ(usages.size(), 2u);
    const Usage& u = usages[0].directory == account ? usages[0] : usages[1];
    EXPECT_EQ((usages[0].directory == account ? usages[1] : usages[0]).directory, store + "/OTHER");

    const std::int64_t linked = allocated(data + "/Messages/1.emlx");
    // Only the DATA folders of mailboxes count, not the account or mailbox folders around them.
    // The linked file is in both sums, so it is taken off once.
    EXPECT_EQ(u.total, allocated(data) + allocated(work) - linked);
    ASSERT_EQ(u.mailboxes.size(), 2u);
    // Empty.mbox and the link Again.mbox are not listed. A nested mailbox is labelled with its
    // parent's name first.
    EXPECT_THAT((std::vector{u.mailboxes[0].label, u.mailboxes[1].label}),
                UnorderedElementsAre("INBOX", "INBOX / Work"));
    // Either mailbox may be charged for the shared file, but not both.
    EXPECT_EQ(u.mailboxes[0].bytes + u.mailboxes[1].bytes, u.total);

    EXPECT_THAT(u.attachmentFolders, ElementsAre(data + "/Attachments"));
    ASSERT_EQ(u.saved.size(), 2u);
    const Saved& first = u.saved[0].path.ends_with("/11") ? u.saved[0] : u.saved[1];
    const Saved& second = u.saved[0].path.ends_with("/11") ? u.saved[1] : u.saved[0];
    EXPECT_EQ(first.path, data + "/Attachments/11");
    EXPECT_EQ(first.bytes, allocated(data + "/Attachments/11"));
    EXPECT_NEAR(static_cast<double>(Date::now() - first.date), 400.0 * kDay, 5);
    EXPECT_EQ(second.path, data + "/Attachments/12");
    EXPECT_EQ(second.bytes, allocated(data + "/Attachments/12"));
    // The loose file counts in the total but belongs to no message.
    EXPECT_EQ(u.attachments, first.bytes + second.bytes);
}
