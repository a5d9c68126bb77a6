#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "clean/archiver.hpp"
#include "clean/cleaner.hpp"
#include "clean/mover.hpp"
#include "model/app_model.hpp"
#include "model/clean_order.hpp"
#include "model/totals.hpp"
#include "platform/file_ops.hpp"
#include "platform/system_locations.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale {

namespace {

CleanOutcome failedOutcome(const Finding& f, std::string message) {
    return CleanOutcome{f.id, f.title, false, std::move(message), {}, std::nullopt, std::nullopt};
}

// A clean the quit stopped, or one not over yet: every finding that has no outcome fails, so that
// the record lists each ticked finding with why it is still there.
void failWhatAQuitLeft(const std::vector<Finding>& remaining, std::vector<CleanOutcome>& outcomes,
                       const std::string& why = AppModel::notCleanedOnQuit) {
    std::unordered_set<std::string> answered;
    for (const CleanOutcome& o : outcomes) answered.insert(o.id);
    for (const Finding& f : remaining)
        if (answered.insert(f.id).second) outcomes.push_back(failedOutcome(f, why));
}

// A clean's journal as it was started, and, when it is not open, what the system said of it.
struct StartedJournal {
    std::shared_ptr<CleanJournal> journal;
    std::optional<std::string> why;
};

// Why the journal of a clean could not be started in the support folder: the folder refused, or
// what the system said of its writes (`error`, taken right after). Only errors a write to a disk
// gives are said: the store's own steps meet others on their way (a folder that exists already).
std::optional<std::string> whyNotStarted(const ModelStores& stores, int error) {
    if (std::optional<std::string> why = stores.unwritable("cleanups")) return why;
    if (error != ENOSPC && error != EDQUOT && error != EIO && error != EROFS && error != EFBIG)
        return std::nullopt;
    std::string said = platform::errorText(error);
    if (!said.empty()) said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
    return said;
}

}  // namespace

const char* const AppModel::notCleanedOnQuit = "Not cleaned: Brimvale was quit during the clean.";
const char* const AppModel::cleanUnfinished = "Not finished: Brimvale stopped during the clean.";

// What one clean carries from its start to its end.
struct AppModel::CleanJob {
    std::vector<Finding> ordered;  // the ticked findings in cleaning order; also what is recorded
    bool permanent = false;
    bool archive = false;
    bool move = false;
    std::int64_t freeBefore = 0;
    CleanRecord frame;  // the id, and the date the journal's file is named after, fixed at the start

    CleanServices clean;
    std::string home;
    std::vector<CleanOutcome> outcomes;  // every outcome in the order it came, before merging
    CleanOrder::Trail trail;             // what each finding did, for those that hold or lie in it
    std::vector<Finding> remaining;      // the ordered findings that no open application holds

    // What was done so far goes to disk before the first item moves and after every finding, so
    // that a clean that ends early (a quit, a crash) still leaves the record of every item it moved
    // to the Trash; what was not reached yet is recorded as not finished. The journal takes one
    // line per outcome: each write costs what its finding costs, not what was written before.
    std::shared_ptr<CleanJournal> journal;  // open before the first item moves
    std::unordered_map<std::string, const Finding*> findingOf;
    std::unordered_map<std::string, std::vector<CleanOutcome>> outcomesOf;
    std::size_t journalled = 0;
    // A line the journal could not take ends the clean at once: nothing more moves that only the
    // record at the end, which may fail too, could put back.
    bool unrecorded = false;

    // What this user may clean, and what waits for the administrator batch: the administrator's
    // findings and the Trash moves of bundles that only an administrator may move.
    std::vector<Finding> userLevel, heldTrash, admin;
    int whollyHeld = 0;
    std::vector<bool> afterBatch;       // by finding of `userLevel`: it goes after the batch
    std::vector<const Finding*> turns;  // `userLevel` in the order its findings are cleaned
    bool batchRan = false;
};

// What a finding's moves into the Trash told the journal so far, on the worker that runs it.
struct AppModel::MovePlan {
    bool begun = false;       // its item is in the journal as not finished, with its first move
    bool lost = false;        // a line could not be written: nothing more moves
    std::vector<Moved> told;  // every move written, made or not
};

void AppModel::clean(bool permanent, bool archive, bool move) {
    std::vector<Finding> ordered = CleanOrder::ordered(selectedFindings());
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
    const Pending pending(*this);
    job->clean = services_.clean;
    job->home = services_.homeFolder();
    for (const Finding& f : job->ordered) job->findingOf.try_emplace(f.id, &f);

    skipWhatOpenApplicationsHold(*job);
    auto started = startCleanRecord(*job);
    if (!co_await started) co_return;
    holdBackAdministratorWork(*job);
    for (const Finding* turn : job->turns) {
        if (cleanHalted(*job)) break;
        if (!job->batchRan && job->afterBatch[static_cast<std::size_t>(turn - job->userLevel.data())]) {
            auto batch = runAdministratorBatch(*job);
            if (!co_await batch) co_return;
            if (cleanHalted(*job)) break;
        }
        auto cleaned = cleanTurn(*job, *turn);
        if (!co_await cleaned) co_return;
    }
    if (!job->batchRan) {
        auto batch = runAdministratorBatch(*job);
        if (!co_await batch) co_return;
    }
    failWhatWasNotReached(*job);
    auto ended = endClean(*job);
    co_await ended;
}

bool AppModel::cleanHalted(const CleanJob& job) const {
    return stoppingClean_ || job.unrecorded;
}

void AppModel::journalCleanSoFar(CleanJob& job, const std::vector<CleanOutcome>& planned) {
    std::vector<std::string> ids;
    for (; job.journalled < job.outcomes.size(); ++job.journalled) {
        const CleanOutcome& o = job.outcomes[job.journalled];
        job.outcomesOf[o.id].push_back(o);
        ids.push_back(o.id);
    }
    for (const CleanOutcome& o : planned) ids.push_back(o.id);
    if (!job.journal) return;
    std::vector<CleanRecord::Item> items;
    std::unordered_set<std::string> written;
    for (const std::string& id : ids) {
        const auto f = job.findingOf.find(id);
        if (f == job.findingOf.end() || !written.insert(id).second) continue;
        std::vector<CleanOutcome> known = job.outcomesOf[id];
        for (const CleanOutcome& o : planned)
            if (o.id == id) known.push_back(o);
        const CleanOutcome merged = CleanOutcome::merging(known).front();
        items.emplace_back(*f->second, merged, job.permanent);
        if (auto how = job.trail.hows().find(id); how != job.trail.hows().end() && merged.ok)
            items.back().how = how->second;
    }
    if (job.journal->append(items)) return;
    job.unrecorded = true;
    addStoresNote(cleanRecordLost);
}

// Held by an open application: skipped, before anything is cleaned.
void AppModel::skipWhatOpenApplicationsHold(CleanJob& job) {
    const std::vector<RunningApps::App> running = job.clean.runningApps();
    for (const Finding& f : job.ordered) {
        if (auto app = RunningApps::blocking(f, running, job.home, job.clean.bundleIdentifier)) {
            job.outcomes.push_back(RunningApps::skipped(f, *app));
            job.trail.add(f, job.outcomes.back(), false);
            assign(cleanDone_, cleanDone_ + 1, Group::clean);
        } else {
            job.remaining.push_back(f);
        }
    }
}

// No record, no clean: nothing may go to the Trash that no record can put back.
QCoro::Task<bool> AppModel::startCleanRecord(CleanJob& job) {
    const QPointer<AppModel> self(this);
    journalCleanSoFar(job);
    std::vector<CleanOutcome> known = job.outcomes;
    failWhatAQuitLeft(job.ordered, known, AppModel::cleanUnfinished);
    const std::optional<CleanRecord> first =
        recordOf(job.ordered, CleanOutcome::merging(known), job.permanent, job.frame, job.trail.hows());
    auto started = worker_.run([stores = ModelStores(services_.supportDirectory()), first = *first,
                                waiting = lockWaiting(), io = services_.journalIo] {
        errno = 0;
        CleanJournal made = stores.startJournal(first, waiting, io);
        const int error = made.isOpen() ? 0 : errno;
        StartedJournal out{std::make_shared<CleanJournal>(std::move(made)), std::nullopt};
        if (!out.journal->isOpen()) out.why = whyNotStarted(stores, error);
        return out;
    });
    StartedJournal opened = co_await started;
    if (!self) co_return false;
    job.journal = std::move(opened.journal);
    if (job.journal->isOpen()) co_return true;
    // The clean ends here, as any clean ends: each finding it did not clean says why on the result
    // sheet, those held by an open application in their own words.
    failWhatAQuitLeft(job.ordered, job.outcomes,
                      opened.why ? std::string(cleanRecordLostBecause) + *opened.why + "." : cleanRecordLost);
    Changes changes(*this);
    assign(removedBytes_, std::int64_t(0), Group::clean);
    assign(freedBytes_, std::int64_t(0), Group::clean);
    assign(cleaning_, false, Group::clean);
    stoppingClean_ = false;
    assignAlways(outcomes_, std::optional<std::vector<CleanOutcome>>(CleanOutcome::merging(job.outcomes)),
                 Group::clean);
    addStoresNote(cleanNotStarted);
    co_return false;
}

void AppModel::holdBackAdministratorWork(CleanJob& job) {
    std::vector<std::string> batchPaths;
    for (const Finding& f : job.remaining) {
        if (f.needsAdmin()) {
            job.admin.push_back(f);
            batchPaths.insert(batchPaths.end(), f.paths.begin(), f.paths.end());
            continue;
        }
        Finding work = f;
        if (f.action.kind == CleanAction::trash) {
            std::vector<std::string> held;
            for (const std::string& path : f.paths)
                if (job.clean.needsTrashAsAdmin(path)) held.push_back(path);
            if (!held.empty()) {
                Finding moved = f;
                moved.paths = held;
                batchPaths.insert(batchPaths.end(), held.begin(), held.end());
                job.heldTrash.push_back(std::move(moved));
                std::erase_if(work.paths, [&](const std::string& p) {
                    return std::find(held.begin(), held.end(), p) != held.end();
                });
                if (work.paths.empty()) {
                    ++job.whollyHeld;
                    continue;
                }
            }
        }
        job.userLevel.push_back(std::move(work));
    }
    // A finding holding work of the batch goes after it, so that the work inside goes first.
    job.afterBatch = CleanOrder::afterBatch(job.userLevel, batchPaths);
    for (bool late : {false, true})
        for (std::size_t i = 0; i < job.userLevel.size(); ++i)
            if (job.afterBatch[i] == late) job.turns.push_back(&job.userLevel[i]);
}

QCoro::Task<bool> AppModel::cleanTurn(CleanJob& job, const Finding& work) {
    const QPointer<AppModel> self(this);
    // Settled without running: it went with a finding cleaned before, or it would take along
    // what was not cleaned.
    if (auto done = job.trail.settled(work)) {
        job.outcomes.push_back(std::move(*done));
        journalCleanSoFar(job);
        assign(cleanDone_, cleanDone_ + 1, Group::clean);
        co_return true;
    }

    std::string stage = work.title;
    std::optional<std::string> zipTo;
    if (job.archive && !job.permanent) {
        zipTo = archiveFolder();
        if (zipTo->empty()) zipTo.reset();
        if (zipTo && Archiver::applies(work)) stage = "Zipping " + work.title;
    }
    std::optional<std::string> copyTo;
    if (job.move) {
        copyTo = settings_.moveFolder;
        if (copyTo && Mover::applies(work, job.home)) stage = "Copying " + work.title;
    }
    assign(cleanStage_, stage, Group::clean);

    const auto plan = std::make_shared<MovePlan>();
    Cleaner::BeforeMove beforeMove;
    if (!job.permanent)
        beforeMove = planMoves(job.journal, *job.findingOf.at(work.id), job.outcomesOf[work.id], plan);
    auto answer = worker_.run([run = job.clean.run, work, permanent = job.permanent, zipTo, copyTo,
                               beforeMove] { return run(work, permanent, zipTo, copyTo, beforeMove); });
    CleanOutcome outcome;
    try {
        outcome = co_await answer;
    } catch (...) {
        // What it was about to move may have gone: its line keeps where (Put Back takes only
        // what is found there as it was planned).
        outcome = failedOutcome(work, "The clean of this item stopped unexpectedly.");
        outcome.moved = plan->told;
    }
    if (!self) co_return false;
    job.trail.add(work, outcome);
    job.outcomes.push_back(std::move(outcome));
    journalCleanSoFar(job);
    if (plan->lost && !job.unrecorded) {
        job.unrecorded = true;
        addStoresNote(cleanRecordLost);
    }
    assign(cleanDone_, cleanDone_ + 1, Group::clean);
    co_return true;
}

// The administrator batch, behind one password prompt, at its turn; left out when the clean was
// stopped.
QCoro::Task<bool> AppModel::runAdministratorBatch(CleanJob& job) {
    const QPointer<AppModel> self(this);
    job.batchRan = true;
    if (cleanHalted(job)) {
        // The part of a finding that waited for the password stays where it is: the finding is
        // not cleaned, even when the rest of it went.
        for (const Finding& f : job.heldTrash)
            job.outcomes.push_back(
                failedOutcome(f, job.unrecorded ? cleanRecordLost : AppModel::notCleanedOnQuit));
        co_return true;
    }
    if (job.admin.empty() && job.heldTrash.empty()) co_return true;
    const int inBatch = static_cast<int>(job.admin.size()) + job.whollyHeld;
    // Work that went with a finding cleaned before, or that would take along what was not
    // cleaned, is settled here and asks for no password.
    for (std::vector<Finding>* part : {&job.admin, &job.heldTrash})
        std::erase_if(*part, [&](const Finding& f) {
            auto done = job.trail.settled(f);
            if (done) job.outcomes.push_back(std::move(*done));
            return done.has_value();
        });
    if (!job.admin.empty() || !job.heldTrash.empty()) {
        // Where each bundle will land is recorded before the dialog: stopped during it or the
        // batch, the next start still finds the bundle's Put Back.
        const Admin::TrashPlan plan = job.clean.trashPlan(job.heldTrash);
        std::vector<CleanOutcome> planned;
        for (std::size_t i = 0; i < job.heldTrash.size(); ++i) {
            planned.push_back(failedOutcome(job.heldTrash[i], AppModel::cleanUnfinished));
            if (!job.permanent && i < plan.size()) planned.back().moved = plan[i];
        }
        journalCleanSoFar(job, planned);
        if (job.unrecorded) {
            for (const std::vector<Finding>* part : {&job.heldTrash, &job.admin})
                for (const Finding& f : *part) job.outcomes.push_back(failedOutcome(f, cleanRecordLost));
            co_return true;
        }
        assign(cleanStage_, std::string("Waiting for your password"), Group::clean);
        auto answer = worker_.run([batch = job.clean.admin, admin = job.admin, heldTrash = job.heldTrash,
                                   permanent = job.permanent,
                                   plan] { return batch(admin, heldTrash, permanent, plan); });
        std::vector<CleanOutcome> batch;
        try {
            batch = co_await answer;
        } catch (...) {
            // Nothing of the batch is known to have happened: the parts of findings it held back
            // fail too, as when a clean stops before the password step.
            for (const std::vector<Finding>* part : {&job.heldTrash, &job.admin})
                for (const Finding& f : *part)
                    batch.push_back(failedOutcome(f, "The administrator batch stopped unexpectedly."));
        }
        if (!self) co_return false;
        noteBatch(job.trail, job.admin, job.heldTrash, batch);
        job.outcomes.insert(job.outcomes.end(), batch.begin(), batch.end());
    }
    journalCleanSoFar(job);
    assign(cleanDone_, cleanDone_ + inBatch, Group::clean);
    co_return true;
}

// What was not reached stays where it is.
void AppModel::failWhatWasNotReached(CleanJob& job) {
    if (job.unrecorded)
        failWhatAQuitLeft(job.remaining, job.outcomes, cleanRecordLost);
    else if (stoppingClean_)
        failWhatAQuitLeft(job.remaining, job.outcomes);
}

// The end: the record, dated now (a long clean, a password or a quit wait lies between its start
// and its end, and the log is ordered by this date), replaces the journal; then what was cleaned
// leaves the lists.
QCoro::Task<> AppModel::endClean(CleanJob& job) {
    const QPointer<AppModel> self(this);
    const std::vector<CleanOutcome> merged = CleanOutcome::merging(job.outcomes);
    const std::int64_t freed = freedSince(job.freeBefore);
    CleanRecord frame = job.frame;
    frame.date = services_.now();
    frame.freed = freed;
    const std::optional<CleanRecord> out =
        recordOf(CleanOrder::recorded(job.ordered, merged, job.trail.hows()), merged, job.permanent, frame,
                 job.trail.hows());
    std::optional<CleanRecord> saved = out;
    if (out && job.journal) {
        auto asides = std::make_shared<std::vector<std::string>>();
        auto answer =
            worker_.run([stores = ModelStores(services_.supportDirectory(),
                                              [asides](const std::vector<std::string>& paths) {
                                                  asides->insert(asides->end(), paths.begin(), paths.end());
                                              }),
                         record = *out, waiting = lockWaiting()] { return stores.saveLog(record, waiting); });
        saved = co_await answer;
        if (!self) co_return;
        if (!asides->empty()) noteSetAside(*asides);
        // Not saved: the journal stays, and the next start makes it a record.
        if (saved) job.journal->finish();
    }
    showCleaned(job, merged, freed, out, std::move(saved));
}

void AppModel::showCleaned(const CleanJob& job, const std::vector<CleanOutcome>& merged, std::int64_t freed,
                           const std::optional<CleanRecord>& out, std::optional<CleanRecord> saved) {
    Changes changes(*this);
    std::unordered_set<std::string> cleaned;
    for (const CleanOutcome& o : merged)
        if (o.ok) cleaned.insert(o.id);
    std::vector<const Finding*> removed;
    for (const Finding& f : job.ordered)
        if (cleaned.contains(f.id)) removed.push_back(&f);
    assign(removedBytes_, Totals::selection(removed), Group::clean);
    // A finding that stays (failed, skipped or not ticked) no longer holds what went from inside it.
    if (result_) CleanOrder::takeOutCleaned(result_->findings, removed);
    forget(cleaned);
    assign(freedBytes_, freed, Group::clean);
    assign(cleaning_, false, Group::clean);
    stoppingClean_ = false;
    assignAlways(outcomes_, std::optional<std::vector<CleanOutcome>>(merged), Group::clean);
    if (out) {
        if (!saved) addStoresNote(cleanRecordLost);
        log_.insert(log_.begin(), saved ? std::move(*saved) : *out);
        notify(Group::log);
    }
}

Cleaner::BeforeMove AppModel::planMoves(std::shared_ptr<CleanJournal> journal, const Finding& finding,
                                        std::vector<CleanOutcome> known, std::shared_ptr<MovePlan> plan) {
    // Right before each move into a Trash, on the worker, the journal learns where the item is about
    // to go: a stop between the move and the finding's own line still leaves its Put Back. The first
    // move writes the finding's whole item, as not finished, with what it did before (a part the
    // batch moved); each later one a short line of its own. The main thread leaves the journal alone
    // while the finding runs.
    return [journal = std::move(journal), finding, known = std::move(known),
            plan = std::move(plan)](const Cleaner::Planned& planned) {
        if (plan->lost) return false;
        bool written = false;
        try {
            written = plan->begun && journal->appendMove(finding.id, planned.move);
            if (!plan->begun) {
                std::vector<CleanOutcome> sofar = known;
                sofar.push_back(CleanOutcome{finding.id,
                                             finding.title,
                                             false,
                                             cleanUnfinished,
                                             {planned.move},
                                             planned.archive,
                                             planned.copy});
                written = journal->append(
                    {CleanRecord::Item(finding, CleanOutcome::merging(sofar).front(), false)});
                plan->begun = written;
            }
            if (written) plan->told.push_back(planned.move);
        } catch (...) {
            written = false;  // out of memory: not recorded, so not moved
        }
        plan->lost = !written;
        return written;
    };
}

std::function<void()> AppModel::lockWaiting() {
    // Told on a worker thread; said on the main thread: by the clean while one runs, else by the
    // log's note (a Put Back's save).
    return [self = QPointer<AppModel>(this)] {
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (!self) return;
                if (self->cleaning_)
                    self->assign(self->cleanStage_, std::string(lockWaitNote), Group::clean);
                else
                    self->assignAlways(self->putBackNote_, std::optional<std::string>(lockWaitNote),
                                       Group::log);
            },
            Qt::QueuedConnection);
    };
}

void AppModel::noteBatch(CleanOrder::Trail& trail, const std::vector<Finding>& admin,
                         const std::vector<Finding>& heldTrash, std::vector<CleanOutcome>& outcomes) {
    // In the order the script runs them: the administrator's findings, then the Trash moves. A part
    // that found its paths gone with a part before it did nothing itself.
    std::unordered_map<std::string, CleanOutcome*> byId;
    for (CleanOutcome& o : outcomes) byId.try_emplace(o.id, &o);
    for (const std::vector<Finding>* parts : {&admin, &heldTrash})
        for (const Finding& part : *parts) {
            const auto it = byId.find(part.id);
            if (it == byId.end()) continue;
            if (auto went = trail.wentAlready(part, *it->second)) *it->second = std::move(*went);
            trail.add(part, *it->second);
        }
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
                                              const CleanRecord& frame,
                                              const std::unordered_map<std::string, std::string>& hows) {
    std::unordered_map<std::string, const CleanOutcome*> byId;
    for (const CleanOutcome& o : outcomes) byId.try_emplace(o.id, &o);
    CleanRecord out = frame;
    out.items.clear();
    for (const Finding& f : findings)
        if (auto it = byId.find(f.id); it != byId.end()) {
            out.items.emplace_back(f, *it->second, permanent);
            if (auto how = hows.find(f.id); how != hows.end() && it->second->ok)
                out.items.back().how = how->second;
        }
    if (out.items.empty()) return std::nullopt;
    return out;
}

bool AppModel::journal(const std::vector<Finding>& findings, const std::vector<CleanOutcome>& outcomes,
                       bool permanent, const CleanRecord& frame,
                       const std::unordered_map<std::string, std::string>& hows) {
    const std::optional<CleanRecord> partial = recordOf(findings, outcomes, permanent, frame, hows);
    return !partial || stores().saveLog(*partial).has_value();
}

void AppModel::record(const std::vector<Finding>& findings, const std::vector<CleanOutcome>& outcomes,
                      bool permanent, const std::optional<CleanRecord>& journal,
                      const std::unordered_map<std::string, std::string>& hows) {
    // Dated now, when it is recorded: a long clean, a password or a quit wait lies between its start
    // and its end, and the log is ordered by this date.
    CleanRecord frame = journal ? *journal : CleanRecord(services_.now(), 0, {});
    frame.date = services_.now();
    frame.freed = freedBytes_;
    std::optional<CleanRecord> out = recordOf(findings, outcomes, permanent, frame, hows);
    if (!out) return;
    const ModelStores stores = this->stores();
    std::optional<CleanRecord> saved = stores.saveLog(*out);
    if (saved) {
        // The journal's file is named after the start; the record, saved first, takes its place.
        if (journal && CleanLogStore::fileName(*journal) != CleanLogStore::fileName(*out))
            stores.removeLog(*journal);
    } else {
        // The journal stays: what it says went to the Trash is still on disk.
        addStoresNote(cleanRecordLost);
    }
    log_.insert(log_.begin(), saved ? std::move(*saved) : std::move(*out));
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

std::optional<std::string> AppModel::owner(const Finding& finding) const {
    return RunningApps::owner(finding, services_.homeFolder());
}

std::optional<RunningApps::App> AppModel::runningOwner(const std::string& bundle,
                                                       const std::vector<RunningApps::App>& running) const {
    return RunningApps::runningAt(bundle, running, services_.clean.bundleIdentifier);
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
