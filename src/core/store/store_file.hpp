#pragma once

// What every store of the support directory does with its files: read one JSON file, write one
// atomically under a lock, list a folder of records and remove it. A store treats what cannot be
// read as absent, but never writes over it: a file that is there and cannot be read whole is set
// aside, as it is, before anything takes its name.

#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/json.hpp"
#include "platform/file_ops.hpp"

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

// The most a store's file may hold, read or written: a save never writes what a load would refuse,
// and anything larger is not one this program wrote. A clean record lists every path it moved.
inline constexpr std::int64_t kMaxBytes = 256LL << 20;

// What stands at a store's path: nothing, a file read whole, something that is not a store that
// can be read (a link, a folder or other special file, another user's file, a file over kMaxBytes,
// one that cannot be read, text that does not decode), or a file this process could not read for
// reasons of its own (no descriptor or memory left; a folder on the way that is not the user's
// own): never damage.
enum class Found { missing, whole, damaged, notRead };

struct Parsed {
    Found found = Found::missing;
    Json::Document document;  // when whole
};
Parsed parse(const std::string& path);
// The same for the entry `name` of a held folder, never through a link.
Parsed parseAt(int folder, const std::string& name);

template <typename T>
struct Loaded {
    Found found = Found::missing;
    std::optional<T> value;  // when whole
};

// What `decode` (which throws on anything it does not accept) makes of what was parsed.
template <typename F>
auto decodeParsed(Parsed parsed, F decode) -> Loaded<decltype(decode(std::declval<const Json::json&>()))> {
    if (parsed.found != Found::whole) return {parsed.found, std::nullopt};
    try {
        return {Found::whole, decode(*parsed.document)};
    } catch (const std::bad_alloc&) {
        return {Found::notRead, std::nullopt};
    } catch (const std::exception&) {
        return {Found::damaged, std::nullopt};
    }
}

// The file decoded by `decode`.
template <typename F>
auto load(const std::string& path, F decode) -> Loaded<decltype(decode(std::declval<const Json::json&>()))> {
    return decodeParsed(parse(path), decode);
}

// The file decoded by `decode`; nothing on any failure.
template <typename F>
auto decode(const std::string& path, F decode)
    -> std::optional<decltype(decode(std::declval<const Json::json&>()))> {
    return load(path, decode).value;
}

// A store's folder (`history`, `cleanups`) held as openOwnFolder holds it, never made here.
platform::UniqueFd openStoreFolder(const std::string& folder);

// The names in a store's folder that end in ".json", sorted by name; empty when it cannot be listed.
std::vector<std::string> jsonNames(const std::string& folder);
// The same for a held folder.
std::vector<std::string> jsonNamesAt(int folder);

// Every ".json" file of a store's folder that `decode` accepts, in name order; the others are skipped.
template <typename F>
auto decodeAll(const std::string& folder, F decode)
    -> std::vector<decltype(decode(std::declval<const Json::json&>()))> {
    std::vector<decltype(decode(std::declval<const Json::json&>()))> out;
    const platform::UniqueFd held = openStoreFolder(folder);
    if (!held) return out;
    for (const auto& name : jsonNamesAt(held.get()))
        if (auto one = decodeParsed(parseAt(held.get(), name), decode).value) out.push_back(std::move(*one));
    return out;
}

// A folder of the program's records, held for reading, or why not. It is opened one name at a
// time without following a link, from the home folder for a folder in it (the user's own layout may
// use links up to there), else from the root; every folder on the way leaves what goes there to the
// user alone (platform::wayOwnership), and the folder itself is the user's and no one else may
// write in it. With `make`, what is missing is made 0700: only a folder made here is given a mode,
// and one that is found is used as it is or refused, never changed.
struct OwnFolder {
    // What stood in the way, for what the user can do about it.
    enum class Refused { none, notAbsolute, link, notFolder, notAlone, anotherUsers, other };

    platform::UniqueFd fd;
    int error = 0;        // ENOENT when it (or a folder on the way) is missing and was not made
    std::string refusal;  // why it is not used, in words ("" when held or merely missing)
    Refused refused = Refused::none;
    std::string at;  // the path that stood in the way (the link, the folder), when known
};
OwnFolder openOwnFolder(const std::string& folder, bool make);

// What the system says of `error`, as the end of a sentence ("permission denied"): every reason a
// store gives starts in small letters.
std::string reasonOf(int error);

// Why nothing can be written into the folder of records `folder` (made when missing, as a save
// makes it), in words: its refusal, or what the system says of it ("permission denied", "read-only
// file system"); nothing when it can be written.
std::optional<std::string> unwritable(const std::string& folder);

// The support folder `folder` held (made 0700 when missing), as openOwnFolder holds it; closed
// when it is not the user's own.
platform::UniqueFd holdSupportFolder(const std::string& folder);

// The lock file `name` of the held folder `folder` (opened for reading), open: a regular file of
// this user's. Whatever else stands at the name is put out of the way first, never followed: a
// link, pipe or other special file is removed as itself, a folder or another user's file set aside.
// The name a set-aside entry took goes to `asides`.
platform::UniqueFd openLockFile(int folder, const std::string& name,
                                std::vector<std::string>* asides = nullptr);

// The lock of one store (a file, or a folder of records), taken on "<path>.lock" beside it, so
// that a save reads, changes and writes while no other save of the store runs, in this process or
// another. Its folder, the support folder, is held as holdSupportFolder holds it. For a store that
// is a folder, that folder is made (0700) too and held: whatever else stands at its name (a link, a
// file, another user's folder) is set aside first, and one of the user's that others may write in
// is refused. Waits a bounded time for another holder; `waiting`, when given, is called once (on
// this thread) when that wait is more than a moment, so that the window can say why it waits.
class Lock {
  public:
    enum class Store { file, folder };
    explicit Lock(const std::string& path, Store store = Store::file,
                  const std::function<void()>& waiting = {});
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    // Whether the lock is held. Nothing is written without it: not when another holder kept it
    // past the wait, nor when no lock could be had at all.
    bool mayWrite() const { return mayWrite_; }
    // The support folder, held (-1 when it could not be).
    int folder() const { return folder_.get(); }
    // The store's own folder, for a store that is one, held while the lock may write (else -1).
    int storeFolder() const { return store_.get(); }
    // Where what stood at the lock's or the store folder's name was set aside, to be told.
    const std::vector<std::string>& setAside() const { return setAside_; }

  private:
    platform::UniqueFd folder_;
    platform::UniqueFd store_;
    platform::UniqueFd fd_;
    std::vector<std::string> setAside_;
    bool mayWrite_ = false;
};

// Moves what stands at `path` (a link or a folder as itself) beside it, to the first free name of
// "<path>.unreadable-<UTC date and time>" (then "-2", "-3" …), never replacing anything. The new
// path, or nothing when it could not be moved.
std::optional<std::string> setAside(const std::string& path);
// The same for the entry `name` of a held folder; the new name.
std::optional<std::string> setAsideAt(int folder, const std::string& name);

// Removes what a killed save left in `folder`: the temporaries of the files that `ours` names,
// when they are this user's regular files; nothing else.
void removeTemporaries(const std::string& folder, const std::function<bool(std::string_view name)>& ours);
// The same in a held folder.
void removeTemporariesAt(int folder, const std::function<bool(std::string_view name)>& ours);

// Holds the file's folder as openOwnFolder does (making what is missing), removes the temporaries
// that a killed
// save of this file left, and replaces the file atomically: a new file is 0600, an existing one
// keeps its mode. With `setAsideInto`, what stands at the path is set aside (its new path added)
// once the new file is written whole and before it takes the name, so that a save killed on the
// way leaves the old file or the new one in place. Nothing over kMaxBytes is written. Call it with
// the store's lock held.
bool writeText(const std::string& path, std::string_view text,
               std::vector<std::string>* setAsideInto = nullptr);

// Writes `text` into `folder` (held as writeText holds it) under the first of `nameFor(0)`,
// `nameFor(1)` … (up to `attempts`) that is free, never replacing a file. The name used, or
// nothing. Call it with the folder's lock held.
std::optional<std::string> create(const std::string& folder, const std::function<std::string(int)>& nameFor,
                                  int attempts, std::string_view text);
// The same in a held folder.
std::optional<std::string> createAt(int folder, const std::function<std::string(int)>& nameFor, int attempts,
                                    std::string_view text);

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
// `waiting` is told when another holder keeps the lock for a while (Lock).
template <typename T, typename Decode, typename Encode>
StoreUpdate<T> update(const std::string& path, bool pretty, Decode decode, Encode encode,
                      const std::function<void(T&)>& change, const std::function<void()>& waiting = {}) {
    StoreUpdate<T> out;
    const Lock lock(path, Lock::Store::file, waiting);
    out.setAside = lock.setAside();
    Loaded<T> now = load(path, decode);
    if (now.value) out.value = std::move(*now.value);
    change(out.value);
    // What this process could not read may be whole: neither set aside nor written over.
    if (!lock.mayWrite() || now.found == Found::notRead) return out;
    const std::optional<std::string> text = encoded(pretty, [&] { return encode(out.value); });
    if (!text) return out;
    out.written = writeText(path, *text, now.found == Found::damaged ? &out.setAside : nullptr);
    return out;
}

// Clears a store's folder under its lock: removes the entries that `ours` names (by default every
// ".json" file) and the temporaries of killed saves, through the held folder, and the folder when
// nothing else is left in it. Set-aside copies stay. A missing folder or a failure is ignored.
void removeFolder(const std::string& folder, const std::function<bool(std::string_view name)>& ours = {});

}  // namespace StoreFile

}  // namespace brimvale
