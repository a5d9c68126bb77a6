#include <algorithm>

#include "model/app_model.hpp"

namespace brimvale {

void AppModel::putBack(const CleanRecord::Item& item, const CleanRecord& record) {
    const std::string home = services_.homeFolder();
    const Restorer::Result result = services_.clean.putBack(item, home);

    auto logged =
        std::find_if(log_.begin(), log_.end(), [&](const CleanRecord& r) { return r.id == record.id; });
    if (logged == log_.end()) return;
    auto entry = std::find_if(logged->items.begin(), logged->items.end(),
                              [&](const CleanRecord::Item& i) { return i.id == item.id; });
    if (entry == logged->items.end()) return;

    Changes changes(*this);
    std::string note;
    if (result.restored < 1) {
        note = item.title + " could not be put back.";
    } else {
        // Restored only once nothing of it is left in a Trash: a part that stayed keeps its
        // Put Back.
        if (!services_.clean.inTrash(*entry, home)) {
            entry->restored = true;
            // What another copy of the program put back meanwhile shows too; the items stay where
            // the views hold them.
            logged->keepPutBack(stores().saveLog(*logged));
        }
        notify(Group::log);
        setVolume(services_.volume());
        note = item.title + " is back where it was. Scan again to see it in the lists.";
    }
    for (std::size_t i = 0; i < result.problems.size() && i < 2; ++i) note += " " + result.problems[i];
    assignAlways(putBackNote_, std::optional<std::string>(note), Group::log);
}

bool AppModel::canPutBack(const CleanRecord::Item& item) const {
    return !item.restored && services_.clean.inTrash(item, services_.homeFolder());
}

}  // namespace brimvale
