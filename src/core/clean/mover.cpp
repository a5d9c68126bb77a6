#include "clean/mover.hpp"

#include <fcntl.h>
#include <fts.h>
#include <sys/stat.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "clean/clean_support.hpp"
#include "clean/removal.hpp"
#include "model/format.hpp"
#include "platform/mounted_volumes.hpp"
#include "platform/tool_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace brimvale::Mover {

namespace {

constexpr double kTimeout = 21'600;  // six hours
constexpr int kMostNames = 10'000;

Problem problem(std::string message) {
    return Problem{std::move(message)};
}

std::string errorPhrase(int error) {
    return platform::errorText(error) + ".";
}

// What is read of a file at once when its content is compared.
constexpr std::int64_t kCompareChunk = 1 << 20;

// A run of a file's data, or of a hole, from some offset up to `end` (not past `size`).
struct Extent {
    bool data = true;
    std::int64_t end = 0;
};

// The run that starts at `at`. A file system that cannot tell holes has data everywhere: reading it
// is always right, only slower.
Extent extentAt(int fd, std::int64_t at, std::int64_t size) {
    const off_t data = ::lseek(fd, off_t(at), SEEK_DATA);
    if (data < 0) return errno == ENXIO ? Extent{false, size} : Extent{true, size};
    if (data > at) return Extent{false, std::min<std::int64_t>(data, size)};
    const off_t hole = ::lseek(fd, off_t(at), SEEK_HOLE);
    if (hole <= at) return Extent{true, size};
    return Extent{true, std::min<std::int64_t>(hole, size)};
}

bool readFully(int fd, char* into, std::int64_t length, std::int64_t at) {
    while (length > 0) {
        const ssize_t n = ::pread(fd, into, std::size_t(length), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        at += n;
        length -= n;
    }
    return true;
}

bool allZero(const char* bytes, std::int64_t length) {
    return std::all_of(bytes, bytes + length, [](char c) { return c == 0; });
}

}  // namespace

bool sameContent(int a, int b, std::int64_t size) {
    struct stat sa {};
    struct stat sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != size || sb.st_size != size)
        return false;
    std::vector<char> x(std::size_t(std::min(size, kCompareChunk)));
    std::vector<char> y(x.size());
    for (std::int64_t at = 0; at < size;) {
        // Up to where neither file changes between data and hole: a hole on both sides is the same
        // zeros, a hole on one side needs zeros on the other (a file system that keeps no holes
        // wrote them), and data on both is compared byte for byte.
        const Extent ea = extentAt(a, at, size);
        const Extent eb = extentAt(b, at, size);
        const std::int64_t end = std::min(ea.end, eb.end);
        if (end <= at) return false;
        for (std::int64_t from = at; (ea.data || eb.data) && from < end;) {
            const std::int64_t n = std::min(kCompareChunk, end - from);
            if (ea.data && !readFully(a, x.data(), n, from)) return false;
            if (eb.data && !readFully(b, y.data(), n, from)) return false;
            if (ea.data && eb.data ? std::memcmp(x.data(), y.data(), std::size_t(n)) != 0
                                   : !allZero(ea.data ? x.data() : y.data(), n))
                return false;
            from += n;
        }
        at = end;
    }
    return true;
}

std::optional<std::int64_t> free(const std::string& path) {
    const auto capacity = platform::readCapacity(path);
    if (!capacity) return std::nullopt;
    return capacity->available;
}

bool applies(const Finding& finding, const std::string& home) {
    static constexpr Section kSections[] = {Section::largeFiles, Section::media,      Section::git,
                                            Section::downloads,  Section::containers, Section::duplicates};
    if (finding.action.kind != CleanAction::trash || finding.paths.empty() || finding.paths.size() > 200)
        return false;
    if (std::find(std::begin(kSections), std::end(kSections), finding.section) == std::end(kSections))
        return false;
    if (home.empty() || home == "/") return false;
    for (const std::string& path : finding.paths)
        if (!path.starts_with(home + "/")) return false;
    return true;
}

std::optional<std::map<std::string, std::int64_t>> files(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    std::map<std::string, std::int64_t> list;
    if (!S_ISDIR(st.st_mode)) {
        list[""] = st.st_size;
        return list;
    }
    const std::string root = Paths::standardize(path);
    char* roots[] = {const_cast<char*>(root.c_str()), nullptr};
    FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr);
    if (!fts) return std::nullopt;
    bool failed = false;
    errno = 0;
    while (FTSENT* entry = ::fts_read(fts)) {
        switch (entry->fts_info) {
            case FTS_DNR:
            case FTS_ERR:
            case FTS_NS:
                // A part that cannot be listed or examined would make the list shorter, not wrong.
                failed = true;
                break;
            case FTS_F:
                list[std::string(entry->fts_path + root.size() + 1)] = entry->fts_statp->st_size;
                break;
            default:
                break;
        }
        if (failed) break;
        errno = 0;
    }
    if (errno != 0) failed = true;
    ::fts_close(fts);
    if (failed) return std::nullopt;
    return list;
}

std::optional<std::string> verify(const std::string& original, const std::string& copy) {
    const auto source = files(original);
    const auto copied = files(copy);
    if (!source || !copied) return "the copy cannot be read.";

    // A link is copied as itself: the copy must be a link to the same place.
    struct stat st {};
    if (::lstat(original.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        const auto target = Files::linkTarget(original);
        if (!target || Files::linkTarget(copy) != target) return "the file differs in the copy.";
        return std::nullopt;
    }

    const auto label = [](const std::string& relative) { return relative.empty() ? "the file" : relative; };
    std::vector<std::pair<std::string, std::int64_t>> filled;
    for (const auto& [relative, size] : *source) {
        const auto it = copied->find(relative);
        if (it == copied->end() || it->second != size)
            return label(relative) + " is missing or shorter in the copy.";
        if (size > 0) filled.emplace_back(relative, size);
    }

    const auto at = [](const std::string& root, const std::string& relative) {
        return relative.empty() ? root : root + "/" + relative;
    };
    std::vector<char> differs(filled.size(), 0);
    std::atomic<bool> found{false};
    tbb::parallel_for(std::size_t{0}, filled.size(), [&](std::size_t i) {
        if (found.load()) return;
        const auto& [relative, size] = filled[i];
        const auto open = [](const std::string& path) {
            return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        };
        const platform::UniqueFd a = open(at(original, relative));
        const platform::UniqueFd b = a ? open(at(copy, relative)) : platform::UniqueFd();
        if (!a || !b || !sameContent(a.get(), b.get(), size)) {
            differs[i] = 1;
            found.store(true);
        }
    });
    for (std::size_t i = 0; i < filled.size(); ++i)
        if (differs[i]) return label(filled[i].first) + " differs in the copy.";
    return std::nullopt;
}

namespace {

// Nothing when the copy `name` in the held folder `copies` holds every entry of the record that the
// item (the entry `leaf` of the held folder `parent`) still has as recorded, each of the same kind,
// a file with the same bytes, a link with the same target; else what differs. An entry that changed
// since it was recorded is not looked at: the removal leaves it, whatever the copy holds.
std::optional<std::string> checkKept(KeptRecord& kept, int parent, const std::string& leaf, int copies,
                                     const std::string& name) {
    const auto label = [](const std::string& relative) { return relative.empty() ? "the file" : relative; };
    const auto at = [](const std::string& root, const std::string& relative) {
        return relative.empty() ? root : root + "/" + relative;
    };
    std::optional<std::string> problem;
    std::vector<char> held(kept.entries().size(), 0);
    std::vector<std::uint32_t> filled;
    kept.visit([&](std::size_t index, const std::string& relative) {
        if (problem) return;
        // What changed since it was recorded is not kept, whatever the copy holds; what cannot be
        // looked at leaves the copy unproven.
        const KeptRecord::Now now = kept.now(parent, leaf, index, relative);
        if (now == KeptRecord::Now::unknown) problem = "the copy cannot be read.";
        if (now != KeptRecord::Now::asRecorded) return;
        const KeptRecord::Entry& entry = kept.entries()[index];
        struct stat st {};
        const int seen =
            ::fstatat(copies, at(name, relative).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        if (seen != 0 && seen != ENOENT) {
            problem = "the copy cannot be read.";
        } else if (seen == ENOENT || (st.st_mode & S_IFMT) != entry.type ||
                   (entry.type == S_IFREG && st.st_size != entry.size)) {
            problem = label(relative) + " is missing or shorter in the copy.";
        } else if (entry.type == S_IFLNK) {
            const auto target = Files::linkTargetAt(parent, at(leaf, relative));
            if (!target || Files::linkTargetAt(copies, at(name, relative)) != target)
                problem = label(relative) + " differs in the copy.";
            held[index] = 1;
        } else if (entry.type == S_IFREG && entry.size > 0) {
            filled.push_back(std::uint32_t(index));
        } else {
            held[index] = 1;
        }
    });
    if (problem) return problem;

    std::vector<char> differs(filled.size(), 0);
    std::atomic<bool> found{false};
    tbb::parallel_for(std::size_t{0}, filled.size(), [&](std::size_t i) {
        if (found.load()) return;
        const std::size_t index = filled[i];
        const std::int64_t size = kept.entries()[index].size;
        const std::string relative = kept.relative(index);
        // The bytes of the file recorded, read while it stays as recorded; one that changes
        // meanwhile stays where it is.
        const platform::UniqueFd original(
            ::openat(parent, at(leaf, relative).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!original || ::fstat(original.get(), &st) != 0 || !kept.matches(index, st)) return;
        const platform::UniqueFd copied(
            ::openat(copies, at(name, relative).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const bool same = copied && sameContent(original.get(), copied.get(), size);
        if (::fstat(original.get(), &st) != 0 || !kept.matches(index, st)) return;
        if (!same) {
            differs[i] = 1;
            found.store(true);
        } else {
            held[index] = 1;
        }
    });
    for (std::size_t i = 0; i < filled.size(); ++i)
        if (differs[i]) return label(kept.relative(filled[i])) + " differs in the copy.";
    kept.confirm(held);
    return std::nullopt;
}

// The copy a removal afterwards compares each file of the item with again, right before the file
// goes: an edit through a shared mapping since the copy was checked changes no time. Each file of the
// copy is reached from the copy's own handle, one name at a time, without following a link.
class CopiedContent {
  public:
    // `item`: the copy, a folder's handle, or a file's open for reading.
    CopiedContent(platform::UniqueFd item, bool folder) : item_(std::move(item)), folder_(folder) {}

    bool held(const KeptRecord& kept, std::size_t index, int fd) const {
        std::vector<std::uint32_t> names;  // the entries on the way to it, the innermost first
        for (auto i = std::uint32_t(index); kept.entries()[i].parent != KeptRecord::kNone;
             i = kept.entries()[i].parent)
            names.push_back(i);
        if (names.empty() == folder_) return false;
        platform::UniqueFd reached;
        int at = item_.get();
        for (std::size_t n = names.size(); n-- > 0;) {
            const int flags = n == 0 ? O_RDONLY | O_NONBLOCK | O_NOCTTY : O_PATH | O_DIRECTORY;
            reached = platform::UniqueFd(
                ::openat(at, kept.entries()[names[n]].name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
            if (!reached) return false;
            at = reached.get();
        }
        struct stat original {};
        struct stat copied {};
        if (::fstat(fd, &original) != 0 || ::fstat(at, &copied) != 0 || !S_ISREG(copied.st_mode) ||
            (copied.st_dev == original.st_dev && copied.st_ino == original.st_ino))
            return false;
        return sameContent(fd, at, kept.entries()[index].size);
    }

  private:
    platform::UniqueFd item_;
    bool folder_;
};

}  // namespace

Result copy(const std::string& item, const std::string& folder, std::int64_t bytes,
            const FreeSpace& freeSpace) {
    Kept kept = copyKept(item, folder, bytes, freeSpace);
    if (auto* problem = std::get_if<Problem>(&kept)) return std::move(*problem);
    return std::move(std::get<Made>(kept).path);
}

Kept copyKept(const std::string& item, const std::string& folder, std::int64_t bytes,
              const FreeSpace& freeSpace, std::shared_ptr<KeptRecord> recorded, int heldParent) {
    // Without a trailing "/", which would make a link to a folder stand for the folder.
    const std::string path = Paths::standardize(item);
    const std::string leaf(Paths::lastComponent(path));
    const platform::UniqueFd opened(
        heldParent >= 0 ? -1
                        : ::open(std::string(Paths::parent(path)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int parent = heldParent >= 0 ? heldParent : opened.get();
    struct stat st {};
    if (parent < 0 || ::fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return problem("it is gone.");
        return problem("it cannot be read: " + errorPhrase(errno));
    }
    if (CleanSupport::inside(folder, path)) return problem("the destination is inside what is being copied.");
    if (folder.empty() || folder[0] != '/')
        return problem("the destination cannot be created: it is not a full path.");
    const std::string destination = Paths::standardize(folder);
    // From here on the destination is only this handle.
    CleanSupport::Destination held = CleanSupport::holdDestination(destination);
    if (!held.notAlone.empty())
        return problem("the destination cannot be used: " + CleanSupport::notYours(held) + ".");
    if (!held.fd)
        return problem("the destination cannot be created: " + CleanSupport::refusal(held.error) + ".");

    if (bytes > 0) {
        const auto room = freeSpace(destination);
        // Room for the item alone is not enough when it would leave the disk all but full: say so.
        if (room && (*room < bytes || *room - bytes < kHeadroom))
            return problem(
                "not enough room at the destination: " + Format::bytes(*room) + " free, " +
                Format::bytes(bytes) + " needed" +
                (*room < bytes ? std::string() : " and " + Format::bytes(kHeadroom) + " kept free") + ".");
    }

    // What is copied is what the item holds now: recorded before the tool reads any of it.
    if (!recorded) {
        KeptRecord::Taken taken = KeptRecord::take(parent, leaf);
        if (!taken.record) return problem("it cannot be read: " + errorPhrase(taken.error));
        recorded = std::make_shared<KeptRecord>(std::move(*taken.record));
    }

    const platform::PrivateFolder work = platform::makePrivateFolder(held.fd.get(), ".brimvale-copy-");
    const std::optional<platform::FileId> workId =
        work.error == 0 ? platform::idOf(work.fd.get()) : std::nullopt;
    if (!workId)
        return problem("the destination cannot be written: " +
                       errorPhrase(work.error != 0 ? work.error : errno));
    const auto fail = [&](std::string message) {
        CleanSupport::removeWork(held.fd.get(), work, *workId);
        return problem(std::move(message));
    };

    // The tool writes below the private folder through its handle, which it inherits, so no name in
    // the destination is ever looked up again.
    const std::string name(Paths::lastComponent(path));
    Shell::Output out;
    {
        const platform::Inherited inherited = platform::inheritable(work.fd.get());
        if (!inherited.fd) return fail("the destination cannot be written: " + errorPhrase(errno));
        out = ToolSupport::run({"cp", "-a", "-T", "--", path, inherited.path + "/" + name}, kTimeout);
    }
    if (!out.ok())
        return fail(
            "the copy did not finish (" +
            (out.timedOut ? std::string("it took more than six hours") : CleanSupport::toolDetail(out)) +
            ").");
    if (auto difference = checkKept(*recorded, parent, leaf, work.fd.get(), name))
        return fail("the copy did not pass its check: " + *difference);

    platform::UniqueFd copied(::openat(work.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat made {};
    if (!copied || ::fstat(copied.get(), &made) != 0)
        return fail("the copy cannot be read: " + errorPhrase(errno));
    // A file's copy is read through a handle of its own, which holds that very file.
    platform::UniqueFd copiedFile;
    if (S_ISREG(made.st_mode)) {
        copiedFile = platform::UniqueFd(
            ::openat(work.fd.get(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
        if (!copiedFile || platform::idOf(copiedFile.get()) != platform::FileId{made.st_dev, made.st_ino})
            return fail("the copy cannot be read: " + errorPhrase(copiedFile ? EAGAIN : errno));
    }
    // Moving a folder to another folder rewrites its "..": a read-only copy is let write meanwhile.
    const bool folderCopy = S_ISDIR(made.st_mode);
    const bool unlock = folderCopy && !(made.st_mode & S_IWUSR);
    if (unlock) platform::setMode(copied.get(), (made.st_mode & 07777) | S_IWUSR);
    const auto [stem, ext] = CleanSupport::splitExtension(name);
    std::string target;
    int error = EEXIST;
    for (int n = 1; n <= kMostNames && (error == EEXIST || error == ENOTEMPTY); ++n) {
        target = n == 1 ? name : stem + " " + std::to_string(n) + (ext.empty() ? "" : "." + ext);
        // Never replacing anything there; a file may also go by a hard link, just as exclusive.
        error = folderCopy ? platform::renameNoReplace(work.fd.get(), name, held.fd.get(), target)
                           : platform::moveFileNoReplace(work.fd.get(), name, held.fd.get(), target);
    }
    if (unlock) platform::setMode(copied.get(), made.st_mode & 07777);
    if (error == EEXIST || error == ENOTEMPTY)
        return fail("the destination holds too many items of this name.");
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
        return fail("the destination cannot take the copy without the risk of replacing something.");
    if (error != 0) return fail("the copy cannot be put in place: " + errorPhrase(error));
    CleanSupport::removeWork(held.fd.get(), work, *workId);
    if (folderCopy || copiedFile) {
        auto content = std::make_shared<CopiedContent>(folderCopy ? std::move(copied) : std::move(copiedFile),
                                                       folderCopy);
        recorded->checkContent([content](const KeptRecord& kept, std::size_t index, int fd) {
            return content->held(kept, index, fd);
        });
    }
    return Made{destination + "/" + target, std::move(held.fd), target,
                platform::FileId{made.st_dev, made.st_ino}, std::move(recorded)};
}

bool discard(const Made& made) {
    return Removal::remove(made.folder.get(), made.name, made.id).ok();
}

}  // namespace brimvale::Mover
