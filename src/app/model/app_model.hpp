#pragma once

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/clean_order.hpp"
#include "model/pane.hpp"
#include "model/records.hpp"
#include "model/services.hpp"
#include "model/stores.hpp"
#include "model/worker.hpp"
#include "scan/folder_sizes.hpp"
#include "scan/progress.hpp"
#include "store/clean_log.hpp"
#include "store/exclusions.hpp"
#include "store/history.hpp"
#include "store/settings.hpp"

namespace brimvale {

// The desktop application's one model: all window state, and the operations that drive the
// engine. It lives on the main thread; every field is read and written there. Long operations
// are coroutines bound to the main thread that await one engine job at a time on the model's
// own threads (`worker_`) and apply each answer back here.
//
// Views read the fields, call the operations and write only the fields with public setters.
// Every change is announced by `changed` with the groups of fields it touched; an operation
// announces once, at its end, so a view never sees a half-applied change.
class AppModel : public QObject {
    Q_OBJECT

  public:
    enum class Phase { idle, scanning, ready };
    Q_ENUM(Phase)

    // The groups of fields that `changed` names. A view re-derives what it shows when a group
    // it reads is named.
    enum class Group : unsigned {
        phase = 1u << 0,           // phase
        result = 1u << 1,          // result (whole or edited in place), readOnly
        findings = 1u << 2,        // findings, and plan, items, reclaimable derived from them
        selection = 1u << 3,       // selected, and selectedFindings, selectedBytes
        volume = 1u << 4,          // volume
        pane = 1u << 5,            // pane
        search = 1u << 6,          // search
        scanProgress = 1u << 7,    // filesScanned, stage, progress
        clean = 1u << 8,           // confirming, cleaning, cleanStage, cleanDone, cleanTotal, outcomes,
                                   // removedBytes, freedBytes, uninstalling
        map = 1u << 9,             // mapPath, mapRoot, mapRootName, treeChildren, expanding
        history = 1u << 10,        // history
        log = 1u << 11,            // log, putBackNote
        exclusions = 1u << 12,     // exclusions
        settings = 1u << 13,       // settings
        notifications = 1u << 14,  // notifications
        access = 1u << 15,         // askingForAccess
        measuring = 1u << 16,      // measuringReclaim, measured, measuringAccounts, accountsNote
        notices = 1u << 17,        // storesNote
    };
    Q_DECLARE_FLAGS(Groups, Group)
    Q_FLAG(Groups)

    using TreeChildren = std::unordered_map<std::string, std::vector<FolderSizes::Child>>;

    // Whether a save of the settings writes the background check's two fields (lastCheck,
    // lastCheckNote) where the model changed them (fromModel), or always leaves them as the file
    // has them (fromFile), so that it never overwrites what a check wrote since.
    enum class CheckFields { fromFile, fromModel };

    // Reads the volume and the four stores now; writes nothing.
    explicit AppModel(AppServices services = AppServices::defaults(), QObject* parent = nullptr);
    ~AppModel() override;

    // Calls `update` now and again whenever one of `groups` changes, for as long as `context`
    // lives. The one place where a view re-derives what it shows.
    QMetaObject::Connection bind(QObject* context, Groups groups, std::function<void()> update);

    // Fields.
    Phase phase() const { return phase_; }
    const std::optional<ScanResult>& result() const { return result_; }
    const VolumeInfo& volume() const { return volume_; }
    std::optional<Pane> pane() const { return pane_; }
    const std::unordered_set<std::string>& selected() const { return selected_; }
    const std::string& search() const { return search_; }
    std::int64_t filesScanned() const { return filesScanned_; }
    const std::string& stage() const { return stage_; }
    bool confirming() const { return confirming_; }
    bool cleaning() const { return cleaning_; }
    const std::string& cleanStage() const { return cleanStage_; }
    int cleanDone() const { return cleanDone_; }
    int cleanTotal() const { return cleanTotal_; }
    const std::optional<std::vector<CleanOutcome>>& outcomes() const { return outcomes_; }
    std::int64_t removedBytes() const { return removedBytes_; }
    std::int64_t freedBytes() const { return freedBytes_; }
    const std::optional<AppInfo>& uninstalling() const { return uninstalling_; }
    const std::optional<std::string>& mapPath() const { return mapPath_; }
    const std::string& mapRoot() const { return mapRoot_; }
    const std::string& mapRootName() const { return mapRootName_; }
    const TreeChildren& treeChildren() const { return treeChildren_; }
    const std::shared_ptr<ScanProgress>& progress() const { return progress_; }
    const std::vector<Finding>& findings() const { return findings_; }
    // Every kept scan, oldest first, with its date and sizes; the items and folders only of the
    // latest and the earlier scan it is compared with, once read (historyDetailed).
    const std::vector<HistoryEntry>& history() const { return history_; }
    bool historyDetailed(std::size_t index) const;
    std::optional<Date> historyBaseline() const { return historyBaseline_; }
    const std::vector<CleanRecord>& log() const { return log_; }
    const std::optional<std::string>& putBackNote() const { return putBackNote_; }
    const Exclusions& exclusions() const { return exclusions_; }
    const Settings& settings() const { return settings_; }
    const std::string& notifications() const { return notifications_; }
    const std::optional<std::string>& expanding() const { return expanding_; }
    bool askingForAccess() const { return askingForAccess_; }
    bool measuringReclaim() const { return measuringReclaim_; }
    const std::unordered_set<std::string>& measured() const { return measured_; }
    bool measuringAccounts() const { return measuringAccounts_; }
    const std::optional<std::string>& accountsNote() const { return accountsNote_; }
    // What the window says, once, of the program's own files that a save found unreadable and set
    // aside; none when there is nothing to say.
    const std::optional<std::string>& storesNote() const { return storesNote_; }

    // The user's home folder (empty when there is none).
    std::string homeFolder() const { return services_.homeFolder(); }
    // The home folder that paths are shown against ("~"): the shown result's own, which for a
    // result opened from a file may be another user's, else the user's.
    std::string shownHome() const;
    Date now() const { return services_.now(); }

    // A result opened from a file is shown only: nothing is ticked, and ticking, saved
    // selections, cleaning, uninstalling and measuring are refused while it is shown.
    bool readOnly() const { return readOnly_; }
    static const char* const readOnlyNote;

    // Derived values, each computed from `findings` (the totals are kept up to date with it).
    std::vector<Finding> plan() const;
    std::vector<Finding> selectedFindings() const;  // in `findings` order
    // The same where `findings` holds them: valid until `findings` next changes.
    std::vector<const Finding*> selectedInPlace() const;
    std::int64_t selectedBytes() const;  // a nested removal counts once
    bool isSelected(const std::string& id) const { return selected_.contains(id); }
    std::vector<Finding> items(Section section) const;
    std::int64_t reclaimable(Pane pane) const;

    // The fields views write. A write of the value already held announces nothing, except for
    // `volume` and `outcomes`, which always announce.
    void setPane(std::optional<Pane> pane);
    void setSearch(const std::string& text);
    void setSelected(std::unordered_set<std::string> ids);  // keeps only ids of listed findings
    void setConfirming(bool on);
    void setOutcomes(std::optional<std::vector<CleanOutcome>> outcomes);
    void setUninstalling(std::optional<AppInfo> app);
    void setPutBackNote(std::optional<std::string> note);
    void setAskingForAccess(bool on);
    void setVolume(VolumeInfo volume);
    void setSettings(Settings settings);  // the model only; saveSettings writes the file
    void setStoresNote(std::optional<std::string> note);

    // Selection.
    void toggle(const Finding& finding);
    void select(const std::vector<Finding>& findings, bool on);
    void selectPlan(std::optional<Safety> upTo);
    void refresh();

    // Scanning and results.
    void scan(bool withoutAccess);
    void cancelScan();
    // Shows a saved scan result read-only; refused while a clean or an uninstall runs.
    void load(const std::string& path);
    void show(ScanResult result);
    // Reads the startup volume again, unless a scan or a clean runs (the window's periodic refresh).
    void refreshVolume();

    // Writes the Markdown report (false) or the CSV export (true) of the listed findings and
    // ticked ids where the save panel says, off the main thread; a failed write is one failed
    // outcome titled "Export" on the result sheet, with the file as its id and why as its message.
    void exportReport(bool csv);

    // The system's Full Disk Access settings page, where the system has one.
    bool canOpenFullDiskAccessSettings() const {
        return static_cast<bool>(services_.openFullDiskAccessSettings);
    }
    void openFullDiskAccessSettings();

    // Exclusions and saved selections.
    void exclude(const Finding& finding);
    void excludeFolder(const std::string& path);
    void chooseFolderToExclude();
    void restoreItem(const std::string& id);
    void restoreFolder(const std::string& path);
    void savePreset(const std::string& name);
    void applyPreset(const std::string& name);
    void deletePreset(const std::string& name);
    std::int64_t presetBytes(const std::string& name) const;

    // The storage map and the disks. `openMap` shows a folder at once and lists its children in
    // the background when they are not known yet, one folder at a time; a burst of navigation
    // ends with a listing of the last folder shown.
    void openMap(const std::string& path);
    void openInMap(const MountedVolume& volume);
    void mapHome();
    // Unmounts and ejects a disk; what is found on it leaves the result. A failure becomes one
    // failed outcome. Refused while a result opened from a file is shown.
    void eject(const MountedVolume& volume);

    // Monitoring (app_model_monitor.cpp). `applyMonitoring` saves the settings and installs the
    // background-check agent for this program (monitor on) or removes it (off); a failed install
    // removes what it left, switches monitoring off and notes why. Only a user's change of the
    // switch or the schedule calls it.
    void applyMonitoring();
    // Shows what a background check wrote since (its date and note), whether the agent is
    // installed, and re-reads the notification permission in the background. Saves nothing.
    void refreshMonitoring();
    // Asks for permission to post, then re-reads it.
    void allowNotifications();
    // Posts the sample warning of the monitoring pane; its result is not looked at.
    void sendTestNotification();
    // Where the agent lives; none without a home folder.
    std::optional<std::string> agentPath() const;
    // The menu-bar item's "Refresh Free Space": the volume read now, then `refreshMonitoring`.
    void refreshFreeSpace();
    // What the settings' note says when the background check cannot be turned on for want of the
    // program's own path; any other failure says what the agent's install met.
    static const char* const agentWithoutProgramNote;

    // Stores that views change directly. A save writes what the model changed since it last read
    // or saved the file into the file as it is now, and the model then shows what was saved.
    // `what` names the change in the sentence the window shows when it could not be written.
    void saveSettings(CheckFields checkFields = CheckFields::fromFile,
                      const std::string& what = "Your settings");
    void clearHistory();
    // The earlier scan the latest is compared with (nothing: the one before the latest). Its items
    // and folders are read, off the main thread, when they are not held; the others' are let go.
    void compareHistory(std::optional<Date> baseline);
    void clearLog();

    // Cleaning (app_model_clean.cpp). Refused while a scan or another clean runs and for a result
    // opened from a file; a clean runs to its end, also with the window closed, unless the
    // application quits.
    void clean(bool permanent, bool archive, bool move);
    // For quitting during a clean: lets the finding being cleaned finish, then leaves the rest (and
    // the administrator batch) alone; each finding not cleaned fails with `notCleanedOnQuit`, and
    // the record lists them all.
    void stopClean();
    static const char* const notCleanedOnQuit;
    // What the log says of a finding whose move by the administrator batch has not finished
    // (Brimvale stopped during the password dialog or the batch).
    static const char* const cleanUnfinished;
    // What the stores note says when the record of a clean could not be written: before the first
    // item moved (the clean did not start), or later.
    static constexpr const char* cleanNotStarted =
        "Nothing was cleaned: the record of this clean could not be saved.";
    static constexpr const char* cleanRecordLost = "The record of this clean could not be saved.";
    // What each finding of a clean that could not start says, followed by the reason and a full stop.
    static constexpr const char* cleanRecordLostBecause = "The record of this clean could not be saved: ";
    // What the cleaning sheet says while the record waits for another copy's lock.
    static constexpr const char* lockWaitNote = "Waiting for another copy of Brimvale…";
    // What the log says of an uninstall that has not finished (Brimvale stopped during it).
    static const char* const uninstallUnfinished;
    bool stoppingClean() const { return stoppingClean_; }
    void chooseArchiveFolder();
    void chooseMoveFolder();
    // Where projects are zipped: the chosen folder, else the default one ("" without a home folder).
    std::string archiveFolder() const;
    // The chosen copy folder lies on the home folder's disk (judged by its nearest existing folder).
    bool moveFolderOnThisDisk() const;

    // Running applications and the rules the sheets show, asked of the engine's services.
    std::vector<RunningApps::App> runningApps() const;
    std::optional<RunningApps::App> blocking(const Finding& finding,
                                             const std::vector<RunningApps::App>& running) const;
    // The application whose being open keeps a finding from being cleaned, and the one of those
    // running now, asked once per application rather than once per finding.
    std::optional<std::string> owner(const Finding& finding) const;
    std::optional<RunningApps::App> runningOwner(const std::string& bundle,
                                                 const std::vector<RunningApps::App>& running) const;
    void askToQuit(const std::vector<RunningApps::App>& apps);  // does not wait for them
    bool needsTrashAsAdmin(const std::string& path) const;
    bool deletable(const std::string& path) const;
    bool exists(const std::string& path) const;

    // Uninstalling (app_model_uninstall.cpp): the application with the chosen related files.
    void uninstall(const AppInfo& app, const std::vector<std::string>& related);

    // Measuring (app_model_measure.cpp).
    void measureSelection();
    std::vector<Finding> otherAccounts() const;
    void measureAccounts();

    // Putting back (app_model_put_back.cpp). An item whose old place lay inside another item that
    // is still in the Trash, of its record or another one, is refused: that item comes back first.
    // Whether something of it came back.
    bool putBack(const CleanRecord::Item& item, const CleanRecord& record);
    // Every item of the record that can still be put back, outside-in (CleanOrder::putBackOrder).
    // The note keeps why each item that stayed did so, then how many came back (the one item's own
    // words when one did).
    void putBackAll(const CleanRecord& record);
    bool canPutBack(const CleanRecord::Item& item) const;
    // Why the item cannot come back before another item of the log ("Put back webapp first:
    // node_modules was inside it."), or nothing.
    std::optional<std::string> putBackFirst(const CleanRecord::Item& item, const CleanRecord& record) const;
    // The places the log's items came from, for a run of putBackFirst over one record.
    struct PlacesIndex;

    // Coroutines still running (scans whose engine call has not returned, among them).
    int pendingTasks() const { return pendingTasks_; }

  signals:
    void changed(brimvale::AppModel::Groups groups);

  private:
    // Gathers the groups announced inside an operation and announces them once at its end.
    class Changes {
      public:
        explicit Changes(AppModel& model) : model_(model) { ++model_.changeDepth_; }
        ~Changes() {
            if (--model_.changeDepth_ == 0) model_.flush();
        }
        Changes(const Changes&) = delete;
        Changes& operator=(const Changes&) = delete;

      private:
        AppModel& model_;
    };

    // What the selection needs to know of a listed id.
    struct Listed {
        bool actionable = false;
    };

    // Counts a running coroutine for `pendingTasks`.
    class Pending {
      public:
        explicit Pending(AppModel& model) : model_(&model) { ++model.pendingTasks_; }
        ~Pending() {
            if (model_) --model_->pendingTasks_;
        }
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;

      private:
        QPointer<AppModel> model_;
    };

    void notify(Groups groups);
    void flush();

    // Stores the value and announces `group` when it differs from the field's value.
    template <typename T, typename V>
    void assign(T& field, V&& value, Group group) {
        if (field == value) return;
        field = std::forward<V>(value);
        notify(group);
    }
    // For the fields that announce every write.
    template <typename T, typename V>
    void assignAlways(T& field, V&& value, Group group) {
        field = std::forward<V>(value);
        notify(group);
    }

    // The stores, telling the model of every file a save sets aside.
    ModelStores stores() {
        return ModelStores(services_.supportDirectory(),
                           [this](const std::vector<std::string>& paths) { noteSetAside(paths); });
    }
    void noteSetAside(const std::vector<std::string>& paths);
    // Adds a sentence to the stores note, once: a save that wrote nothing is never silent.
    void addStoresNote(const std::string& sentence);
    // Takes a sentence `addStoresNote` added out of the note again.
    void dropStoresNote(const std::string& sentence);

    // The findings a result lists past the exclusions, with the caches behind their totals: made
    // off the main thread at the end of a scan, on it after any other change.
    struct Listing {
        std::vector<Finding> findings;
        std::unordered_map<std::string, Listed> listed;
        std::int64_t planBytes = 0;
        std::array<std::int64_t, std::tuple_size_v<std::remove_cvref_t<decltype(Sections::allCases())>>>
            planBytesBySection{};
    };
    static std::vector<Finding> shownOf(const std::vector<Finding>& all, const Exclusions& exclusions);
    static Listing listingOf(const std::vector<Finding>& all, const Exclusions& exclusions);
    static void indexListing(Listing& listing);
    static void totalListing(Listing& listing);  // the plan's totals only
    // Takes the findings of one id out of the listing, as excluding it does.
    void dropListed(std::string id);
    // What a scan's end needs, made on the worker: the listing, the map's folders, the safe plan
    // ticked, and the history entry twice (one held, one to save).
    struct ScanEnd;
    static ScanEnd prepareScanEnd(ScanResult result, Date date, const Exclusions& exclusions);
    static TreeChildren treeOf(const ScanResult& result);
    static std::unordered_set<std::string> safePlanOf(const std::vector<Finding>& findings);
    void applyListing(Listing listing);
    void recountSelection();
    void insertSelected(const std::string& id);
    void eraseSelected(const std::string& id);
    bool tickable(const Finding& finding) const;

    bool putBackOne(const CleanRecord::Item& item, const CleanRecord& record, bool save,
                    const PlacesIndex* places = nullptr);
    std::optional<std::string> putBackFirst(const CleanRecord::Item& item, const CleanRecord& record,
                                            const PlacesIndex& places) const;
    // Saves the record with what came back, off the main thread; `back` begins what the note says
    // when it could not be saved.
    QCoro::Task<> saveRestored(CleanRecord record, std::string back);
    QCoro::Task<> runScan(std::shared_ptr<ScanProgress> progress);
    QCoro::Task<> writeExport(std::string path, std::string text);
    QCoro::Task<> loadHistory();
    QCoro::Task<> recoverLog();
    // Holds `entry` and saves `saved`, its copy, off the main thread.
    QCoro::Task<> saveHistory(HistoryEntry entry, HistoryEntry saved);
    void keepNewestHistory();
    void holdComparedHistory();
    QCoro::Task<> loadHistoryDetails(std::string file);
    void applyScanEnd(ScanEnd end);
    void showResult(ScanResult result, bool fromFile);
    // The map's folders of the shown result.
    void showTree(TreeChildren children);
    // Saves a change of the exclusions, from `before` to `after` (what was dropped, what was
    // added), off the main thread. Changes are written in the order they were made.
    void saveExclusions(Exclusions before, Exclusions after);
    QCoro::Task<> runExclusionsSaves();
    QCoro::Task<> listFolder(std::string path);
    QCoro::Task<> readNotifications(bool askFirst);
    std::optional<std::string> agentHome() const;

    struct CleanJob;
    QCoro::Task<> runClean(std::shared_ptr<CleanJob> job);
    // The steps of a clean, in their order; a step that awaits tells whether the clean goes on.
    void skipWhatOpenApplicationsHold(CleanJob& job);
    QCoro::Task<bool> startCleanRecord(CleanJob& job);
    void holdBackAdministratorWork(CleanJob& job);
    QCoro::Task<bool> cleanTurn(CleanJob& job, const Finding& work);
    QCoro::Task<bool> runAdministratorBatch(CleanJob& job);
    void failWhatWasNotReached(CleanJob& job);
    QCoro::Task<> endClean(CleanJob& job);
    void showCleaned(const CleanJob& job, const std::vector<CleanOutcome>& merged, std::int64_t freed,
                     const std::optional<CleanRecord>& out, std::optional<CleanRecord> saved);
    // Writes the outcomes that came since it last wrote, with `planned` (outcomes written but not
    // kept: where the batch will move what it holds), into the clean's journal.
    void journalCleanSoFar(CleanJob& job, const std::vector<CleanOutcome>& planned = {});
    // Stopped by the user, or by a record that could not be written.
    bool cleanHalted(const CleanJob& job) const;
    // Tells the journal of each move into a Trash of `finding` before it is made; `known`: the
    // finding's outcomes so far. `plan` says, once it ran, whether a line could not be written.
    struct MovePlan;
    static Cleaner::BeforeMove planMoves(std::shared_ptr<CleanJournal> journal, const Finding& finding,
                                         std::vector<CleanOutcome> known, std::shared_ptr<MovePlan> plan);
    struct UninstallJob;
    QCoro::Task<> runUninstall(AppInfo app, std::vector<std::string> related, std::int64_t freeBefore);
    // The steps of an uninstall, in their order; a step that awaits tells whether it goes on.
    void planRemoval(UninstallJob& job);
    QCoro::Task<bool> quitBeforeUninstall(UninstallJob& job);
    bool startUninstallRecord(UninstallJob& job);
    QCoro::Task<bool> moveToTrashForUninstall(UninstallJob& job, const std::string& path);
    QCoro::Task<bool> runUninstallBatch(UninstallJob& job);
    QCoro::Task<bool> uninstallCask(UninstallJob& job);
    void endUninstall(UninstallJob& job);
    // Saves what the uninstall did so far (`sofar`); a record that could not be saved ends it.
    void journalUninstall(UninstallJob& job, const CleanOutcome& sofar);
    QCoro::Task<> runMeasure(std::vector<Finding> subset, std::set<std::string> ids);
    QCoro::Task<> runMeasureAccounts(std::vector<std::string> paths);
    // Drops cleaned findings (and, for "app:" ids, the applications) from the result.
    void forget(const std::unordered_set<std::string>& ids);
    // After an administrator batch: notes what its parts did, and rewords the outcome of a part
    // whose paths all went with a part before it.
    static void noteBatch(CleanOrder::Trail& trail, const std::vector<Finding>& admin,
                          const std::vector<Finding>& heldTrash, std::vector<CleanOutcome>& outcomes);
    // The clean-log record of the findings that have an outcome, under a given id and date; `hows`
    // words, by id, what went with another finding.
    static std::optional<CleanRecord> recordOf(const std::vector<Finding>& findings,
                                               const std::vector<CleanOutcome>& outcomes, bool permanent,
                                               const CleanRecord& frame,
                                               const std::unordered_map<std::string, std::string>& hows = {});
    // Saves what a clean or an uninstall did so far under the id and date of `frame`, as it goes:
    // before the first item moves and after each one, so that a crash leaves a record of every item
    // in the Trash. The record at the end replaces it.
    // Whether it was written (or there was nothing to write).
    bool journal(const std::vector<Finding>& findings, const std::vector<CleanOutcome>& outcomes,
                 bool permanent, const CleanRecord& frame,
                 const std::unordered_map<std::string, std::string>& hows = {});
    // Saves the record, dated now, and shows it first in the log; it keeps the id of the journal a
    // clean wrote as it went, and replaces its file.
    void record(const std::vector<Finding>& findings, const std::vector<CleanOutcome>& outcomes,
                bool permanent, const std::optional<CleanRecord>& journal = std::nullopt,
                const std::unordered_map<std::string, std::string>& hows = {});
    std::int64_t freedSince(std::int64_t freeBefore);
    // For a save on a worker thread: shows that it waits for another copy's lock.
    std::function<void()> lockWaiting();
    // Shows one failure of an act that cleans nothing (an export, an eject) on the result sheet,
    // whose header then says that nothing was cleaned rather than repeat the last clean.
    void showFailure(CleanOutcome failed);

    AppServices services_;
    Worker worker_;

    Phase phase_ = Phase::idle;
    std::optional<ScanResult> result_;
    VolumeInfo volume_;
    std::optional<Pane> pane_ = Pane::overview;
    std::unordered_set<std::string> selected_;
    std::string search_;
    std::int64_t filesScanned_ = 0;
    std::string stage_;
    bool confirming_ = false;
    bool cleaning_ = false;
    std::string cleanStage_;
    int cleanDone_ = 0;
    int cleanTotal_ = 0;
    std::optional<std::vector<CleanOutcome>> outcomes_;
    std::int64_t removedBytes_ = 0;
    std::int64_t freedBytes_ = 0;
    std::optional<AppInfo> uninstalling_;
    std::optional<std::string> mapPath_;
    std::string mapRoot_;
    std::string mapRootName_ = "Home";
    TreeChildren treeChildren_;
    std::shared_ptr<ScanProgress> progress_;
    std::vector<Finding> findings_;
    std::vector<HistoryEntry> history_;
    // By entry of `history_`: the name of its file (empty until saved) and whether its items and
    // folders are held, or being read.
    struct HistoryHeld {
        std::string file;
        bool detailed = false;
        bool loading = false;
    };
    std::vector<HistoryHeld> historyHeld_;
    std::optional<Date> historyBaseline_;
    std::vector<CleanRecord> log_;
    std::optional<std::string> putBackNote_;
    Exclusions exclusions_;
    Settings settings_;
    // The exclusions' changes not yet written, oldest first, each from its `first` to its `second`;
    // and whether a save of them is on the worker.
    std::vector<std::pair<Exclusions, Exclusions>> exclusionsToSave_;
    // The save on the worker: its changes, and whether it wrote them.
    std::vector<std::pair<Exclusions, Exclusions>> exclusionsInFlight_;
    std::shared_ptr<std::atomic<bool>> exclusionsWritten_;
    bool exclusionsSaving_ = false;
    // The settings as the model last read or saved them: what differs is its own change.
    Settings settingsBase_;
    std::optional<std::string> storesNote_;
    std::string notifications_ = "unknown";
    std::optional<std::string> expanding_;
    bool askingForAccess_ = false;
    bool measuringReclaim_ = false;
    std::unordered_set<std::string> measured_;
    bool measuringAccounts_ = false;
    std::optional<std::string> accountsNote_;
    bool readOnly_ = false;
    bool stoppingClean_ = false;
    int historyClears_ = 0;  // so that a read begun before a clear does not bring the history back

    // Kept in step with `findings` by `applyListing`; the selection's total is worked out again on
    // the first read after the selection or the findings changed.
    std::unordered_map<std::string, Listed> listed_;
    mutable std::optional<std::int64_t> selectedBytes_;
    std::int64_t planBytes_ = 0;
    std::array<std::int64_t, std::tuple_size_v<std::remove_cvref_t<decltype(Sections::allCases())>>>
        planBytesBySection_{};

    int changeDepth_ = 0;
    Groups pending_;
    int pendingTasks_ = 0;
};

}  // namespace brimvale

Q_DECLARE_OPERATORS_FOR_FLAGS(brimvale::AppModel::Groups)
