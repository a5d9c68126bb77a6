#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brimvale::Files {

// Whether a symbolic link in the last place of a path is read through. Anything read from the home
// folder refuses a link unless the caller reads as the system would for a file it does not own.
enum class Links { refuse, follow };

// The one way to read a file that the home folder (or any other untrusted place) can hold: only a
// regular file is opened, never a pipe, socket, device or folder, so no read can block or reach a
// device; the kind is checked before opening and again on the open descriptor. A descriptor open
// for reading (the caller closes it), or -1 when the path is missing, unreadable or no regular file.
int openRegular(const std::string& path, Links links = Links::refuse);

// The whole regular file (opened as openRegular does), or nothing when it cannot be opened or read
// or exceeds maxBytes.
std::optional<std::string> read(const std::string& path, std::int64_t maxBytes = 256LL << 20,
                                Links links = Links::refuse);

// The whole regular file `name` (one name, no "/") of a folder held open as `folder` (a handle
// opened with O_PATH will do), never through a link: nothing when it is missing, a link or no
// regular file, cannot be read, or exceeds maxBytes.
std::optional<std::string> readAt(int folder, const std::string& name, std::int64_t maxBytes);

// Writes to an exclusively created temporary file with an unpredictable name in the target's
// folder, flushes it to disk and renames it over the target. A failed write leaves the old file
// whole and no temporary behind. The new file keeps the mode of the regular file it replaces;
// `newMode` (less the umask) is for a file that was not there.
bool writeAtomically(const std::string& path, std::string_view bytes, mode_t newMode = 0644);
// The first half of writeAtomically: the temporary beside `path`, written whole, flushed and
// given its mode (that of the file at `path` when `keepMode` and there is one); its path, or
// nothing (and nothing left behind). The caller renames or removes it.
std::optional<std::string> writeTemporary(const std::string& path, std::string_view bytes,
                                          mode_t newMode = 0644, bool keepMode = true);
// The whole of a regular file open for reading, from where it stands, or nothing when it cannot be
// read or exceeds maxBytes. The descriptor stays open.
std::optional<std::string> readAll(int fd, std::int64_t maxBytes);

// Called on the reading thread after each chunk that read and readAll are handed: a read of a slow
// disk that keeps answering is making progress, however long the whole file takes. The door sets
// it; nothing by default.
void setOnChunk(void (*call)());

// The name of the file whose temporary `entry` is, when `entry` is a name writeAtomically gives
// its temporaries (".<name>.<12 letters or digits>.tmp"); nothing for any other name.
std::optional<std::string_view> temporaryOf(std::string_view entry);

// Creates the folder and its missing parents; those it makes get `mode` (less the umask).
bool makeFolders(const std::string& path, mode_t mode = 0777);

// What the symbolic link at `path` holds, or nothing when it is no link or cannot be read.
std::optional<std::string> linkTarget(const std::string& path);
// The same for `path` relative to a folder held open as `folder`.
std::optional<std::string> linkTargetAt(int folder, const std::string& path);

// The names in a folder (without "." and ".."), in the order the file system gives them; empty
// when the folder cannot be listed.
std::vector<std::string> list(const std::string& folder);
// The same names in byte order, for results that must not depend on the file system's order.
std::vector<std::string> listSorted(const std::string& folder);
// The names of a folder held open as `folder` (an O_PATH handle will do) in the file system's
// order, without "." and "..", and the errno that ended the listing early (0 when none did).
struct Listing {
    std::vector<std::string> names;
    int error = 0;
};
Listing listAt(int folder);
// The same names in byte order.
std::vector<std::string> listSortedAt(int folder);

}  // namespace brimvale::Files
