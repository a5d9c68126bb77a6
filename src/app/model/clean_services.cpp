/*
 * Fills a table of callables with the engine functions and small lambdas that the rest of the
 * program calls through it. Some members take an engine function directly, while the lambdas fix
 * arguments, drop a result or convert one. The file checks answer from the file system at the
 * moment of the call, so an answer can be out of date by the time the item is moved.
 */
#include "model/clean_services.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "clean/archiver.hpp"
#include "clean/cleaner.hpp"
#include "platform/shell.hpp"
#include "scan/reclaim.hpp"
#include "util/paths.hpp"

namespace brimvale {

namespace {

// As the file manager judges it: the folder that holds the item must let this user write and
// enter it, and a sticky folder only lets the owner of the item or of the folder remove it.
bool deletableFile(const std::string& path) {
    struct stat item {};
    // lstat examines a link itself, so a link whose target is gone can still be deletable. An item
    // that is missing or can't be examined is not.
    if (::lstat(path.c_str(), &item) != 0) return false;
    const std::string folder(Paths::parent(Paths::standardize(path)));
    if (folder.empty() || ::access(folder.c_str(), W_OK | X_OK) != 0) return false;
    struct stat holder {};
    if (::stat(folder.c_str(), &holder) != 0) return false;
    const uid_t uid = ::geteuid();
    // In a sticky folder of mode 1777 owned by root, user 501 may remove an item owned by 501 but
    // not one owned by 502; without the sticky bit the access check above decides alone.
    return !(holder.st_mode & S_ISVTX) || uid == 0 || item.st_uid == uid || holder.st_uid == uid;
}

}  // namespace

CleanServices CleanServices::defaults() {
    CleanServices s;
    s.run = Cleaner::run;
    s.admin = [](const std::vector<Finding>& admin, const std::vector<Finding>& trash, bool permanent,
                 const Admin::TrashPlan& plan) { return Admin::clean(admin, trash, permanent, plan); };
    s.measureAccounts = Admin::measureAccounts;
    s.measureReclaim = [](std::vector<Finding>& findings, const std::set<std::string>& only) {
        Reclaim::apply(findings, nullptr, only);
    };
    // The result of the run is dropped, so a caller can't tell from here whether the cask went.
    s.uninstallCask = [](const std::string& token) {
        Shell::run({"brew", "uninstall", "--cask", "--force", token}, 60, std::nullopt);
    };
    s.quit = [](const std::string& path, const std::optional<std::string>& bundleID, double waiting) {
        return RunningApps::quit(path, bundleID, waiting);
    };
    s.runningApps = RunningApps::current;
    s.bundleIdentifier = RunningApps::bundleIdentifier;
    s.needsTrashAsAdmin = Admin::needsTrashAsAdmin;
    s.trashPlan = Admin::trashPlan;
    s.adminAllows = Admin::allows;
    s.deletable = deletableFile;
    s.exists = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0;
    };
    // stat follows links where `exists` uses lstat: a dangling link exists but has no device.
    s.device = [](const std::string& path) -> std::optional<std::uint64_t> {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(st.st_dev);
    };
    s.putBack = [](const CleanRecord::Item& item, const std::string& home) {
        return Restorer::putBack(item, home);
    };
    s.inTrash = [](const CleanRecord::Item& item, const std::string& home) {
        // The flag is cleared on a copy, so an item marked as restored is still looked up and the
        // caller's record keeps its mark.
        CleanRecord::Item unmarked = item;
        unmarked.restored = false;
        return Restorer::canPutBack(unmarked, home);
    };
    s.defaultArchiveFolder = Archiver::defaultFolder;
    return s;
}

}  // namespace brimvale
