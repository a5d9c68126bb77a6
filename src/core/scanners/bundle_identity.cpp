#include "scanners/bundle_identity.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "platform/door.hpp"
#include "platform/plist.hpp"
#include "platform/plist_shape.hpp"
#include "util/files.hpp"
#include "util/read_budget.hpp"

namespace brimvale {

namespace {

using State = BundleIdentity::State;
using Look = BundleIdentities::Look;

BundleIdentity inState(State state) {
    BundleIdentity out;
    out.state = state;
    return out;
}

// lstat with its errno; nothing when the door would not let the path be read.
std::optional<Look> look(const std::string& path) {
    return platform::Door::readItself<Look>(path, [path]() -> std::optional<Look> {
        Look out;
        if (::lstat(path.c_str(), &out.st) != 0) out.error = errno;
        return out;
    });
}

struct Opened {
    std::optional<std::string> bytes;
    dev_t device = 0;
    ino_t inode = 0;
};

// The bytes of the regular file at `path` and what they belong to, so that what was read is known
// to be the file that was looked at.
std::optional<Opened> open(const std::string& path, std::int64_t size) {
    return platform::Door::readItself<Opened>(path, [path, size]() -> std::optional<Opened> {
        Opened out;
        const platform::UniqueFd fd(Files::openRegular(path, Files::Links::refuse));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0) return out;
        out.device = st.st_dev;
        out.inode = st.st_ino;
        out.bytes = Files::readAll(fd.get(), size);
        return out;
    });
}

std::string field(const PlistValue& info, const char* key) {
    std::optional<std::string> text = info.stringAt(key);
    if (!text || text->size() > BundleIdentities::kMostChars) return {};
    return std::move(*text);
}

// The list at `path`, which lstat found to be `st`. Its bytes and the most they may build are
// reserved before a byte is read, as every property-list reader does, so many at once cost no more
// than the scan's budget.
BundleIdentity readList(const std::string& path, const struct stat& st) {
    const std::int64_t size = st.st_size;
    ReadBudget::Reservation held =
        ReadBudget::shared().reserve(size + static_cast<std::int64_t>(PlistShape::mostFor(size)));
    if (!held) return inState(State::unread);
    const std::optional<Opened> opened = open(path, size);
    if (!opened || !opened->bytes || opened->device != st.st_dev || opened->inode != st.st_ino)
        return inState(State::unread);
    // A byte-order mark before the XML is read as the system reads it: as nothing.
    std::string_view bytes = *opened->bytes;
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    // Refused by its shape: costlier than a list may be, or a binary list its reader cannot follow.
    // Either way the scan chose not to read it, so it is unread rather than damaged.
    const std::optional<std::int64_t> cost = Plist::cost(bytes);
    if (!cost || static_cast<std::int64_t>(bytes.size()) + *cost > held.bytes())
        return inState(State::unread);
    held.shrinkTo(static_cast<std::int64_t>(bytes.size()) + *cost);
    const std::optional<PlistValue> info = Plist::parseKept(bytes, *cost);
    if (!info) return inState(State::damaged);
    BundleIdentity out = inState(State::read);
    out.identifier = field(*info, "CFBundleIdentifier");
    out.name = field(*info, "CFBundleName");
    out.executable = field(*info, "CFBundleExecutable");
    out.version = field(*info, "CFBundleShortVersionString");
    return out;
}

}  // namespace

struct BundleIdentities::File {
    std::mutex lock;  // held while the file is read: a second asker waits for the first one's answer
    bool done = false;
    BundleIdentity identity;
};

BundleIdentity BundleIdentities::of(const std::string& bundle, bool listed) {
    const std::string path = bundle + "/Contents/Info.plist";
    auto unread = [&] {
        remember(bundle, false);
        return inState(State::unread);
    };
    const std::optional<Look> looked = lookOnce(path);
    if (!looked) return unread();
    // An installed application without a readable identity may own data under any name: whatever
    // the reason (one being updated has no list for a moment), it is remembered as unknown.
    auto unknown = [&](State state) {
        if (listed) remember(bundle, false, false);
        return inState(state);
    };
    if (looked->error == ENOENT || looked->error == ENOTDIR) return unknown(State::missing);
    const struct stat& st = looked->st;
    if (looked->error != 0 || S_ISLNK(st.st_mode)) return unread();
    if (!S_ISREG(st.st_mode) || st.st_size <= 0) return unknown(State::damaged);
    if (st.st_size > Plist::kMaxBytes) return unread();

    std::shared_ptr<File> file;
    {
        const std::lock_guard guard(lock_);
        const Key key{st.st_dev, st.st_ino};
        if (auto it = files_.find(key); it != files_.end()) {
            file = it->second;
        } else {
            file = std::make_shared<File>();
            if (files_.size() < kMostFiles) files_.emplace(key, file);
        }
    }
    BundleIdentity identity;
    {
        const std::lock_guard guard(file->lock);
        if (!file->done) {
            file->identity = readList(path, st);
            file->done = true;
            const std::lock_guard count(lock_);
            ++reads_;
        }
        identity = file->identity;
    }
    if (identity.state == State::unread)
        remember(bundle, false);
    else if (listed && identity.identifier.empty())
        remember(bundle, false, false);
    return identity;
}

std::vector<std::string> BundleIdentities::list(const std::string& folder) {
    std::optional<std::vector<std::string>> names = platform::Door::listing(folder);
    if (!names) {
        remember(folder, true);
        return {};
    }
    return std::move(*names);
}

std::vector<platform::Door::Entry> BundleIdentities::entries(const std::string& folder,
                                                             const std::vector<std::string>& passedBy) {
    std::optional<std::vector<platform::Door::Entry>> found = platform::Door::entries(folder, passedBy);
    if (!found) {
        remember(folder, true);
        return {};
    }
    return std::move(*found);
}

std::optional<BundleIdentities::Look> BundleIdentities::lookOnce(const std::string& path) {
    {
        const std::lock_guard guard(lock_);
        if (const auto it = looks_.find(path); it != looks_.end()) return it->second;
    }
    std::optional<Look> looked = look(path);
    // What the door would not let be read is asked again: its reason is the scan's, not the file's.
    if (looked) {
        const std::lock_guard guard(lock_);
        if (looks_.size() < kMostFiles) looks_.emplace(path, *looked);
    }
    return looked;
}

void BundleIdentities::passedBy(const std::string& path, bool folder) {
    remember(path, folder);
}

void BundleIdentities::remember(const std::string& path, bool folder, bool unread) {
    const std::lock_guard guard(lock_);
    if (!unknown_) {
        unknown_ = Unknown{path, folder, false, unread, false};
        return;
    }
    // What lies inside a bundle already named is that bundle's.
    auto within = [](const std::string& inner, const std::string& outer) {
        return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
    };
    if (unknown_->path == path || within(path, unknown_->path)) return;
    if (within(unknown_->path, path)) {
        unknown_->path = path;
        unknown_->folder = folder;
        unknown_->unread = unread;
        return;
    }
    if (unread != unknown_->unread) unknown_->mixedWhy = true;
    unknown_->several = true;
    if (path < unknown_->path) {
        unknown_->path = path;
        unknown_->folder = folder;
        unknown_->unread = unread;
    }
}

std::optional<BundleIdentities::Unknown> BundleIdentities::unknown() const {
    const std::lock_guard guard(lock_);
    return unknown_;
}

std::size_t BundleIdentities::reads() const {
    const std::lock_guard guard(lock_);
    return reads_;
}

}  // namespace brimvale
