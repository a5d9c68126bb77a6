#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::Files {

// The whole file, or nothing when it cannot be opened or read or exceeds maxBytes.
std::optional<std::string> read(const std::string& path, std::int64_t maxBytes = 256LL << 20);

// Writes to an exclusively created temporary file with an unpredictable name in the target's
// folder, flushes it to disk and renames it over the target. A failed write leaves the old file
// whole and no temporary behind.
bool writeAtomically(const std::string& path, std::string_view bytes);

// Creates the folder and its missing parents.
bool makeFolders(const std::string& path);

// The names in a folder (without "." and ".."), in the order the file system gives them; empty
// when the folder cannot be listed.
std::vector<std::string> list(const std::string& folder);
// The same names in byte order, for results that must not depend on the file system's order.
std::vector<std::string> listSorted(const std::string& folder);

}  // namespace brimvale::Files
