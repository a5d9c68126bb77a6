#pragma once

// What every store of the support directory does with its files: read one JSON file, write one
// atomically under a lock, list a folder of records and remove it. A store treats what cannot be
// read as absent, but never writes over it: a file that is there and cannot be read whole is set
// aside, as it is, before anything takes its name.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json.hpp"

namespace brimvale {

// What one save did: whether it wrote, and where it set aside the files it could not read whole.
struct StoreSave {
    bool written = false;
    std::vector<std::string> setAside;  // the new paths of the files set aside
};

// A save that read a store, changed it and wrote it: the value as the file now holds it (as it
// would have, when nothing was written).
template <typename T>
struct StoreUpdate : StoreSave {
    T value{};
};

namespace StoreFile {

// The most a store's file may hold; anything larger is not one this program wrote.
inline constexpr std::int64_t kMaxBytes = 32LL << 20;

// What stands at a store's path: nothing, a file read whole, or something that is not a store
// that can be read (a link, a folder or other special file, another user's file, a file over
// kMaxBytes, one that cannot be opened or read, text that does not decode).
enum class Found { missing, whole, damaged };

struct Parsed {
    Found found = Found::missing;
    Json::Document document;  // when whole
};
Parsed parse(const std::string& path);

template <typename T>
struct Loaded {
    Found found = Found::missing;
    std::optional<T> value;  // when whole
};

// The file decoded by `decode`, which throws on anything it does not accept.
template <typename F>
auto load(const std::string& path, F decode) -> Loaded<decltype(decode(std::declval<const Json::json&>()))> {
    Parsed parsed = parse(path);
    if (parsed.found != Found::whole) return {parsed.found, std::nullopt};
    auto value = Json::attempt([&] { return decode(*parsed.document); });
    if (!value) return {Found::damaged, std::nullopt};
    return {Found::whole, std::move(value)};
}

// The file decoded by `decode`; nothing on any failure.
template <typename F>
auto decode(const std::string& path, F decode)
    -> std::optional<decltype(decode(std::declval<const Json::json&>()))> {
    return load(path, decode).value;
}

// The names in a folder that end in ".json", sorted by name; empty when it cannot be listed.
std::vector<std::string> jsonNames(const std::string& folder);

// Every ".json" file of a folder that `decode` accepts, in name order; the others are skipped.
template <typename F>
auto decodeAll(const std::string& folder, F decode)
    -> std::vector<decltype(decode(std::declval<const Json::json&>()))> {
    std::vector<decltype(decode(std::declval<const Json::json&>()))> out;
    for (const auto& name : jsonNames(folder))
        if (auto one = StoreFile::decode(folder + "/" + name, decode)) out.push_back(std::move(*one));
    return out;
}

// The lock of one store (a file, or a folder of records), taken on "<path>.lock" beside it, so
// that a save reads, changes and writes while no other save of the store runs, in this process or
// another. Its folder is made (0700) when missing. Waits a bounded time for another holder.
class Lock {
  public:
    explicit Lock(const std::string& path);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // False only when another holder kept it past the wait. A lock file that cannot be used (a
    // link, another user's) does not stop a save: the write itself stays atomic.
    bool mayWrite() const { return mayWrite_; }

  private:
    int fd_ = -1;
    bool mayWrite_ = false;
};

// Moves what stands at `path` (a link or a folder as itself) beside it, to the first free name of
// "<path>.unreadable-<UTC date and time>" (then "-2", "-3" …), never replacing anything. The new
// path, or nothing when it could not be moved.
std::optional<std::string> setAside(const std::string& path);

// Removes what a killed save left in `folder`: the temporaries of the files that `ours` names,
// when they are this user's regular files; nothing else.
void removeTemporaries(const std::string& folder, const std::function<bool(std::string_view name)>& ours);

// Makes the file's folder (0700 for each folder made), removes the temporaries that a killed
// save of this file left, and replaces the file atomically: a new file is 0600, an existing one
// keeps its mode. Call it with the store's lock held.
bool writeText(const std::string& path, std::string_view text);

// Writes `text` into `folder` (made as writeText makes it) under the first of `nameFor(0)`,
// `nameFor(1)` … (up to `attempts`) that is free, never replacing a file. The name used, or
// nothing. Call it with the folder's lock held.
std::optional<std::string> create(const std::string& folder, const std::function<std::string(int)>& nameFor,
                                  int attempts, std::string_view text);

// Encodes with `encode` (a callable returning the JSON value); nothing when encoding fails.
template <typename F>
std::optional<std::string> encoded(bool pretty, F encode) {
    try {
        const Json::Document document(encode());
        return Json::dump(*document, pretty);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The save of a store that is one file: under its lock, reads what the file holds now (the
// defaults, `T{}`, when it is missing or cannot be read), lets `change` edit it, and writes it
// whole. A file that cannot be read is set aside first; when that fails, nothing is written.
template <typename T, typename Decode, typename Encode>
StoreUpdate<T> update(const std::string& path, bool pretty, Decode decode, Encode encode,
                      const std::function<void(T&)>& change) {
    StoreUpdate<T> out;
    const Lock lock(path);
    Loaded<T> now = load(path, decode);
    if (now.value) out.value = std::move(*now.value);
    change(out.value);
    if (!lock.mayWrite()) return out;
    const std::optional<std::string> text = encoded(pretty, [&] { return encode(out.value); });
    if (!text) return out;
    if (now.found == Found::damaged) {
        std::optional<std::string> aside = setAside(path);
        if (!aside) return out;
        out.setAside.push_back(std::move(*aside));
    }
    out.written = writeText(path, *text);
    return out;
}

// Removes the folder of a store with everything in it, under the folder's lock; a missing folder or
// a failure is ignored.
void removeFolder(const std::string& folder);

}  // namespace StoreFile

}  // namespace brimvale
