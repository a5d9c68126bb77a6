/*
 * Keeps the state behind the views and announces changes by group, so that a view updates just for
 * the groups it bound to. Findings flow from the scan result through the exclusions into a
 * Listing, which replaces the shown findings together with their id index and totals; ticks are
 * held as ids checked against that index. Slow reads of history and log run on worker_ as
 * coroutines, which must check after each wait that the model still exists. history_ and
 * historyHeld_ match index for index, so whatever changes one has to change the other.
 */
#include "model/app_model.hpp"

#include <algorithm>
#include <utility>

#include "model/totals.hpp"

namespace brimvale {

const char* const AppModel::readOnlyNote =
    "Opened from a file: shown only. Ticking, cleaning, uninstalling and measuring work on a scan of "
    "this Mac.";

AppModel::AppModel(AppServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    volume_ = services_.volume();
    mapRoot_ = services_.homeFolder();
    const ModelStores stores = this->stores();
    // A clean that stopped before its record was saved left its journal, read here as that record;
    // it becomes one on disk off the main thread, which another copy's lock could hold for long.
    log_ = stores.loadLog();
    // Comes after loadLog, which has already filled log_: the coroutine returns here at its first
    // wait and the constructor goes on.
    recoverLog();
    exclusions_ = stores.loadExclusions();
    // settingsBase_ remembers the settings as last read or written; saveSettings works out the
    // model's own changes as the difference from it.
    settings_ = settingsBase_ = stores.loadSettings();
    // Said from the start: no clean runs while its record has nowhere to go.
    storesNote_ = stores.refusal();
    // The history is read once, off the main thread, and changed in place after that.
    loadHistory();
}

// Merges the summaries on disk with entries added while they were being read, oldest first.
QCoro::Task<> AppModel::loadHistory() {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    // Remembered before the wait: a clear made during the read raises the counter, and the stale
    // list is then dropped instead of bringing cleared entries back.
    const int clears = historyClears_;
    auto answer = worker_.run(
        [stores = ModelStores(services_.supportDirectory())] { return stores.loadHistorySummaries(); });
    // The job owns its stores by value, so the worker thread touches nothing of the model.
    std::vector<HistoryStore::Listed> loaded = co_await answer;
    if (!self || clears != historyClears_) co_return;
    Changes changes(*this);
    // Entries a scan added meanwhile may be among those read (saved already) or not (being saved,
    // or not saved): each is held once, with the details the scan gave it.
    struct Kept {
        HistoryEntry entry;
        HistoryHeld held;
    };
    std::vector<Kept> all;
    all.reserve(loaded.size() + history_.size());
    for (HistoryStore::Listed& listed : loaded) {
        const auto same = std::find_if(history_.begin(), history_.end(),
                                       [&](const HistoryEntry& e) { return e.sameSummary(listed.entry); });
        if (same == history_.end()) {
            // Entries from disk start as summaries, neither detailed nor loading;
            // holdComparedHistory asks for details where they are needed.
            all.push_back({std::move(listed.entry), {std::move(listed.file), false, false}});
            continue;
        }
        HistoryHeld& held = historyHeld_[static_cast<std::size_t>(same - history_.begin())];
        // The scan's entry wins over its copy on disk but takes over the file name if it has none,
        // so its details can later be dropped and read back.
        if (held.file.empty()) held.file = std::move(listed.file);
    }
    for (std::size_t i = 0; i < history_.size(); ++i)
        all.push_back({std::move(history_[i]), std::move(historyHeld_[i])});
    // Oldest first is what keepNewestHistory and holdComparedHistory rely on: one cuts from the
    // front, the other takes the last entry as the newest.
    std::stable_sort(all.begin(), all.end(),
                     [](const Kept& a, const Kept& b) { return a.entry.date < b.entry.date; });
    history_.clear();
    historyHeld_.clear();
    for (Kept& kept : all) {
        history_.push_back(std::move(kept.entry));
        historyHeld_.push_back(std::move(kept.held));
    }
    // Pruned before details are requested, so no file is read for an entry about to go.
    keepNewestHistory();
    holdComparedHistory();
    notify(Group::history);
}

QCoro::Task<> AppModel::recoverLog() {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    // The callback runs on the worker thread, so it only gathers paths; the note is set after the
    // wait, back with the model.
    auto answer = worker_.run([directory = services_.supportDirectory()] {
        std::vector<std::string> asides;
        ModelStores(directory, [&asides](const std::vector<std::string>& paths) {
            asides.insert(asides.end(), paths.begin(), paths.end());
        }).recoverLog();
        return asides;
    });
    const std::vector<std::string> asides = co_await answer;
    if (self && !asides.empty()) noteSetAside(asides);
}

// Needs history_ sorted oldest first. With a limit of 3 and 5 entries, the excess is 2 and indexes
// 0 and 1 go from both lists.
void AppModel::keepNewestHistory() {
    if (history_.size() <= static_cast<std::size_t>(ModelStores::historyKeep)) return;
    const auto excess = static_cast<std::ptrdiff_t>(history_.size()) - ModelStores::historyKeep;
    history_.erase(history_.begin(), history_.begin() + excess);
    historyHeld_.erase(historyHeld_.begin(), historyHeld_.begin() + excess);
}

// False also for an index past the end and while details are still being read.
bool AppModel::historyDetailed(std::size_t index) const {
    return index < historyHeld_.size() && historyHeld_[index].detailed;
}

void AppModel::compareHistory(std::optional<Date> baseline) {
    if (baseline == historyBaseline_) return;
    Changes changes(*this);
    // Set before the call below, which picks the entry to compare from it.
    historyBaseline_ = baseline;
    holdComparedHistory();
    notify(Group::history);
}

// Keeps full details in memory for two entries at most, the newest and the one compared with it.
// With 5 entries and index 1 compared, 1 and 4 are filled and 0, 2 and 3 shrink to summaries.
void AppModel::holdComparedHistory() {
    const std::optional<std::size_t> old = comparedEntry(history_, historyBaseline_);
    for (std::size_t i = 0; i < history_.size(); ++i) {
        HistoryHeld& held = historyHeld_[i];
        // An empty `old` equals no index, so without a compared entry just the last one keeps its
        // details.
        if (i + 1 == history_.size() || i == old) {
            // The loading flag stops a second read of the same file when this runs again before
            // the first has ended.
            if (!held.detailed && !held.loading && !held.file.empty()) {
                held.loading = true;
                loadHistoryDetails(held.file);
            }
        } else if (held.detailed && !held.file.empty()) {
            // Read again from its file when it is compared again. One that could not be saved
            // keeps them: there is nowhere to read them from.
            std::map<std::string, HistoryEntry::Item>().swap(history_[i].items);
            std::map<std::string, std::int64_t>().swap(history_[i].folders);
            held.detailed = false;
        }
    }
}

// The file name is taken by value because the caller's string lives in historyHeld_, which can be
// pruned or rebuilt during the wait.
QCoro::Task<> AppModel::loadHistoryDetails(std::string file) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    auto answer = worker_.run(
        [stores = ModelStores(services_.supportDirectory()), file] { return stores.loadHistoryEntry(file); });
    std::optional<HistoryEntry> read = co_await answer;
    if (!self) co_return;
    // Pruned or cleared meanwhile: nothing to fill.
    const auto at = std::find_if(historyHeld_.begin(), historyHeld_.end(),
                                 [&](const HistoryHeld& held) { return held.file == file && held.loading; });
    if (at == historyHeld_.end()) co_return;
    Changes changes(*this);
    HistoryEntry& entry = history_[static_cast<std::size_t>(at - historyHeld_.begin())];
    // A file gone or damaged since shows no change rather than loading for ever.
    if (read) {
        entry.items = std::move(read->items);
        entry.folders = std::move(read->folders);
    }
    at->loading = false;
    // Set even when nothing was read, and before holdComparedHistory runs, which would otherwise
    // start the same read again.
    at->detailed = true;
    // The pick may have moved on meanwhile.
    holdComparedHistory();
    notify(Group::history);
}

AppModel::~AppModel() {
    // Only the current scan can still be uncancelled; the engine stops at its next checkpoint
    // and the threads are waited for when `worker_` goes.
    if (progress_) progress_->cancel();
    // Changes queued behind a save on its way, or in a save that failed with no answer left to
    // see it, would be lost with the window: written now, after that save, in order.
    if (!exclusionsToSave_.empty() || !exclusionsInFlight_.empty()) {
        // Waiting first settles exclusionsWritten_, so the test below sees how the last save
        // ended.
        worker_.waitForDone();
        // No answer and a failed one both count as unwritten. With A in flight and B queued, a
        // failed save leaves A, B to write, in the order they were made; a successful one leaves
        // B.
        if (!(exclusionsWritten_ && *exclusionsWritten_))
            exclusionsToSave_.insert(exclusionsToSave_.begin(), exclusionsInFlight_.begin(),
                                     exclusionsInFlight_.end());
        if (exclusionsToSave_.empty()) return;
        // A destructor is noexcept by default, so an exception leaving it would end the process.
        try {
            (void)ModelStores(services_.supportDirectory()).updateExclusions([&](Exclusions& onDisk) {
                // Each pair is replayed as a change on the list now on disk, rather than
                // overwriting that list with the model's.
                for (const auto& [before, after] : exclusionsToSave_)
                    ModelStores::applyChanges(before, after, onDisk);
            });
        } catch (...) {
            // Out of memory at the end: nothing more can be done for them.
        }
    }
}

// Runs the update once at once, so a view starts from the current state. Qt drops the connection
// when `context` is destroyed; the returned handle lets a caller end it sooner.
QMetaObject::Connection AppModel::bind(QObject* context, Groups groups, std::function<void()> update) {
    update();
    return connect(this, &AppModel::changed, context, [groups, update = std::move(update)](Groups changed) {
        if (changed & groups) update();
    });
}

// Groups add up while a change is open, so one that touches both findings and selection sends a
// single signal carrying both.
void AppModel::notify(Groups groups) {
    pending_ |= groups;
    if (changeDepth_ == 0) flush();
}

void AppModel::flush() {
    // Emptied before the signal goes out: a listener that changes the model again starts a new set
    // instead of having its groups lost or sent twice.
    const Groups groups = std::exchange(pending_, Groups());
    if (groups) emit changed(groups);
}

// Fields that views write.

void AppModel::setPane(std::optional<Pane> pane) {
    assign(pane_, pane, Group::pane);
}
void AppModel::setSearch(const std::string& text) {
    assign(search_, text, Group::search);
}
void AppModel::setConfirming(bool on) {
    assign(confirming_, on, Group::clean);
}
void AppModel::setOutcomes(std::optional<std::vector<CleanOutcome>> outcomes) {
    assignAlways(outcomes_, std::move(outcomes), Group::clean);
}
void AppModel::showFailure(CleanOutcome failed) {
    // Held open over all three assignments, so views don't see the failure beside the byte counts
    // of an earlier clean.
    Changes changes(*this);
    assign(removedBytes_, std::int64_t(0), Group::clean);
    assign(freedBytes_, std::int64_t(0), Group::clean);
    setOutcomes(std::vector<CleanOutcome>{std::move(failed)});
}
void AppModel::setUninstalling(std::optional<AppInfo> app) {
    assign(uninstalling_, std::move(app), Group::clean);
}
void AppModel::setPutBackNote(std::optional<std::string> note) {
    assign(putBackNote_, std::move(note), Group::log);
}
void AppModel::setAskingForAccess(bool on) {
    assign(askingForAccess_, on, Group::access);
}
void AppModel::setVolume(VolumeInfo volume) {
    assignAlways(volume_, std::move(volume), Group::volume);
}
void AppModel::setSettings(Settings settings) {
    assign(settings_, std::move(settings), Group::settings);
}
void AppModel::setStoresNote(std::optional<std::string> note) {
    assign(storesNote_, std::move(note), Group::notices);
}

void AppModel::setSelected(std::unordered_set<std::string> ids) {
    if (readOnly_) ids.clear();
    // Filtered before the comparison: with {a} ticked and x unlisted, setting {a, x} changes
    // nothing and sends no signal.
    std::erase_if(ids, [&](const std::string& id) { return !listed_.contains(id); });
    if (ids == selected_) return;
    selected_ = std::move(ids);
    recountSelection();
    notify(Group::selection);
}

// Derived values.

std::string AppModel::shownHome() const {
    // A result can name a home folder other than this machine's, and its paths are to be read
    // against that one.
    if (result_ && !result_->home.empty()) return result_->home;
    return services_.homeFolder();
}

std::vector<Finding> AppModel::plan() const {
    std::vector<Finding> out;
    for (const Finding& f : findings_)
        if (f.inPlan) out.push_back(f);
    return out;
}

// The order is that of the listing, not of ticking.
std::vector<Finding> AppModel::selectedFindings() const {
    std::vector<Finding> out;
    if (selected_.empty()) return out;
    for (const Finding& f : findings_)
        if (selected_.contains(f.id)) out.push_back(f);
    return out;
}

// The pointers lead into findings_ and hold only until the listing is next replaced.
std::vector<const Finding*> AppModel::selectedInPlace() const {
    std::vector<const Finding*> out;
    if (selected_.empty()) return out;
    out.reserve(selected_.size());
    for (const Finding& f : findings_)
        if (selected_.contains(f.id)) out.push_back(&f);
    return out;
}

std::int64_t AppModel::selectedBytes() const {
    // Pointers, not copies: thousands of ticked findings are added up again after every tick.
    if (!selectedBytes_) selectedBytes_ = Totals::selection(selectedInPlace());
    return *selectedBytes_;
}

std::vector<Finding> AppModel::items(Section section) const {
    std::vector<Finding> out;
    for (const Finding& f : findings_)
        if (f.section == section) out.push_back(f);
    return out;
}

std::int64_t AppModel::reclaimable(Pane pane) const {
    if (pane == Pane::plan) return planBytes_;
    const auto section = Panes::section(pane);
    // A pane that stands for no section has nothing to reclaim, hence 0.
    return section ? planBytesBySection_[static_cast<std::size_t>(*section)] : 0;
}

// The caches behind the totals, so that ticking thousands of findings stays cheap.

std::vector<Finding> AppModel::shownOf(const std::vector<Finding>& all, const Exclusions& exclusions) {
    std::vector<Finding> out;
    out.reserve(all.size());
    const ExclusionFilter filter(exclusions);
    for (const Finding& f : all)
        if (exclusions.isEmpty() || !filter.hides(f)) out.push_back(f);
    return out;
}

// Works from its arguments alone and leaves the model as it is until applyListing takes the
// result.
AppModel::Listing AppModel::listingOf(const std::vector<Finding>& all, const Exclusions& exclusions) {
    Listing out;
    out.findings = shownOf(all, exclusions);
    indexListing(out);
    return out;
}

void AppModel::indexListing(Listing& listing) {
    listing.listed.clear();
    listing.listed.reserve(listing.findings.size());
    for (const Finding& f : listing.findings) {
        Listed& one = listing.listed[f.id];
        // Findings may share an id, and one that can be cleaned is enough: an actionable and a
        // non-actionable finding with id x make x actionable.
        one.actionable = one.actionable || f.isActionable();
    }
    totalListing(listing);
}

void AppModel::totalListing(Listing& listing) {
    std::vector<const Finding*> plan;
    // Sized from the member array, so the two stay equal in length; each section's enum value
    // serves as its index.
    std::array<std::vector<const Finding*>, std::tuple_size_v<decltype(planBytesBySection_)>> bySection;
    for (const Finding& f : listing.findings) {
        if (f.inPlan) {
            plan.push_back(&f);
            bySection[static_cast<std::size_t>(f.section)].push_back(&f);
        }
    }
    listing.planBytes = Totals::selection(plan);
    for (std::size_t i = 0; i < bySection.size(); ++i)
        listing.planBytesBySection[i] = Totals::selection(bySection[i]);
}

// Swaps findings, index and totals together, so they describe the same list when the signal goes
// out. Ticks are not pruned here: callers remove ids that are no longer listed, inside a Changes
// scope that delays the signal until they have.
void AppModel::applyListing(Listing listing) {
    findings_ = std::move(listing.findings);
    listed_ = std::move(listing.listed);
    planBytes_ = listing.planBytes;
    planBytesBySection_ = listing.planBytesBySection;
    selectedBytes_.reset();
    notify(Group::findings);
}

// The id is taken by value, as a reference to a finding's own id would dangle once that finding is
// erased. result_ keeps the finding, so refresh lists it again if it is still there.
void AppModel::dropListed(std::string id) {
    if (!listed_.contains(id)) return;
    Changes changes(*this);
    // Only that line goes: the findings are not listed again from the result.
    Listing listing;
    // Moved out and back rather than copied; findings_ is empty until applyListing.
    listing.findings = std::move(findings_);
    std::erase_if(listing.findings, [&](const Finding& f) { return f.id == id; });
    totalListing(listing);
    listing.listed = std::move(listed_);
    listing.listed.erase(id);
    applyListing(std::move(listing));
    eraseSelected(id);
    notify(Group::selection);
}

// Only drops the cached sum; the next selectedBytes call adds it up.
void AppModel::recountSelection() {
    selectedBytes_.reset();
}

// Sends no signal, so a caller ticking thousands of ids can send one at the end.
void AppModel::insertSelected(const std::string& id) {
    if (!listed_.contains(id)) return;
    if (selected_.insert(id).second) selectedBytes_.reset();
}

void AppModel::eraseSelected(const std::string& id) {
    if (selected_.erase(id) != 0) selectedBytes_.reset();
}

// Only a listed finding that can be cleaned may be ticked, and nothing while a result opened
// from a file is shown.
bool AppModel::tickable(const Finding& finding) const {
    // A view may pass a copy from an older listing, so both the copy and the current index must
    // say it can be cleaned.
    if (readOnly_ || !finding.isActionable()) return false;
    auto it = listed_.find(finding.id);
    return it != listed_.end() && it->second.actionable;
}

// Selection.

void AppModel::toggle(const Finding& finding) {
    if (!tickable(finding)) return;
    if (selected_.contains(finding.id))
        eraseSelected(finding.id);
    else
        insertSelected(finding.id);
    notify(Group::selection);
}

void AppModel::select(const std::vector<Finding>& findings, bool on) {
    if (readOnly_) return;
    for (const Finding& f : findings) {
        if (!tickable(f)) continue;
        if (on)
            insertSelected(f.id);
        else
            eraseSelected(f.id);
    }
    notify(Group::selection);
}

// Unticks the whole plan first, then ticks what is no higher than `upTo`; ticks outside the plan
// stay. If safety values ran 0, 1, 2, a limit of 1 would tick 0 and 1. No limit leaves the plan
// unticked.
void AppModel::selectPlan(std::optional<Safety> upTo) {
    if (readOnly_) return;
    for (const Finding& f : findings_)
        if (f.inPlan) eraseSelected(f.id);
    if (upTo) {
        for (const Finding& f : findings_)
            if (f.inPlan && Safeties::value(f.safety) <= Safeties::value(*upTo)) insertSelected(f.id);
    }
    notify(Group::selection);
}

void AppModel::refresh() {
    Changes changes(*this);
    std::vector<Finding> list = result_ ? shownOf(result_->findings, exclusions_) : std::vector<Finding>{};
    // An equal list skips the indexing and the findings signal, so views need not rebuild their
    // lists.
    if (list != findings_) {
        Listing listing;
        listing.findings = std::move(list);
        indexListing(listing);
        applyListing(std::move(listing));
    }
    // Runs after the new index is in place, as ticks on findings now hidden or gone are judged by
    // it.
    std::erase_if(selected_, [&](const std::string& id) { return !listed_.contains(id); });
    recountSelection();
    notify(Group::selection);
}

// Stores that views change directly.

void AppModel::saveSettings(CheckFields checkFields, const std::string& what) {
    ModelStores stores = this->stores();
    if (!stores.onDisk()) return;
    Changes changes(*this);
    // Applies the step from settingsBase_ to settings_ to the copy on disk, instead of writing the
    // model's copy over it.
    const StoreUpdate<Settings> saved = stores.updateSettings([&](Settings& onDisk) {
        ModelStores::applyChanges(settingsBase_, settings_, onDisk, checkFields == CheckFields::fromModel);
    });
    // Not written: the change stays the model's, and the next save writes it.
    if (!saved.written) {
        addStoresNote(what + " could not be saved.");
        return;
    }
    // Both take the saved value, so the next save starts with no difference.
    settingsBase_ = saved.value;
    setSettings(saved.value);
}

void AppModel::noteSetAside(const std::vector<std::string>& paths) {
    const std::string note = ModelStores::setAsideNote(paths);
    setStoresNote(storesNote_ ? *storesNote_ + " " + note : note);
}

void AppModel::addStoresNote(const std::string& sentence) {
    // Matched by exact text, so a save that keeps failing adds its sentence once.
    if (storesNote_ && storesNote_->find(sentence) != std::string::npos) return;
    setStoresNote(storesNote_ ? *storesNote_ + " " + sentence : sentence);
}

// Needs the very wording that was added. From "A. B.", dropping "B." leaves "A." once the end is
// trimmed; dropping the last sentence removes the note altogether.
void AppModel::dropStoresNote(const std::string& sentence) {
    const std::size_t at = storesNote_ ? storesNote_->find(sentence) : std::string::npos;
    if (at == std::string::npos) return;
    std::string note = *storesNote_;
    note.erase(at, sentence.size());
    while (!note.empty() && note.back() == ' ') note.pop_back();
    while (!note.empty() && note.front() == ' ') note.erase(0, 1);
    setStoresNote(note.empty() ? std::nullopt : std::optional<std::string>(std::move(note)));
}

void AppModel::clearHistory() {
    // Raised so that a loadHistory still waiting discards what it read.
    ++historyClears_;
    stores().clearHistory();
    // Emptied before history_ is assigned and announced, so listeners don't find the two lists out
    // of step.
    historyHeld_.clear();
    assignAlways(history_, std::vector<HistoryEntry>{}, Group::history);
}

void AppModel::clearLog() {
    stores().clearLog();
    assignAlways(log_, std::vector<CleanRecord>{}, Group::log);
}

}  // namespace brimvale
