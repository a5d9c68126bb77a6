#pragma once

// Copying items to another disk before they go to the Trash: the destination must have room, the
// copy is made and compared with the item in a private folder of its own (file by file, by size and
// then by every byte of content, a sparse file by its data), and only then moved onto a free name
// beside it that it never replaces. Nothing is written through a name that anyone else could swap.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "clean/kept_record.hpp"
#include "model/finding.hpp"
#include "platform/file_ops.hpp"

namespace brimvale::Mover {

// Why no copy was kept: a short lower-case phrase ending with a full stop.
struct Problem {
    std::string message;
    bool operator==(const Problem&) const = default;
};

// The path of the verified copy, or the problem.
using Result = std::variant<std::string, Problem>;

// Bytes that must stay free on the destination beyond the item's size.
inline constexpr std::int64_t kHeadroom = 100'000'000;

// The free capacity of the volume holding a path; nothing when it cannot be read.
std::optional<std::int64_t> free(const std::string& path);
using FreeSpace = std::function<std::optional<std::int64_t>(const std::string& path)>;

// Trash findings of the large-file, media, Git, download, container and duplicate sections with 1 to
// 200 paths, all inside the home folder.
bool applies(const Finding& finding, const std::string& home);

// Copies one item into `folder` and verifies the copy. `bytes` is the item's expected size for the
// room check (0 or less skips it). On failure only what this call created is removed again; the
// item itself is never touched.
Result copy(const std::string& path, const std::string& folder, std::int64_t bytes,
            const FreeSpace& freeSpace = free);

// A verified copy as this process made it: its path, and the folder that holds it, held, with its
// name and identity there, so that taking it away again touches nothing else; and the record of the
// item it is a copy of, taken before the copy began, so that only what the copy holds goes.
struct Made {
    std::string path;
    platform::UniqueFd folder;
    std::string name;
    platform::FileId id;
    std::shared_ptr<KeptRecord> kept;
};
using Kept = std::variant<Made, Problem>;

// `copy`, keeping what the copy is. The copy is checked against `recorded` when given (the record a
// step before it took, which is then the item's one record), else against a record taken first.
// What changed in the item since it was recorded is not checked: no removal takes it. `parent`:
// the folder that holds the item, as the removal after it holds it (-1: opened by its path).
Kept copyKept(const std::string& path, const std::string& folder, std::int64_t bytes,
              const FreeSpace& freeSpace = free, std::shared_ptr<KeptRecord> recorded = nullptr,
              int parent = -1);

// Removes a copy again while it is still the item that was made; true when it is gone.
bool discard(const Made& made);

// Whether two open files of `size` bytes hold the same bytes. Only their data is read: a hole reads
// as zeros, so a hole in one needs a hole or zeros in the other, and a sparse file costs what its
// data costs.
bool sameContent(int a, int b, std::int64_t size);

// Nothing when the copy matches the item, else what differs.
std::optional<std::string> verify(const std::string& original, const std::string& copy);

// The regular files of an item by path relative to it ("" for an item that is not a folder), with
// their lengths. Nothing when any part of it cannot be listed or examined. Links are not followed.
std::optional<std::map<std::string, std::int64_t>> files(const std::string& path);

}  // namespace brimvale::Mover
