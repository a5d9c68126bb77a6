#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/clean_services.hpp"

namespace brimvale::test {

// Recording fakes of the model's clean services. Nothing exists on disk unless `present` holds
// it; every clean succeeds with "Done." unless `answer` says otherwise, and what a successful
// clean removed leaves `present`. The blocking ones run on worker threads: read the records
// after the model settled.
class FakeClean {
  public:
    CleanServices services();

    struct Run {
        Finding finding;
        bool permanent = false;
        std::optional<std::string> archiveTo, copyTo;
    };
    struct Batch {
        std::vector<Finding> admin, trash;
        bool permanent = false;
        Admin::TrashPlan plan;
    };

    std::vector<Run> runs() const;
    std::vector<Batch> batches() const;
    std::vector<std::string> ranIds() const;  // ids handed to the cleaner, in order
    void forgetCalls();                       // for the next case of a table

    // Answers; set before the model calls.
    std::function<CleanOutcome(const Finding&)> answer;  // default: ok, "Done.", paths moved to the Trash
    std::function<std::vector<CleanOutcome>(const Batch&)> batchAnswer;  // default: ok for each
    std::function<void()> duringRun;  // runs inside every clean, on the worker thread
    // Runs where the default answer moves an item to the Trash, once its move was told.
    std::function<void(const Moved&)> duringMove;
    // Set: each move is told again once made, with this identity, as the engine tells it.
    std::optional<Moved::Identity> madeIdentity;
    std::vector<RunningApps::App> running;
    bool quits = true;                             // what quitting an application answers
    std::set<std::string> adminBundles;            // needsTrashAsAdmin
    std::set<std::string> systemFiles;             // not deletable by this user, allowed to the administrator
    std::set<std::string> present;                 // what exists
    std::map<std::string, std::uint64_t> devices;  // device of a folder
    std::optional<std::string> defaultArchive = "/Users/al/Documents/Brimvale Archives";
    std::function<Restorer::Result(const CleanRecord::Item&)> putBackAnswer;
    std::set<std::string> inTrash;  // Trash paths still there
    Admin::Measured accounts;
    std::map<std::string, std::int64_t> frees;           // what measuring finds, by id
    std::vector<std::string> casks;                      // cask uninstalls run
    std::vector<std::vector<std::string>> quitRequests;  // path and waiting, per quit

    // Paths moved to the Trash by the default answer, and planned for the batch, go to "<trash>/<name>".
    std::string trash = "/Users/al/.Trash";

  private:
    mutable std::mutex lock_;
    std::vector<Run> runs_;
    std::vector<Batch> batches_;
};

}  // namespace brimvale::test
