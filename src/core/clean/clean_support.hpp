#pragma once

// Small pieces the safeguards before a removal share: telling "gone" from "cannot tell", where a
// folder really lies, tool failure texts, holding the folder they write into, and removing only what
// a step made itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_ops.hpp"
#include "platform/shell.hpp"

namespace brimvale::CleanSupport {

// True only when lstat says the item does not exist (ENOENT): any other failure, "not a folder" on
// the way included, leaves the question open, and an open question never counts as gone.
bool gone(const std::string& path);

// The standardised path with its longest existing leading part replaced by where that part really
// lies (symbolic links resolved); the standardised path when no part can be resolved.
std::string resolved(const std::string& path);

// Whether `folder` is `item` or lies inside it, compared as written (standardised) and as resolved.
bool inside(const std::string& folder, const std::string& item);

// The last `count` Unicode scalars of valid UTF-8 text.
std::string lastScalars(std::string_view text, std::size_t count);

// What a failed tool said: standard error followed by standard output, trimmed, its last 200
// characters; "status N" when it said nothing.
std::string toolDetail(const Shell::Output& output);

// `bytes` cut to the precision `Format::bytes` shows it with, rounded down or up, so that a figure
// said to be short of another, or more than it, never reads as the same: 159.99 MB free reads
// "159.9 MB", 60.01 MB needed "60.1 MB". Down, under 1 KB is 0.
std::int64_t shownDown(std::int64_t bytes);
std::int64_t shownUp(std::int64_t bytes);

// The name's stem and extension as the Trash and the copies number them ("film.mov": "film", "mov";
// ".profile" and "README" have no extension).
std::pair<std::string, std::string> splitExtension(std::string_view name);

// A folder the user named for what is made before a removal (a zip, a copy), held for the *at
// calls: opened from where its way may be the user's own layout (the home folder, a disk) one name at
// a time without following a link, each missing folder made for this user alone (0700) when `make`
// is set. It and every folder on its way from there must leave what is put there to this user alone
// (platform::wayOwnership): whoever else may write on the way can take it away again once the
// original is gone.
struct Destination {
    platform::UniqueFd fd;
    int error = 0;         // why it could not be opened or made (see `refusal`)
    std::string notAlone;  // the folder on its way that is not this user's alone, when that stopped it
};
Destination holdDestination(const std::string& folder, bool make = true);

// "<folder> is not yours alone", of the folder that stopped a destination.
std::string notYours(const Destination& held);

// `Destination::error` as a phrase without a full stop.
std::string refusal(int error);

// Removes what this process made in a held folder, known by its identity: under `name` while that
// is still it, else under the name someone gave it since in that folder; never anything else. True
// when it is gone.
bool removeMade(int folder, const std::string& name, const platform::FileId& id);

// Removes a work folder this process made in a held folder and still holds (`work`): what is in it
// goes through that handle, wherever someone may have moved the folder meanwhile, and then the
// folder itself as `removeMade` finds it. True when all of it is gone.
bool removeWork(int folder, const platform::PrivateFolder& work, const platform::FileId& id);

}  // namespace brimvale::CleanSupport
