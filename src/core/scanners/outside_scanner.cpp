/*
 * Finds the homes of other accounts and the shared folder, sums up what lies outside the user's
 * own home, and handles the du command for accounts this user cannot read. Both scans get their
 * folders from accountFolders, which takes the final test as a predicate, and walk only those that
 * are readable. breakdown adds up the findings it is handed, so a scan comes before it.
 * measureCommand and parse belong together: the path one writes into the command is the key under
 * which the other returns its size.
 */
#include "scanners/outside_scanner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/door.hpp"
#include "platform/home.hpp"
#include "platform/system_locations.hpp"
#include "platform/tool_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale::OutsideScanner {

namespace {

constexpr std::int64_t kSharedAtLeast = 20'000'000;
const char* const kGroup = "Other accounts and shared files";

Finding account(const std::string& path, std::int64_t bytes, const char* detail) {
    return Finding("account:" + path, Section::volumes, kGroup,
                   "Account \u201c" + std::string(Paths::lastComponent(path)) + "\u201d", detail, {path},
                   bytes, Safety::info, CleanAction::none);
}

// The account finding of a home folder: sized when `readable`, else 0 bytes and not walked.
Finding account(const std::string& path, bool readable, SizeIndex& index) {
    if (readable)
        return account(path, index.stat(path).bytes,
                       "Another account of this Mac. This is what your account may read of it.");
    return account(path, 0,
                   "Another account of this Mac. macOS does not let your account read it: Measure Other "
                   "Accounts, above, asks for your password and reads its size.");
}

// The name is tried first, so a home that root owns still counts when the password database gives
// it for that name. Otherwise the owner decides, which covers a folder named differently from its
// account. Root is left out there because it has an account too, and would turn each of its
// folders into a home.
bool isAccountFolder(const std::string& path, std::string_view name, uid_t owner) {
    if (const auto named = platform::accountHome(std::string(name));
        named && Paths::standardize(*named) == path)
        return true;
    return owner != 0 && platform::accountHome(owner).has_value();
}

// The folders of `folder` (links to one followed) that `isAccount` takes for another account's home
// folder, sorted: no hidden names, not `home`, and none on a mount that does not answer, which is
// left out unasked.
template <typename IsAccount>
std::vector<std::string> accountFolders(const std::string& folder, const std::string& home,
                                        const MountPoints& mounts, IsAccount isAccount) {
    std::vector<std::string> accounts;
    if (!mounts.answers(folder)) return accounts;
    for (const std::string& name : platform::Door::listSorted(folder)) {
        if (ToolSupport::startsWithDot(name)) continue;
        const std::string path = folder + "/" + name;
        // The mount is asked before the stat, which could otherwise wait on a volume that never
        // replies. The home is compared as text, so it must be spelled as the folder plus one
        // name, without a trailing slash.
        if (path == home || !mounts.answers(path)) continue;
        const std::optional<struct stat> st = platform::Door::stat(path);
        if (!st || !S_ISDIR(st->st_mode)) continue;
        if (isAccount(path, name, st->st_uid)) accounts.push_back(path);
    }
    return accounts;
}

// A decimal integer with an optional sign and nothing else.
std::optional<std::int64_t> signedNumber(std::string_view text) {
    // The sign is handled here so that a negative count arrives as a number, which parse then
    // refuses by its value.
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const std::optional<std::int64_t> magnitude = ToolSupport::wholeNumber(text);
    if (!magnitude) return std::nullopt;
    return negative ? -*magnitude : *magnitude;
}

}  // namespace

bool readable(const std::string& path) {
    return platform::Door::accessible(path, R_OK);
}

std::vector<std::string> otherAccounts(const std::string& users, const std::string& home,
                                       const MountPoints& mounts) {
    // The name alone decides here, without the password database, so the folder left behind by a
    // removed account is listed as well.
    return accountFolders(users, home, mounts, [](const std::string&, std::string_view name, uid_t) {
        return name != "Shared" && name != "Guest";
    });
}

std::vector<std::string> otherHomes(const std::string& homes, const std::string& home,
                                    const MountPoints& mounts) {
    return accountFolders(homes, home, mounts, isAccountFolder);
}

std::vector<Finding> scan(const std::string& home, SizeIndex& index, const std::string& users,
                          const Readable& isReadable) {
    std::vector<Finding> findings;
    const std::string shared = users + "/Shared";
    if (index.mounts().exists(shared)) {
        const std::int64_t bytes = index.stat(shared).bytes;
        if (bytes >= kSharedAtLeast)
            findings.emplace_back(
                "account:" + shared, Section::volumes, kGroup, "Shared folder",
                "Files every account of this Mac can reach: what applications install for all "
                "users, and what people put there. Open it in the map to see the folders.",
                std::vector<std::string>{shared}, bytes, Safety::info, CleanAction::none);
    }
    // The Library folder is probed because a home folder may be open to others while its Library
    // is closed; its size would then leave out much of the account.
    for (const std::string& path : otherAccounts(users, home, index.mounts()))
        findings.push_back(account(path, isReadable(path + "/Library"), index));
    return findings;
}

// The two parent folders have to differ, or an account found under both would appear twice with
// the same identifier and count twice in breakdown.
std::vector<Finding> scan(const std::string& home, SizeIndex& index, const std::string& users,
                          const std::string& homes, const Readable& isReadable) {
    std::vector<Finding> findings = scan(home, index, users, isReadable);
    for (const std::string& path : otherHomes(homes, home, index.mounts()))
        findings.push_back(account(path, isReadable(path), index));
    return findings;
}

std::vector<Part> breakdown(SizeIndex& index, const std::vector<AppInfo>& apps, const std::string& home,
                            const std::vector<Finding>& accounts) {
    const SystemLocations places = SystemLocations::current();
    std::vector<Part> rows;
    std::int64_t applications = 0;
    // The added slash keeps the match to whole names: with the home "/Users/al", an application in
    // "/Users/alba" is still counted as outside.
    for (const AppInfo& app : apps)
        if (!app.path.starts_with(home + "/") && !app.path.starts_with(places.system + "/"))
            Sizes::addTo(applications, app.bytes);
    rows.push_back({"Applications", applications});
    // The pairs hold references to the strings of places, which therefore has to outlive this
    // array.
    const std::pair<const std::string&, const char*> folders[] = {
        {places.library, "Library of all accounts (/Library)"},
        {places.homebrew, "Homebrew (/opt/homebrew)"},
        {places.usrLocal, "/usr/local"},
        {places.privateVar, "System data this account may read (/private/var)"},
    };
    for (const auto& [folder, label] : folders)
        if (index.mounts().exists(folder)) rows.push_back({label, index.stat(folder).bytes});
    std::int64_t others = 0;
    for (const Finding& f : accounts) Sizes::addTo(others, f.bytes);
    rows.push_back({"Shared folder and other accounts", others});

    // A folder that could not be read, or accounts that all came back with 0 bytes, leave no row
    // instead of an empty one.
    std::erase_if(rows, [](const Part& p) { return p.bytes <= 0; });
    return rows;
}

// The result is run with administrator rights, so a path is refused unless it has exactly the
// expected form; nothing is repaired or shortened to fit.
std::optional<std::string> measureCommand(std::string_view path, std::string_view users) {
    // Empty pieces are kept, so "/Users/x" gives three: an empty one, "Users" and "x". A trailing
    // slash or a deeper folder makes four and fails the count below.
    const std::vector<std::string_view> pieces = ToolSupport::split(path, '/', true);
    // Kept in a variable because the pieces of folder are views into it; a temporary would leave
    // them dangling.
    const std::string standardUsers = Paths::standardize(users);
    const std::vector<std::string_view> folder = ToolSupport::split(standardUsers, '/', true);
    // Exactly the users folder's pieces and one name: no trailing slash, nothing deeper.
    if (folder.size() < 2 || pieces.size() != folder.size() + 1) return std::nullopt;
    // The count checked above ensures that pieces is longer than folder, so this comparison stays
    // in range.
    if (!std::equal(folder.begin(), folder.end(), pieces.begin())) return std::nullopt;
    const std::string_view name = pieces.back();
    if (name.empty() || ToolSupport::startsWithDot(name)) return std::nullopt;
    if (Paths::standardize(path) != path) return std::nullopt;
    // A line feed would break du's output line in two for parse, and a NUL cannot be part of a
    // command's argument.
    if (path.find('\n') != std::string_view::npos || path.find('\0') != std::string_view::npos)
        return std::nullopt;

    std::string quoted;
    // Inside single quotes the shell gives no character but the quote a meaning. Each quote closes
    // the string, adds an escaped quote and opens it again: /Users/o'x is written '/Users/o'\''x'.
    for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // The s asks for one total per path, the k for units of 1024 bytes, which parse multiplies
    // back, and the x keeps du on one file system.
    return "/usr/bin/du -skx -- '" + quoted + "'";
}

std::optional<std::string> measureCommand(std::string_view path) {
    const SystemLocations places = SystemLocations::current();
    if (auto command = measureCommand(path, places.users)) return command;
    return measureCommand(path, places.homes);
}

std::map<std::string, std::int64_t> parse(std::string_view du) {
    std::map<std::string, std::int64_t> sizes;
    for (std::string_view line : ToolSupport::lines(du)) {
        // The count is the first piece before a tab; the path is all after that tab.
        const std::size_t start = line.find_first_not_of('\t');
        // Tabs before the count are passed over, and a line of nothing but tabs is dropped.
        if (start == std::string_view::npos) continue;
        line.remove_prefix(start);
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        // Later tabs belong to the path: "8", a tab, then "/Users/a", a tab and "b" gives 8192
        // bytes under the name with its tab.
        const std::string_view path = line.substr(tab + 1);
        if (path.empty()) continue;
        const std::optional<std::int64_t> count = signedNumber(line.substr(0, tab));
        // A negative count or one whose bytes overflow is no size.
        if (!count || *count < 0 || *count > INT64_MAX / 1024) continue;
        // The largest count that gets here, 9007199254740991, makes 9223372036854774784 bytes,
        // which still fits.
        sizes[std::string(path)] = *count * 1024;
    }
    return sizes;
}

}  // namespace brimvale::OutsideScanner
