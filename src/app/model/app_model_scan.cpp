#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>

#include "model/app_model.hpp"
#include "model/codec.hpp"
#include "report/report.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"

namespace brimvale {

namespace {

constexpr int kPollMilliseconds = 120;
const char* const kScanOutOfMemory = "The scan ran out of memory, so it has nothing to show.";

// The folder that holds `path`: a trailing "/" is ignored and a folder directly below the root
// has the root as its parent.
std::string parentFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::string(Paths::parent(path));
}

}  // namespace

struct AppModel::ScanEnd {
    ScanResult result;
    Listing listing;
    TreeChildren tree;
    std::unordered_set<std::string> ticked;
    HistoryEntry entry;  // the whole result, excluded findings too
    HistoryEntry saved;
};

AppModel::ScanEnd AppModel::prepareScanEnd(ScanResult result, Date date, const Exclusions& exclusions) {
    ScanEnd out;
    out.entry = HistoryEntry(result, date);
    out.saved = out.entry;
    out.listing = listingOf(result.findings, exclusions);
    out.tree = treeOf(result);
    out.ticked = safePlanOf(out.listing.findings);
    out.result = std::move(result);
    return out;
}

void AppModel::cancelScan() {
    if (phase_ != Phase::scanning) return;
    Changes changes(*this);
    if (progress_) progress_->cancel();
    assignAlways(progress_, std::shared_ptr<ScanProgress>(), Group::scanProgress);
    assign(phase_, result_ ? Phase::ready : Phase::idle, Group::phase);
}

void AppModel::scan(bool withoutAccess) {
    // A scan never overlaps a clean or an uninstall: its result would bring back what goes now.
    if (phase_ == Phase::scanning || cleaning_) return;
    if (!withoutAccess && !services_.hasFullDiskAccess()) {
        setAskingForAccess(true);
        return;
    }
    Changes changes(*this);
    assign(phase_, Phase::scanning, Group::phase);
    assign(filesScanned_, 0, Group::scanProgress);
    assign(stage_, std::string("Starting"), Group::scanProgress);
    auto progress = std::make_shared<ScanProgress>();
    assignAlways(progress_, progress, Group::scanProgress);
    runScan(std::move(progress));
}

QCoro::Task<> AppModel::runScan(std::shared_ptr<ScanProgress> progress) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);

    // The poll writes only while the model's progress object is still this scan's own: after a
    // cancel, or once a newer scan started, this scan's counts never reach the window.
    auto* poll = new QTimer(this);
    poll->setInterval(kPollMilliseconds);
    connect(poll, &QTimer::timeout, this, [this, progress] {
        if (progress_ != progress) return;
        Changes changes(*this);
        assign(filesScanned_, progress->files(), Group::scanProgress);
        assign(stage_, progress->stage(), Group::scanProgress);
    });
    poll->start();

    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto answer = worker_.run([scan = services_.scan, progress] { return scan(*progress); });
    std::optional<ScanResult> result;
    bool outOfMemory = false;
    try {
        result = co_await answer;
    } catch (const std::bad_alloc&) {
        // No honest result: the engine ends a scan that ran out of memory anywhere.
        outOfMemory = true;
    } catch (...) {
        // The engine never fails otherwise; a scan that does anyway ends as a cancelled one would.
    }
    if (!self) co_return;
    delete poll;

    if (progress->isCancelled() || progress_ != progress) co_return;  // dropped: superseded
    if (outOfMemory) {
        // Shown, not kept in the history: nothing was measured.
        Changes changes(*this);
        assignAlways(progress_, std::shared_ptr<ScanProgress>(), Group::scanProgress);
        ScanResult failed;
        failed.volume = volume_;
        failed.home = services_.homeFolder();
        failed.fullDiskAccess = true;
        failed.notes = {kScanOutOfMemory};
        show(std::move(failed));
        co_return;
    }
    if (!result) {
        cancelScan();
        co_return;
    }
    // What the window shows of the result and keeps in the history is made off the main thread;
    // the exclusions as they are now decide what is listed.
    const Exclusions hiding = exclusions_;
    auto prepared = worker_.run([result = std::move(*result), date = services_.now(), hiding]() mutable {
        return prepareScanEnd(std::move(result), date, hiding);
    });
    ScanEnd end = co_await prepared;
    if (!self || progress->isCancelled() || progress_ != progress) co_return;
    // Changed meanwhile: listed again here, and only what is listed stays ticked.
    if (!(exclusions_ == hiding)) {
        end.listing = listingOf(end.result.findings, exclusions_);
        end.ticked = safePlanOf(end.listing.findings);
    }
    applyScanEnd(std::move(end));
}

void AppModel::applyScanEnd(ScanEnd end) {
    Changes changes(*this);
    assignAlways(measured_, std::unordered_set<std::string>{}, Group::measuring);
    setVolume(end.result.volume);
    // What the window held goes on the worker: a large result and its map take a while to free.
    struct Held {
        std::optional<ScanResult> result;
        std::vector<Finding> findings;
        TreeChildren tree;
        decltype(listed_) listed;
        decltype(selected_) selected;
    };
    (void)worker_.run([old = std::make_shared<Held>(Held{std::move(result_), std::move(findings_),
                                                         std::move(treeChildren_), std::move(listed_),
                                                         std::move(selected_)})]() mutable { old.reset(); });
    readOnly_ = false;
    assignAlways(result_, std::optional<ScanResult>(std::move(end.result)), Group::result);
    showTree(std::move(end.tree));
    applyListing(std::move(end.listing));
    // Every ticked id is listed: the selection is taken as it is.
    selected_ = std::move(end.ticked);
    recountSelection();
    notify(Group::selection);
    assign(phase_, Phase::ready, Group::phase);
    saveHistory(std::move(end.entry), std::move(end.saved));
}

QCoro::Task<> AppModel::saveHistory(HistoryEntry entry, HistoryEntry saved) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    const HistoryEntry summary = entry.summary();
    {
        // The new entry joins what is held, with its details, and the oldest beyond the kept
        // number goes, as in the folder: the folder is not read again.
        Changes changes(*this);
        const auto at =
            std::upper_bound(history_.begin(), history_.end(), entry,
                             [](const HistoryEntry& a, const HistoryEntry& b) { return a.date < b.date; });
        historyHeld_.insert(historyHeld_.begin() + (at - history_.begin()), HistoryHeld{{}, true, false});
        history_.insert(at, std::move(entry));
        keepNewestHistory();
        holdComparedHistory();
        notify(Group::history);
    }
    if (!ModelStores(services_.supportDirectory()).onDisk()) co_return;
    // Saved off the main thread: the folder's lock may be another copy's for a while.
    auto asides = std::make_shared<std::vector<std::string>>();
    auto answer =
        worker_.run([stores = ModelStores(services_.supportDirectory(),
                                          [asides](const std::vector<std::string>& paths) {
                                              asides->insert(asides->end(), paths.begin(), paths.end());
                                          }),
                     entry = std::move(saved)] { return stores.saveHistory(entry); });
    const std::optional<std::string> written = co_await answer;
    if (!self) co_return;
    Changes changes(*this);
    if (!asides->empty()) noteSetAside(*asides);
    if (!written) {
        addStoresNote("This scan could not be saved to the history.");
        co_return;
    }
    // Named now, its details can be let go when it is no longer compared, and read again.
    for (std::size_t i = 0; i < history_.size(); ++i)
        if (historyHeld_[i].file.empty() && history_[i].sameSummary(summary)) {
            historyHeld_[i].file = *written;
            holdComparedHistory();
            notify(Group::history);
            break;
        }
}

void AppModel::load(const std::string& path) {
    // Nor does a saved result replace the one a clean or an uninstall works on.
    if (cleaning_) return;
    auto text = Files::read(path);
    if (!text) return;
    auto result = ScanResults::fromJsonText(*text);
    if (!result) return;
    Changes changes(*this);
    assignAlways(measured_, std::unordered_set<std::string>{}, Group::measuring);
    showResult(std::move(*result), true);
}

void AppModel::show(ScanResult result) {
    Changes changes(*this);
    assignAlways(measured_, std::unordered_set<std::string>{}, Group::measuring);
    showResult(std::move(result), false);
}

// The common end of a scan, `show` and `load`: the result, the map, the lists, the selection
// and the phase. A result from a file may carry any action, so it is shown read-only.
void AppModel::showResult(ScanResult result, bool fromFile) {
    Changes changes(*this);
    readOnly_ = fromFile;
    assignAlways(result_, std::move(result), Group::result);
    showTree(treeOf(*result_));
    refresh();
    setSelected(fromFile ? std::unordered_set<std::string>{} : safePlanOf(findings_));
    assign(phase_, Phase::ready, Group::phase);
}

std::unordered_set<std::string> AppModel::safePlanOf(const std::vector<Finding>& findings) {
    std::unordered_set<std::string> ids;
    for (const Finding& f : findings)
        if (f.inPlan && f.safety == Safety::safe) ids.insert(f.id);
    return ids;
}

AppModel::TreeChildren AppModel::treeOf(const ScanResult& result) {
    TreeChildren children;
    for (const auto& [path, bytes] : result.tree)
        if (path != result.home) children[parentFolder(path)].push_back({path, bytes});
    // Largest first; the table has no order of its own, so equal sizes go by path.
    for (auto& [folder, list] : children)
        std::sort(list.begin(), list.end(), [](const FolderSizes::Child& a, const FolderSizes::Child& b) {
            return a.bytes != b.bytes ? a.bytes > b.bytes : a.path < b.path;
        });
    return children;
}

void AppModel::showTree(TreeChildren children) {
    Changes changes(*this);
    assignAlways(treeChildren_, std::move(children), Group::map);
    assign(mapRoot_, result_->home, Group::map);
    assign(mapRootName_, std::string("Home"), Group::map);
    assign(mapPath_, std::optional<std::string>(result_->home), Group::map);
}

void AppModel::refreshVolume() {
    if (phase_ == Phase::scanning || cleaning_) return;
    setVolume(services_.volume());
}

void AppModel::exportReport(bool csv) {
    if (!result_) return;
    const Date now = services_.now();
    const std::string proposed = "Brimvale " + Dates::local(now, "%Y-%m-%d") + (csv ? ".csv" : ".md");
    const std::optional<std::string> path = services_.chooseSaveFile(proposed);
    if (!path) return;
    const std::set<std::string> ticked(selected_.begin(), selected_.end());
    writeExport(*path,
                csv ? Report::csv(findings_, ticked) : Report::markdown(*result_, findings_, ticked, now));
}

QCoro::Task<> AppModel::writeExport(std::string path, std::string text) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    // The system's words for what stopped the write; -1 when it said none, 0 when it was written.
    auto written = worker_.run([path, text = std::move(text)] {
        errno = 0;
        if (Files::writeAtomically(path, text)) return 0;
        return errno != 0 ? errno : -1;
    });
    const int error = co_await written;
    if (!self || error == 0) co_return;
    CleanOutcome failed;
    failed.id = path;
    failed.title = "Export";
    failed.message = error > 0 ? std::string(std::strerror(error)) + "." : "The file could not be written.";
    showFailure(std::move(failed));
}

void AppModel::openFullDiskAccessSettings() {
    if (services_.openFullDiskAccessSettings) services_.openFullDiskAccessSettings();
}

}  // namespace brimvale
