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
#include <filesystem>
#include <vector>

#include "clean/clean_support.hpp"
#include "model/format.hpp"
#include "platform/mounted_volumes.hpp"
#include "scanners/duplicate_scanner.hpp"
#include "scanners/tool_support.hpp"
#include "util/paths.hpp"

namespace brimvale::Mover {

namespace {

constexpr double kTimeout = 21'600;  // six hours
constexpr int kMostNames = 10'000;

Problem problem(std::string message) {
    return Problem{std::move(message)};
}

std::optional<std::string> linkTarget(const std::string& path) {
    std::string target(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || std::size_t(n) >= target.size()) return std::nullopt;
    target.resize(std::size_t(n));
    return target;
}

// Creates the copy's name exclusively, as a folder for a folder and as an empty file otherwise: a
// name that anything else holds, even a dangling link, is never written into. 0 or the errno.
int reserve(const std::string& name, bool folder) {
    if (folder) return ::mkdir(name.c_str(), 0700) == 0 ? 0 : errno;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

}  // namespace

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
        const auto target = linkTarget(original);
        if (!target || linkTarget(copy) != target) return "the file differs in the copy.";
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
        const auto reading = DuplicateScanner::Reading::whole;
        const auto a = DuplicateScanner::fingerprint(at(original, relative), size, reading);
        const auto b = a ? DuplicateScanner::fingerprint(at(copy, relative), size, reading) : std::nullopt;
        if (!a || !b || *a != *b) {
            differs[i] = 1;
            found.store(true);
        }
    });
    for (std::size_t i = 0; i < filled.size(); ++i)
        if (differs[i]) return label(filled[i].first) + " differs in the copy.";
    return std::nullopt;
}

Result copy(const std::string& item, const std::string& folder, std::int64_t bytes,
            const FreeSpace& freeSpace) {
    // Without a trailing "/", which would make a link to a folder stand for the folder.
    const std::string path = Paths::standardize(item);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return problem("it is gone.");
        return problem("it cannot be read: " + std::string(std::strerror(errno)) + ".");
    }
    if (CleanSupport::inside(folder, path)) return problem("the destination is inside what is being copied.");
    if (folder.empty() || folder[0] != '/')
        return problem("the destination cannot be created: it is not a full path.");
    const std::string destination = Paths::standardize(folder);
    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec) return problem("the destination cannot be created: " + ec.message() + ".");

    if (bytes > 0) {
        const auto room = freeSpace(destination);
        if (room && (*room < bytes || *room - bytes < kHeadroom))
            return problem("not enough room at the destination: " + Format::bytes(*room) + " free, " +
                           Format::bytes(bytes) + " needed.");
    }

    const std::string name(Paths::lastComponent(path));
    const auto [stem, ext] = CleanSupport::splitExtension(name);
    std::string target;
    for (int n = 1; n <= kMostNames && target.empty(); ++n) {
        std::string candidate =
            destination + "/" +
            (n == 1 ? name : stem + " " + std::to_string(n) + (ext.empty() ? "" : "." + ext));
        const int error = reserve(candidate, S_ISDIR(st.st_mode));
        if (error == 0)
            target = std::move(candidate);
        else if (error != EEXIST)
            return problem("the destination cannot be created: " + std::string(std::strerror(error)) + ".");
    }
    if (target.empty()) return problem("the destination holds too many items of this name.");

    const Shell::Output out = ToolSupport::run({"cp", "-a", "-T", "--", path, target}, kTimeout);
    if (!out.ok()) {
        CleanSupport::removeCreated(target);
        return problem(
            "the copy did not finish (" +
            (out.timedOut ? std::string("it took more than six hours") : CleanSupport::toolDetail(out)) +
            ").");
    }
    if (auto difference = verify(path, target)) {
        CleanSupport::removeCreated(target);
        return problem("the copy did not pass its check: " + *difference);
    }
    return target;
}

}  // namespace brimvale::Mover
