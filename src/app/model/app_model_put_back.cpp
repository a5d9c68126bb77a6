#include <algorithm>

#include "model/app_model.hpp"
#include "util/paths.hpp"

namespace brimvale {

std::optional<std::string> AppModel::putBackFirst(const CleanRecord::Item& item,
                                                  const CleanRecord& record) const {
    const auto it = std::find_if(record.items.begin(), record.items.end(),
                                 [&](const CleanRecord::Item& i) { return i.id == item.id; });
    if (it == record.items.end()) return std::nullopt;
    const std::string home = services_.homeFolder();
    const auto stillInTrash = [&](const Moved& m) {
        CleanRecord::Item one;
        one.moved = {m};
        return services_.clean.inTrash(one, home);
    };
    // The item that holds its place may have gone to the Trash in another clean, before or after.
    std::vector<const CleanRecord*> records{&record};
    for (const CleanRecord& r : log_)
        if (r.id != record.id) records.push_back(&r);
    // The outermost place still in the Trash that holds one of the item's places still there: that
    // item comes back first, with what lay inside it.
    const CleanRecord::Item* outer = nullptr;
    std::size_t outerDepth = 0;
    for (const Moved& inner : it->moved) {
        if (!stillInTrash(inner)) continue;
        for (const CleanRecord* r : records)
            for (const CleanRecord::Item& other : r->items) {
                if ((r == &record && other.id == item.id) || other.restored) continue;
                for (const Moved& m : other.moved) {
                    if (m.from == inner.from || !Paths::isWithin(inner.from, m.from) || !stillInTrash(m))
                        continue;
                    const std::size_t depth = std::count(m.from.begin(), m.from.end(), '/');
                    if (!outer || depth < outerDepth) {
                        outer = &other;
                        outerDepth = depth;
                    }
                }
            }
    }
    if (!outer) return std::nullopt;
    return "Put back " + outer->title + " first: " + item.title + " was inside it.";
}

bool AppModel::putBack(const CleanRecord::Item& item, const CleanRecord& record) {
    return putBackOne(item, record, true);
}

bool AppModel::putBackOne(const CleanRecord::Item& item, const CleanRecord& record, bool save) {
    auto logged =
        std::find_if(log_.begin(), log_.end(), [&](const CleanRecord& r) { return r.id == record.id; });
    // Its place lies in an item still in the Trash: putting it back would make that item's place
    // again, where that item could then no longer come back.
    if (auto first = putBackFirst(item, logged != log_.end() ? *logged : record)) {
        if (logged != log_.end()) assignAlways(putBackNote_, std::optional<std::string>(*first), Group::log);
        return false;
    }

    const std::string home = services_.homeFolder();
    const Restorer::Result result = services_.clean.putBack(item, home);

    if (logged == log_.end()) return result.restored >= 1;
    auto entry = std::find_if(logged->items.begin(), logged->items.end(),
                              [&](const CleanRecord::Item& i) { return i.id == item.id; });
    if (entry == logged->items.end()) return result.restored >= 1;

    Changes changes(*this);
    std::string note;
    if (result.restored < 1) {
        note = item.title + " could not be put back.";
    } else {
        // Restored only once nothing of it is left in a Trash: a part that stayed keeps its
        // Put Back.
        if (!services_.clean.inTrash(*entry, home)) {
            entry->restored = true;
            if (save) saveRestored(*logged, item.title + " is back");
        }
        notify(Group::log);
        setVolume(services_.volume());
        note = item.title + " is back where it was. Scan again to see it in the lists.";
    }
    for (std::size_t i = 0; i < result.problems.size() && i < 2; ++i) note += " " + result.problems[i];
    assignAlways(putBackNote_, std::optional<std::string>(note), Group::log);
    return result.restored >= 1;
}

void AppModel::putBackAll(const CleanRecord& record) {
    Changes changes(*this);
    const auto current = [&]() -> const CleanRecord* {
        for (const CleanRecord& r : log_)
            if (r.id == record.id) return &r;
        return nullptr;
    };
    const CleanRecord* logged = current();
    if (!logged) return;
    // Why an item stayed in the Trash stays in the note: the next item's words (those inside it
    // waiting for it, say) do not hide it. What came back is then counted, or named when alone.
    std::vector<std::string> stayed;
    int back = 0;
    std::optional<std::string> backNote;
    for (std::size_t i : CleanOrder::putBackOrder(logged->items)) {
        logged = current();
        if (!logged || i >= logged->items.size()) break;
        const CleanRecord::Item item = logged->items[i];
        if (!canPutBack(item)) continue;
        // Saved once, after the last item: the cost of one item is not that of the whole record.
        const bool came = putBackOne(item, *logged, false);
        logged = current();
        const bool stays = logged && i < logged->items.size() && canPutBack(logged->items[i]);
        if (came && !stays) {
            ++back;
            backNote = putBackNote_;
        } else if (putBackNote_ && (stayed.empty() || stayed.back() != *putBackNote_)) {
            stayed.push_back(*putBackNote_);
        }
    }
    if (logged && back > 0)
        saveRestored(*logged, std::to_string(back) + (back == 1 ? " item is" : " items are") + " back");
    if (back > 1)
        stayed.push_back(std::to_string(back) +
                         " items are back where they were. Scan again to see them in the lists.");
    else if (back == 1 && backNote)
        stayed.push_back(*backNote);
    if (stayed.empty()) return;
    std::string note = stayed.front();
    for (std::size_t i = 1; i < stayed.size(); ++i) note += " " + stayed[i];
    assignAlways(putBackNote_, std::optional<std::string>(std::move(note)), Group::log);
}

QCoro::Task<> AppModel::saveRestored(CleanRecord record, std::string back) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    // On the worker: the lock may be another copy's for a while, and the save reads, merges and
    // writes the whole record. The window says why it waits.
    auto answer = worker_.run([stores = ModelStores(services_.supportDirectory()), record = std::move(record),
                               waiting = lockWaiting()] { return stores.saveLog(record, waiting); });
    const std::optional<CleanRecord> saved = co_await answer;
    if (!self) co_return;
    Changes changes(*this);
    if (putBackNote_ == lockWaitNote) assignAlways(putBackNote_, std::optional<std::string>(), Group::log);
    if (!saved) {
        if (ModelStores(services_.supportDirectory()).onDisk())
            addStoresNote(back + ", but the log could not be saved to say so.");
        co_return;
    }
    // What another copy of the program put back or finished meanwhile shows too; the items stay
    // where the views hold them.
    for (CleanRecord& r : log_)
        if (r.id == saved->id) {
            r = CleanLogStore::merging(r, *saved);
            notify(Group::log);
            break;
        }
}

bool AppModel::canPutBack(const CleanRecord::Item& item) const {
    return !item.restored && services_.clean.inTrash(item, services_.homeFolder());
}

}  // namespace brimvale
