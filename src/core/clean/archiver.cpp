#include "clean/archiver.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "clean/clean_support.hpp"
#include "clean/kept_record.hpp"
#include "model/format.hpp"
#include "platform/file_ops.hpp"
#include "platform/home.hpp"
#include "platform/tool_support.hpp"
#include "util/paths.hpp"

namespace brimvale::Archiver {

namespace {

constexpr double kTimeout = 7'200;  // two hours, for the zip and again for its test
constexpr int kMostNames = 10'000;
constexpr const char* kMade = "archive.zip";  // its name in the private work folder
constexpr const char* kLeftOut = "left-out";  // the patterns of what zip leaves out, beside it
// zip reads a list of patterns line by line and quietly drops the rest of the list from a line longer
// than it takes (9,000 bytes, as seen): each line stays well below that, and a longer pattern goes on
// its command line.
constexpr std::size_t kLongestLine = 4096;
constexpr std::string_view kFinderFile = ".DS_Store";

// Whether an entry of this kind holds data the zip keeps: a pipe, a socket or a device holds none,
// and zip cannot open a socket or reads a device as if it were the disk or the memory behind it.
bool holdsData(mode_t type) {
    return type == S_IFDIR || type == S_IFREG || type == S_IFLNK;
}

// The pattern that matches exactly the path `path` in the zip. zip takes "*", "?" and "[" as
// wildcards and a backslash as an escape: those are matched as themselves, a backslash by a doubled
// one, the others in brackets (an escaped wildcard is not always taken so). A leading "-" or "@"
// would read as an option or a file of names, so it goes in brackets too. For a line of a list
// (`line`), a line feed, which would end the line, and a carriage return, which zip drops at a line's
// end, are each matched by "?": that may leave out another entry too, and a zip that lacks an entry
// with data keeps the whole project where it is.
std::string exactPattern(std::string_view path, bool line) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '\\')
            out += "\\\\";
        else if (line && (c == '\n' || c == '\r'))
            out += '?';
        else if (c == '*' || c == '?' || c == '[' || (i == 0 && (c == '-' || c == '@')))
            out += std::string("[") + c + "]";
        else
            out += c;
    }
    return out;
}

// Writes `bytes` as the new file `name` of the held folder `folder`, for this user alone; the errno
// when it cannot.
int writeNew(int folder, const char* name, std::string_view bytes) {
    const platform::UniqueFd file(
        ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) return errno;
    while (!bytes.empty()) {
        const ssize_t n = ::write(file.get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        bytes.remove_prefix(std::size_t(n));
    }
    return 0;
}

Problem problem(std::string message) {
    return Problem{std::move(message)};
}

// Whether an entry of the project, by its path relative to it, is one the zip is to hold: none in or
// of a folder that a build recreates, at any depth, and no Finder file, which is named exactly so (the
// patterns after "-x").
bool inZip(std::string_view relative, bool folder) {
    const std::vector<std::string_view> parts = ToolSupport::split(relative, '/');
    if (!folder && !parts.empty() && parts.back() == kFinderFile) return false;
    const std::size_t folders = folder ? parts.size() : (parts.empty() ? 0 : parts.size() - 1);
    for (std::size_t i = 0; i < folders; ++i)
        if (std::find(rebuilt().begin(), rebuilt().end(), parts[i]) != rebuilt().end()) return false;
    return true;
}

// An entry of a zip as its central directory gives it.
struct ZipEntry {
    std::int64_t size = 0;
    std::uint32_t crc = 0;
    mode_t type = 0;  // the S_IFMT bits, 0 when the zip does not say
};

std::uint64_t little(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | p[i];
    return value;
}

bool readAt(int fd, std::vector<unsigned char>& into, std::uint64_t size, std::uint64_t at) {
    into.resize(size);
    for (std::uint64_t done = 0; done < size;) {
        const ssize_t n = ::pread(fd, into.data() + done, size - done, off_t(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::uint64_t(n);
    }
    return true;
}

// The entries of the zip on the handle `fd` by name, from its central directory (Zip64 included);
// nothing when it cannot be read so.
std::optional<std::unordered_map<std::string, ZipEntry>> zipEntries(int fd) {
    constexpr std::uint64_t kEnd = 22;  // the end record without its comment
    struct stat st {};
    if (::fstat(fd, &st) != 0 || std::uint64_t(st.st_size) < kEnd) return std::nullopt;
    const auto length = std::uint64_t(st.st_size);
    const std::uint64_t tail = std::min<std::uint64_t>(length, kEnd + 0xFFFF);
    std::vector<unsigned char> buffer;
    if (!readAt(fd, buffer, tail, length - tail)) return std::nullopt;
    std::optional<std::uint64_t> end;
    for (std::uint64_t i = tail - kEnd + 1; i-- > 0;)
        if (little(&buffer[i], 4) == 0x06054b50) {
            end = i;
            break;
        }
    if (!end) return std::nullopt;
    const unsigned char* e = &buffer[*end];
    std::uint64_t count = little(e + 10, 2);
    std::uint64_t size = little(e + 12, 4);
    std::uint64_t offset = little(e + 16, 4);
    if (count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) {
        const std::uint64_t endAt = length - tail + *end;
        std::vector<unsigned char> locator;
        if (endAt < 20 || !readAt(fd, locator, 20, endAt - 20) || little(&locator[0], 4) != 0x07064b50)
            return std::nullopt;
        std::vector<unsigned char> end64;
        if (!readAt(fd, end64, 56, little(&locator[8], 8)) || little(&end64[0], 4) != 0x06064b50)
            return std::nullopt;
        count = little(&end64[32], 8);
        size = little(&end64[40], 8);
        offset = little(&end64[48], 8);
    }
    if (offset > length || size > length - offset) return std::nullopt;
    std::vector<unsigned char> directory;
    if (!readAt(fd, directory, size, offset)) return std::nullopt;

    std::unordered_map<std::string, ZipEntry> out;
    std::uint64_t at = 0;
    for (std::uint64_t n = 0; n < count; ++n) {
        if (size - at < 46 || little(&directory[at], 4) != 0x02014b50) return std::nullopt;
        const unsigned char* h = &directory[at];
        const std::uint64_t nameLength = little(h + 28, 2);
        const std::uint64_t extraLength = little(h + 30, 2);
        const std::uint64_t commentLength = little(h + 32, 2);
        if (size - at - 46 < nameLength + extraLength + commentLength) return std::nullopt;
        std::string name(reinterpret_cast<const char*>(h + 46), nameLength);
        ZipEntry entry;
        entry.crc = std::uint32_t(little(h + 16, 4));
        entry.size = std::int64_t(little(h + 24, 4));
        if (little(h + 24, 4) == 0xFFFFFFFF) {
            // The real length is the first value of the Zip64 extra field.
            const unsigned char* x = h + 46 + nameLength;
            bool found = false;
            for (std::uint64_t i = 0; i + 4 <= extraLength;) {
                const std::uint64_t id = little(x + i, 2);
                const std::uint64_t data = little(x + i + 2, 2);
                if (id == 0x0001 && data >= 8 && i + 4 + 8 <= extraLength) {
                    entry.size = std::int64_t(little(x + i + 4, 8));
                    found = true;
                    break;
                }
                i += 4 + data;
            }
            if (!found) return std::nullopt;
        }
        if (little(h + 5, 1) == 3) entry.type = mode_t(little(h + 38, 4) >> 16) & S_IFMT;  // made on Unix
        if (name.ends_with('/')) entry.type = S_IFDIR;
        out[std::move(name)] = entry;
        at += 46 + nameLength + extraLength + commentLength;
    }
    return out;
}

// The CRC-32 of `length` zero bytes, as a hole reads, without reading them: built from runs of
// 2^k zeros.
uLong crcOfZeros(std::uint64_t length) {
    uLong crc = 0;
    const unsigned char zero = 0;
    uLong run = ::crc32(0, &zero, 1);  // of 2^k zeros, k counting up
    for (std::uint64_t k = 1; length != 0; length >>= 1, k <<= 1) {
        if (length & 1) crc = ::crc32_combine(crc, run, z_off_t(k));
        if (length > 1) run = ::crc32_combine(run, run, z_off_t(k));
    }
    return crc;
}

// The CRC-32 of the bytes of the regular file open on `fd`, as they are now, or nothing when they
// cannot all be read. What the file system says is a hole is taken for the zeros it reads as, so a
// sparse file costs what its data costs.
std::optional<std::uint32_t> crcOfFile(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto size = std::uint64_t(st.st_size);
    constexpr std::size_t kChunk = 1 << 20;
    std::vector<unsigned char> buffer;
    uLong crc = ::crc32(0, nullptr, 0);
    for (std::uint64_t at = 0; at < size;) {
        // Where data starts from here: no more data (ENXIO) is a hole to the end; a file system that
        // cannot tell has no holes to skip.
        off_t data = ::lseek(fd, off_t(at), SEEK_DATA);
        if (data < 0 && errno != ENXIO) data = off_t(at);
        const std::uint64_t start = data < 0 ? size : std::min(std::uint64_t(data), size);
        if (start > at) {
            crc = ::crc32_combine(crc, crcOfZeros(start - at), z_off_t(start - at));
            at = start;
            continue;
        }
        const off_t hole = ::lseek(fd, off_t(at), SEEK_HOLE);
        const std::uint64_t end =
            hole < 0 || std::uint64_t(hole) <= at ? size : std::min(std::uint64_t(hole), size);
        buffer.resize(kChunk);
        while (at < end) {
            const ssize_t n =
                ::pread(fd, buffer.data(), std::min<std::uint64_t>(kChunk, end - at), off_t(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;  // unreadable, or shorter than it says
            crc = ::crc32(crc, buffer.data(), uInt(n));
            at += std::uint64_t(n);
        }
    }
    return std::uint32_t(crc);
}

// The CRC-32 the zip holds of each regular file of the project that it holds, by the file's place in
// the record: the check of a file right before it goes compares its bytes then with that.
class ZippedContent {
  public:
    explicit ZippedContent(std::size_t entries) : crcs_(entries), known_(entries, 0) {}
    void add(std::size_t index, std::uint32_t crc) {
        crcs_[index] = crc;
        known_[index] = 1;
    }
    // A file the zip leaves out by design (rebuilt, or a Finder file) has no CRC in it to keep to.
    bool held(std::size_t index, int fd) const {
        if (index >= known_.size() || !known_[index]) return true;
        return crcOfFile(fd) == crcs_[index];
    }

  private:
    std::vector<std::uint32_t> crcs_;
    std::vector<char> known_;
};

// zip reads a hole of a sparse file as the zeros it stands for, and its test reads them again, at
// the pace of data: a project whose holes outweigh its data would keep the clean for hours over what
// it holds. Holes up to this many bytes take seconds, whatever the data.
constexpr std::int64_t kHolesInSeconds = 1'000'000'000;

// The bytes of holes in entry `index` of the record, a regular file at `relative` in the project
// (the entry `name` of the folder `parent`), as its file system tells them on that very file; nothing
// when it is not the file recorded or cannot be opened.
std::optional<std::int64_t> holesIn(const KeptRecord& kept, int parent, const std::string& name,
                                    std::size_t index, const std::string& relative) {
    const platform::UniqueFd held(
        ::openat(parent, (name + "/" + relative).c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!held || ::fstat(held.get(), &st) != 0 || !kept.matches(index, st)) return std::nullopt;
    const platform::UniqueFd file(
        ::open(platform::handlePath(held.get()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file || platform::idOf(file.get()) != platform::FileId{st.st_dev, st.st_ino}) return std::nullopt;
    std::int64_t holes = 0;
    for (std::int64_t at = 0; at < st.st_size;) {
        const off_t data = ::lseek(file.get(), off_t(at), SEEK_DATA);
        if (data < 0) return errno == ENXIO ? std::optional(holes + st.st_size - at) : std::nullopt;
        holes += std::min<std::int64_t>(data, st.st_size) - at;
        const off_t hole = ::lseek(file.get(), data, SEEK_HOLE);
        if (hole <= data) break;
        at = hole;
    }
    return holes;
}

// Why the project is not zipped at all: the holes zip would read in the files it zips outweigh both
// their data and what takes seconds. Decided before anything is made, in what its files' sizes and
// the disk they take tell, and only where that points to holes, on the files themselves.
std::optional<std::string> tooSparse(const KeptRecord& kept, int parent, const std::string& name) {
    struct Sparse {
        std::size_t index;
        std::string relative;
        std::int64_t unallocated;
    };
    std::vector<Sparse> sparse;
    std::int64_t apparent = 0;
    std::int64_t unallocated = 0;
    kept.visit([&](std::size_t index, const std::string& relative) {
        const KeptRecord::Entry& e = kept.entries()[index];
        if (e.type != S_IFREG || !inZip(relative, false)) return;
        apparent += e.size;
        if (e.allocated >= e.size) return;
        sparse.push_back(Sparse{index, relative, e.size - e.allocated});
        unallocated += e.size - e.allocated;
    });
    // Holes more than the data (the rest of what zip reads) and more than takes seconds.
    const std::int64_t allowed = std::max(apparent / 2, kHolesInSeconds);
    if (unallocated <= allowed) return std::nullopt;
    std::int64_t holes = 0;
    std::int64_t most = 0;
    const Sparse* largest = nullptr;
    int files = 0;
    for (const Sparse& file : sparse) {
        // A disk that packs data small takes less than its size without holes: the file tells.
        const std::int64_t in =
            holesIn(kept, parent, name, file.index, file.relative).value_or(file.unallocated);
        if (in <= 0) continue;
        holes += in;
        ++files;
        if (in > most) {
            most = in;
            largest = &file;
        }
    }
    if (holes <= allowed || !largest) return std::nullopt;
    return "zip would read the " + Format::bytes(holes) + " of holes in " + largest->relative +
           (files > 1 ? " and " + std::to_string(files - 1) +
                            (files > 2 ? " other sparse files" : " other sparse file")
                      : "") +
           " as zeros, more than the " + Format::bytes(apparent - holes) + " of data the project holds.";
}

// Why the zip on the handle `zip` is not known to hold every entry of the project it is to hold, or
// nothing, with what it holds confirmed in the record. zip leaves out without a word what lies
// deeper than a path reaches or what it cannot open, and still ends well; its test reads only what
// is in the zip. So each entry recorded before zip ran, and still so now, must be in it, a file or
// link of its recorded length. What changed since it was recorded is not kept, whatever the zip
// holds; what holds no data (a pipe, a socket, a device) is not zipped and keeps nothing. Each file
// goes later only while its bytes still give the CRC-32 the zip holds of them.
std::optional<std::string> notAllZipped(KeptRecord& kept, int parent, const std::string& name, int zip) {
    const auto entries = zipEntries(zip);
    if (!entries) return "the zip did not pass its own check.";
    std::vector<char> held(kept.entries().size(), 0);
    auto content = std::make_shared<ZippedContent>(kept.entries().size());
    std::optional<std::string> problem;
    kept.visit([&](std::size_t index, const std::string& relative) {
        if (problem) return;
        const KeptRecord::Entry& entry = kept.entries()[index];
        const KeptRecord::Now now = kept.now(parent, name, index, relative);
        if (now == KeptRecord::Now::unknown) problem = "the project cannot be read through to check the zip.";
        if (now != KeptRecord::Now::asRecorded) return;
        const bool folder = entry.type == S_IFDIR;
        if (!inZip(relative, folder) || !holdsData(entry.type)) {
            held[index] = 1;
            return;
        }
        const auto it = entries->find(name + "/" + relative + (folder && !relative.empty() ? "/" : ""));
        const bool same =
            it != entries->end() &&
            (folder ? it->second.type == S_IFDIR
                    : (it->second.type == entry.type || (it->second.type == 0 && entry.type == S_IFREG)) &&
                          it->second.size == entry.size);
        if (!same)
            problem = "the zip does not hold all of the project.";
        else if (entry.type == S_IFREG)
            content->add(index, it->second.crc);
        held[index] = 1;
    });
    if (problem) return problem;
    kept.confirm(held);
    kept.checkContent(
        [content](const KeptRecord&, std::size_t index, int fd) { return content->held(index, fd); });
    return std::nullopt;
}

}  // namespace

const std::vector<std::string>& rebuilt() {
    static const std::vector<std::string> kRebuilt = {
        "node_modules",  "bower_components", ".terraform", ".tox",        ".next",  ".nuxt",   ".turbo",
        ".parcel-cache", ".dart_tool",       "Pods",       "DerivedData", ".build", ".gradle", ".venv"};
    return kRebuilt;
}

std::optional<std::string> defaultFolder() {
    const auto home = platform::homeFolder();
    if (!home) return std::nullopt;
    return *home + "/Documents/Brimvale Archives";
}

bool applies(const Finding& finding) {
    return (finding.id.starts_with("git:") || finding.id.starts_with("project:")) &&
           finding.action.kind == CleanAction::trash && finding.paths.size() == 1;
}

Result archive(const std::string& path, const std::string& folder, Date now) {
    Kept kept = archiveKept(path, folder, now);
    if (auto* problem = std::get_if<Problem>(&kept)) return std::move(*problem);
    return std::move(std::get<Zipped>(kept).path);
}

Kept archiveKept(const std::string& path, const std::string& folder, Date now, int heldParent) {
    struct stat st {};
    if (path.empty() || path[0] != '/') return problem("the folder is gone.");
    const std::string name(Paths::lastComponent(Paths::standardize(path)));
    const platform::UniqueFd opened(heldParent >= 0
                                        ? -1
                                        : ::open(std::string(Paths::parent(Paths::standardize(path))).c_str(),
                                                 O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int parent = heldParent >= 0 ? heldParent : opened.get();
    if (parent < 0 || ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return problem("the folder is gone.");
    if (folder.empty() || folder[0] != '/')
        return problem("the archive folder cannot be created: it is not a full path.");
    if (CleanSupport::inside(folder, path)) return problem("the archive folder is inside the project.");

    const std::string project = Paths::standardize(path);
    const std::string archives = Paths::standardize(folder);

    // What is zipped is what the project holds now: recorded before zip reads any of it, and before
    // anything is made for it, which may then be refused.
    KeptRecord::Taken taken = KeptRecord::take(parent, name);
    if (!taken.record) return problem("the project cannot be read through to check the zip.");
    auto kept = std::make_shared<KeptRecord>(std::move(*taken.record));
    if (auto sparse = tooSparse(*kept, parent, name)) return problem(std::move(*sparse));

    // From here on the archive folder is only this handle: no name in it is looked up twice.
    const CleanSupport::Destination held = CleanSupport::holdDestination(archives);
    if (!held.notAlone.empty())
        return problem("the archive folder cannot be used: " + CleanSupport::notYours(held) + ".");
    if (!held.fd)
        return problem("the archive folder cannot be created: " + CleanSupport::refusal(held.error) + ".");
    const std::optional<platform::FileId> heldId = platform::idOf(held.fd.get());

    // The zip is made and tested in a folder of this user alone, then put in place under a free name:
    // the zip tool would add to a file that appeared under the chosen name meanwhile.
    const platform::PrivateFolder work = platform::makePrivateFolder(held.fd.get(), ".brimvale-zip-");
    const std::optional<platform::FileId> workId =
        work.error == 0 ? platform::idOf(work.fd.get()) : std::nullopt;
    if (!workId)
        return problem("the archive folder cannot be written: " +
                       CleanSupport::refusal(work.error != 0 ? work.error : errno) + ".");
    const auto fail = [&](std::string message) {
        CleanSupport::removeWork(held.fd.get(), work, *workId);
        return problem(std::move(message));
    };

    // A name beginning with "-" would read as an option.
    const std::string operand = name.starts_with('-') ? "./" + name : name;
    Shell::Output zipped;
    {
        // The tool writes into the private folder through its handle, which it inherits.
        const platform::Inherited inherited = platform::inheritable(work.fd.get());
        if (!inherited.fd)
            return fail("the archive folder cannot be written: " + CleanSupport::refusal(errno) + ".");
        const std::string made = inherited.path + "/" + kMade;
        // The patterns go in a list of the private folder's: one for each entry that holds no data
        // would soon make the command line longer than the system takes. They start with "*": one
        // that starts with the project's name would read as an option ("-…") or as a file of patterns
        // ("@…"). Each entry's path starts with that name, so "*/d/*" leaves out a rebuilt folder at
        // any depth, right below the project included.
        std::string list = "*/" + std::string(kFinderFile) + "\n";
        for (const std::string& d : rebuilt()) list += "*/" + d + "/*\n";
        std::vector<std::string> longer;  // the patterns too long for a line
        // What holds no data is left out by its exact path, wherever it is; zip takes a block device
        // for a folder, so its path with a "/" too. zip reaches nothing by a path longer than the
        // system takes, so such a path needs no pattern.
        kept->visit([&](std::size_t index, const std::string& relative) {
            if (holdsData(kept->entries()[index].type) || operand.size() + 1 + relative.size() >= PATH_MAX)
                return;
            const std::string path = name + "/" + relative;
            if (std::string pattern = exactPattern(path, true); pattern.size() + 1 < kLongestLine) {
                list += pattern + "\n" + pattern + "/\n";
            } else {
                longer.push_back(exactPattern(path, false));
                longer.push_back(longer.back() + "/");
            }
        });
        if (const int error = writeNew(work.fd.get(), kLeftOut, list); error != 0)
            return fail("the archive folder cannot be written: " + CleanSupport::refusal(error) + ".");
        std::vector<std::string> arguments = {
            "zip", "-r", "-q", "-y", made, operand, "-x@" + inherited.path + "/" + kLeftOut};
        if (!longer.empty()) arguments.push_back("-x");
        arguments.insert(arguments.end(), longer.begin(), longer.end());
        zipped = ToolSupport::run(arguments, kTimeout, std::string(Paths::parent(project)));
    }
    if (!zipped.ok())
        return fail("zip did not finish (" +
                    (zipped.timedOut ? std::string("it took more than two hours")
                                     : CleanSupport::toolDetail(zipped)) +
                    ").");

    // Readable by the user alone whatever the project's modes were; the check reads this very file.
    const platform::UniqueFd zip(::openat(work.fd.get(), kMade, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!zip || ::fstat(zip.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(zip.get(), 0600) != 0)
        return fail("the zip did not pass its own check.");
    {
        const platform::Inherited inherited = platform::inheritable(zip.get());
        if (!inherited.fd || !ToolSupport::run({"unzip", "-tqq", inherited.path}, kTimeout).ok())
            return fail("the zip did not pass its own check.");
    }
    if (auto missing = notAllZipped(*kept, parent, name, zip.get())) return fail(std::move(*missing));

    // Someone who can rename the work folder or the archive folder can also take the zip away again
    // once the project is gone: such a place keeps no zip that a removal may rely on.
    struct stat still {};
    const CleanSupport::Destination again = CleanSupport::holdDestination(archives, false);
    if (::fstatat(held.fd.get(), work.name.c_str(), &still, AT_SYMLINK_NOFOLLOW) != 0 ||
        platform::FileId{still.st_dev, still.st_ino} != *workId || !again.fd ||
        platform::idOf(again.fd.get()) != heldId)
        return fail("the archive folder was changed by someone else while the zip was made.");

    const std::string stem = name + " " + Dates::local(now, "%Y-%m-%d");
    for (int n = 1; n <= kMostNames; ++n) {
        const std::string candidate = stem + (n == 1 ? "" : " " + std::to_string(n)) + ".zip";
        const int error = platform::moveFileNoReplace(work.fd.get(), kMade, held.fd.get(), candidate);
        if (error == 0) {
            CleanSupport::removeWork(held.fd.get(), work, *workId);
            return Zipped{archives + "/" + candidate, std::move(kept)};
        }
        if (error != EEXIST)
            return fail("the zip cannot be put in the archive folder: " + platform::errorText(error) + ".");
    }
    return fail("the archive folder holds too many zips of this project.");
}

}  // namespace brimvale::Archiver
