/*
 * Turns the attachments folder of Messages and the rows of its database into findings. scan runs
 * read behind a watchdog; read walks the folder first, matches every row against what the walk
 * listed and fills a Read, from which findings makes the total, the heaviest conversations, the
 * age buckets and the orphans. Orphans are settled last and only after a whole read, because one
 * unread row could name a file still in use. Files are compared by path and also by device and
 * inode, so a second spelling of a name does not make a used file look abandoned.
 */
#include "scanners/messages_scanner.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "model/format.hpp"
#include "platform/door.hpp"
#include "scan/inode_set.hpp"
#include "scan/mount_points.hpp"
#include "scan/walk.hpp"
#include "scanners/personal_support.hpp"
#include "store/database.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"
#include "util/text.hpp"

namespace brimvale::MessagesScanner {

namespace {

// The smallest sums in bytes that make a finding: the whole folder, one age bucket, and all
// orphans together.
constexpr std::int64_t kTotalShown = 10'000'000;
constexpr std::int64_t kBucketMinimum = 50'000'000;
constexpr std::int64_t kOrphansMinimum = 5'000'000;
constexpr std::int64_t kReferenceDate = 978'307'200;  // 2001-01-01T00:00:00Z
// A stored date up to this bound is taken as seconds, a larger one as nanoseconds. Read as
// nanoseconds the bound is just 100 seconds after the reference date, so the two ranges hardly
// meet.
constexpr std::int64_t kLargestSeconds = 100'000'000'000;
constexpr const char* kGroup = "Messages";
constexpr const char* kIncomplete =
    "The Messages history could not be read to the end, so attachments no conversation refers to are not "
    "listed.";
constexpr const char* kLogLeft =
    "The latest changes to the Messages history could not be read, so attachments no conversation refers "
    "to are not listed.";

// The left joins keep attachments without a message or conversation; their conversation columns
// are null, which is how read tells them apart. The joins can also repeat an attachment, once per
// message and conversation. read fetches the columns by position, so their order here is fixed.
constexpr const char* kQuery =
    "SELECT a.ROWID, a.filename, a.mime_type, a.created_date, c.ROWID, c.display_name, c.chat_identifier\n"
    "FROM attachment a\n"
    "LEFT JOIN message_attachment_join maj ON maj.attachment_id = a.ROWID\n"
    "LEFT JOIN chat_message_join cmj ON cmj.message_id = maj.message_id\n"
    "LEFT JOIN chat c ON c.ROWID = cmj.chat_id\n"
    "WHERE a.filename IS NOT NULL";

// Device and inode together identify a file whatever path leads to it; an inode number alone can
// recur on another volume.
struct Item {
    dev_t dev;
    ino_t ino;
    bool operator==(const Item&) const = default;
};
struct ItemHash {
    std::size_t operator()(const Item& i) const noexcept {
        return std::hash<std::uint64_t>{}(static_cast<std::uint64_t>(i.ino) * 31 +
                                          static_cast<std::uint64_t>(i.dev));
    }
};
using Items = std::unordered_set<Item, ItemHash>;

// What the walk of the attachments folder read of an entry.
struct Entry {
    Item item;
    mode_t mode;
    std::int64_t bytes;  // allocated
};

Entry entryOf(const struct stat& st) {
    return {{st.st_dev, st.st_ino}, st.st_mode, PersonalSupport::allocated(st)};
}

std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

// Each row of the table is tried by MIME type and then by extension before the next row, so an
// earlier row's extension beats a later row's type: "image/heic" with the name "x.mov" gives
// "Videos".
std::string kind(std::string_view mime, std::string_view name) {
    struct Kind {
        const char* label;
        std::string_view mime;
        std::array<std::string_view, 5> extensions;
    };
    static constexpr std::array<Kind, 3> kKinds = {{
        {"Videos", "video/", {"mov", "mp4", "m4v"}},
        {"Photos and images", "image/", {"jpg", "jpeg", "heic", "png", "gif"}},
        {"Audio messages", "audio/", {"caf", "m4a", "amr", "mp3"}},
    }};
    const std::string ext = Text::lowercased(Paths::extension(name));
    for (const Kind& k : kKinds) {
        if (mime.starts_with(k.mime)) return k.label;
        // Lists shorter than five are filled up with empty views. Without the test for an empty
        // extension, a name that has none would match the first such filler and become a video.
        if (!ext.empty() && std::find(k.extensions.begin(), k.extensions.end(), ext) != k.extensions.end())
            return k.label;
    }
    return "Documents and other files";
}

std::optional<AttachmentPath> attachmentPath(std::string_view raw, const std::string& home,
                                             const std::string& folder) {
    // System calls end a path at its first NUL, so the path checked here and the one opened later
    // would differ.
    if (raw.find('\0') != std::string_view::npos) return std::nullopt;
    // Dropping just the "~" keeps the slash: "~/Library/x" with the home "/Users/a" becomes
    // "/Users/a/Library/x".
    const std::string path = raw.starts_with("~/") ? home + std::string(raw.substr(1)) : std::string(raw);
    // "Attachments/../../Documents/x" names a file elsewhere and is ignored.
    std::string standard = Paths::standardize(path);
    if (standard == folder || !Paths::isWithin(standard, folder)) return std::nullopt;
    // Compared before the next line moves the string away.
    const bool asWritten = standard == path;
    return AttachmentPath{std::move(standard), asWritten};
}

std::optional<Date> creationDate(std::int64_t stored) {
    if (stored < 1) return std::nullopt;
    // 700'000'000 is taken as seconds and 700'000'000'000'000'000 is divided down to the same
    // number; both give 1'678'307'200 seconds since 1970.
    const std::int64_t seconds = stored <= kLargestSeconds ? stored : stored / 1'000'000'000;
    return Date{kReferenceDate + seconds};
}

// A database that does not open or a query that does not prepare still gives a Read, holding the
// folder and its size with databaseRead false. Only a missing folder gives nothing.
std::optional<Read> read(const std::string& home, double limit) {
    Read r;
    r.folder = home + "/Library/Messages/Attachments";
    if (!platform::Door::stat(r.folder)) return std::nullopt;
    InodeSet inodes;
    // Mounts below the folder are left alone, as by every walk: one may never answer.
    WalkRules below;
    below.mounts = MountPoints::below(r.folder);
    // The folder is listed once: the walk that measures it keeps what it read of each entry, for
    // the attachments and the orphans alike.
    std::unordered_map<std::string, Entry> listed;
    r.size = walkTreeShowing(r.folder, 0, 0, below, false, inodes, nullptr,
                             [&listed](const std::string& path, const struct stat& st) {
                                 listed.emplace(path, entryOf(st));
                             })
                 .total.bytes;

    const std::unique_ptr<Database> db = Database::open(home + "/Library/Messages/chat.db");
    if (!db) return r;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db->handle(), kQuery, -1, &stmt, nullptr) != SQLITE_OK) {
        // A failed prepare leaves the statement null, and finalizing a null statement does
        // nothing.
        sqlite3_finalize(stmt);
        return r;  // the walked total stands, with the note that the history could not be read
    }
    // From here on, trouble shows as complete being false while this stays true; findings and scan
    // word the two cases differently.
    r.databaseRead = true;
    // The reader's own work, between rows and within a step that takes long to find the next one;
    // the time the disk takes to answer is no part of it.
    db->stopAfter(limit);

    std::unordered_set<std::int64_t> seen;
    std::unordered_set<std::string> referenced;
    Items referencedItems;  // every referenced item that exists: files and packages
    Items inUse;            // the files of conversations
    // Candidates for orphans, held back until the rows end, since a later row may place the same
    // file in a conversation.
    std::vector<std::pair<std::string, Entry>> unattached;
    std::map<std::int64_t, Conversation> conversations;
    // What the walk listed lies below the folder with no link on its way; the folder itself is
    // looked at once.
    const bool folderWithoutLinks = PersonalSupport::reachedWithoutLinks(home, r.folder);
    int status = SQLITE_ROW;
    while ((status = db->step(stmt)) == SQLITE_ROW) {
        // Only the first row of an attachment counts, so one joined to two conversations is
        // credited to a single one and its bytes are added once.
        if (!seen.insert(sqlite3_column_int64(stmt, 0)).second) continue;
        const std::optional<std::string> raw = db->text(stmt, 1);
        if (!raw) continue;
        const std::optional<AttachmentPath> found = attachmentPath(*raw, home, r.folder);
        if (!found) continue;
        const std::string* path = &found->path;
        // Noted before the file is looked at, so that a path which is missing, on a mount or of
        // the wrong type still counts as named by the database.
        referenced.insert(*path);
        if (below.mounts.covers(*path)) continue;
        // A file the walk did not list (spelled otherwise, or come since) is looked at on its own.
        bool withoutLinks = folderWithoutLinks;
        Entry file{};
        if (const auto at = listed.find(*path); at != listed.end()) {
            file = at->second;
        } else {
            // lstat describes a link itself and not its target, so a link fails the regular-file
            // test further down.
            const std::optional<struct stat> looked = platform::Door::lstat(*path);
            if (!looked) continue;
            file = entryOf(*looked);
            withoutLinks = PersonalSupport::reachedWithoutLinks(home, *path, &*looked);
        }
        // On a volume that ignores case, the database may write "A.JPG" where the walk listed
        // "a.jpg". The names differ but the inode does not, and this set lets the orphan test see
        // that.
        referencedItems.insert(file.item);
        // A file under such a spelling is only shielded from the orphans; it is added to no
        // conversation, kind or date.
        if (!found->standard) {
            if (sqlite3_column_type(stmt, 4) != SQLITE_NULL) inUse.insert(file.item);
            continue;
        }
        // A package folder, or a file reached through a link, stops here: its item is already
        // recorded as referenced, but it is neither counted nor offered for removal.
        if (!S_ISREG(file.mode) || !withoutLinks) continue;
        const std::int64_t bytes = file.bytes;

        if (sqlite3_column_type(stmt, 4) == SQLITE_NULL) {
            unattached.emplace_back(*path, file);
            continue;
        }
        inUse.insert(file.item);
        const std::string k = kind(db->text(stmt, 2).value_or(""), *path);
        Sizes::addTo(r.kinds[k], bytes);
        r.counted += 1;
        const std::int64_t chatId = sqlite3_column_int64(stmt, 4);
        Conversation& chat = conversations[chatId];
        chat.id = chatId;
        // The display name comes first, then the chat identifier, then a plain word, so that the
        // title of the finding never ends in nothing.
        std::optional<std::string> name = db->text(stmt, 5);
        if (!name || name->empty()) name = db->text(stmt, 6);
        chat.name = name && !name->empty() ? *name : "Conversation";
        Sizes::addTo(chat.bytes, bytes);
        chat.paths.push_back(*path);
        Sizes::addTo(chat.kinds[k], bytes);
        // An attachment without a usable date still counts in its conversation, but it falls in no
        // age bucket and does not move the latest date.
        if (const std::optional<Date> date = creationDate(sqlite3_column_int64(stmt, 3))) {
            if (!chat.latest || *date > *chat.latest) chat.latest = date;
            r.dated.push_back({*path, bytes, *date, k});
        }
    }
    // A log the owner left unapplied holds rows no read of the file alone sees.
    r.logLeft = db->logLeft();
    r.complete = status == SQLITE_DONE && !r.logLeft;
    sqlite3_finalize(stmt);
    for (auto& [id, chat] : conversations) r.conversations.push_back(std::move(chat));
    // The conversations and dates gathered so far are kept after a partial read, as each lists
    // just the files its rows named. Orphans rest on the absence of a row, which a partial read
    // cannot show.
    if (!r.complete) return r;

    // Orphans: files of deleted messages still named by the database, and files it names nowhere.
    // A file of a conversation is never one, under whatever name the database knows it.
    std::set<std::string> orphans;
    // The inode test keeps a file that another row ties to a conversation, even under another
    // path. The insert stops two rows with the same path from adding its bytes twice.
    for (const auto& [path, file] : unattached)
        if (!inUse.contains(file.item) && orphans.insert(path).second)
            Sizes::addTo(r.orphanBytes, file.bytes);
    // If no row named a path inside the folder, nothing could be matched and every listed file
    // would pass for an orphan, so the comparison is skipped.
    if (!referenced.empty()) {
        const auto isReferenced = [&](const std::string& path, const Entry& entry) {
            return referenced.contains(path) || referencedItems.contains(entry.item);
        };
        // A referenced folder is a package: what lies inside belongs to its attachment.
        const auto inPackage = [&](const std::string& path) {
            // Climbs until the attachments folder itself: for "a/b/c.jpg" below it, "a/b" and then
            // "a" are checked. The length comparison ends the loop, as each parent is shorter than
            // the last.
            for (std::string_view up = Paths::parent(path); up.size() > r.folder.size();
                 up = Paths::parent(up)) {
                const std::string folder(up);
                const auto at = listed.find(folder);
                // A parent the walk did not list cannot be ruled out as a package, so the file is
                // kept.
                if (at == listed.end() || isReferenced(folder, at->second)) return true;
            }
            return false;
        };
        // Hidden names such as ".DS_Store" are not taken for attachments. The insert stands last
        // in the chain because it changes the set, so a path enters it only after passing the
        // other tests.
        for (const auto& [path, entry] : listed)
            if (S_ISREG(entry.mode) && !Paths::lastComponent(path).starts_with(".") &&
                !isReferenced(path, entry) && !inPackage(path) && orphans.insert(path).second)
                Sizes::addTo(r.orphanBytes, entry.bytes);
    }
    r.orphans.assign(orphans.begin(), orphans.end());
    return r;
}

std::vector<Finding> byAge(const std::vector<Dated>& attachments, const std::string& app, Date now) {
    struct Bucket {
        const char* id;
        const char* title;
        double from, to;
    };
    // Ages in days, lower bound included and upper bound excluded: exactly 730 days falls in "2y"
    // alone. Anything younger than 365 days, or dated in the future, falls in neither.
    static constexpr std::array<Bucket, 2> kBuckets = {{
        {"2y", "older than two years", 730, std::numeric_limits<double>::infinity()},
        {"1y", "one to two years old", 365, 730},
    }};
    std::vector<Finding> out;
    for (const Bucket& bucket : kBuckets) {
        std::vector<std::string> paths;
        std::int64_t bytes = 0;
        std::optional<Date> newest;
        std::map<std::string, std::int64_t> kinds;
        for (const Dated& a : attachments) {
            const double age = static_cast<double>(now - a.date) / static_cast<double>(Ages::day);
            if (age < bucket.from || age >= bucket.to) continue;
            paths.push_back(a.path);
            Sizes::addTo(bytes, a.bytes);
            if (!newest || a.date > *newest) newest = a.date;
            Sizes::addTo(kinds[a.kind], a.bytes);
        }
        if (bytes < kBucketMinimum) continue;
        // Taken before the call below, whose arguments are evaluated in no fixed order while one
        // of them moves the paths away.
        const std::size_t count = paths.size();
        out.emplace_back(std::string("messages-age:") + bucket.id, Section::chat, kGroup,
                         std::string("Messages: attachments ") + bucket.title,
                         std::to_string(count) +
                             " photos, videos and files, in all conversations. Removing them keeps the "
                             "conversations and their text; these attachments no longer open on this Mac.",
                         sorted(std::move(paths)), bytes, Safety::careful, CleanAction::trash, newest, false,
                         PersonalSupport::kindParts(kinds), app);
    }
    return out;
}

// A partial read still gives the total and whatever conversations and ages its rows reached. One
// file can stand under both its conversation and its age, so the bytes of these findings must not
// be added up.
std::vector<Finding> findings(const Read& r, Date now) {
    std::vector<Finding> out;
    if (r.size >= kTotalShown) {
        const std::size_t n = r.conversations.size();
        // A count of part of the history would pass for the whole.
        const std::string detail =
            !r.databaseRead ? "The Messages history could not be read, so there is no detail by conversation."
            : !r.complete
                ? "The Messages history could not be read whole, so there is no detail by conversation."
                : std::to_string(r.counted) + " photos, videos and files in " + std::to_string(n) +
                      " conversation" + (n == 1 ? "" : "s") +
                      ". Messages > Settings > General > Keep Messages limits how long they stay. The chart "
                      "button shows the kinds.";
        // The total is for information and carries no action. Its kinds are passed on only after a
        // whole read, since partial sums would look like the full split.
        out.emplace_back(
            "messages:total", Section::chat, kGroup, "Messages: attachments of all conversations", detail,
            std::vector{r.folder}, r.size, Safety::info, CleanAction::none, std::nullopt, false,
            r.complete ? std::optional(PersonalSupport::kindParts(r.kinds)) : std::nullopt, kApp);
    }
    for (const Conversation* chat : PersonalSupport::heaviest(r.conversations))
        out.emplace_back(
            "messages-chat:" + std::to_string(chat->id), Section::chat, kGroup,
            "Messages conversation: " + chat->name,
            std::to_string(chat->paths.size()) + " attachments, the latest " +
                Format::ago(chat->latest, now) +
                ". Removing them keeps the conversation and its text; the photos, videos and files no "
                "longer open on this Mac. Look at them first: in Messages, the conversation's Info "
                "lists them.",
            sorted(chat->paths), chat->bytes, Safety::careful, CleanAction::trash, chat->latest, false,
            PersonalSupport::kindParts(chat->kinds), kApp);
    for (Finding& f : byAge(r.dated, kApp, now)) out.push_back(std::move(f));
    if (r.complete && r.orphanBytes >= kOrphansMinimum)
        out.emplace_back(
            "messages:orphans", Section::chat, kGroup, "Messages: attachments no conversation refers to",
            std::to_string(r.orphans.size()) +
                " files in the Messages attachments folder whose message or conversation was deleted.",
            r.orphans, r.orphanBytes, Safety::review, CleanAction::trash, std::nullopt, false, std::nullopt,
            kApp);
    return out;
}

Result scan(const std::string& home, Date now, double limit) {
    // The whole read stands behind the door's watchdog, on copies of its own.
    const std::string messages = home + "/Library/Messages";
    if (!platform::Door::answers(messages)) return {};
    // The outer optional is the watchdog's and is empty when it got no result; the inner one is
    // read's own and is empty when the folder is missing.
    const std::optional<std::optional<Read>> watched =
        platform::Door::watched<std::optional<Read>>(messages, [home, limit] { return read(home, limit); });
    if (!watched) return {};
    const std::optional<Read>& r = *watched;
    if (!r) return {};
    Result result{findings(*r, now), std::nullopt};
    // A database that could not be queried gets no note here, as the detail of the total speaks of
    // it. When a log was left and the rows also stopped early, the note names the log.
    if (r->databaseRead && !r->complete) result.note = r->logLeft ? kLogLeft : kIncomplete;
    return result;
}

}  // namespace brimvale::MessagesScanner
