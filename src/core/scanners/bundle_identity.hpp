#pragma once

// What identifies the bundles a scan meets, read from their information property lists once per
// scan, and which of them the scan could not tell.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/door.hpp"

namespace brimvale {

struct BundleIdentity {
    // `missing` (no information property list) and `damaged` (one that is no regular file, is
    // empty or is no property list) are the bundle's own state. `unread` is the scan's: a disk that
    // did not answer, a read left behind, a list larger or costlier than a reader may take, a link
    // or a file the scan may not open. In every case but `read` with an identifier, what the bundle
    // is stays unknown, and so does what it owns.
    enum class State { read, missing, damaged, unread };

    State state = State::missing;
    // As the list writes them; "" when absent, not text, or longer than any real one.
    std::string identifier;  // CFBundleIdentifier
    std::string name;        // CFBundleName
    std::string executable;  // CFBundleExecutable
    std::string version;     // CFBundleShortVersionString
};

// The identities of one scan. Each information property list, known by its device and inode, is
// read and parsed once however many bundles hold it and however often it is asked for: later asks,
// by any of its names and on any thread, get the same answer. Only the few strings above are kept
// for each file, and only for so many files; past that a file is read each time it is asked for.
class BundleIdentities {
  public:
    static constexpr std::size_t kMostFiles = 20'000;
    static constexpr std::size_t kMostChars = 512;

    // What the scan could not tell: the first place (in path order) where a bundle's identity, or
    // the bundles a folder holds, could not be read for the scan's own reasons, or where an
    // installed application's list was read and names no identifier.
    struct Unknown {
        std::string path;
        bool folder = false;    // a folder of bundles that could not be listed
        bool several = false;   // other places as well
        bool unread = true;     // `path` could not be read; false: it was, and names no identifier
        bool mixedWhy = false;  // among the places, some could not be read and some name none
    };

    BundleIdentities() = default;
    BundleIdentities(const BundleIdentities&) = delete;
    BundleIdentities& operator=(const BundleIdentities&) = delete;

    // The identity of the bundle at `bundle`; an unread one is remembered. An application the scan
    // lists as installed (`listed`) is remembered whenever it has no identity: whatever lies in the
    // folders nested bundles are looked for in, and is no bundle, only when the scan could not read it.
    BundleIdentity of(const std::string& bundle, bool listed = false);
    // The entries of a folder that holds bundles. One the scan could not list (its disk did not
    // answer, or the listing was left behind) is remembered and gives none, as one not there does.
    std::vector<std::string> list(const std::string& folder);
    // The same with what lstat says of each entry (see `Door::entries`), `passedBy` left out unasked.
    std::vector<platform::Door::Entry> entries(const std::string& folder,
                                               const std::vector<std::string>& passedBy = {});
    // A bundle, or a folder of them, the scan passed by because its disk did not answer.
    void passedBy(const std::string& path, bool folder);

    std::optional<Unknown> unknown() const;
    // How many property lists were read and parsed.
    std::size_t reads() const;

    // What lstat found at a path, with its errno.
    struct Look {
        int error = 0;
        struct stat st {};
    };

  private:
    struct File;
    using Key = std::pair<dev_t, ino_t>;

    void remember(const std::string& path, bool folder, bool unread = true);
    // The look at an information property list, taken once a scan for each path.
    std::optional<Look> lookOnce(const std::string& path);

    mutable std::mutex lock_;  // guards everything below
    std::map<Key, std::shared_ptr<File>> files_;
    std::map<std::string, Look> looks_;
    std::size_t reads_ = 0;
    std::optional<Unknown> unknown_;
};

}  // namespace brimvale
