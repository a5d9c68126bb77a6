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

// An uninstall that has not ended well: what went to the Trash so far stays in its outcome, so that
// the log keeps a Put Back for every moved item, also when written before the uninstall ends.
CleanOutcome notDone(const CleanOutcome& soFar, std::string message) {
    return CleanOutcome{soFar.id,    soFar.title,  false,       std::move(message),
                        soFar.moved, std::nullopt, std::nullopt};
}

}  // namespace

// What one uninstall carries from its start to its end.
struct AppModel::UninstallJob {
    // The removal of one application, in steps run off the main thread: the bundle and the user's
    // files to the Trash first, then one administrator batch for the system files and a bundle only
    // an administrator may move, then the cask's own uninstall.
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

        // After the user's files went (`outcome`, ok): the batch, the bundle moved as `plan` says,
        // and the one outcome with it.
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
            if (const CleanOutcome* removed = systemFiles ? first(system.id) : nullptr;
                removed && !removed->ok)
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

    AppInfo app;
    std::vector<std::string> related;  // the chosen related files
    std::int64_t freeBefore = 0;
    CleanRecord frame;  // the id, and the date the journal's file is named after, fixed at the start
    std::string id;     // of the application's finding
    Removal removal;
    // What is there now: only what was there and is gone afterwards counts as removed.
    bool bundleThere = false;
    std::vector<const RelatedFile*> relatedThere;
    CleanOutcome outcome;  // so far
    // A record that could not be saved ends the removal at once: nothing more goes that only the
    // record at the end, which may fail too, could put back.
    bool unrecorded = false;
};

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
    runUninstall(app, std::move(chosen), services_.volume().free);
}

QCoro::Task<> AppModel::runUninstall(AppInfo app, std::vector<std::string> related, std::int64_t freeBefore) {
    const Pending pending(*this);
    auto job = std::make_shared<UninstallJob>();
    job->app = std::move(app);
    job->related = std::move(related);
    job->freeBefore = freeBefore;
    job->frame = CleanRecord(services_.now(), 0, {});

    planRemoval(*job);
    auto quit = quitBeforeUninstall(*job);
    if (!co_await quit) co_return;
    if (!startUninstallRecord(*job)) co_return;
    for (const std::string& path : job->removal.user.paths) {
        if (job->unrecorded) break;
        auto moved = moveToTrashForUninstall(*job, path);
        if (!co_await moved) co_return;
    }
    auto batch = runUninstallBatch(*job);
    if (!co_await batch) co_return;
    auto cask = uninstallCask(*job);
    if (!co_await cask) co_return;
    endUninstall(*job);
}

// The bundle and the related files, each with this user or with the administrator.
void AppModel::planRemoval(UninstallJob& job) {
    const CleanServices clean = services_.clean;
    const AppInfo& app = job.app;
    UninstallJob::Removal& removal = job.removal;
    removal.clean = clean;
    removal.bundleNeedsAdmin = clean.needsTrashAsAdmin(app.path);
    removal.caskToken = app.caskToken;
    std::vector<std::string> userPaths;
    if (!removal.bundleNeedsAdmin) userPaths.push_back(app.path);
    std::vector<std::string> systemPaths;
    for (const std::string& path : job.related) {
        if (!clean.deletable(path) && clean.adminAllows(path))
            systemPaths.push_back(path);
        else
            userPaths.push_back(path);
    }
    job.id = "app:" + app.path;
    removal.user = appFinding(job.id, app.name, userPaths, app.bytes, CleanAction::trash);
    removal.bundle = appFinding(job.id, app.name, {app.path}, app.bytes, CleanAction::trash);
    removal.system = appFinding("app-system:" + app.path, app.name + ": system files", systemPaths, 0,
                                CleanAction::adminDelete);
    job.bundleThere = clean.exists(app.path);
    for (const RelatedFile& file : app.related)
        if (std::find(job.related.begin(), job.related.end(), file.path) != job.related.end() &&
            clean.exists(file.path))
            job.relatedThere.push_back(&file);
}

// An application still open after the wait is not touched, and the uninstall ends there.
QCoro::Task<bool> AppModel::quitBeforeUninstall(UninstallJob& job) {
    const QPointer<AppModel> self(this);
    const AppInfo& app = job.app;
    assign(cleanStage_, "Quitting " + app.name, Group::clean);
    const std::optional<std::string> bundleID =
        app.bundleID.empty() ? std::nullopt : std::optional<std::string>(app.bundleID);
    auto quitting = worker_.run([quit = services_.clean.quit, path = app.path, bundleID] {
        return quit(path, bundleID, kQuitWaiting);
    });
    bool quit = false;
    try {
        quit = co_await quitting;
    } catch (...) {
    }
    if (!self) co_return false;
    if (quit) co_return true;

    const CleanOutcome outcome{
        job.id,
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
    record({job.removal.user}, {outcome}, false);
    co_return false;
}

// Recorded before the first item moves and after each one, as a clean records each finding. No
// record, no removal: nothing may go to the Trash that no record can put back.
bool AppModel::startUninstallRecord(UninstallJob& job) {
    assign(cleanStage_, job.app.name, Group::clean);
    job.outcome = CleanOutcome{job.id, job.app.name, true, "Done.", {}, std::nullopt, std::nullopt};
    if (journal({job.removal.user}, {notDone(job.outcome, uninstallUnfinished)}, false, job.frame))
        return true;
    // The uninstall ends here, and its one outcome says why.
    const std::string why = "Nothing was removed: the record of this uninstall could not be saved.";
    Changes changes(*this);
    assign(removedBytes_, std::int64_t(0), Group::clean);
    assign(freedBytes_, std::int64_t(0), Group::clean);
    assign(cleaning_, false, Group::clean);
    assignAlways(outcomes_, std::optional<std::vector<CleanOutcome>>({notDone(job.outcome, why)}),
                 Group::clean);
    addStoresNote(why);
    return false;
}

void AppModel::journalUninstall(UninstallJob& job, const CleanOutcome& sofar) {
    if (journal({job.removal.user}, {sofar}, false, job.frame)) return;
    job.unrecorded = true;
    addStoresNote(cleanRecordLost);
    job.outcome = notDone(job.outcome, cleanRecordLost);
}

QCoro::Task<bool> AppModel::moveToTrashForUninstall(UninstallJob& job, const std::string& path) {
    const QPointer<AppModel> self(this);
    Finding item = job.removal.user;
    item.paths = {path};
    // Where it is about to go is saved, on the worker, before it moves: a stop right after the
    // move still finds its Put Back.
    const auto lost = std::make_shared<bool>(false);
    const auto asides = std::make_shared<std::vector<std::string>>();
    const Cleaner::BeforeMove beforeMove =
        [stores = ModelStores(services_.supportDirectory(),
                              [asides](const std::vector<std::string>& paths) {
                                  asides->insert(asides->end(), paths.begin(), paths.end());
                              }),
         user = job.removal.user, sofar = notDone(job.outcome, uninstallUnfinished), frame = job.frame, lost,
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
    auto moving = worker_.run([run = services_.clean.run, item, beforeMove] {
        return run(item, false, std::nullopt, std::nullopt, beforeMove);
    });
    CleanOutcome step;
    try {
        step = co_await moving;
    } catch (...) {
        step = CleanOutcome{job.id, job.app.name, false,       "The removal stopped unexpectedly.",
                            {},     std::nullopt, std::nullopt};
    }
    if (!self) co_return false;
    if (!asides->empty()) noteSetAside(*asides);
    assign(cleanStage_, job.app.name, Group::clean);  // no longer waiting for another copy's lock
    job.outcome = CleanOutcome::merging({job.outcome, step}).front();
    journalUninstall(job, notDone(job.outcome, uninstallUnfinished));
    if (*lost && !job.unrecorded) {
        job.unrecorded = true;
        addStoresNote(cleanRecordLost);
        job.outcome = notDone(job.outcome, cleanRecordLost);
    }
    co_return true;
}

// The system files and a bundle only an administrator may move, behind one password prompt, once
// the user's files went.
QCoro::Task<bool> AppModel::runUninstallBatch(UninstallJob& job) {
    const QPointer<AppModel> self(this);
    if (!job.outcome.ok || !job.removal.needsBatch()) co_return true;
    // Where the bundle will land is recorded before the dialog, as each move before it.
    const Admin::TrashPlan plan = services_.clean.trashPlan(job.removal.batchTrash());
    CleanOutcome planned = notDone(job.outcome, uninstallUnfinished);
    for (const std::vector<Moved>& moves : plan)
        planned.moved.insert(planned.moved.end(), moves.begin(), moves.end());
    journalUninstall(job, planned);
    if (!job.outcome.ok) co_return true;
    auto batch = worker_.run(
        [removal = job.removal, outcome = job.outcome, plan] { return removal.batch(outcome, plan); });
    try {
        job.outcome = co_await batch;
    } catch (...) {
        job.outcome = notDone(job.outcome, "The removal stopped unexpectedly.");
    }
    co_return static_cast<bool>(self);
}

// The cask's own uninstall, once everything else went; its outcome is not read.
QCoro::Task<bool> AppModel::uninstallCask(UninstallJob& job) {
    const QPointer<AppModel> self(this);
    if (!job.outcome.ok || !job.removal.caskToken) co_return true;
    journalUninstall(job, notDone(job.outcome, uninstallUnfinished));
    if (!job.outcome.ok) co_return true;
    auto cask =
        worker_.run([run = services_.clean.uninstallCask, token = *job.removal.caskToken] { run(token); });
    try {
        co_await cask;
    } catch (...) {
    }
    co_return static_cast<bool>(self);
}

void AppModel::endUninstall(UninstallJob& job) {
    const CleanServices& clean = services_.clean;
    Changes changes(*this);
    std::int64_t removed = 0;
    if (!clean.exists(job.app.path)) {
        forget({job.id});
        if (job.bundleThere) Sizes::addTo(removed, job.app.bytes);
    }
    for (const RelatedFile* file : job.relatedThere)
        if (!clean.exists(file->path)) Sizes::addTo(removed, file->bytes);
    assign(removedBytes_, removed, Group::clean);
    assign(freedBytes_, freedSince(job.freeBefore), Group::clean);
    assign(cleaning_, false, Group::clean);
    assignAlways(outcomes_, std::optional<std::vector<CleanOutcome>>({job.outcome}), Group::clean);
    // The log's item weighs what went, as the result sheet says.
    Finding recorded = job.removal.user;
    if (removed > 0) recorded.bytes = removed;
    record({recorded}, {job.outcome}, false, job.frame);
}

}  // namespace brimvale
