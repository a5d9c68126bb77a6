#include "scanners/duplicate_scanner.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "model/format.hpp"
#include "platform/door.hpp"
#include "scan/parallel.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale::DuplicateScanner {

namespace {

constexpr std::int64_t kSampledAbove = 1'000'000'000;
constexpr std::int64_t kSample = 1'048'576;
constexpr int kSamples = 16;
// Whole reads go in chunks small enough to stay in the core's cache between the copy and the
// digest: with 4 MiB ones, faulting in the buffer and reading it back from memory cost as much as
// the digest.
constexpr std::size_t kChunk = 262'144;
constexpr std::int64_t kPlanned = 100'000'000;
constexpr std::int64_t kEdge = 65'536;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);  // an error while closing changes nothing that was read
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// Reads up to `count` bytes at `offset` (fewer at the end of the file); -1 on a failed read.
ssize_t readAt(int fd, std::int64_t offset, unsigned char* buffer, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        ssize_t n = ::pread(fd, buffer + got, count - got, offset + static_cast<std::int64_t>(got));
        platform::Door::progress();
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Opens a regular file for reading; -1 for anything else. Non-blocking, so that a pipe put where a
// file was cannot hold the scan; it is refused, as is a link put where a file was.
int openRegular(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    ::close(fd);
    return -1;
}

// What a file read whole shows cheaply: its length now and a hash of its first and last 64 KiB
// (of all of it, when shorter). Files of identical content always show the same, so a file whose
// evidence no other file of its length shares cannot be in a set. Nothing when it cannot be read.
std::optional<std::pair<std::int64_t, std::size_t>> evidenceHere(const std::string& path) {
    Fd fd(openRegular(path));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return std::nullopt;
    const std::int64_t length = st.st_size;
    const std::int64_t head = std::min(length, kEdge);
    const std::int64_t tail = std::min(length - head, kEdge);
    std::string bytes(static_cast<std::size_t>(head + tail), '\0');
    auto* buffer = reinterpret_cast<unsigned char*>(bytes.data());
    const ssize_t first = readAt(fd.get(), 0, buffer, static_cast<std::size_t>(head));
    const ssize_t last = readAt(fd.get(), length - tail, buffer + head, static_cast<std::size_t>(tail));
    if (first < 0 || last < 0) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(first + last));
    return std::pair{length, std::hash<std::string>{}(bytes)};
}

// Each file is read behind the door, on copies of its own.
std::optional<std::pair<std::int64_t, std::size_t>> evidence(const std::string& path) {
    using Evidence = std::pair<std::int64_t, std::size_t>;
    return platform::Door::readPath<Evidence>(path, [path] { return evidenceHere(path); });
}

std::string hex(const unsigned char* bytes, unsigned length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

bool inDownloadsOrDesktop(const std::string& path, const std::string& home) {
    return path.starts_with(home + "/Downloads/") || path.starts_with(home + "/Desktop/");
}

Finding finding(const std::string& key, std::vector<const FileHit*> set, const std::string& home,
                const std::vector<std::string>& prefixes) {
    // The copy that stays: one outside Downloads and Desktop when there is one, the oldest first.
    std::stable_sort(set.begin(), set.end(), [&](const FileHit* a, const FileHit* b) {
        bool aLoose = inDownloadsOrDesktop(a->path, home), bLoose = inDownloadsOrDesktop(b->path, home);
        if (aLoose != bLoose) return !aLoose;
        return a->modified < b->modified;
    });
    const FileHit& keep = *set.front();
    std::int64_t total = 0;
    int inRepo = 0;
    std::vector<std::string> paths;
    for (auto it = set.begin() + 1; it != set.end(); ++it) {
        Sizes::addTo(total, (*it)->bytes);
        paths.push_back((*it)->path);
        for (const auto& prefix : prefixes) {
            if ((*it)->path.starts_with(prefix)) {
                ++inRepo;
                break;
            }
        }
    }
    std::string_view rel(keep.path);
    rel.remove_prefix(std::min(rel.size(), home.size() + 1));
    const std::string top(rel.substr(0, rel.find('/')));

    std::string detail = "Keeps " + Paths::homeForm(keep.path, home) + ". Each copy is " +
                         Format::bytes(keep.bytes) +
                         (keep.size > kSampledAbove ? ", matched on length and sixteen content samples."
                                                    : ", identical content.");
    if (inRepo >= 1)
        detail += " " + std::to_string(inRepo) + " of the copies to remove " + (inRepo == 1 ? "is" : "are") +
                  " inside a Git repository, whose project may need " + (inRepo == 1 ? "it" : "them") + ".";
    return Finding(
        "dup:" + key, Section::duplicates, top,
        std::string(Paths::lastComponent(keep.path)) + ": " + std::to_string(set.size()) + " copies", detail,
        std::move(paths), total, inRepo >= 1 ? Safety::careful : Safety::review, CleanAction::trash,
        keep.modified, total >= kPlanned && inRepo == 0);
}

}  // namespace

std::optional<std::string> fingerprint(const std::string& path, std::int64_t size, Reading reading) {
    return platform::Door::readPath<std::string>(path, [path, size, reading]() -> std::optional<std::string> {
        Fd fd(openRegular(path));
        if (fd.get() < 0) return std::nullopt;
        return fingerprintOf(fd.get(), size, reading);
    });
}

std::optional<std::string> fingerprintOf(int fd, std::int64_t size, Reading reading) {
    std::unique_ptr<EVP_MD_CTX, DigestDeleter> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;

    if (reading == Reading::sampled && size > kSampledAbove) {
        auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kSample);
        const std::int64_t step = size / kSamples;
        for (int k = 0; k < kSamples; ++k) {
            std::int64_t offset = k < kSamples - 1 ? k * step : size - kSample;
            if (offset < 1) offset = 0;
            ssize_t n = readAt(fd, offset, buffer.get(), kSample);
            if (n < 0) return std::nullopt;
            if (n > 0) EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n));
        }
    } else {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunk);
        for (;;) {
            ssize_t n = ::read(fd, buffer.get(), kChunk);
            platform::Door::progress();
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::nullopt;
            if (n == 0) break;
            EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(n));
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
    return hex(digest, length);
}

std::vector<Finding> scan(const std::vector<FileHit>& files, const std::string& home,
                          const std::vector<std::string>& repositories) {
    std::vector<std::string> prefixes;
    for (const auto& repo : repositories) prefixes.push_back(repo + "/");

    // Hard links of one file never pair up: the first sighting of an inode stands for it.
    std::unordered_set<std::uint64_t> seen;
    std::vector<const FileHit*> candidates;
    for (const auto& file : files)
        if (file.size > 0 && seen.insert(file.inode).second) candidates.push_back(&file);

    // Only lengths shared by two or more files are read at all; groups in order of first sighting.
    std::unordered_map<std::int64_t, std::vector<const FileHit*>> bySize;
    std::vector<std::int64_t> sizes;
    for (const FileHit* file : candidates) {
        auto& group = bySize[file->size];
        if (group.empty()) sizes.push_back(file->size);
        group.push_back(file);
    }
    std::vector<const FileHit*> flat;
    for (std::int64_t size : sizes)
        if (bySize[size].size() >= 2) flat.insert(flat.end(), bySize[size].begin(), bySize[size].end());

    // Cheap evidence first: files read whole are fingerprinted only where another file of their
    // length shows the same length now and the same first and last 64 KiB. Sampled files are read
    // no further than their sixteen samples anyway. Each task writes only its own slot.
    std::vector<std::optional<std::pair<std::int64_t, std::size_t>>> shown(flat.size());
    parallelFor(flat.size(), readerThreads(), [&](std::size_t i) {
        if (flat[i]->size <= kSampledAbove) shown[i] = evidence(flat[i]->path);
    });
    std::map<std::tuple<std::int64_t, std::int64_t, std::size_t>, int> alike;
    for (std::size_t i = 0; i < flat.size(); ++i)
        if (shown[i]) ++alike[{flat[i]->size, shown[i]->first, shown[i]->second}];
    std::vector<std::size_t> toRead;
    for (std::size_t i = 0; i < flat.size(); ++i)
        if (flat[i]->size > kSampledAbove ||
            (shown[i] && alike[{flat[i]->size, shown[i]->first, shown[i]->second}] >= 2))
            toRead.push_back(i);

    // One task per file, the longest reads started first, so that one long file does not wait
    // behind another on the same thread while others idle. Each writes only its own slot.
    std::stable_sort(toRead.begin(), toRead.end(), [&](std::size_t a, std::size_t b) {
        return std::min(flat[a]->size, kSampledAbove) > std::min(flat[b]->size, kSampledAbove);
    });
    std::vector<std::optional<std::string>> prints(flat.size());
    parallelFor(toRead.size(), readerThreads(), [&](std::size_t k) {
        const std::size_t i = toRead[k];
        prints[i] = fingerprint(flat[i]->path, flat[i]->size);
    });

    std::map<std::string, std::vector<const FileHit*>> byKey;
    for (std::size_t i = 0; i < flat.size(); ++i)
        if (prints[i]) byKey[std::to_string(flat[i]->size) + ":" + *prints[i]].push_back(flat[i]);

    std::vector<Finding> findings;
    for (auto& [key, set] : byKey)
        if (set.size() >= 2) findings.push_back(finding(key, std::move(set), home, prefixes));
    // A reproducible order: largest first, then by the paths of the copies (no file is in two sets).
    std::sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        if (a.bytes != b.bytes) return a.bytes > b.bytes;
        return a.paths < b.paths;
    });
    return findings;
}

}  // namespace brimvale::DuplicateScanner
