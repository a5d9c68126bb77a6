#pragma once

// Chat and meeting applications: their caches and logs, applied update installers, media they
// downloaded, meeting recordings made here, and the history they need (shown, never offered);
// WhatsApp's media chat by chat.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "model/records.hpp"
#include "scan/size_index.hpp"

namespace brimvale::ChatScanner {

// One application. Paths are patterns: a leading "~" is the home folder, a component with "*" is
// matched against the visible names of the folder reached so far.
struct App {
    std::string name;  // the group of its findings and the word in their ids and texts
    std::vector<std::string> bundleIDs;
    std::vector<std::string> caches;
    std::vector<std::string> data;  // history, sign-in and settings; may hold the other folders
    std::vector<std::string> updaters;
    std::vector<std::string> cloudMedia;
    std::vector<std::string> recordings;  // folders whose entries are meeting recordings
};

// The applications, in the order they are scanned.
const std::vector<App>& apps();

// The cache patterns of an application built on an embedded web engine keeping its data in `dir`.
std::vector<std::string> chromium(std::string_view dir);

// Every application's findings, then WhatsApp's. `installed` tells each application's path. Never
// fails.
std::vector<Finding> scan(const std::string& home, SizeIndex& index, const std::vector<AppInfo>& installed,
                          Date now);

// The findings of one application; `appPath` becomes their `app`.
std::vector<Finding> scan(const App& app, const std::string& home, SizeIndex& index,
                          const std::optional<std::string>& appPath, Date now);

// WhatsApp -----------------------------------------------------------------------------------------

// The media of one chat: one sub-folder of WhatsApp's media folder.
struct ChatMedia {
    std::string folder;  // the sub-folder's name: the chat's identifier
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    std::map<std::string, std::int64_t> kinds;
    std::optional<Date> latest;  // newest modification among its files

    bool operator==(const ChatMedia&) const = default;
};

std::vector<Finding> whatsApp(const std::string& home, SizeIndex& index,
                              const std::optional<std::string>& appPath, Date now);

// The kind of a media file by its extension, any case.
std::string mediaKind(std::string_view ext);

// Chat identifier to the partner's name, from WhatsApp's conversation database; empty when it
// cannot be read.
std::map<std::string, std::string> chatNames(const std::string& database);

// The media of each chat folder below `mediaFolder`, in listing order.
std::vector<ChatMedia> chatMedia(const std::string& mediaFolder);

// The finding for the media of all chats and those of the heaviest chats.
std::vector<Finding> mediaFindings(const std::vector<ChatMedia>& chats,
                                   const std::map<std::string, std::string>& names,
                                   const std::string& mediaFolder, const std::optional<std::string>& appPath,
                                   Date now);

}  // namespace brimvale::ChatScanner
