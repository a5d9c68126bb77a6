#pragma once

// Small pieces the safeguards before a removal share: telling "gone" from "cannot tell", where a
// folder really lies, tool failure texts, and creating and removing only what a step made itself.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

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

// The name's stem and extension as the Trash and the copies number them ("film.mov": "film", "mov";
// ".profile" and "README" have no extension).
std::pair<std::string, std::string> splitExtension(std::string_view name);

// Removes an item this process made, with everything in it, following no link; folders made
// read-only by a copy are made writable first. True when nothing is left.
bool removeCreated(const std::string& path);

}  // namespace brimvale::CleanSupport
