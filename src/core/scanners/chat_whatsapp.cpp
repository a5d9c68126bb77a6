// WhatsApp's part of the chat scanner: its caches, the media of its chats, and its message store.

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "model/format.hpp"
#include "platform/door.hpp"
#include "scan/inode_set.hpp"
#include "scan/walk.hpp"
#include "scanners/chat_scanner.hpp"
#include "scanners/personal_support.hpp"
#include "store/database.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"
#include "util/text.hpp"

namespace brimvale::ChatScanner {

namespace {

// Two limits serve one finding: from 5,000,000 bytes the caches are listed, and from 20,000,000
// the finding's flag is set as well. Caches of 12,000,000 bytes are therefore shown with the flag
// off.
constexpr std::int64_t kCachesOffered = 5'000'000;
constexpr std::int64_t kCachesInPlan = 20'000'000;
// Gates only the summary of all chats; which single chats are reported is decided by
// PersonalSupport::heaviest.
constexpr std::int64_t kMediaShown = 10'000'000;
constexpr std::int64_t kStoreShown = 20'000'000;
constexpr const char* kGroup = "WhatsApp";

// The candidates that exist as themselves, not through a link, and their size; none on a mount that
// does not answer.
std::pair<std::vector<std::string>, std::int64_t> existing(const std::vector<std::string>& candidates,
                                                           const std::string& home, SizeIndex& index) {
    std::vector<std::string> paths;
    std::int64_t bytes = 0;
    for (const std::string& path : candidates) {
        const std::optional<struct stat> looked = index.mounts().lstat(path);
        // The one lstat result is passed on to both the link check and the size lookup. A
        // candidate that is absent is dropped quietly, so the caller sees only what contributes to
        // the sum.
        if (!looked || !PersonalSupport::reachedWithoutLinks(home, path, &*looked)) continue;
        paths.push_back(path);
        Sizes::addTo(bytes, index.stat(path, *looked).bytes);
    }
    return {std::move(paths), bytes};
}

}  // namespace

// Lowercases the extension and searches the table row by row, so "JPG" becomes "jpg" and lands in
// "Photos and images". The returned label is also the key under which chatMedia sums bytes, so
// changing a label changes the kinds users see.
std::string mediaKind(std::string_view ext) {
    struct Kind {
        const char* label;
        // Six is the length of the longest rows; a seventh extension in one of them does not
        // compile until this grows.
        std::array<std::string_view, 6> extensions;
    };
    static constexpr std::array<Kind, 4> kKinds = {{
        {"Videos", {"mp4", "mov", "m4v", "3gp"}},
        {"Photos and images", {"jpg", "jpeg", "png", "heic", "webp", "gif"}},
        {"Voice messages and audio", {"opus", "m4a", "mp3", "aac", "ogg", "caf"}},
        {"Previews", {"thumb", "mmsthumb", "favicon"}},
    }};
    const std::string lower = Text::lowercased(ext);
    // Shorter rows are padded with empty views. Without this test a file without an extension
    // would match the padding of the first row and count as a video.
    if (!lower.empty())
        for (const Kind& kind : kKinds)
            if (std::find(kind.extensions.begin(), kind.extensions.end(), lower) != kind.extensions.end())
                return kind.label;
    return "Documents and other files";
}

namespace {

std::map<std::string, std::string> readChatNames(const std::string& database) {
    std::map<std::string, std::string> names;
    const std::unique_ptr<Database> db = Database::open(database);
    if (!db) return names;
    sqlite3_stmt* stmt = nullptr;
    // When preparing fails, for instance because the table is absent, stmt stays null: the loop is
    // skipped and sqlite3_finalize does nothing with a null statement.
    if (sqlite3_prepare_v2(db->handle(), "SELECT ZCONTACTJID, ZPARTNERNAME FROM ZWACHATSESSION", -1, &stmt,
                           nullptr) == SQLITE_OK) {
        // Anything other than a row ends the loop, an error included, so the names read up to that
        // point are still returned.
        while (db->step(stmt) == SQLITE_ROW) {
            std::optional<std::string> id = db->text(stmt, 0);
            std::optional<std::string> partner = db->text(stmt, 1);
            // A row lacking the identifier or a non-empty name is left out, and mediaFindings then
            // titles that chat with its folder name. If an identifier occurs twice, the later row
            // wins.
            if (id && partner && !partner->empty()) names[*id] = std::move(*partner);
        }
    }
    sqlite3_finalize(stmt);
    return names;
}

}  // namespace

// The database is read behind the door's watchdog, on copies of its own.
std::map<std::string, std::string> chatNames(const std::string& database) {
    using Names = std::map<std::string, std::string>;
    // The lambda captures the path by value, so the watched work does not depend on the caller's
    // string. A watched call that yields nothing becomes an empty map, which costs the names but
    // not the findings.
    if (!platform::Door::answers(database)) return {};
    return platform::Door::watched<Names>(database, [database] { return readChatNames(database); })
        .value_or(Names{});
}

// Groups the entries of a single walk by the first path component below the media folder.
// Directories at that level create the records, and regular files at any depth beneath them add to
// bytes, count, kinds and latest date.
std::vector<ChatMedia> chatMedia(const std::string& mediaFolder) {
    // The media folder is listed once, every chat's folder with it. Only a real folder is a chat: a
    // link to one leads out of WhatsApp's media, and the walk follows no link.
    std::map<std::string, ChatMedia, std::less<>> chats;
    WalkRules rules;
    rules.mounts = MountPoints::below(mediaFolder);
    InodeSet inodes;
    walkTreeShowing(mediaFolder, 0, 0, rules, false, inodes, nullptr,
                    [&](const std::string& path, const struct stat& entry) {
                        // The extra one skips the slash, so `mediaFolder` must come without a
                        // trailing slash. With "/m/Media", the path "/m/Media/123/a/x.jpg" gives
                        // "123/a/x.jpg" here and the name "123" on the next line.
                        const std::string_view below = std::string_view(path).substr(mediaFolder.size() + 1);
                        const std::string_view name = below.substr(0, below.find('/'));
                        if (name.starts_with(".")) return;
                        // Equal lengths mean there was no slash, so the entry lies directly in the
                        // media folder. The record made here has to exist before the folder's
                        // contents are reported, because files without one are dropped below.
                        // Loose files at this level belong to no chat.
                        if (name.size() == below.size()) {
                            if (S_ISDIR(entry.st_mode)) chats[std::string(name)].folder = name;
                            return;
                        }
                        // The map's transparent comparison lets the view be looked up without
                        // building a string for each file.
                        const auto chat = chats.find(name);
                        if (chat == chats.end() || !S_ISREG(entry.st_mode)) return;
                        ChatMedia& media = chat->second;
                        const std::int64_t bytes = PersonalSupport::allocated(entry);
                        Sizes::addTo(media.bytes, bytes);
                        media.files += 1;
                        Sizes::addTo(media.kinds[mediaKind(Paths::extension(path))], bytes);
                        // Only whole seconds are kept; the nanoseconds of the modification time
                        // are ignored.
                        const Date modified{entry.st_mtim.tv_sec};
                        if (!media.latest || modified > *media.latest) media.latest = modified;
                    });
    std::vector<ChatMedia> out;
    out.reserve(chats.size());
    // The result follows the map's key order, which is the byte order of the folder names. A chat
    // folder without files stays in it with zero bytes and no latest date.
    for (auto& [name, chat] : chats) out.push_back(std::move(chat));
    return out;
}

// Adds up all chats for one summary, then makes a finding for each chat that
// PersonalSupport::heaviest picks. Only the latter carry an action: the summary covers the same
// bytes again, so it is information.
std::vector<Finding> mediaFindings(const std::vector<ChatMedia>& chats,
                                   const std::map<std::string, std::string>& names,
                                   const std::string& mediaFolder, const std::optional<std::string>& appPath,
                                   Date now) {
    std::vector<Finding> out;
    std::int64_t total = 0, files = 0;
    std::map<std::string, std::int64_t> kinds;
    for (const ChatMedia& chat : chats) {
        Sizes::addTo(total, chat.bytes);
        files += chat.files;
        for (const auto& [kind, bytes] : chat.kinds) Sizes::addTo(kinds[kind], bytes);
    }
    // A total under the limit suppresses the summary alone; the loop over the heaviest chats still
    // runs.
    if (total >= kMediaShown)
        out.emplace_back("chat-media:WhatsApp", Section::chat, kGroup, "WhatsApp: media of all chats",
                         std::to_string(files) + " photos, videos, voice messages and files in " +
                             std::to_string(chats.size()) +
                             " chats. The chart button shows the kinds; the heaviest chats follow.",
                         std::vector{mediaFolder}, total, Safety::info, CleanAction::none, std::nullopt,
                         false, PersonalSupport::kindParts(kinds), appPath);
    for (const ChatMedia* chat : PersonalSupport::heaviest(chats)) {
        // The folder name doubles as the key into the names from the database, which is how a chat
        // gets its partner's name as title.
        const auto name = names.find(chat->folder);
        out.emplace_back(
            "chat-wa:" + chat->folder, Section::chat, kGroup,
            "WhatsApp chat: " + (name != names.end() && !name->second.empty() ? name->second : chat->folder),
            std::to_string(chat->files) + " media files, the latest " + Format::ago(chat->latest, now) +
                ". Removing them keeps the chat and its text; the photos, videos and files no longer "
                "open on this Mac. In WhatsApp, Settings > Storage shows them chat by chat before you "
                "decide.",
            std::vector{mediaFolder + "/" + chat->folder}, chat->bytes, Safety::careful, CleanAction::trash,
            chat->latest, false, PersonalSupport::kindParts(chat->kinds), appPath);
    }
    return out;
}

// Reports in a fixed order: caches, media, message store. Each part has its own conditions, so one
// that is absent or too small does not hold back the others.
std::vector<Finding> whatsApp(const std::string& home, SizeIndex& index,
                              const std::optional<std::string>& appPath, Date now) {
    const std::string group = home + "/Library/Group Containers/group.net.whatsapp.WhatsApp.shared";
    const std::string library = home + "/Library/Containers/net.whatsapp.WhatsApp/Data/Library";
    const std::string media = group + "/Message/Media";
    std::vector<Finding> out;

    // Both folders share one finding and their sum is compared: caches of 3,000,000 and logs of
    // 2,500,000 bytes pass the limit together, though neither would alone.
    const auto [caches, cacheBytes] = existing({library + "/Caches", group + "/Logs"}, home, index);
    if (cacheBytes >= kCachesOffered)
        out.emplace_back("chat-cache:WhatsApp", Section::chat, kGroup, "WhatsApp: caches and logs",
                         "What WhatsApp fetched to show things faster, and its logs. Messages and media are "
                         "elsewhere and stay. Quit WhatsApp first.",
                         caches, cacheBytes, Safety::safe, CleanAction::deleteContents, std::nullopt,
                         cacheBytes >= kCachesInPlan, std::nullopt, appPath);

    // The mount is asked first, so a silent one ends the condition before the path is checked for
    // links. Only then are the walk and the database reading started.
    if (index.mounts().answers(media) && PersonalSupport::reachedWithoutLinks(home, media)) {
        std::vector<Finding> chats =
            mediaFindings(chatMedia(media), chatNames(group + "/ChatStorage.sqlite"), media, appPath, now);
        out.insert(out.end(), std::make_move_iterator(chats.begin()), std::make_move_iterator(chats.end()));
    }

    // Shown so that the space is accounted for, with no action attached. The search index and
    // key-value file count towards the same limit as the messages.
    const auto [store, storeBytes] = existing(
        {group + "/ChatStorage.sqlite", group + "/fts", group + "/LocalKeyValue.sqlite"}, home, index);
    if (storeBytes >= kStoreShown)
        out.emplace_back("chat-data:WhatsApp", Section::chat, kGroup, "WhatsApp: messages and search index",
                         "The text of your chats. Not offered for removal: uninstall WhatsApp to remove it.",
                         store, storeBytes, Safety::info, CleanAction::none, std::nullopt, false,
                         std::nullopt, appPath);
    return out;
}

}  // namespace brimvale::ChatScanner
