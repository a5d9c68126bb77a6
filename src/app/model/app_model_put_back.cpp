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

}  // namespace

// Every place an item of the log came from, with the items that came from it in the order the
// search below would meet them: the record first, then the others as the log holds them.
struct AppModel::PlacesIndex {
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
                if (within_ &&
                    std::none_of(within_->moved.begin(), within_->moved.end(),
                                 [&](const Moved& inner) { return Paths::isWithin(inner.from, m.from); }))
                    continue;
                places[placeKey(m.from)].push_back(
                    {&r, i, &m, static_cast<std::size_t>(std::count(m.from.begin(), m.from.end(), '/')),
                     count++});
            }
    }

  private:
    const CleanRecord::Item* within_ = nullptr;
};

std::optional<std::string> AppModel::putBackFirst(const CleanRecord::Item& item,
                                                  const CleanRecord& record) const {
    const auto it = std::find_if(record.items.begin(), record.items.end(),
                                 [&](const CleanRecord::Item& i) { return i.id == item.id; });
    if (it == record.items.end()) return std::nullopt;
    return putBackFirst(item, record, PlacesIndex(record, log_, &*it));
}

std::optional<std::string> AppModel::putBackFirst(const CleanRecord::Item& item, const CleanRecord& record,
                                                  const PlacesIndex& index) const {
    const auto it = std::find_if(record.items.begin(), record.items.end(),
                                 [&](const CleanRecord::Item& i) { return i.id == item.id; });
    if (it == record.items.end()) return std::nullopt;
    const std::string home = services_.homeFolder();
    const auto stillInTrash = [&](const Moved& m) {
        CleanRecord::Item one;
        one.moved = {m};
        return services_.clean.inTrash(one, home);
    };
    // The outermost place still in the Trash that holds one of the item's places still there: that
    // item comes back first, with what lay inside it. The places that can hold it are its own
    // folders, each looked up once.
    const CleanRecord::Item* outer = nullptr;
    std::size_t outerDepth = 0;
    for (const Moved& inner : it->moved) {
        if (!stillInTrash(inner)) continue;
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
                if (!stillInTrash(*p.moved)) continue;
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

bool AppModel::putBack(const CleanRecord::Item& item, const CleanRecord& record) {
    return putBackOne(item, record, true);
}

bool AppModel::putBackOne(const CleanRecord::Item& item, const CleanRecord& record, bool save,
                          const PlacesIndex* places) {
    auto logged =
        std::find_if(log_.begin(), log_.end(), [&](const CleanRecord& r) { return r.id == record.id; });
    // Its place lies in an item still in the Trash: putting it back would make that item's place
    // again, where that item could then no longer come back.
    const CleanRecord& held = logged != log_.end() ? *logged : record;
    if (auto first = places && places->record == &held ? putBackFirst(item, held, *places)
                                                       : putBackFirst(item, held)) {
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
    // Where every item came from, gathered once: each item then looks up only its own folders.
    std::optional<PlacesIndex> places;
    const CleanRecord* indexed = nullptr;
    std::size_t indexedSize = 0;
    for (std::size_t i : CleanOrder::putBackOrder(logged->items)) {
        logged = current();
        if (!logged || i >= logged->items.size()) break;
        const CleanRecord::Item item = logged->items[i];
        if (!canPutBack(item)) continue;
        if (!places || indexed != log_.data() || indexedSize != log_.size()) {
            places.emplace(*logged, log_);
            indexed = log_.data();
            indexedSize = log_.size();
        }
        // Saved once, after the last item: the cost of one item is not that of the whole record.
        const bool came = putBackOne(item, *logged, false, &*places);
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
    // Emptied from the Trash since the list was drawn: the button is not left without an answer.
    if (stayed.empty()) stayed.push_back("Nothing of this clean is left in the Trash to put back.");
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
