/*
 * Stands in for the engine behind the model: the services built here answer from fields a test
 * sets and record what they were asked, while the helpers below them make findings and results and
 * run the event loop until the model is done. Scans, listings and measurements may run on worker
 * threads, so the script queue and the records of folders and homes share one lock and the scan
 * counters are atomic.
 */
#include "support/app/model_fixture.hpp"

#include <QtCore/qtestsupport_core.h>

#include "scan/progress.hpp"

namespace brimvale::test {

void Gate::open() {
    {
        std::lock_guard guard(lock_);
        open_ = true;
    }
    // Notified after the lock is released, so a woken waiter need not block on it again.
    opened_.notify_all();
}

void Gate::wait() {
    std::unique_lock guard(lock_);
    // The predicate lets a waiter through at once when the gate is already open, and sends a
    // spurious wakeup back to waiting. Nothing closes the gate again.
    opened_.wait(guard, [this] { return open_; });
}

// The lambdas hold `this`, so the fakes must outlive the services. Most fields are read at each
// call and can change later, but `journalIo`, `notifier` and `privacySettingsPage` are read here
// once and must be set before.
AppServices FakeServices::services() {
    AppServices s;
    s.scan = [this](ScanProgress& progress) {
        ++started_;
        Scan script;
        {
            // Only the taking of the script is locked. It runs unlocked, so one that waits at a
            // gate does not block `queueScan` or another scan.
            std::lock_guard guard(lock_);
            if (!scans_.empty()) {
                script = std::move(scans_.front());
                scans_.pop_front();
            }
        }
        ScanResult result = script ? script(progress) : defaultResult;
        ++returned_;
        return result;
    };
    s.volume = [this] { return volume; };
    s.hasFullDiskAccess = [this] { return fullDiskAccess; };
    s.supportDirectory = [this] { return support; };
    s.homeFolder = [this] { return home; };
    s.now = [this] {
        if (onNow) onNow();
        return now;
    };
    s.journalIo = journalIo;
    s.chooseFolders = [this](const FolderPanel& panel) {
        panels.push_back(panel);
        return chosenFolders;
    };
    s.chooseSaveFile = [this](const std::string& proposed) {
        proposedNames.push_back(proposed);
        return savePath;
    };
    s.clean = clean.services();
    if (privacySettingsPage) s.openFullDiskAccessSettings = [this] { ++privacySettingsOpened; };
    s.listFolder = [this](const std::string& folder) {
        {
            std::lock_guard guard(lock_);
            // Recorded before the hook runs, so a test can see the request while the worker is
            // still held in `beforeListing`.
            listed_.push_back(folder);
        }
        if (beforeListing) beforeListing(folder);
        auto it = listings.find(folder);
        return it == listings.end() ? FolderSizes::Listing{} : it->second;
    };
    s.mapRoot = [this](const MountedVolume& volume) {
        return volume.kind == VolumeKind::startup ? dataVolume : volume.path;
    };
    s.eject = [this](const MountedVolume& volume) {
        ejected.push_back(volume.path);
        return ejectAnswer;
    };
    s.notifier = notifier;
    s.executable = [this] { return executable; };
    // Must follow the assignment of `s.clean` above, which would otherwise overwrite it.
    s.clean.measureAccounts = [this](const std::vector<std::string>& homes) {
        {
            std::lock_guard guard(lock_);
            measured_.push_back(homes);
        }
        if (beforeMeasuring) beforeMeasuring();
        return clean.accounts;
    };
    return s;
}

std::vector<std::string> FakeServices::listedFolders() const {
    std::lock_guard guard(lock_);
    return listed_;
}

std::vector<std::vector<std::string>> FakeServices::measuredAccounts() const {
    std::lock_guard guard(lock_);
    return measured_;
}

void FakeServices::queueScan(Scan scan) {
    std::lock_guard guard(lock_);
    scans_.push_back(std::move(scan));
}

Finding finding(std::string id, Section section, std::int64_t bytes, Safety safety, bool inPlan,
                CleanAction action, std::vector<std::string> paths) {
    // Without paths the id makes one: "known:cache" gives "/Users/al/known:cache".
    if (paths.empty()) paths = {"/Users/al/" + id};
    return Finding(id, section, "", "Title " + id, "", std::move(paths), bytes, safety, std::move(action),
                   std::nullopt, inPlan);
}

ScanResult resultWith(std::vector<Finding> findings, std::string home) {
    ScanResult r;
    r.volume = {"Macintosh HD", 500'000'000'000, 200'000'000'000, 0};
    r.findings = std::move(findings);
    r.home = std::move(home);
    r.fullDiskAccess = true;
    return r;
}

bool waitUntil(const std::function<bool()>& done, int milliseconds) {
    return QTest::qWaitFor(done, milliseconds);
}

void spin(int milliseconds) {
    QTest::qWait(milliseconds);
}

bool settle(const AppModel& model) {
    // False when tasks are still pending after the default five seconds.
    return waitUntil([&] { return model.pendingTasks() == 0; });
}

bool offered(AppModel& model, std::size_t record, std::size_t item) {
    std::optional<bool> answer;
    QObject context;
    model.askPutBack(record, &context,
                     [&](std::vector<bool> offers) { answer = item < offers.size() && offers[item]; });
    waitUntil([&] { return answer.has_value(); });
    return answer.value_or(false);
}

}  // namespace brimvale::test
