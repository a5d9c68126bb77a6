/*
 * Answers path questions, trims figures and tool output for messages, and opens or clears the
 * folders written to before a removal. Path tests compare standardised text first and then what
 * the disk resolves it to, so a link can't hide that one place lies in another. A destination is
 * opened as a held descriptor. Cleanup then works relative to such a descriptor and matches device
 * and inode, because a name alone may point to something else by then.
 */
#include "clean/clean_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "clean/removal.hpp"
#include "clean/trash.hpp"
#include "platform/home.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"
#include "util/text.hpp"

namespace brimvale::CleanSupport {

bool gone(const std::string& path) {
    struct stat st {};
    // lstat looks at the link itself, so a link whose target is missing still counts as present.
    // errno is read only after a failure.
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string resolved(const std::string& path) {
    const std::string standard = Paths::standardize(path);
    std::string head = standard;
    std::string rest;
    while (!head.empty()) {
        char buffer[PATH_MAX];
        // With /a/link pointing to /b and nothing called new in it, /a/link/new/x moves "/x" and
        // then "/new/x" into rest, until /a/link resolves and gives /b/new/x.
        if (::realpath(head.c_str(), buffer)) return Paths::standardize(std::string(buffer) + rest);
        if (head == "/") break;
        const std::string_view name = Paths::lastComponent(head);
        rest = "/" + std::string(name) + rest;
        head = std::string(Paths::parent(head));
    }
    return standard;
}

bool inside(const std::string& folder, const std::string& item) {
    return Paths::isWithin(Paths::standardize(folder), Paths::standardize(item)) ||
           Paths::isWithin(resolved(folder), resolved(item));
}

std::string lastScalars(std::string_view text, std::size_t count) {
    std::size_t start = text.size();
    for (std::size_t taken = 0; start > 0 && taken < count; ++taken) {
        // Bytes of the form 10xxxxxx continue a character, so stepping back over them keeps the
        // cut from splitting one.
        --start;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    }
    return std::string(text.substr(start));
}

std::string toolDetail(const Shell::Output& output) {
    const std::string said = Text::trim(output.stderr + output.stdout);
    if (said.empty()) return "status " + std::to_string(output.status);
    return lastScalars(said, 200);
}

namespace {

// The bytes one last digit of `Format::bytes` stands for at the size of `bytes`: whole KB, then
// tenths of a MB, hundredths of a GB and of a TB.
std::int64_t shownStep(std::int64_t bytes) {
    if (bytes >= 1'000'000'000'000) return 10'000'000'000;
    if (bytes >= 1'000'000'000) return 10'000'000;
    if (bytes >= 1'000'000) return 100'000;
    return 1'000;
}

}  // namespace

std::int64_t shownDown(std::int64_t bytes) {
    if (bytes <= 0) return 0;
    return bytes - bytes % shownStep(bytes);
}

std::int64_t shownUp(std::int64_t bytes) {
    if (bytes <= 0) return 0;
    const std::int64_t step = shownStep(bytes);
    // For 1,234,567,890 the step is 10,000,000 and past is 4,567,890: down gives 1,230,000,000, up
    // gives 1,240,000,000.
    const std::int64_t past = bytes % step;
    return past == 0 ? bytes : Sizes::add(bytes, step - past);
}

std::pair<std::string, std::string> splitExtension(std::string_view name) {
    const std::string_view ext = Paths::extension(name);
    if (ext.empty()) return {std::string(name), ""};
    return {std::string(name.substr(0, name.size() - ext.size() - 1)), std::string(ext)};
}

Destination holdDestination(const std::string& folder, bool make) {
    Destination out;
    const std::string path = Paths::standardize(folder);
    const std::string start = Trash::startFor(path, platform::homeFolder().value_or(""));
    // A start of "/" already ends in the slash that others need skipped. When path is start
    // itself, below must stay empty, as substr beyond the end would throw.
    const std::string_view below =
        path.size() > start.size() ? std::string_view(path).substr(start == "/" ? 1 : start.size() + 1) : "";
    platform::HeldFolder held = platform::openOwnWay(platform::ownerOf(::geteuid()), start, below,
                                                     make ? std::optional<mode_t>(0700) : std::nullopt, true);
    out.error = held.error;
    out.notAlone = std::move(held.notAlone);
    if (held.error == 0) out.fd = std::move(held.fd);
    return out;
}

std::string notYours(const Destination& held) {
    return held.notAlone + " is not yours alone";
}

std::string refusal(int error) {
    if (error == ELOOP) return "a folder on its path is a link";
    if (error == ENOTDIR) return "a part of its path is not a folder";
    return platform::errorText(error);
}

bool removeMade(int folder, const std::string& name, const platform::FileId& id) {
    const auto at = [folder, &id](const std::string& entry) {
        struct stat st {};
        return ::fstatat(folder, entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               platform::FileId{st.st_dev, st.st_ino} == id;
    };
    if (at(name)) return Removal::remove(folder, name, id).ok();
    // The name no longer leads to the item, so each entry is compared by identity in case it was
    // renamed within this folder.
    for (const std::string& entry : Files::listAt(folder).names)
        if (at(entry)) return Removal::remove(folder, entry, id).ok();
    return false;
}

bool removeWork(int folder, const platform::PrivateFolder& work, const platform::FileId& id) {
    bool emptied = true;
    // The removal stands before "&& emptied" so that one failure doesn't stop the remaining
    // entries from being tried.
    for (const std::string& entry : Files::listAt(work.fd.get()).names)
        emptied = Removal::remove(work.fd.get(), entry).ok() && emptied;
    return removeMade(folder, work.name, id) && emptied;
}

}  // namespace brimvale::CleanSupport
