/*
 * Builds a set of clean services whose functions answer from the fields of one FakeClean and
 * record what they were asked. A test fills the fields, hands the services to the model and reads
 * the records back as copies. One mutex guards the recorded calls and the paths taken out of
 * `present`, because cleans run on worker threads. The other fields are read without it, so they
 * have to be set before the model calls.
 */
#include "support/app/clean_fakes.hpp"

#include "util/paths.hpp"

namespace brimvale::test {

// Most of the functions hold `this`, so the FakeClean must outlive the services. Fields are read
// when a function is called, so a change made after this returns still counts.
CleanServices FakeClean::services() {
    CleanServices s;
    s.run = [this](const Finding& f, bool permanent, const std::optional<std::string>& archiveTo,
                   const std::optional<std::string>& copyTo, const Cleaner::BeforeMove& beforeMove) {
        // Runs before the lock is taken, so the hook may wait or read runs() meanwhile. Everything
        // after it, `answer`, `beforeMove` and `duringMove` included, runs with the lock held;
        // calling runs() or `exists` from those would lock the same mutex twice on one thread.
        if (duringRun) duringRun();
        std::lock_guard guard(lock_);
        runs_.push_back({f, permanent, archiveTo, copyTo});
        // A custom answer replaces all that follows: no move is told and `present` stays as it
        // was.
        if (answer) return answer(f);
        CleanOutcome out{f.id, f.title, true, "Done.", {}, std::nullopt, std::nullopt};
        for (const std::string& path : f.paths) {
            const std::string name(Paths::lastComponent(path));
            const Moved move(path, trash + "/" + name);
            // A refused record leaves this path in `present` and marks the outcome as failed, but
            // the loop goes on with the next path. With two paths and the first refused, the
            // outcome is not ok and still lists one move.
            if (!permanent && beforeMove && !beforeMove({move, std::nullopt, std::nullopt})) {
                out.ok = false;
                out.message = name + ": the record of this clean could not be saved, so it stays.";
                continue;
            }
            if (!permanent && duringMove) duringMove(move);
            // Told once it is made, with what it is seen as in the Trash (the move is made whatever
            // its record then says).
            if (!permanent && beforeMove && madeIdentity) {
                Moved made = move;
                made.identity = madeIdentity;
                beforeMove({made, std::nullopt, std::nullopt, true});
            }
            // Done for permanent cleans too; these differ in reporting no moves.
            present.erase(path);
            if (!permanent) out.moved.push_back(move);
        }
        return out;
    };
    s.admin = [this](const std::vector<Finding>& admin, const std::vector<Finding>& trashed, bool permanent,
                     const Admin::TrashPlan& plan) {
        std::lock_guard guard(lock_);
        const Batch batch{admin, trashed, permanent, plan};
        batches_.push_back(batch);
        if (batchAnswer) return batchAnswer(batch);
        std::vector<CleanOutcome> out;
        // Outcomes of the trashed findings come first, then the administrator's, the reverse of
        // the parameter order.
        for (const auto* list : {&trashed, &admin})
            for (const Finding& f : *list) {
                for (const std::string& path : f.paths) present.erase(path);
                out.push_back({f.id, f.title, true, "Done.", {}, std::nullopt, std::nullopt});
            }
        return out;
    };
    s.measureAccounts = [this](const std::vector<std::string>&) { return accounts; };
    // Changes a finding just when its id is in `only` and has an entry in `frees`; the others keep
    // the value they came with.
    s.measureReclaim = [this](std::vector<Finding>& findings, const std::set<std::string>& only) {
        for (Finding& f : findings)
            if (only.contains(f.id))
                if (auto it = frees.find(f.id); it != frees.end()) f.frees = it->second;
    };
    s.uninstallCask = [this](const std::string& token) {
        std::lock_guard guard(lock_);
        casks.push_back(token);
    };
    s.quit = [this](const std::string& path, const std::optional<std::string>&, double waiting) {
        std::lock_guard guard(lock_);
        // The wait is cut to a whole number to be kept as text: 2.7 is recorded as "2".
        quitRequests.push_back({path, std::to_string(static_cast<int>(waiting))});
        return quits;
    };
    s.runningApps = [this] { return running; };
    s.bundleIdentifier = [](const std::string&) { return std::optional<std::string>(); };
    s.needsTrashAsAdmin = [this](const std::string& path) { return adminBundles.contains(path); };
    // One inner list per finding, in the same order, even for a finding without paths, so that
    // plan and findings match by position.
    s.trashPlan = [this](const std::vector<Finding>& trashed) {
        Admin::TrashPlan plan;
        for (const Finding& f : trashed) {
            plan.emplace_back();
            for (const std::string& path : f.paths)
                plan.back().push_back({path, trash + "/" + std::string(Paths::lastComponent(path))});
        }
        return plan;
    };
    // This and `deletable` read the same set in opposite ways, so a path is either the
    // administrator's or the user's.
    s.adminAllows = [this](const std::string& path) { return systemFiles.contains(path); };
    s.deletable = [this](const std::string& path) { return !systemFiles.contains(path); };
    s.exists = [this](const std::string& path) {
        std::lock_guard guard(lock_);
        return present.contains(path);
    };
    s.device = [this](const std::string& path) -> std::optional<std::uint64_t> {
        auto it = devices.find(path);
        if (it == devices.end()) return std::nullopt;
        return it->second;
    };
    // Each path put back leaves `inTrash`, so asking again for the same item reports a problem.
    // The default clean does not add its moves to that set; a test fills it.
    s.putBack = [this](const CleanRecord::Item& item, const std::string&) {
        if (putBackAnswer) return putBackAnswer(item);
        Restorer::Result out;
        for (const Moved& m : item.moved)
            if (inTrash.erase(m.to))
                ++out.restored;
            else
                out.problems.push_back(std::string(Paths::lastComponent(m.from)) +
                                       ": no longer in the Trash.");
        return out;
    };
    s.inTrash = [this](const CleanRecord::Item& item, const std::string&) {
        for (const Moved& m : item.moved)
            if (inTrash.contains(m.to)) return true;
        return false;
    };
    s.defaultArchiveFolder = [this] { return defaultArchive; };
    return s;
}

// Returns a copy made under the lock, so a worker may add a run while the caller reads.
std::vector<FakeClean::Run> FakeClean::runs() const {
    std::lock_guard guard(lock_);
    return runs_;
}

std::vector<FakeClean::Batch> FakeClean::batches() const {
    std::lock_guard guard(lock_);
    return batches_;
}

// Clears the records alone; answers and `present` stay for the next case.
void FakeClean::forgetCalls() {
    std::lock_guard guard(lock_);
    runs_.clear();
    batches_.clear();
    casks.clear();
    quitRequests.clear();
}

// Goes through runs() and takes no lock itself, as the mutex cannot be locked twice by one thread.
// Batches are not included.
std::vector<std::string> FakeClean::ranIds() const {
    std::vector<std::string> out;
    for (const Run& r : runs()) out.push_back(r.finding.id);
    return out;
}

}  // namespace brimvale::test
