#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "clean/admin.hpp"
#include "clean/cleaner.hpp"
#include "clean/restorer.hpp"
#include "clean/running_apps.hpp"
#include "model/finding.hpp"
#include "model/records.hpp"
#include "store/clean_log.hpp"

namespace brimvale {

// What cleaning, uninstalling, measuring and putting back ask of the engine, as plain functions
// that tests replace with recording fakes. The ones marked blocking run on the model's worker
// threads; the others are quick and are called on the main thread.
struct CleanServices {
    // Blocking.
    // One finding (Cleaner::run), telling `beforeMove` of each move into a Trash before it is made.
    std::function<CleanOutcome(const Finding&, bool permanent, const std::optional<std::string>& archiveTo,
                               const std::optional<std::string>& copyTo,
                               const Cleaner::BeforeMove& beforeMove)>
        run;
    std::function<std::vector<CleanOutcome>(const std::vector<Finding>& admin,
                                            const std::vector<Finding>& trash, bool permanent,
                                            const Admin::TrashPlan& plan)>
        admin;  // one administrator batch behind one password prompt, its bundles moved as planned
    std::function<Admin::Measured(const std::vector<std::string>& paths)> measureAccounts;
    // Sets `frees` of the findings whose id `only` holds, where it differs enough from `bytes`.
    std::function<void(std::vector<Finding>& findings, const std::set<std::string>& only)> measureReclaim;
    std::function<void(const std::string& caskToken)> uninstallCask;  // its outcome is not read
    // Asks every running copy to quit and waits up to `waiting` seconds; true when none runs.
    std::function<bool(const std::string& path, const std::optional<std::string>& bundleID, double waiting)>
        quit;

    // Quick.
    std::function<std::vector<RunningApps::App>()> runningApps;
    RunningApps::Identifier bundleIdentifier;
    std::function<bool(const std::string& path)> needsTrashAsAdmin;
    // Where the batch will move the bundles of these findings (Admin::trashPlan).
    std::function<Admin::TrashPlan(const std::vector<Finding>& trash)> trashPlan;
    std::function<bool(const std::string& path)> adminAllows;
    std::function<bool(const std::string& path)> deletable;  // this user may remove the item
    std::function<bool(const std::string& path)> exists;     // anything at the path, a link included
    // The device of the folder at a path, following links; none when it cannot be examined.
    std::function<std::optional<std::uint64_t>(const std::string& path)> device;
    std::function<Restorer::Result(const CleanRecord::Item& item, const std::string& home)> putBack;
    // Whether one of the item's Trash paths still lies in a Trash (the item's restored flag aside).
    std::function<bool(const CleanRecord::Item& item, const std::string& home)> inTrash;
    std::function<std::optional<std::string>()> defaultArchiveFolder;  // none without a home folder

    // The engine's own.
    static CleanServices defaults();
};

}  // namespace brimvale
