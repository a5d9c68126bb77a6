#include "scan/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fts.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <memory>

#include "scan/progress.hpp"
#include "util/hash.hpp"

namespace brimvale {

namespace {

// Files between two additions to the progress counter (and two looks at the cancel flag).
constexpr std::int64_t kReportEvery = 8192;

std::bitset<256> firstBytes(const std::vector<std::string>& names) {
    std::bitset<256> set;
    for (const auto& n : names)
        if (!n.empty()) set.set(static_cast<unsigned char>(n[0]));
    return set;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

inline std::int64_t allocated(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_blocks) * 512;
}

// One open folder of a walk.
struct Frame {
    std::int64_t bytes = 0;
    std::int64_t files = 0;
    bool record = false;
    std::uint8_t childMode = 0;  // levels below this folder that are recorded whatever their depth
    int artifact = -1;           // index into ArtifactKinds::kinds()
    bool git = false;
    bool project = false;
    std::optional<std::string> path;  // made only when needed
};

// What a walk makes of the entries it is shown, in the order a physical pre- and post-order walk
// shows them: sizes, records, large files and the folders it recognises. Both traversals below feed
// it the same events, so they differ only in how they read the disk. `path` arguments are callables
// that make the entry's path text; it is asked for only when needed.
class Collector {
  public:
    Collector(int baseDepth, std::uint8_t initialChildMode, const WalkRules& rules, bool detectArtifacts,
              InodeSet& inodes, ScanProgress* progress)
        : baseDepth_(baseDepth),
          initialChildMode_(initialChildMode),
          rules_(rules),
          detect_(detectArtifacts),
          inodes_(inodes),
          progress_(progress) {
        stack_.reserve(64);
    }

    // A folder in pre-order, `level` below the walk root. False when its contents are to be
    // skipped; it is still counted with its own blocks and left through leave().
    template <class PathFn>
    bool enter(int level, const char* name, const struct stat& st, PathFn&& path) {
        const int depth = baseDepth_ + level;
        Frame f;
        f.bytes = allocated(st);
        if (level == 0) {
            f.record = true;
            f.childMode = initialChildMode_;
        } else {
            f.record = rules_.recordDepth >= depth;
            if (!stack_.empty() && stack_.back().childMode > 0) {
                f.record = true;
                f.childMode = stack_.back().childMode - 1;
            }
        }
        bool descend = true;
        if (depth <= rules_.lookupDepth) {
            f.path = path();
            if (rules_.skip.count(*f.path)) descend = false;
            if (rules_.watch.count(*f.path)) f.record = true;
            if (rules_.grandchildrenWatch.count(*f.path)) {
                f.childMode = 2;
            } else if (rules_.childrenWatch.count(*f.path)) {
                f.childMode = std::max<std::uint8_t>(f.childMode, 1);
            }
        }
        if (detect_ && nesting_ == 0 && level >= 1) {
            if (std::strcmp(name, ".git") == 0) {
                f.git = true;
                if (!f.path) f.path = path();
                // The working folder of a repository is always recorded.
                if (!stack_.empty()) stack_.back().record = true;
            } else if (auto kind = ArtifactKinds::match(name)) {
                std::string here = f.path ? std::move(*f.path) : path();
                if (ArtifactKinds::confirm(ArtifactKinds::kinds()[*kind], here)) {
                    f.artifact = *kind;
                    nesting_ = 1;  // nothing inside a build folder is examined
                }
                f.path = std::move(here);
            }
        }
        stack_.push_back(std::move(f));
        return descend;
    }

    // The folder on top of the stack in post-order, or after it could not be read.
    template <class PathFn>
    void leave(PathFn&& path) {
        if (stack_.empty()) return;
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        if (!f.path && (f.record || f.artifact >= 0 || f.project)) f.path = path();
        if (f.project) out_.projects.push_back({*f.path, "project", f.bytes});
        if (f.artifact >= 0) {
            --nesting_;
            out_.artifacts.push_back({*f.path, ArtifactKinds::kinds()[f.artifact].name, f.bytes});
        }
        if (f.git) out_.repos.push_back({*f.path, ".git", f.bytes});
        if (f.record) out_.records.insert_or_assign(std::move(*f.path), DirStat{f.bytes, f.files});
        add(f.bytes, f.files);
    }

    // Any entry that is not a folder: regular file, symbolic link (measured as itself) or other.
    // False when the walk has been cancelled and must stop at once.
    template <class PathFn>
    bool file(const char* name, const struct stat& st, PathFn&& path) {
        std::int64_t bytes = allocated(st);
        const bool regular = S_ISREG(st.st_mode);
        if (regular && st.st_nlink >= 2 &&
            !inodes_.insert({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}))
            bytes = 0;  // counted where it was first seen; still a file here
        add(bytes, 1);
        if (detect_ && nesting_ == 0 && regular && stack_.size() >= 2 && !stack_.back().project &&
            ProjectMarkers::match(name))
            stack_.back().project = true;
        if (rules_.largeFile > 0 && bytes >= rules_.largeFile)
            out_.large.push_back({path(), bytes, static_cast<std::int64_t>(st.st_size),
                                  static_cast<std::uint64_t>(st.st_ino), Date::fromTimespec(st.st_mtim),
                                  Date::fromTimespec(st.st_atim)});
        if (++sinceReport_ == kReportEvery) {
            if (progress_) {
                progress_->add(sinceReport_);
                if (progress_->isCancelled()) return false;
            }
            sinceReport_ = 0;
        }
        return true;
    }

    // The walk reached its end.
    UnitOutput finish() {
        if (progress_ && sinceReport_ > 0) progress_->add(sinceReport_);
        return std::move(out_);
    }

    // The walk was cancelled: what was gathered; folders still open count nowhere.
    UnitOutput abandon() { return std::move(out_); }

  private:
    void add(std::int64_t bytes, std::int64_t files) {
        if (stack_.empty()) {
            out_.total.bytes += bytes;
            out_.total.files += files;
        } else {
            stack_.back().bytes += bytes;
            stack_.back().files += files;
        }
    }

    const int baseDepth_;
    const std::uint8_t initialChildMode_;
    const WalkRules& rules_;
    const bool detect_;
    InodeSet& inodes_;
    ScanProgress* const progress_;
    std::vector<Frame> stack_;
    UnitOutput out_;
    std::int64_t sinceReport_ = 0;
    int nesting_ = 0;
};

// The physical, same-device, no-chdir walk on descriptors: each folder is opened relative to its
// parent and read whole with getdents64, each entry stat'ed relative to its folder with statx.
// Compared with fts, which lstats every entry by its full path and allocates a record per entry,
// this saves the path lookups and the allocations; entries, order, sizes and paths are the ones fts
// gives (directory order, pre- and post-order folders, cycles and other devices not entered).
class DescriptorWalk {
  public:
    DescriptorWalk(const std::string& root, Collector& collector) : root_(root), c_(collector) {}

    ~DescriptorWalk() {
        for (auto& level : levels_)
            if (level.fd >= 0) ::close(level.fd);
    }

    DescriptorWalk(const DescriptorWalk&) = delete;
    DescriptorWalk& operator=(const DescriptorWalk&) = delete;

    UnitOutput run() {
        if (root_.empty()) return {};  // no such path, as fts_open says
        struct stat st {};
        if (!statEntry(AT_FDCWD, root_.c_str(), st)) return c_.finish();
        path_ = root_;
        auto here = [this] { return path_; };
        if (!S_ISDIR(st.st_mode)) return c_.file(root_.c_str(), st, here) ? c_.finish() : c_.abandon();
        rootDev_ = st.st_dev;
        if (!c_.enter(0, root_.c_str(), st, here) || !push(AT_FDCWD, root_.c_str(), st, 0)) c_.leave(here);

        while (depth_ > 0) {
            const dirent64* d = next(levels_[depth_ - 1]);
            if (!d) {
                pop();
                continue;
            }
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            const int dirFd = fdOf(depth_ - 1);
            if (dirFd < 0) {
                levels_[depth_ - 1].next = levels_[depth_ - 1].used;  // the folder is gone
                continue;
            }
            if (!statEntry(dirFd, name, st)) continue;
            // A child's path is its parent's, less one trailing slash (a root given as "/" or
            // "a/"), a slash and its name.
            const std::size_t parentLen = path_.size();
            const std::size_t prefix = parentLen - (path_.back() == '/' ? 1 : 0);
            if (S_ISDIR(st.st_mode)) {
                if (isAncestor(st)) continue;  // a folder that contains itself (a bind mount)
                path_.resize(prefix);
                path_ += '/';
                path_ += name;
                const int level = static_cast<int>(depth_);
                // Another device is seen as a folder with its own blocks only.
                if (c_.enter(level, name, st, here) && st.st_dev == rootDev_ &&
                    push(dirFd, name, st, prefix + 1))
                    continue;
                c_.leave(here);
                path_.resize(parentLen);
                continue;
            }
            auto entryPath = [&] {
                std::string p;
                p.reserve(prefix + 1 + std::strlen(name));
                p.append(path_, 0, prefix);
                p += '/';
                p += name;
                return p;
            };
            if (!c_.file(name, st, entryPath)) return c_.abandon();
        }
        return c_.finish();
    }

  private:
    // One folder being listed. Levels past the current depth keep their buffers for reuse.
    struct Level {
        int fd = -1;  // closed when too many are open; reopened through the parent on demand
        dev_t dev = 0;
        ino_t ino = 0;
        std::unique_ptr<char[]> buffer;  // the folder's getdents64 records, read whole
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::size_t next = 0;
        std::size_t pathLen = 0;    // path_[0, pathLen) is this folder's path
        std::size_t nameStart = 0;  // and its name starts here (0 for the root: the whole path)
    };

    // Open descriptors a walk keeps at most, so that many walks at once leave the process enough;
    // a folder whose descriptor was closed is reopened through its parent when it is needed again.
    static constexpr int kMaxOpen = 16;
    static constexpr std::size_t kFirstBuffer = 32 * 1024;
    static constexpr std::size_t kRecordRoom = 2 * 1024;  // more than the largest record

    // lstat of an entry of a folder, through statx asking only for what the walk reads; fstatat
    // where the kernel (or a sandbox) has no statx.
    static bool statEntry(int at, const char* name, struct stat& st) {
        static std::atomic<bool> noStatx{false};
        if (!noStatx.load(std::memory_order_relaxed)) {
            constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE |
                                       STATX_BLOCKS | STATX_MTIME | STATX_ATIME;
            struct statx sx;
            if (::statx(at, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kMask, &sx) == 0) {
                st.st_mode = sx.stx_mode;
                st.st_nlink = sx.stx_nlink;
                st.st_ino = sx.stx_ino;
                st.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
                st.st_size = static_cast<off_t>(sx.stx_size);
                st.st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
                st.st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
                st.st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
                return true;
            }
            if (errno != ENOSYS) return false;
            noStatx.store(true, std::memory_order_relaxed);
        }
        return ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

    static int openFolder(int at, const char* name) {
        return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    }

    // Opens and reads a folder that has just been entered; false when it cannot be read (fts's
    // FTS_DNR: the caller leaves it at once).
    bool push(int at, const char* name, const struct stat& st, std::size_t nameStart) {
        int fd = openFolder(at, name);
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && shed(at)) fd = openFolder(at, name);
        if (fd < 0) return false;
        if (levels_.size() == depth_) levels_.emplace_back();
        Level& level = levels_[depth_];
        level.fd = fd;
        level.dev = st.st_dev;
        level.ino = st.st_ino;
        level.pathLen = path_.size();
        level.nameStart = nameStart;
        readAll(level);
        ++open_;
        ++depth_;
        trim(depth_ - 1);
        return true;
    }

    void pop() {
        Level& level = levels_[depth_ - 1];
        if (level.fd >= 0) {
            ::close(level.fd);
            level.fd = -1;
            --open_;
        }
        c_.leave([this] { return path_; });
        --depth_;
        if (depth_ > 0) path_.resize(levels_[depth_ - 1].pathLen);
    }

    // The whole listing, so that the descriptor may be closed and reopened without a position.
    // A read error ends the listing where it happened, as a failing readdir does.
    static void readAll(Level& level) {
        level.used = level.next = 0;
        if (!level.buffer) {
            level.buffer = std::make_unique<char[]>(kFirstBuffer);
            level.capacity = kFirstBuffer;
        }
        for (;;) {
            if (level.capacity - level.used < kRecordRoom) {
                auto bigger = std::make_unique<char[]>(level.capacity * 2);
                std::memcpy(bigger.get(), level.buffer.get(), level.used);
                level.buffer = std::move(bigger);
                level.capacity *= 2;
            }
            const ssize_t n =
                ::getdents64(level.fd, level.buffer.get() + level.used, level.capacity - level.used);
            if (n > 0) {
                level.used += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return;
        }
    }

    static const dirent64* next(Level& level) {
        if (level.next >= level.used) return nullptr;
        const auto* d = reinterpret_cast<const dirent64*>(level.buffer.get() + level.next);
        level.next += d->d_reclen;
        return d;
    }

    bool isAncestor(const struct stat& st) const {
        for (std::size_t i = 0; i < depth_; ++i)
            if (levels_[i].ino == st.st_ino && levels_[i].dev == st.st_dev) return true;
        return false;
    }

    // The descriptor of levels_[i], reopened through its parent (or the root path) when it was
    // closed; -1 when the folder is no longer the one that was listed.
    int fdOf(std::size_t i) {
        Level& level = levels_[i];
        if (level.fd >= 0) return level.fd;
        int at = AT_FDCWD;
        std::string name = root_;
        if (i > 0) {
            at = fdOf(i - 1);
            if (at < 0) return -1;
            name = path_.substr(level.nameStart, level.pathLen - level.nameStart);
        }
        int fd = openFolder(at, name.c_str());
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && shed(at)) fd = openFolder(at, name.c_str());
        if (fd < 0) return -1;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || st.st_dev != level.dev || st.st_ino != level.ino) {
            ::close(fd);
            return -1;
        }
        level.fd = fd;
        ++open_;
        trim(i);
        return fd;
    }

    // Keeps the open descriptors within kMaxOpen, closing the shallowest first (they are needed
    // again only when their next sub-folder is opened).
    void trim(std::size_t keep) {
        for (std::size_t i = 0; i < depth_ && open_ > kMaxOpen; ++i) {
            if (i == keep || levels_[i].fd < 0) continue;
            ::close(levels_[i].fd);
            levels_[i].fd = -1;
            --open_;
        }
    }

    // Out of descriptors: closes every open level but the one given; true when any was closed.
    bool shed(int keepFd) {
        bool closed = false;
        for (std::size_t i = 0; i < depth_; ++i) {
            if (levels_[i].fd < 0 || levels_[i].fd == keepFd) continue;
            ::close(levels_[i].fd);
            levels_[i].fd = -1;
            --open_;
            closed = true;
        }
        return closed;
    }

    const std::string& root_;
    Collector& c_;
    std::string path_;  // the current folder's path, as fts would give it
    std::vector<Level> levels_;
    std::size_t depth_ = 0;  // levels_[0, depth_) are the open folders, root first
    int open_ = 0;
    dev_t rootDev_ = 0;
};

}  // namespace

std::size_t InodeSet::KeyHash::operator()(const Key& k) const noexcept {
    std::size_t seed = std::hash<std::uint64_t>{}(k.dev);
    hashCombine(seed, std::hash<std::uint64_t>{}(k.ino));
    return seed;
}

bool InodeSet::insert(Key key) {
    std::lock_guard g(lock_);
    return seen_.insert(key).second;
}

std::size_t InodeSet::size() const {
    std::lock_guard g(lock_);
    return seen_.size();
}

namespace ArtifactKinds {

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> table = {
        {"node_modules", {}, {}},
        {"bower_components", {}, {}},
        {".terraform", {}, {}},
        {".tox", {}, {}},
        {"target", {"pom.xml", "Cargo.toml", "build.sbt"}, {}},
        {"build", {"build.gradle", "build.gradle.kts"}, {}},
        {".gradle", {"build.gradle", "build.gradle.kts", "settings.gradle", "settings.gradle.kts"}, {}},
        {"node", {"pom.xml"}, {"node"}},
        {".venv", {}, {"pyvenv.cfg"}},
        {"venv", {}, {"pyvenv.cfg"}},
        {".next", {"package.json"}, {}},
        {".nuxt", {"package.json"}, {}},
        {".turbo", {"package.json"}, {}},
        {".angular", {"package.json"}, {}},
        {".parcel-cache", {"package.json"}, {}},
        {".yarn", {"package.json"}, {}},
        {"Pods", {"Podfile"}, {}},
        {".build", {"Package.swift"}, {}},
        {".dart_tool", {"pubspec.yaml"}, {}},
        {"DerivedData", {"Package.swift", "Podfile", "project.yml"}, {}},
    };
    return table;
}

std::optional<int> match(const char* name) {
    static const std::bitset<256> first = [] {
        std::vector<std::string> names;
        for (const auto& k : kinds()) names.push_back(k.name);
        return firstBytes(names);
    }();
    if (!first.test(static_cast<unsigned char>(name[0]))) return std::nullopt;
    const auto& table = kinds();
    for (size_t i = 0; i < table.size(); ++i)
        if (std::strcmp(table[i].name.c_str(), name) == 0) return static_cast<int>(i);
    return std::nullopt;
}

bool confirm(const Kind& kind, std::string_view path) {
    std::string parent(path.substr(0, std::min(path.size(), path.rfind('/'))));
    std::string self(path);
    auto any = [](const std::vector<std::string>& names, const std::string& folder) {
        return names.empty() || std::any_of(names.begin(), names.end(),
                                            [&](const std::string& n) { return exists(folder + "/" + n); });
    };
    return any(kind.siblings, parent) && any(kind.inside, self);
}

}  // namespace ArtifactKinds

namespace ProjectMarkers {

const std::vector<std::string>& names() {
    static const std::vector<std::string> table = {
        "package.json",   "pom.xml",          "build.gradle", "build.gradle.kts", "Cargo.toml",
        "pyproject.toml", "requirements.txt", "setup.py",     "go.mod",           "Gemfile",
        "composer.json",  "Package.swift",    "Podfile",      "pubspec.yaml",     "CMakeLists.txt"};
    return table;
}

bool match(const char* name) {
    static const std::bitset<256> first = firstBytes(names());
    if (!first.test(static_cast<unsigned char>(name[0]))) return false;
    for (const auto& n : names())
        if (std::strcmp(n.c_str(), name) == 0) return true;
    return false;
}

}  // namespace ProjectMarkers

UnitOutput walkTree(const std::string& root, int baseDepth, std::uint8_t initialChildMode,
                    const WalkRules& rules, bool detectArtifacts, InodeSet& inodes, ScanProgress* progress) {
    Collector collector(baseDepth, initialChildMode, rules, detectArtifacts, inodes, progress);
    return DescriptorWalk(root, collector).run();
}

UnitOutput walkTreeFts(const std::string& root, int baseDepth, std::uint8_t initialChildMode,
                       const WalkRules& rules, bool detectArtifacts, InodeSet& inodes,
                       ScanProgress* progress) {
    std::string rootCopy = root;
    char* roots[] = {rootCopy.data(), nullptr};
    FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
    if (!fts) return {};
    Collector collector(baseDepth, initialChildMode, rules, detectArtifacts, inodes, progress);
    while (FTSENT* e = ::fts_read(fts)) {
        auto path = [e] { return std::string(e->fts_path, e->fts_pathlen); };
        switch (e->fts_info) {
            case FTS_D:
                if (!collector.enter(e->fts_level, e->fts_name, *e->fts_statp, path))
                    ::fts_set(fts, e, FTS_SKIP);
                break;
            case FTS_DP:
            case FTS_DNR:  // arrives once, in place of the post-order visit
                collector.leave(path);
                break;
            case FTS_F:
            case FTS_SL:
            case FTS_SLNONE:
            case FTS_DEFAULT:
                if (!collector.file(e->fts_name, *e->fts_statp, path)) {
                    ::fts_close(fts);
                    return collector.abandon();
                }
                break;
            default:  // cycles, dots, errors, entries without stat information
                break;
        }
    }
    ::fts_close(fts);
    return collector.finish();
}

std::optional<DirStat> SizeIndex::known(const std::string& path) const {
    std::lock_guard g(lock_);
    auto it = map_.find(path);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

DirStat SizeIndex::stat(const std::string& path) {
    if (auto k = known(path)) return *k;
    if (!exists(path)) return {};
    InodeSet fresh;
    DirStat total = walkTree(path, 0, 0, WalkRules{}, false, fresh, nullptr).total;
    store(path, total);
    return total;
}

void SizeIndex::walk(const std::string& root, int depth) {
    WalkRules rules;
    rules.recordDepth = depth;
    InodeSet fresh;
    UnitOutput out = walkTree(root, 0, 0, rules, false, fresh, progress_);
    merge(out.records);
    store(root, out.total);
}

void SizeIndex::merge(const FolderRecords& records) {
    std::lock_guard g(lock_);
    for (const auto& [path, value] : records) map_[path] = value;
}

void SizeIndex::store(const std::string& path, DirStat value) {
    std::lock_guard g(lock_);
    map_[path] = value;
}

FolderRecords SizeIndex::snapshot() const {
    std::lock_guard g(lock_);
    return map_;
}

}  // namespace brimvale
