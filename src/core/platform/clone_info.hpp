#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace brimvale::platform {

// What the file system knows about a regular file's clones: the bytes only this file uses, the id
// of the family of files sharing its blocks and how many files share them.
struct CloneInfo {
    std::int64_t privateSize = 0;
    std::uint64_t cloneId = 0;
    std::uint32_t references = 0;

    bool operator==(const CloneInfo&) const = default;
};

// Asks for a file's clone information without following a final symbolic link. Nothing when the
// file system keeps none (ext4, XFS and the other Linux file systems here) or the query fails.
std::optional<CloneInfo> cloneInfo(const std::string& path);

// The query as a replaceable function, so callers can be handed another source of clone facts.
using CloneProbe = std::function<std::optional<CloneInfo>(const std::string& path)>;

}  // namespace brimvale::platform
