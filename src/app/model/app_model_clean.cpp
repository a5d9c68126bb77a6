#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "clean/archiver.hpp"
#include "clean/mover.hpp"
#include "model/app_model.hpp"
#include "model/totals.hpp"
#include "platform/system_locations.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale {

namespace {

CleanOutcome failedOutcome(const Finding& f, std::string message) {
    return CleanOutcome{f.id, f.title, false, std::move(message), {}, std::nullopt, std::nullopt};
}

// A clean the quit stopped: the parts that waited for the password, and every finding that has no
// outcome yet, fail, so that the record lists each ticked finding with why it is still there.
void failWhatAQuitLeft(const std::vector<Finding>& remaining, const std::vector<Finding>& heldTrash,
                       std::vector<CleanOutcome>& outcomes) {
    std::unordered_set<std::string> answered;
    for (const CleanOutcome& o : outcomes) answered.insert(o.id);
    for (const Finding& f : heldTrash) {
        outcomes.push_back(failedOutcome(f, AppModel::notCleanedOnQuit));
        answered.insert(f.id);
    }
    for (const Finding& f : remaining)
        if (answered.insert(f.id).second) outcomes.push_back(failedOutcome(f, AppModel::notCleanedOnQuit));
}

}  // namespace

const char* const AppModel::notCleanedOnQuit = "Not cleaned: Brimvale was quit during the clean.";

// What one clean carries from its start to its end.
struct AppModel::CleanJob {
    std::vector<Finding> ordered;  // the ticked findings, safe first; also what is recorded
    bool permanent = false;
    bool archive = false;
    bool move = false;
    std::int64_t freeBefore = 0;
    CleanRecord frame;  // the id, and the date the journal's file is named after, fixed at the start
};

void AppModel::clean(bool permanent, bool archive, bool move) {
    std::vector<Finding> ordered = selectedFindings();
    std::stable_sort(ordered.begin(), ordered.end(), [](const Finding& a, const Finding& b) {
        return Safeties::value(a.safety) < Safeties::value(b.safety);
    });
    if (ordered.empty() || cleaning_ || readOnly_ || phase_ == Phase::scanning) return;

    auto job = std::make_shared<CleanJob>();
    job->permanent = permanent;
    job->archive = archive;
    job->move = move;
    job->frame = CleanRecord(services_.now(), 0, {});
    {
        Changes changes(*this);
        assign(confirming_, false, Group::clean);
        assign(cleaning_, true, Group::clean);
        assign(cleanTotal_, static_cast<int>(ordered.size()), Group::clean);
        assign(cleanDone_, 0, Group::clean);
        stoppingClean_ = false;
    }
    job->freeBefore = services_.volume().free;
    job->ordered = std::move(ordered);
    runClean(std::move(job));
}

void AppModel::stopClean() {
    if (!cleaning_ || stoppingClean_) return;
    Changes changes(*this);
    stoppingClean_ = true;
    assign(cleanStage_, "Stopping after this item: " + cleanStage_, Group::clean);
}

QCoro::Task<> AppModel::runClean(std::shared_ptr<CleanJob> job) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    const CleanServices clean = services_.clean;
    const std::string home = services_.homeFolder();
    std::vector<CleanOutcome> outcomes;

    // What was done so far goes to disk after every finding, so that a clean that ends early
    // (a quit, a crash) still leaves the record of every item it moved to the Trash.
    const auto journal = [&] {
        if (auto partial =
                recordOf(job->ordered, CleanOutcome::merging(outcomes), job->permanent, job->frame))
            stores().saveLog(*partial);
    };

    // Held by an open application: skipped, before anything is cleaned.
    const std::vector<RunningApps::App> running = clean.runningApps();
    std::vector<Finding> remaining;
    for (const Finding& f : job->ordered) {
        if (auto app = RunningApps::blocking(f, running, home, clean.bundleIdentifier)) {
            outcomes.push_back(RunningApps::skipped(f, *app));
            assign(cleanDone_, cleanDone_ + 1, Group::clean);
        } else {
            remaining.push_back(f);
        }
    }

    std::vector<Finding> heldTrash;
    int whollyHeld = 0;
    for (const Finding& f : remaining) {
        if (stoppingClean_) break;
        if (f.needsAdmin()) continue;  // waits for the administrator batch
        Finding work = f;
        if (f.action.kind == CleanAction::trash) {
            std::vector<std::string> held;
            for (const std::string& path : f.paths)
                if (clean.needsTrashAsAdmin(path)) held.push_back(path);
            if (!held.empty()) {
                Finding moved = f;
                moved.paths = held;
                heldTrash.push_back(std::move(moved));
                std::erase_if(work.paths, [&](const std::string& p) {
                    return std::find(held.begin(), held.end(), p) != held.end();
                });
                if (work.paths.empty()) {
                    ++whollyHeld;
                    continue;
                }
            }
        }

        std::string stage = f.title;
        std::optional<std::string> zipTo;
        if (job->archive && !job->permanent) {
            zipTo = archiveFolder();
            if (zipTo->empty()) zipTo.reset();
            if (zipTo && Archiver::applies(work)) stage = "Zipping " + f.title;
        }
        std::optional<std::string> copyTo;
        if (job->move) {
            copyTo = settings_.moveFolder;
            if (copyTo && Mover::applies(work, home)) stage = "Copying " + f.title;
        }
        assign(cleanStage_, stage, Group::clean);

        auto answer = worker_.run([run = clean.run, work, permanent = job->permanent, zipTo, copyTo] {
            return run(work, permanent, zipTo, copyTo);
        });
        CleanOutcome outcome;
        try {
            outcome = co_await answer;
        } catch (...) {
            outcome = failedOutcome(f, "The clean of this item stopped unexpectedly.");
        }
        if (!self) co_return;
        outcomes.push_back(std::move(outcome));
        journal();
        assign(cleanDone_, cleanDone_ + 1, Group::clean);
    }

    // The administrator batch, behind one password prompt; left out when the application quits.
    std::vector<Finding> admin;
    for (const Finding& f : remaining)
        if (f.needsAdmin()) admin.push_back(f);
    if (!stoppingClean_ && (!admin.empty() || !heldTrash.empty())) {
        assign(cleanStage_, std::string("Waiting for your password"), Group::clean);
        auto answer = worker_.run([batch = clean.admin, admin, heldTrash, permanent = job->permanent] {
            return batch(admin, heldTrash, permanent);
        });
        std::vector<CleanOutcome> batch;
        try {
            batch = co_await answer;
        } catch (...) {
            // Nothing of the batch is known to have happened: the parts of findings it held back
            // fail too, as when a clean stops before the password step.
            for (const std::vector<Finding>* part : {&heldTrash, &admin})
                for (const Finding& f : *part)
                    batch.push_back(failedOutcome(f, "The administrator batch stopped unexpectedly."));
        }
        if (!self) co_return;
        outcomes.insert(outcomes.end(), batch.begin(), batch.end());
        journal();
        assign(cleanDone_, cleanDone_ + static_cast<int>(admin.size()) + whollyHeld, Group::clean);
    } else if (stoppingClean_) {
        // What was not reached, and the part of a finding that waited for the password, stay where
        // they are: such a finding is not cleaned, even when the rest of it went.
        failWhatAQuitLeft(remaining, heldTrash, outcomes);
    }

    // The end: what was cleaned leaves the lists, and the record replaces the journal.
    Changes changes(*this);
    const std::vector<CleanOutcome> merged = CleanOutcome::merging(outcomes);
    std::unordered_set<std::string> cleaned;
    for (const CleanOutcome& o : merged)
        if (o.ok) cleaned.insert(o.id);
    std::vector<const Finding*> removed;
    for (const Finding& f : job->ordered)
        if (cleaned.contains(f.id)) removed.push_back(&f);
    assign(removedBytes_, Totals::selection(removed), Group::clean);
    forget(cleaned);
    assign(freedBytes_, freedSince(job->freeBefore), Group::clean);
    assign(cleaning_, false, Group::clean);
    stoppingClean_ = false;
    assignAlways(outcomes_, std::optional<std::vector<CleanOutcome>>(merged), Group::clean);
    record(job->ordered, merged, job->permanent, job->frame);
}

std::int64_t AppModel::freedSince(std::int64_t freeBefore) {
    setVolume(services_.volume());
    return std::max<std::int64_t>(0, Sizes::subtract(volume_.free, freeBefore));
}

void AppModel::forget(const std::unordered_set<std::string>& ids) {
    if (ids.empty()) return;
    Changes changes(*this);
    if (result_) {
        std::erase_if(result_->findings, [&](const Finding& f) { return ids.contains(f.id); });
        std::unordered_set<std::string> apps;
        for (const std::string& id : ids)
            if (id.starts_with("app:")) apps.insert(id.substr(4));
        std::erase_if(result_->apps, [&](const AppInfo& a) { return apps.contains(a.path); });
        notify(Group::result);
    }
    for (const std::string& id : ids) eraseSelected(id);
    notify(Group::selection);
    refresh();
}

std::optional<CleanRecord> AppModel::recordOf(const std::vector<Finding>& findings,
                                              const std::vector<CleanOutcome>& outcomes, bool permanent,
                                              const CleanRecord& frame) {
    std::unordered_map<std::string, const CleanOutcome*> byId;
    for (const CleanOutcome& o : outcomes) byId.try_emplace(o.id, &o);
    CleanRecord out = frame;
    out.items.clear();
    for (const Finding& f : findings)
        if (auto it = byId.find(f.id); it != byId.end()) out.items.emplace_back(f, *it->second, permanent);
    if (out.items.empty()) return std::nullopt;
    return out;
}

void AppModel::record(const std::vector<Finding>& findings, const std::vector<CleanOutcome>& outcomes,
                      bool permanent, const std::optional<CleanRecord>& journal) {
    // Dated now, when it is recorded: a long clean, a password or a quit wait lies between its start
    // and its end, and the log is ordered by this date.
    CleanRecord frame = journal ? *journal : CleanRecord(services_.now(), 0, {});
    frame.date = services_.now();
    frame.freed = freedBytes_;
    std::optional<CleanRecord> out = recordOf(findings, outcomes, permanent, frame);
    if (!out) return;
    const ModelStores stores = this->stores();
    stores.saveLog(*out);
    // The journal's file is named after the start; the record, saved first, takes its place.
    if (journal && CleanLogStore::fileName(*journal) != CleanLogStore::fileName(*out))
        stores.removeLog(*journal);
    log_.insert(log_.begin(), std::move(*out));
    notify(Group::log);
}

// Folders and the rules the confirm sheet shows.

namespace {

// Asks for one folder and stores it in a settings field; a cancelled panel changes nothing.
std::optional<Settings> withChosenFolder(
    const std::function<std::vector<std::string>(const FolderPanel&)>& choose, const FolderPanel& panel,
    Settings settings, std::optional<std::string> Settings::*field) {
    const std::vector<std::string> chosen = choose(panel);
    if (chosen.empty()) return std::nullopt;
    settings.*field = chosen.front();
    return settings;
}

}  // namespace

void AppModel::chooseArchiveFolder() {
    FolderPanel panel;
    panel.prompt = "Archive Here";
    panel.message =
        "Projects are zipped into this folder before they are removed. Another disk frees the most space.";
    panel.canCreateFolders = true;
    if (auto next = withChosenFolder(services_.chooseFolders, panel, settings_, &Settings::archiveFolder)) {
        Changes changes(*this);
        setSettings(std::move(*next));
        saveSettings();
    }
}

void AppModel::chooseMoveFolder() {
    FolderPanel panel;
    panel.prompt = "Copy Here";
    panel.message =
        "Choose a folder on another disk. Each item is copied there and checked before the original goes to "
        "the "
        "Trash.";
    panel.canCreateFolders = true;
    panel.startIn = SystemLocations::current().volumes;
    if (auto next = withChosenFolder(services_.chooseFolders, panel, settings_, &Settings::moveFolder)) {
        Changes changes(*this);
        setSettings(std::move(*next));
        saveSettings();
    }
}

std::string AppModel::archiveFolder() const {
    if (settings_.archiveFolder) return *settings_.archiveFolder;
    return services_.clean.defaultArchiveFolder().value_or(std::string());
}

bool AppModel::moveFolderOnThisDisk() const {
    if (!settings_.moveFolder) return false;
    const std::string home = services_.homeFolder();
    if (home.empty()) return false;
    const auto homeDevice = services_.clean.device(home);
    if (!homeDevice) return false;
    // A folder that does not exist yet is made on the disk of its nearest existing folder.
    std::string folder = Paths::standardize(*settings_.moveFolder);
    while (!folder.empty() && folder.front() == '/') {
        if (auto device = services_.clean.device(folder)) return *device == *homeDevice;
        if (folder == "/") break;
        folder = std::string(Paths::parent(folder));
    }
    return false;
}

std::vector<RunningApps::App> AppModel::runningApps() const {
    return services_.clean.runningApps();
}

std::optional<RunningApps::App> AppModel::blocking(const Finding& finding,
                                                   const std::vector<RunningApps::App>& running) const {
    return RunningApps::blocking(finding, running, services_.homeFolder(), services_.clean.bundleIdentifier);
}

void AppModel::askToQuit(const std::vector<RunningApps::App>& apps) {
    for (const RunningApps::App& app : apps)
        (void)worker_.run([quit = services_.clean.quit, app] { return quit(app.path, app.bundleID, 0); });
}

bool AppModel::needsTrashAsAdmin(const std::string& path) const {
    return services_.clean.needsTrashAsAdmin(path);
}

bool AppModel::deletable(const std::string& path) const {
    return services_.clean.deletable(path);
}

bool AppModel::exists(const std::string& path) const {
    return services_.clean.exists(path);
}

}  // namespace brimvale
