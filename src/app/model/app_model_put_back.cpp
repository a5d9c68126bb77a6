#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "model/app_model.hpp"
#include "util/paths.hpp"

namespace brimvale {

namespace {

// "/a/b/" and "/a/b" are one place.
std::string_view placeKey(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

// Every place an item of the log came from, with the items that came from it in the order the
// search below would meet them: the record first, then the others as the log holds them.
struct PlacesIndex {
    struct Place {
        const CleanRecord* record;
        std::size_t item;
        const Moved* moved;
        std::size_t depth;
        std::size_t order;
    };
    std::unordered_map<std::string_view, std::vector<Place>> places;
    const CleanRecord* record = nullptr;
    std::size_t count = 0;

    // With `within`, only the places that hold one of its own: one item's look costs one pass
    // over the log, and no table of it all.
    PlacesIndex(const CleanRecord& first, const std::vector<CleanRecord>& log,
                const CleanRecord::Item* within = nullptr)
        : record(&first), within_(within) {
        add(first);
        for (const CleanRecord& r : log)
            if (r.id != first.id) add(r);
    }

    void add(const CleanRecord& r) {
        for (std::size_t i = 0; i < r.items.size(); ++i)
            for (const Moved& m : r.items[i].moved) {
                if (within_ && !holdsOneOf(*within_, m)) continue;
                places[placeKey(m.from)].push_back(
                    {&r, i, &m, static_cast<std::size_t>(std::count(m.from.begin(), m.from.end(), '/')),
                     count++});
            }
    }

    // Whether `m` came from a place that holds (or is) one of the item's own places.
    static bool holdsOneOf(const CleanRecord::Item& item, const Moved& m) {
        return std::any_of(item.moved.begin(), item.moved.end(),
                           [&](const Moved& inner) { return Paths::isWithin(inner.from, m.from); });
    }

  private:
    const CleanRecord::Item* within_ = nullptr;
};

// What a Put Back asks of the engine, on the worker: whether a moved item is still in a Trash, and
// the move back. The home folder is the one the model read once.
struct Checks {
    CleanServices clean;
    std::string home;

    bool stillInTrash(const Moved& m) const {
        CleanRecord::Item one;
        one.moved = {m};
        return clean.inTrash(one, home);
    }
    bool canPutBack(const CleanRecord::Item& item) const {
        return !item.restored && clean.inTrash(item, home);
    }
};

// Why the item cannot come back before another item of the log ("Put back webapp first:
// node_modules was inside it."), or nothing.
std::optional<std::string> putBackFirst(const CleanRecord::Item& item, const CleanRecord& record,
                                        const PlacesIndex& index, const Checks& checks) {
    const auto it = std::find_if(record.items.begin(), record.items.end(),
                                 [&](const CleanRecord::Item& i) { return i.id == item.id; });
    if (it == record.items.end()) return std::nullopt;
    // The outermost place still in the Trash that holds one of the item's places still there: that
    // item comes back first, with what lay inside it. The places that can hold it are its own
    // folders, each looked up once.
    const CleanRecord::Item* outer = nullptr;
    std::size_t outerDepth = 0;
    for (const Moved& inner : it->moved) {
        if (!checks.stillInTrash(inner)) continue;
        const std::string_view path = placeKey(inner.from);
        const PlacesIndex::Place* best = nullptr;
        const auto consider = [&](std::string_view folder) {
            const auto found = index.places.find(folder);
            if (found == index.places.end()) return;
            for (const PlacesIndex::Place& p : found->second) {
                const CleanRecord::Item& other = p.record->items[p.item];
                if ((p.record == index.record && other.id == item.id) || other.restored ||
                    p.moved->from == inner.from)
                    continue;
                // Of equal depth, the first met keeps its place.
                if (best && (p.depth > best->depth || (p.depth == best->depth && p.order > best->order)))
                    continue;
                if (!checks.stillInTrash(*p.moved)) continue;
                best = &p;
            }
        };
        if (!path.empty() && path[0] == '/') consider("/");
        for (std::size_t slash = path.find('/', 1); slash != std::string_view::npos;
             slash = path.find('/', slash + 1))
            consider(path.substr(0, slash));
        if (path != "/") consider(path);
        if (best && (!outer || best->depth < outerDepth)) {
            outer = &best->record->items[best->item];
            outerDepth = best->depth;
        }
    }
    if (!outer) return std::nullopt;
    return "Put back " + outer->title + " first: " + item.title + " was inside it.";
}

std::vector<CleanRecord>::iterator recordIn(std::vector<CleanRecord>& log, const std::string& id) {
    return std::find_if(log.begin(), log.end(), [&](const CleanRecord& r) { return r.id == id; });
}

// One item put back in a copy of the log (`recordId` names its record there, when it is still
// logged): marked restored once nothing of it is left in a Trash. The note it leaves; whether
// something of it came back.
struct OneBack {
    bool came = false;
    bool restored = false;  // marked in the copy
    std::optional<std::string> note;
};
OneBack bringBack(std::vector<CleanRecord>& log, const CleanRecord::Item& item, const std::string& recordId,
                  const Checks& checks, const PlacesIndex* places = nullptr) {
    OneBack out;
    const auto logged = recordIn(log, recordId);
    // Its place lies in an item still in the Trash: putting it back would make that item's place
    // again, where that item could then no longer come back.
    CleanRecord alone;
    if (logged == log.end()) alone.items = {item};
    const CleanRecord& held = logged != log.end() ? *logged : alone;
    const auto first = places && places->record == &held
                           ? putBackFirst(item, held, *places, checks)
                           : putBackFirst(item, held, PlacesIndex(held, log, &item), checks);
    if (first) {
        if (logged != log.end()) out.note = *first;
        return out;
    }

    const Restorer::Result result = checks.clean.putBack(item, checks.home);
    out.came = result.restored >= 1;
    if (logged == log.end()) return out;
    const auto entry = std::find_if(logged->items.begin(), logged->items.end(),
                                    [&](const CleanRecord::Item& i) { return i.id == item.id; });
    if (entry == logged->items.end()) return out;

    std::string note;
    if (!out.came) {
        note = item.title + " could not be put back.";
    } else {
        // Restored only once nothing of it is left in a Trash: a part that stayed keeps its
        // Put Back.
        if (!checks.clean.inTrash(*entry, checks.home)) {
            entry->restored = true;
            out.restored = true;
        }
        note = item.title + " is back where it was. Scan again to see it in the lists.";
    }
    for (std::size_t i = 0; i < result.problems.size() && i < 2; ++i) note += " " + result.problems[i];
    out.note = std::move(note);
    return out;
}

// Every item of the record that can still be put back, outside-in, in a copy of the log.
struct AllBack {
    int back = 0;
    std::string note;
};
AllBack bringBackAll(std::vector<CleanRecord>& log, const std::string& recordId, const Checks& checks) {
    AllBack out;
    const auto logged = recordIn(log, recordId);
    if (logged == log.end()) return out;
    // Why an item stayed in the Trash stays in the note: the next item's words (those inside it
    // waiting for it, say) do not hide it. What came back is then counted, or named when alone.
    std::vector<std::string> stayed;
    std::optional<std::string> backNote;
    // Where every item came from, gathered once: each item then looks up only its own folders.
    const PlacesIndex places(*logged, log);
    for (std::size_t i : CleanOrder::putBackOrder(logged->items)) {
        const CleanRecord::Item item = logged->items[i];
        if (!checks.canPutBack(item)) continue;
        const OneBack one = bringBack(log, item, recordId, checks, &places);
        const bool stays = checks.canPutBack(logged->items[i]);
        if (one.came && !stays) {
            ++out.back;
            backNote = one.note;
        } else if (one.note && (stayed.empty() || stayed.back() != *one.note)) {
            stayed.push_back(*one.note);
        }
    }
    if (out.back > 1)
        stayed.push_back(std::to_string(out.back) +
                         " items are back where they were. Scan again to see them in the lists.");
    else if (out.back == 1 && backNote)
        stayed.push_back(*backNote);
    // Emptied from the Trash since the list was drawn: the button is not left without an answer.
    if (stayed.empty()) stayed.push_back("Nothing of this clean is left in the Trash to put back.");
    out.note = stayed.front();
    for (std::size_t i = 1; i < stayed.size(); ++i) out.note += " " + stayed[i];
    return out;
}

// The part of the log a Put Back of `item` reads: its record whole, and of the other records only
// the items whose places hold one of its own.
std::vector<CleanRecord> partFor(const std::vector<CleanRecord>& log, const std::string& recordId,
                                 const CleanRecord::Item& item) {
    std::vector<CleanRecord> out;
    for (const CleanRecord& r : log) {
        if (r.id == recordId) {
            out.push_back(r);
            continue;
        }
        CleanRecord part;
        part.id = r.id;
        for (const CleanRecord::Item& other : r.items)
            if (std::any_of(other.moved.begin(), other.moved.end(),
                            [&](const Moved& m) { return PlacesIndex::holdsOneOf(item, m); }))
                part.items.push_back(other);
        if (!part.items.empty()) out.push_back(std::move(part));
    }
    return out;
}

}  // namespace

// What one press asks of the worker, and what it answers.
struct AppModel::PutBackRun {
    std::shared_ptr<SharedLog> log;
    PutBackPress press;
    Checks checks;
    ModelStores stores;
    std::function<VolumeInfo()> volume;
    std::function<void()> waiting;
};

struct AppModel::PutBackDone {
    std::optional<std::string> note;
    int back = 0;
    // The record as it is now, once something of it was marked restored: saved (merged with its
    // file) or, when it could not be, as held.
    std::optional<CleanRecord> record;
    bool saved = false;
    std::optional<VolumeInfo> volume;
};

void AppModel::putBack(const CleanRecord::Item& item, const CleanRecord& record) {
    pressPutBack({record.id, item, "Putting back " + item.title + "…"});
}

void AppModel::putBackAll(const CleanRecord& record) {
    pressPutBack({record.id, std::nullopt, "Putting back what this clean left in the Trash…"});
}

void AppModel::pressPutBack(PutBackPress press) {
    // A second press for what is already on its way adds nothing: run again, it would find the item
    // gone from the Trash and say so over the first press's success.
    for (const PutBackPress& queued : putBacks_)
        if (queued.record == press.record &&
            (!queued.item || (press.item && queued.item->id == press.item->id)))
            return;
    Changes changes(*this);
    assignAlways(putBackNote_, std::optional<std::string>(press.waiting), Group::log);
    putBacks_.push_back(std::move(press));
    if (putBacks_.size() == 1) runPutBacks();
}

QCoro::Task<> AppModel::runPutBacks() {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    const Keeping keeping(*this);
    auto begun = untilBegun();
    co_await begun;
    while (!putBacks_.empty()) {
        PutBackRun run{log_,
                       putBacks_.front(),
                       Checks{services_.clean, home_},
                       ModelStores(support_),
                       services_.volume,
                       lockWaiting()};
        // On the stores' lane: the moves and the record's save, in the order pressed. The log is
        // copied there (only what this press reads), under its lock.
        auto answer = stores_.run([run = std::move(run)]() mutable {
            PutBackDone done;
            std::vector<CleanRecord> log;
            {
                const std::lock_guard guard(run.log->lock);
                log = run.press.item ? partFor(run.log->records, run.press.record, *run.press.item)
                                     : run.log->records;
            }
            if (run.press.item) {
                const OneBack one = bringBack(log, *run.press.item, run.press.record, run.checks);
                done.note = one.note;
                done.back = one.came ? 1 : 0;
                if (!one.restored) {
                    if (one.came) done.volume = run.volume();
                    return done;
                }
            } else {
                const AllBack all = bringBackAll(log, run.press.record, run.checks);
                done.note = all.note;
                done.back = all.back;
                if (all.back == 0) return done;
            }
            done.volume = run.volume();
            const auto logged = recordIn(log, run.press.record);
            if (logged == log.end()) return done;
            // Saved with what came back: what another copy of the program put back or finished
            // meanwhile shows too.
            const std::optional<CleanRecord> saved = run.stores.saveLog(*logged, run.waiting);
            done.saved = saved.has_value();
            done.record = saved ? CleanLogStore::merging(*logged, *saved) : std::move(*logged);
            return done;
        });
        PutBackDone done;
        try {
            done = co_await answer;
        } catch (...) {
            done.note = "Putting back stopped unexpectedly.";
        }
        if (!self) co_return;
        const PutBackPress press = std::move(putBacks_.front());
        putBacks_.erase(putBacks_.begin());
        applyPutBack(std::move(done), press);
    }
}

void AppModel::applyPutBack(PutBackDone done, const PutBackPress& press) {
    Changes changes(*this);
    if (done.record) {
        // In place of the record as held: the old one is freed on the worker.
        auto old = std::make_shared<CleanRecord>();
        bool held = false;
        editLog([&](std::vector<CleanRecord>& log) {
            const auto at = recordIn(log, press.record);
            if (at == log.end()) return;
            std::swap(*old, *at);
            *at = std::move(*done.record);
            held = true;
        });
        if (held) {
            (void)worker_.run([old]() mutable { old.reset(); });
            notify(Group::log);
        }
        if (!done.saved && ModelStores(support_).onDisk()) {
            const std::string back = press.item ? press.item->title + " is back"
                                                : std::to_string(done.back) +
                                                      (done.back == 1 ? " item is" : " items are") + " back";
            addStoresNote(back + ", but the log could not be saved to say so.");
        }
    }
    if (done.volume) setVolume(std::move(*done.volume));
    // Each press says what came back; one that has nothing to say (its record was cleared) leaves no
    // word that it waits.
    if (done.note)
        assignAlways(putBackNote_, std::move(done.note), Group::log);
    else if (putBackNote_ == press.waiting)
        assignAlways(putBackNote_, std::optional<std::string>(), Group::log);
}

// What an answer of the Trash needs of an item: its state and where it went, copied under the log's
// lock; the disk is asked after, without it.
template <typename T, typename Check>
QCoro::Task<> AppModel::askLog(std::vector<LogPlace> places, QPointer<QObject> context,
                               std::function<void(std::vector<T>)> answer, Check check) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    auto asked = worker_.run([log = log_, places = std::move(places), check = std::move(check)] {
        std::vector<CleanRecord::Item> items;
        {
            const std::lock_guard guard(log->lock);
            items.reserve(places.size());
            for (const LogPlace& p : places) {
                CleanRecord::Item& one = items.emplace_back();
                if (p.record < log->records.size() && p.item < log->records[p.record].items.size()) {
                    const CleanRecord::Item& held = log->records[p.record].items[p.item];
                    one.restored = held.restored;
                    one.moved = held.moved;
                } else {
                    one.restored = true;  // gone meanwhile: nothing to offer
                }
            }
        }
        std::vector<T> out;
        out.reserve(items.size());
        for (const CleanRecord::Item& item : items) out.push_back(check(item));
        return out;
    });
    std::vector<T> answers;
    try {
        answers = co_await asked;
    } catch (...) {
        co_return;
    }
    if (!self || !context) co_return;
    answer(std::move(answers));
}

void AppModel::askTrash(std::vector<LogPlace> places, QObject* context,
                        std::function<void(std::vector<InTrash>)> answer) {
    askLog<InTrash>(std::move(places), context, std::move(answer),
                    [checks = Checks{services_.clean, home_}](const CleanRecord::Item& item) {
                        InTrash out;
                        out.putBack = checks.canPutBack(item);
                        out.there = !item.moved.empty() && checks.clean.exists(item.moved.front().to);
                        return out;
                    });
}

void AppModel::askPutBack(std::size_t record, QObject* context,
                          std::function<void(std::vector<bool>)> answer) {
    std::vector<LogPlace> places;
    const std::size_t items = record < log().size() ? log()[record].items.size() : 0;
    places.reserve(items);
    for (std::size_t i = 0; i < items; ++i) places.push_back({record, i});
    askLog<bool>(std::move(places), context, std::move(answer),
                 [checks = Checks{services_.clean, home_}](const CleanRecord::Item& item) {
                     return checks.canPutBack(item);
                 });
}

}  // namespace brimvale
