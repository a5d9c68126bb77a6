#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/app_model.hpp"
#include "model/notifier.hpp"
#include "model/services.hpp"
#include "platform/window_thread.hpp"
#include "support/app/clean_fakes.hpp"

namespace brimvale::test {

// A door that a fake engine call, on a worker thread, waits at until the test opens it.
class Gate {
  public:
    void open();
    void wait();

  private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A notification service whose permission the test sets; posts are recorded.
class FakeNotifier : public Notifier {
  public:
    QCoro::Task<std::string> status() override {
        std::string now = permission;  // co_return of a member would move from it here
        co_return now;
    }
    QCoro::Task<> requestAuthorization() override {
        ++requests;
        permission = afterAsking;
        co_return;
    }
    QCoro::Task<bool> post(std::string title, std::string body) override {
        if (permission != "allowed") co_return false;
        posts.emplace_back(std::move(title), std::move(body));
        co_return true;
    }

    std::string permission = "not asked";
    std::string afterAsking = "allowed";  // what asking leaves
    int requests = 0;
    std::vector<std::pair<std::string, std::string>> posts;
};

// Recording fakes of every service of the model. Scans run the queued scripts in order (on a
// worker thread); without one a scan returns `defaultResult` at once.
class FakeServices {
  public:
    using Scan = std::function<ScanResult(ScanProgress&)>;

    explicit FakeServices(std::string supportDirectory) : support(std::move(supportDirectory)) {}

    AppServices services();
    void queueScan(Scan scan);
    int scansStarted() const { return started_; }
    int scansReturned() const { return returned_; }

    std::string support;
    std::string home = "/Users/al";
    bool fullDiskAccess = true;
    VolumeInfo volume{"Macintosh HD", 500'000'000'000, 120'000'000'000, 0};
    Date now{1'700'000'000};
    std::function<void()> onNow;  // told each time the model asks the time, on the main thread
    ScanResult defaultResult;
    std::vector<std::string> chosenFolders;  // what the folder panel answers
    std::vector<FolderPanel> panels;         // every panel shown
    std::optional<std::string> savePath;     // what the save panel answers
    std::vector<std::string> proposedNames;  // every name the save panel proposed
    bool privacySettingsPage = false;        // whether the system has a Full Disk Access page
    int privacySettingsOpened = 0;
    FakeClean clean;             // cleaning, uninstalling, measuring, putting back
    CleanJournal::Io journalIo;  // how a clean's journal writes; the system's own unless set
    std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
    // The program the background-check agent starts; none unless a test sets one (with a home
    // folder of its own, since installing writes below it).
    std::optional<std::string> executable;

    // The storage map and the disks. A folder lists as `listings` says (empty when absent), after
    // `beforeListing` ran on the worker thread (a gate, say).
    std::map<std::string, FolderSizes::Listing> listings;
    std::function<void(const std::string& folder)> beforeListing;
    std::vector<std::string> listedFolders() const;   // in the order asked
    std::string dataVolume = "/System/Volumes/Data";  // the startup volume's map root
    platform::Ejected ejectAnswer{true, std::nullopt};
    std::vector<std::string> ejected;  // paths, in order
    std::function<void()> beforeMeasuring;
    std::vector<std::vector<std::string>> measuredAccounts() const;

  private:
    mutable std::mutex lock_;
    std::deque<Scan> scans_;
    std::vector<std::string> listed_;
    std::vector<std::vector<std::string>> measured_;
    std::atomic<int> started_ = 0;
    std::atomic<int> returned_ = 0;
};

Finding finding(std::string id, Section section, std::int64_t bytes, Safety safety, bool inPlan,
                CleanAction action = CleanAction::trash, std::vector<std::string> paths = {});
ScanResult resultWith(std::vector<Finding> findings, std::string home = "/Users/al");

// Runs the event loop until `done` holds or `milliseconds` pass; tells whether it held.
bool waitUntil(const std::function<bool()>& done, int milliseconds = 5000);
// Runs the event loop for a while, so that polls and late answers get their chance.
void spin(int milliseconds);
// What a test reads or writes itself on the window's thread (its fixture, what it checks on disk),
// which the guard of that thread lets through.
template <typename F>
decltype(auto) byTest(F&& work) {
    const platform::WindowThread::Allowed test;
    return std::forward<F>(work)();
}

// Waits until no coroutine of the model runs any more.
bool settle(const AppModel& model);
// Whether the item at `item` of the log's record `record` can still be put back, asked as the log
// pane asks (on a worker).
bool offered(AppModel& model, std::size_t record, std::size_t item);

}  // namespace brimvale::test
