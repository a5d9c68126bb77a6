// What the confirm and uninstall sheets show of the disk and of the running applications: learned
// on a worker, answered from memory.

#include <QMetaObject>

#include "model/app_model.hpp"
#include "platform/system_locations.hpp"
#include "util/paths.hpp"

namespace brimvale {

namespace {

// Asks for one folder and stores it in a settings field; a cancelled panel changes nothing.
std::optional<Settings> withChosenFolder(
    const std::function<std::vector<std::string>(const FolderPanel&)>& choose, const FolderPanel& panel,
    Settings settings, std::optional<std::string> Settings::*field) {
    const std::vector<std::string> chosen = choose(panel);
    if (chosen.empty()) return std::nullopt;
    // The member pointer picks the field, so one helper serves both the archive folder and the
    // copy folder. `settings` is a copy: the model's own settings stay as they are until the
    // caller sets the result.
    settings.*field = chosen.front();
    return settings;
}

// Whether `folder` lies on the disk of `home`, judged by its nearest existing folder: a folder that
// does not exist yet is made on that one's disk.
bool onTheHomeDisk(const CleanServices& clean, const std::string& home, const std::string& folder) {
    // Every unknown ends in false: no home folder, no device for it, or no folder on the way up
    // that has a device.
    if (home.empty()) return false;
    const auto homeDevice = clean.device(home);
    if (!homeDevice) return false;
    std::string place = Paths::standardize(folder);
    // For /a/b/c where b and c have no device yet, the walk asks c, then b, and /a decides.
    while (!place.empty() && place.front() == '/') {
        if (auto device = clean.device(place)) return *device == *homeDevice;
        // The root is the last place to ask. The walk has to end here, whatever the parent of "/"
        // is given as.
        if (place == "/") break;
        place = std::string(Paths::parent(place));
    }
    return false;
}

// How old the list of running applications may be before a look at it asks for a new one.
constexpr auto kRunningFresh = std::chrono::seconds(1);

}  // namespace

void AppModel::chooseArchiveFolder() {
    FolderPanel panel;
    panel.prompt = "Archive Here";
    panel.message =
        "Projects are zipped into this folder before they are removed. Another disk frees the most space.";
    panel.canCreateFolders = true;
    // After a cancelled panel there is no `next`, so the settings are neither replaced nor saved.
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

// The folder set by the user wins over the default. While there is neither, the answer is an empty
// string, which callers must be ready for.
std::string AppModel::archiveFolder() const {
    if (settings_.archiveFolder) return *settings_.archiveFolder;
    return defaultArchive_.value_or(std::string());
}

// The remembered answer counts just for the folder it was learned for. Once the setting names
// another folder the two differ, so the question is queued and false is given until learn() has
// stored the new pair.
bool AppModel::moveFolderOnThisDisk() const {
    if (!settings_.moveFolder) return false;
    if (facts_.moveFolder == settings_.moveFolder) return facts_.moveOnThisDisk;
    facts_.askMove = true;
    learnSoon();
    return false;
}

// Answers at once with the last list read, however old. A list read three seconds ago is returned
// as it stands, and the newer one comes in later through learnFacts().
std::vector<RunningApps::App> AppModel::runningApps() const {
    if (!facts_.runningRead || std::chrono::steady_clock::now() - *facts_.runningRead > kRunningFresh) {
        facts_.askRunning = true;
        learnSoon();
    }
    return facts_.running;
}

std::optional<std::string> AppModel::owner(const Finding& finding) const {
    return RunningApps::owner(finding, home_);
}

std::optional<RunningApps::App> AppModel::runningOwner(const std::string& bundle,
                                                       const std::vector<RunningApps::App>& running) const {
    // With nothing running no bundle identifier is needed, so none is queued.
    if (running.empty()) return std::nullopt;
    return RunningApps::runningAt(bundle, running,
                                  [this](const std::string& path) -> std::optional<std::string> {
                                      // An entry without an identifier is an answer too: that
                                      // bundle was looked at and is not asked about again. A
                                      // missing entry is queued, and until it is learned the
                                      // bundle counts as having no identifier.
                                      const auto known = facts_.bundleIds.find(path);
                                      if (known != facts_.bundleIds.end()) return known->second;
                                      facts_.askBundle.insert(path);
                                      learnSoon();
                                      return std::nullopt;
                                  });
}

// Does not wait for the applications: each request is a job of its own on the worker, and its
// result is dropped.
void AppModel::askToQuit(const std::vector<RunningApps::App>& apps) {
    for (const RunningApps::App& app : apps)
        (void)worker_.run([quit = services_.clean.quit, app] { return quit(app.path, app.bundleID, 0); });
}

// False until learned. A caller that needs the real answer at first sight must have it learned
// beforehand, as prepareSheet() does.
bool AppModel::needsTrashAsAdmin(const std::string& path) const {
    const auto known = facts_.adminBundles.find(path);
    if (known != facts_.adminBundles.end()) return known->second;
    facts_.askAdmin.insert(path);
    learnSoon();
    return false;
}

// Here the answer before learning is true, the opposite of needsTrashAsAdmin(): both assume the
// ordinary case, a file the user can remove without help.
bool AppModel::deletable(const std::string& path) const {
    const auto known = facts_.deletable.find(path);
    if (known != facts_.deletable.end()) return known->second;
    facts_.askDeletable.insert(path);
    learnSoon();
    return true;
}

// Works from its arguments alone and asks the services directly, not the remembered facts, so the
// answers are those of the moment it runs.
AppModel::CleanAsked AppModel::askBeforeClean(const CleanServices& clean,
                                              const std::function<VolumeInfo()>& volume,
                                              const std::string& home, const std::vector<Finding>& findings) {
    CleanAsked out;
    const std::vector<RunningApps::App> running = clean.runningApps();
    for (const Finding& f : findings) {
        // The first application found for a finding's id is kept; a second finding with the same
        // id does not replace it.
        if (auto app = RunningApps::blocking(f, running, home, clean.bundleIdentifier))
            out.blocking.try_emplace(f.id, std::move(*app));
        // Findings that need an administrator as a whole are not asked about path by path.
        if (f.action.kind == CleanAction::trash && !f.needsAdmin())
            for (const std::string& path : f.paths)
                if (clean.needsTrashAsAdmin(path)) out.adminPaths.insert(path);
    }
    out.freeBefore = volume().free;
    return out;
}

AppModel::UninstallAsked AppModel::askBeforeUninstall(const CleanServices& clean,
                                                      const std::function<VolumeInfo()>& volume,
                                                      const AppInfo& app,
                                                      const std::vector<std::string>& related) {
    UninstallAsked out;
    out.freeBefore = volume().free;
    out.bundleNeedsAdmin = clean.needsTrashAsAdmin(app.path);
    // A file that neither the user nor an administrator may delete does not get into this set.
    for (const std::string& path : related)
        if (!clean.deletable(path) && clean.adminAllows(path)) out.systemFiles.insert(path);
    out.there = presentOf(clean, app, related);
    return out;
}

std::set<std::string> AppModel::presentOf(const CleanServices& clean, const AppInfo& app,
                                          const std::vector<std::string>& related) {
    std::set<std::string> there;
    if (clean.exists(app.path)) there.insert(app.path);
    for (const std::string& path : related)
        if (clean.exists(path)) there.insert(path);
    return there;
}

// A batch of questions, copied into the worker's job so that the job never reads the model's own
// facts.
struct AppModel::FactsAsked {
    std::set<std::string> admin, deletable, bundles;
    bool running = false;
    std::optional<std::string> moveFolder;
    std::string home;

    // `home` is left out because it is no question, just what the copy folder is compared with.
    // Counted here, it would keep the loop in learnFacts() from ending.
    bool empty() const {
        return admin.empty() && deletable.empty() && bundles.empty() && !running && !moveFolder;
    }
};

struct AppModel::FactsLearned {
    std::unordered_map<std::string, bool> admin, deletable;
    std::unordered_map<std::string, std::optional<std::string>> bundleIds;
    // Empty when the question was not asked, which differs from a list with no application in it.
    std::optional<std::vector<RunningApps::App>> running;
    bool onThisDisk = false;
};

// Empties the queues as it reads them, so questions that come up while a job runs gather for the
// next batch. The values below must stand in the order of the fields in FactsAsked.
AppModel::FactsAsked AppModel::takeAsked() {
    FactsAsked asked{std::exchange(facts_.askAdmin, {}),
                     std::exchange(facts_.askDeletable, {}),
                     std::exchange(facts_.askBundle, {}),
                     std::exchange(facts_.askRunning, false),
                     std::nullopt,
                     home_};
    // With no copy folder set there is nothing to compare, and the question is dropped.
    if (std::exchange(facts_.askMove, false)) asked.moveFolder = settings_.moveFolder;
    return asked;
}

// Asks one batch on the worker and stores the answers back here. The result says whether a view
// could now show something else; it is false too when the model is gone, so callers check that
// before touching a member.
QCoro::Task<bool> AppModel::learn(FactsAsked asked) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    auto answer = worker_.run([clean = services_.clean, asked] {
        FactsLearned out;
        for (const std::string& path : asked.admin) out.admin[path] = clean.needsTrashAsAdmin(path);
        for (const std::string& path : asked.deletable) out.deletable[path] = clean.deletable(path);
        // Without a lookup function each bundle is stored as having no identifier, which also
        // stops it from being asked about again.
        for (const std::string& bundle : asked.bundles)
            out.bundleIds[bundle] = clean.bundleIdentifier ? clean.bundleIdentifier(bundle) : std::nullopt;
        if (asked.running) out.running = clean.runningApps();
        if (asked.moveFolder) out.onThisDisk = onTheHomeDisk(clean, asked.home, *asked.moveFolder);
        return out;
    });
    FactsLearned learned;
    try {
        learned = co_await answer;
    } catch (...) {
        // Unknown stays unknown; asked again when shown again.
    }
    if (!self) co_return false;
    // Must be worked out before the answers are moved into the facts below.
    bool changed = !learned.admin.empty() || !learned.deletable.empty() || !learned.bundleIds.empty();
    for (auto& [path, answer] : learned.admin) facts_.adminBundles[path] = answer;
    for (auto& [path, answer] : learned.deletable) facts_.deletable[path] = answer;
    for (auto& [bundle, id] : learned.bundleIds) facts_.bundleIds[bundle] = std::move(id);
    if (learned.running) {
        // Compared before the move on the next line. The same list read again is no change, but
        // its time is still renewed.
        changed = changed || *learned.running != facts_.running;
        facts_.running = std::move(*learned.running);
        facts_.runningRead = std::chrono::steady_clock::now();
    }
    if (asked.moveFolder) {
        changed =
            changed || facts_.moveFolder != asked.moveFolder || facts_.moveOnThisDisk != learned.onThisDisk;
        // Stored together with its answer, since moveFolderOnThisDisk() trusts the answer just
        // while this matches the setting.
        facts_.moveFolder = asked.moveFolder;
        facts_.moveOnThisDisk = learned.onThisDisk;
    }
    co_return changed;
}

// Const because the const getters call it while a view is drawn. During a running round nothing
// need be scheduled: learnFacts() takes the queues again after each batch. Qt drops the queued
// call if the model is destroyed first.
void AppModel::learnSoon() const {
    if (facts_.learning || facts_.scheduled) return;
    facts_.scheduled = true;
    // After the view that asked has finished asking: one job for all its questions.
    QMetaObject::invokeMethod(
        const_cast<AppModel*>(this), [this] { const_cast<AppModel*>(this)->learnFacts(); },
        Qt::QueuedConnection);
}

QCoro::Task<> AppModel::learnFacts() {
    facts_.scheduled = false;
    if (facts_.learning) co_return;
    const QPointer<AppModel> self(this);
    facts_.learning = true;
    // The copy folder's disk is compared with the home folder's.
    auto begun = untilBegun();
    co_await begun;
    // Views told of new facts may ask more questions at once; those go into the next batch. No
    // wait lies between the last empty batch and the end of the round, so no question is left
    // behind.
    for (FactsAsked asked = takeAsked(); !asked.empty(); asked = takeAsked()) {
        auto learning = learn(std::move(asked));
        const bool changed = co_await learning;
        if (!self) co_return;
        if (changed) notify(Group::facts);
    }
    facts_.learning = false;
}

// Opening takes effect later, when prepareSheet() has its facts; closing is immediate. The count
// tells a preparation under way that it is outdated: opened at 1 and closed at 2, it still holds 1
// and shows nothing.
void AppModel::setConfirming(bool on) {
    ++sheetAsked_;
    if (on && !confirming_)
        prepareSheet(std::nullopt);
    else
        assign(confirming_, on, Group::clean);
}

// Shares the count with setConfirming(), so asking for either sheet calls off the other one's
// preparation.
void AppModel::setUninstalling(std::optional<AppInfo> app) {
    ++sheetAsked_;
    if (app)
        prepareSheet(std::move(app));
    else
        assign(uninstalling_, std::optional<AppInfo>(), Group::clean);
}

// Without an application this prepares the confirm sheet, with one the uninstall sheet.
QCoro::Task<> AppModel::prepareSheet(std::optional<AppInfo> app) {
    const QPointer<AppModel> self(this);
    // Taken before the first wait, while it is still the number of this very request.
    const std::uint64_t asked = sheetAsked_;
    // Who owns what is judged against the home folder.
    auto begun = untilBegun();
    co_await begun;
    if (!self || asked != sheetAsked_) co_return;
    // What the sheet shows at once is learned first: the confirm sheet's bundles that only an
    // administrator may move, the applications open and the copy folder's disk; the uninstall
    // sheet's files this user may not delete, which start unticked.
    FactsAsked ask;
    ask.home = home_;
    // Asked even when the list is fresh, so the sheet opens with what is running now.
    ask.running = true;
    if (app) {
        for (const RelatedFile& file : app->related)
            if (!facts_.deletable.contains(file.path)) ask.deletable.insert(file.path);
        if (!facts_.adminBundles.contains(app->path)) ask.admin.insert(app->path);
    } else {
        // These pointers are used up before the next wait, so no change to the findings can come
        // in between.
        for (const Finding* f : selectedInPlace()) {
            if (f->action.kind == CleanAction::trash)
                for (const std::string& path : f->paths)
                    if (path.ends_with(".app") && !facts_.adminBundles.contains(path)) ask.admin.insert(path);
            // Learned ahead so that runningOwner() can match the bundle on the sheet's first look.
            if (const auto bundle = owner(*f); bundle && !facts_.bundleIds.contains(*bundle))
                ask.bundles.insert(*bundle);
        }
        if (settings_.moveFolder && facts_.moveFolder != settings_.moveFolder)
            ask.moveFolder = settings_.moveFolder;
    }
    // Goes straight to learn(), past the queues and any round of learnFacts(). Its result is not
    // needed: the facts are in place before the sheet is shown.
    auto learning = learn(std::move(ask));
    co_await learning;
    // Still wanted: no other sheet was asked for, nor this one closed, meanwhile.
    if (!self || asked != sheetAsked_) co_return;
    Changes changes(*this);
    if (app)
        assign(uninstalling_, std::move(app), Group::clean);
    else
        assign(confirming_, true, Group::clean);
}

}  // namespace brimvale
