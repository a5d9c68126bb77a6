#include <algorithm>

#include "clean/cleaner.hpp"
#include "model/app_model.hpp"
#include "util/sizes.hpp"

namespace brimvale {

const char* const AppModel::uninstallUnfinished = "Not finished: Brimvale stopped during the uninstall.";

namespace {

constexpr double kQuitWaiting = 15;

Finding appFinding(std::string id, std::string title, std::vector<std::string> paths, std::int64_t bytes,
                   CleanAction action) {
    return Finding(std::move(id), Section::applications, "", std::move(title), "", std::move(paths), bytes,
                   Safety::review, std::move(action));
}

// The removal of one application, in steps run off the main thread: the bundle and the user's
// files to the Trash first, then one administrator batch for the system files and a bundle only an
// administrator may move, then the cask's own uninstall.
struct Removal {
    CleanServices clean;
    Finding user;
    Finding bundle;
    Finding system;
    bool bundleNeedsAdmin = false;
    std::optional<std::string> caskToken;

    bool needsBatch() const { return bundleNeedsAdmin || !system.paths.empty(); }

    // The Trash findings of the batch: the bundle, when only an administrator may move it.
    std::vector<Finding> batchTrash() const {
        return bundleNeedsAdmin ? std::vector<Finding>{bundle} : std::vector<Finding>{};
    }

    // After the user's files went (`outcome`, ok): the batch, the bundle moved as `plan` says, and
    // the one outcome with it.
    CleanOutcome batch(CleanOutcome outcome, const Admin::TrashPlan& plan) const {
        const bool systemFiles = !system.paths.empty();
        std::vector<Finding> admin;
        if (systemFiles) admin.push_back(system);
        const std::vector<CleanOutcome> batch = clean.admin(admin, batchTrash(), false, plan);
        const auto first = [&batch](const std::string& id) -> const CleanOutcome* {
            for (const CleanOutcome& o : batch)
                if (o.id == id) return &o;
            return nullptr;
        };
        if (const CleanOutcome* moved = bundleNeedsAdmin ? first(bundle.id) : nullptr) {
            outcome = CleanOutcome::merging({outcome, *moved}).front();
            if (!outcome.ok) return outcome;
        }
        if (const CleanOutcome* removed = systemFiles ? first(system.id) : nullptr; removed && !removed->ok)
            return CleanOutcome{
                outcome.id,
                outcome.title,
                false,
                "The application is in the Trash. Its system files stayed: " + removed->message,
                outcome.moved,
                std::nullopt,
                std::nullopt};
        return outcome;
    }
};

// An uninstall that has not ended well: what went to the Trash so far stays in its outcome, so that
// the log keeps a Put Back for every moved item, also when written before the uninstall ends.
CleanOutcome notDone(const CleanOutcome& soFar, std::string message) {
    return CleanOutcome{soFar.id,    soFar.title,  false,       std::move(message),
                        soFar.moved, std::nullopt, std::nullopt};
}

}  // namespace

void AppModel::uninstall(const AppInfo& app, const std::vector<std::string>& related) {
    // A removal never overlaps a clean or a scan, and a part of the system is never removed.
    if (cleaning_ || readOnly_ || phase_ == Phase::scanning || app.isProtected) return;
    // Only files the scan found to belong to the application go with it.
    std::vector<std::string> chosen;
    for (const std::string& path : related)
        if (std::any_of(app.related.begin(), app.related.end(),
                        [&](const RelatedFile& file) { return file.path == path; }) &&
            std::find(chosen.begin(), chosen.end(), path) == chosen.end())
            chosen.push_back(path);
    Changes changes(*this);
    setUninstalling(std::nullopt);
    assign(cleaning_, true, Group::clean);
    assign(cleanTotal_, 1, Group::clean);
    assign(cleanDone_, 0, Group::clean);
    assign(cleanStage_, app.name, Group::clean);
    stoppingClean_ = false;
    runUninstall(app, std::move(chosen));
}

QCoro::Task<> AppModel::runUninstall(AppInfo app, std::vector<std::string> related) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    const CleanServices clean = services_.clean;
    auto begun = untilBegun();
    co_await begun;
    if (!self) co_return;
    // The id, and the date the journal's file is named after, fixed at the start.
    const CleanRecord frame(services_.now(), 0, {});
    assign(cleanStage_, "Quitting " + app.name, Group::clean);
    // What the disk says before anything moves, asked on a worker.
    auto askedFirst = worker_.run([clean, volume = services_.volume, app, related] {
        return askBeforeUninstall(clean, volume, app, related);
    });
    const UninstallAsked asked = co_await askedFirst;
    if (!self) co_return;
    const std::int64_t freeBefore = asked.freeBefore;

    Removal removal{clean, {}, {}, {}, asked.bundleNeedsAdmin, app.caskToken};
    std::vector<std::string> userPaths;
    if (!removal.bundleNeedsAdmin) userPaths.push_back(app.path);
    std::vector<std::string> systemPaths;
    for (const std::string& path : related) {
        if (asked.systemFiles.contains(path))
            systemPaths.push_back(path);
        else
            userPaths.push_back(path);
    }
    const std::string id = "app:" + app.path;
    removal.user = appFinding(id, app.name, userPaths, app.bytes, CleanAction::trash);
    removal.bundle = appFinding(id, app.name, {app.path}, app.bytes, CleanAction::trash);
    removal.system = appFinding("app-system:" + app.path, app.name + ": system files", systemPaths, 0,
                                CleanAction::adminDelete);
    // What is there now: only what was there and is gone afterwards counts as removed.
    const bool bundleThere = asked.there.contains(app.path);
    std::vector<const RelatedFile*> relatedThere;
    for (const RelatedFile& file : app.related)
        if (std::find(related.begin(), related.end(), file.path) != related.end() &&
            asked.there.contains(file.path))
            relatedThere.push_back(&file);

    const std::optional<std::string> bundleID =
        app.bundleID.empty() ? std::nullopt : std::optional<std::string>(app.bundleID);
    auto quitting = worker_.run(
        [quit = clean.quit, path = app.path, bundleID] { return quit(path, bundleID, kQuitWaiting); });
    bool quit = false;
    try {
        quit = co_await quitting;
    } catch (...) {
    }
    if (!self) co_return;

    CleanOutcome outcome;
    if (!quit) {
        outcome =
            CleanOutcome{id,
                         app.name,
                         false,
                         "Not removed: " + app.name +
                             " is still open (it may be asking about an unsaved document). Quit it, then "
                             "uninstall again.",
                         {},
                         std::nullopt,
                         std::nullopt};
        Changes changes(*this);
        assign(removedBytes_, std::int64_t(0), Group::clean);
        assign(freedBytes_, std::int64_t(0), Group::clean);
        assign(cleaning_, false, Group::clean);
        assignAlways(outcomes_, std::optional<std::vector<CleanOutcome>>({outcome}), Group::clean);
        record({removal.user}, {outcome}, false);
        co_return;
    }

    // Recorded before the first item moves and after each one, as a clean records each finding.
    assign(cleanStage_, app.name, Group::clean);
    outcome = CleanOutcome{id, app.name, true, "Done.", {}, std::nullopt, std::nullopt};
    // A record that could not be saved ends the removal at once: nothing more goes that only the
    // record at the end, which may fail too, could put back.
    bool unrecorded = false;
    const auto journalled = [&](CleanOutcome sofar) -> QCoro::Task<> {
        auto written = journal({removal.user}, {sofar}, false, frame);
        if (co_await written || !self) co_return;
        unrecorded = true;
        addStoresNote(cleanRecordLost);
        outcome = notDone(outcome, cleanRecordLost);
    };
    // No record, no removal: nothing may go to the Trash that no record can put back.
    auto started = journal({removal.user}, {notDone(outcome, uninstallUnfinished)}, false, frame);
    const bool journalStarted = co_await started;
    if (!self) co_return;
    if (!journalStarted) {
        Changes changes(*this);
        assign(cleaning_, false, Group::clean);
        addStoresNote("Nothing was removed: the record of this uninstall could not be saved.");
        co_return;
    }
    for (const std::string& path : removal.user.paths) {
        if (unrecorded) break;
        Finding item = removal.user;
        item.paths = {path};
        // Where it is about to go is saved, on the worker, before it moves: a stop right after the
        // move still finds its Put Back.
        const auto lost = std::make_shared<bool>(false);
        const auto asides = std::make_shared<std::vector<std::string>>();
        const Cleaner::BeforeMove beforeMove =
            [stores = ModelStores(support_,
                                  [asides](const std::vector<std::string>& paths) {
                                      asides->insert(asides->end(), paths.begin(), paths.end());
                                  }),
             user = removal.user, sofar = notDone(outcome, uninstallUnfinished), frame, lost,
             waiting = lockWaiting()](const Cleaner::Planned& planned) {
                if (*lost) return false;
                try {
                    CleanOutcome next = sofar;
                    next.moved.push_back(planned.move);
                    const std::optional<CleanRecord> partial = recordOf({user}, {next}, false, frame);
                    *lost = !partial || !stores.saveLog(*partial, waiting);
                } catch (...) {
                    *lost = true;  // out of memory: not recorded, so not moved
                }
                return !*lost;
            };
        auto moving = worker_.run([run = clean.run, item, beforeMove] {
            return run(item, false, std::nullopt, std::nullopt, beforeMove);
        });
        CleanOutcome step;
        try {
            step = co_await moving;
        } catch (...) {
            step = CleanOutcome{id, app.name,     false,       "The removal stopped unexpectedly.",
                                {}, std::nullopt, std::nullopt};
        }
        if (!self) co_return;
        if (!asides->empty()) noteSetAside(*asides);
        assign(cleanStage_, app.name, Group::clean);  // no longer waiting for another copy's lock
        outcome = CleanOutcome::merging({outcome, step}).front();
        auto noted = journalled(notDone(outcome, uninstallUnfinished));
        co_await noted;
        if (!self) co_return;
        if (*lost && !unrecorded) {
            unrecorded = true;
            addStoresNote(cleanRecordLost);
            outcome = notDone(outcome, cleanRecordLost);
        }
    }
    // Where the bundle will land is recorded before the dialog, as each move before it.
    Admin::TrashPlan plan;
    if (outcome.ok && removal.needsBatch()) {
        auto planning = worker_.run(
            [trashPlan = clean.trashPlan, trash = removal.batchTrash()] { return trashPlan(trash); });
        plan = co_await planning;
        if (!self) co_return;
        CleanOutcome planned = notDone(outcome, uninstallUnfinished);
        for (const std::vector<Moved>& moves : plan)
            planned.moved.insert(planned.moved.end(), moves.begin(), moves.end());
        auto noted = journalled(planned);
        co_await noted;
        if (!self) co_return;
    }
    if (outcome.ok && removal.needsBatch()) {
        auto batch = worker_.run([removal, outcome, plan] { return removal.batch(outcome, plan); });
        try {
            outcome = co_await batch;
        } catch (...) {
            outcome = notDone(outcome, "The removal stopped unexpectedly.");
        }
        if (!self) co_return;
    }
    if (outcome.ok && removal.caskToken) {
        auto noted = journalled(notDone(outcome, uninstallUnfinished));
        co_await noted;
        if (!self) co_return;
    }
    if (outcome.ok && removal.caskToken) {
        auto cask = worker_.run(
            [uninstallCask = clean.uninstallCask, token = *removal.caskToken] { uninstallCask(token); });
        try {
            co_await cask;
        } catch (...) {
            // Its outcome is not read.
        }
        if (!self) co_return;
    }

    auto left = worker_.run([clean, app, related] { return presentOf(clean, app, related); });
    const std::set<std::string> stillThere = co_await left;
    if (!self) co_return;
    auto freeing = freedSince(freeBefore);
    const std::int64_t freed = co_await freeing;
    if (!self) co_return;
    Changes changes(*this);
    std::int64_t removed = 0;
    if (!stillThere.contains(app.path)) {
        forget({id});
        if (bundleThere) Sizes::addTo(removed, app.bytes);
    }
    for (const RelatedFile* file : relatedThere)
        if (!stillThere.contains(file->path)) Sizes::addTo(removed, file->bytes);
    assign(removedBytes_, removed, Group::clean);
    assign(freedBytes_, freed, Group::clean);
    assign(cleaning_, false, Group::clean);
    assignAlways(outcomes_, std::optional<std::vector<CleanOutcome>>({outcome}), Group::clean);
    // The log's item weighs what went, as the result sheet says.
    Finding recorded = removal.user;
    if (removed > 0) recorded.bytes = removed;
    record({recorded}, {outcome}, false, frame);
}

}  // namespace brimvale
