/*
 * Builds findings from the output of tmutil and simctl and from the measured size of two per-user
 * folders. A tool that fails, or output of an unexpected shape, gives no finding instead of an
 * error. `simulatorRuntimes` checks the whole document before `runtimeFinding` turns its entries
 * into findings one by one, while `userTemp` only supplies the real folder lookup to
 * `userTempFrom`. The commands that would free space are attached to the findings and not run
 * here.
 */
#include "scanners/system_scanner.hpp"

#include <map>

#include "model/format.hpp"
#include "model/json.hpp"
#include "platform/tool_support.hpp"
#include "scan/clean_commands.hpp"

namespace brimvale::SystemScanner {

namespace {

using namespace ToolSupport;
using Json::json;

constexpr std::int64_t kRuntimeUnusedFor = Ages::days180;
constexpr std::int64_t kUserFolderAbove = 50'000'000;

// The administrator batch allows exactly this argument list; it must not change by a character.
const std::vector<std::string>& thinSnapshotsCommand() {
    static const std::vector<std::string> command = {"/usr/bin/tmutil", "thinlocalsnapshots", "/",
                                                     "999999999999", "4"};
    return command;
}

// Takes the identifier after its "com.apple.platform." prefix was removed: "iphonesimulator" gives
// "iOS". An unknown platform is shown under its own identifier.
std::string platformLabel(const std::string& platform) {
    static const std::map<std::string, std::string, std::less<>> labels = {
        {"iphonesimulator", "iOS"},
        {"appletvsimulator", "tvOS"},
        {"watchsimulator", "watchOS"},
        {"xrsimulator", "visionOS"},
    };
    auto it = labels.find(platform);
    return it == labels.end() ? platform : it->second;
}

// A missing key and a value of another type are treated alike, so a malformed entry yields the
// fallback and `get` is not called on the wrong type.
std::string stringOr(const json& object, const char* key, std::string fallback = "") {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::optional<Finding> runtimeFinding(const std::string& identifier, const json& runtime, Date now) {
    auto deletable = runtime.find("deletable");
    // Only an explicit true counts. A runtime that does not say whether it can be deleted is left
    // out.
    if (deletable == runtime.end() || !deletable->is_boolean() || !deletable->get<bool>())
        return std::nullopt;
    auto size = runtime.find("sizeBytes");
    if (size == runtime.end()) return std::nullopt;
    auto bytes = byteCount(*size);
    if (!bytes) return std::nullopt;

    const std::string platform = removeAll(stringOr(runtime, "platformIdentifier"), "com.apple.platform.");
    // Stays empty when the tool gives no date as text. The finding's last argument is then false;
    // with a date it is true only for a last use more than 180 days ago.
    std::optional<Date> lastUsed;
    if (auto text = runtime.find("lastUsedAt"); text != runtime.end() && text->is_string())
        lastUsed = Dates::parseIso8601(text->get<std::string>());
    std::vector<std::string> paths;
    if (auto mount = runtime.find("mountPath"); mount != runtime.end() && mount->is_string())
        paths.push_back(mount->get<std::string>());

    return Finding("simruntime:" + identifier, Section::developer, "Xcode and Apple platforms",
                   platformLabel(platform) + " " + stringOr(runtime, "version") + " simulator runtime",
                   "Last used " + Format::ago(lastUsed, now) +
                       ". Xcode downloads it again from Settings > Components when a project needs it.",
                   paths, *bytes, Safety::review,
                   CleanCommands::action(CleanCommands::Kind::simulatorRuntimeDelete, identifier), lastUsed,
                   lastUsed && *lastUsed < now - kRuntimeUnusedFor);
}

}  // namespace

std::optional<Finding> snapshots() {
    Shell::Output out = run({"tmutil", "listlocalsnapshots", "/"}, kSnapshotsTimeout);
    std::int64_t count = 0;
    // Counting only lines that contain the snapshot name keeps the heading of the listing out of
    // the number.
    for (std::string_view line : lines(out.stdout))
        if (line.find("com.apple.TimeMachine") != std::string_view::npos) ++count;
    if (!out.ok() || count == 0) return std::nullopt;
    // No paths and zero bytes: the listing is only counted, so no size is known to claim.
    return Finding(
        "system:snapshots", Section::system, "macOS",
        std::to_string(count) + " Time Machine local snapshot" + plural(count),
        "Their space counts as purgeable: macOS gives it back when a file needs it. Dropping them now "
        "loses the hourly local restore points, not your backups. macOS asks for your password.",
        {}, 0, Safety::review, CleanAction(CleanAction::adminCommand, thinSnapshotsCommand()));
}

std::vector<Finding> simulatorRuntimes() {
    std::vector<Finding> findings;
    Shell::Output out = run({"xcrun", "simctl", "runtime", "list", "-j"}, kRuntimesTimeout);
    if (!out.ok()) return findings;
    auto document = Json::parse(out.stdout);
    if (!document || !document->is_object()) return findings;
    // One entry that is not an object rejects the whole document. Checking all of them before the
    // first finding is made avoids a partial list.
    for (const auto& [identifier, runtime] : document->items())
        if (!runtime.is_object()) return findings;
    const Date now = Date::now();
    for (const auto& [identifier, runtime] : document->items())
        if (auto finding = runtimeFinding(identifier, runtime, now)) findings.push_back(std::move(*finding));
    return findings;
}

std::vector<Finding> userTemp(SizeIndex& index) {
    return userTempFrom(index, platform::userFolder);
}

std::vector<Finding> userTempFrom(SizeIndex& index, const UserFolderLookup& lookup) {
    struct Row {
        platform::UserFolder folder;
        const char* title;
    };
    static constexpr Row kRows[] = {{platform::UserFolder::caches, "Per-user system caches"},
                                    {platform::UserFolder::temporary, "Per-user temporary files"}};
    std::vector<Finding> findings;
    for (const Row& row : kRows) {
        auto found = lookup(row.folder);
        if (!found || found->empty()) continue;
        std::string path = *found;
        // A folder given as "/x/T/" is used as "/x/T" in the id, the size lookup and the path
        // alike. The length test keeps "/" from becoming empty.
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::int64_t bytes = index.size(path);
        // Exactly 50,000,000 bytes is still left out. What passes is for information only and
        // carries no clean action.
        if (bytes <= kUserFolderAbove) continue;
        findings.emplace_back("system:" + path, Section::caches, "Logs and diagnostics", row.title,
                              "Used by running applications. macOS clears most of it at restart.",
                              std::vector<std::string>{path}, bytes, Safety::info, CleanAction::none);
    }
    return findings;
}

}  // namespace brimvale::SystemScanner
