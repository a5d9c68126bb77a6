#include <algorithm>

#include "model/app_model.hpp"
#include "model/totals.hpp"

namespace brimvale {

namespace {

// Blanks and tabs only: a line break in a name is the user's own.
std::string trimBlanks(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

void AppModel::saveExclusions(Exclusions before, Exclusions after) {
    exclusionsToSave_.emplace_back(std::move(before), std::move(after));
    if (!exclusionsSaving_) runExclusionsSaves();
}

QCoro::Task<> AppModel::runExclusionsSaves() {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    const Keeping keeping(*this);
    exclusionsSaving_ = true;
    auto begun = untilBegun();
    co_await begun;
    // No place of ours: nothing is saved.
    if (!ModelStores(support_).onDisk()) exclusionsToSave_.clear();
    struct Saved {
        bool written = false;
        Exclusions value;
        std::vector<std::string> setAside;
    };
    while (!exclusionsToSave_.empty()) {
        // One save at a time, each with every change made before it began, in order: a line taken
        // back and excluded again stays in the file. Only the changes go to the worker; the save
        // there reads, merges and writes the whole file, which may hold thousands of lines.
        auto changes = std::exchange(exclusionsToSave_, {});
        // Known to the window's end too, which no answer may reach: unwritten, they are written then.
        exclusionsInFlight_ = changes;
        exclusionsWritten_ = std::make_shared<std::atomic<bool>>(false);
        const std::function<void()> waiting = [self] {
            QMetaObject::invokeMethod(
                self,
                [self] {
                    if (self) self->addStoresNote(lockWaitNote);
                },
                Qt::QueuedConnection);
        };
        auto answer =
            // A copy: a save that fails keeps them for the next one.
            stores_.run([directory = support_, changes, waiting, written = exclusionsWritten_] {
                Saved out;
                const ModelStores stores(directory, [&out](const std::vector<std::string>& paths) {
                    out.setAside.insert(out.setAside.end(), paths.begin(), paths.end());
                });
                StoreUpdate<Exclusions> saved = stores.updateExclusions(
                    [&](Exclusions& onDisk) {
                        for (const auto& [before, after] : changes)
                            ModelStores::applyChanges(before, after, onDisk);
                    },
                    waiting);
                out.written = saved.written;
                *written = saved.written;
                if (saved.written) out.value = std::move(saved.value);
                return out;
            });
        Saved saved;
        try {
            saved = co_await answer;
        } catch (...) {
            // Out of memory: not written, and kept for the next save.
        }
        if (!self) co_return;
        exclusionsInFlight_.clear();
        exclusionsWritten_.reset();
        Changes changed(*this);
        dropStoresNote(lockWaitNote);
        if (!saved.setAside.empty()) noteSetAside(saved.setAside);
        if (!saved.written) {
            // Still shown, and written with the next change.
            addStoresNote("Your exclusions could not be saved.");
            exclusionsToSave_.insert(exclusionsToSave_.begin(), changes.begin(), changes.end());
            break;
        }
        // What another copy saved shows once no change of ours is still on its way to the file.
        if (exclusionsToSave_.empty() && !(saved.value == exclusions_)) {
            assign(exclusions_, std::move(saved.value), Group::exclusions);
            refresh();
        }
    }
    exclusionsSaving_ = false;
}

void AppModel::exclude(const Finding& finding) {
    Changes changes(*this);
    Exclusions added;
    added.items[finding.id] = finding.title;
    exclusions_.items[finding.id] = finding.title;
    notify(Group::exclusions);
    saveExclusions({}, std::move(added));
    dropListed(finding.id);
}

void AppModel::excludeFolder(const std::string& path) {
    if (std::find(exclusions_.folders.begin(), exclusions_.folders.end(), path) != exclusions_.folders.end())
        return;
    Changes changes(*this);
    exclusions_.folders.push_back(path);
    notify(Group::exclusions);
    Exclusions added;
    added.folders.push_back(path);
    saveExclusions({}, std::move(added));
    refresh();
}

void AppModel::chooseFolderToExclude() {
    FolderPanel panel;
    panel.prompt = "Never Propose";
    panel.message = "Nothing inside the folders you choose will be proposed for removal.";
    panel.multiple = true;
    const std::vector<std::string> chosen = services_.chooseFolders(panel);
    Changes changes(*this);
    for (const std::string& path : chosen) excludeFolder(path);
}

void AppModel::restoreItem(const std::string& id) {
    const auto it = exclusions_.items.find(id);
    if (it == exclusions_.items.end()) return;
    Changes changes(*this);
    Exclusions gone;
    gone.items.insert(*it);
    exclusions_.items.erase(it);
    notify(Group::exclusions);
    saveExclusions(std::move(gone), {});
    refresh();
}

void AppModel::restoreFolder(const std::string& path) {
    if (std::find(exclusions_.folders.begin(), exclusions_.folders.end(), path) == exclusions_.folders.end())
        return;
    Changes changes(*this);
    std::erase(exclusions_.folders, path);
    notify(Group::exclusions);
    Exclusions gone;
    gone.folders.push_back(path);
    saveExclusions(std::move(gone), {});
    refresh();
}

void AppModel::savePreset(const std::string& name) {
    const std::string trimmed = trimBlanks(name);
    if (trimmed.empty() || selected_.empty()) return;
    std::vector<std::string> ids(selected_.begin(), selected_.end());
    std::sort(ids.begin(), ids.end());
    Changes changes(*this);
    Settings next = settings_;
    next.presets[trimmed] = std::move(ids);
    setSettings(std::move(next));
    notify(Group::settings);
    saveSettings(CheckFields::fromFile, "The selection \"" + trimmed + "\"");
}

void AppModel::applyPreset(const std::string& name) {
    if (readOnly_) return;
    auto preset = settings_.presets.find(name);
    if (preset == settings_.presets.end()) return;
    std::unordered_set<std::string> ids;
    for (const std::string& id : preset->second) {
        auto it = listed_.find(id);
        if (it != listed_.end() && it->second.actionable) ids.insert(id);
    }
    Changes changes(*this);
    setSelected(std::move(ids));
    notify(Group::selection);
}

void AppModel::deletePreset(const std::string& name) {
    Changes changes(*this);
    Settings next = settings_;
    next.presets.erase(name);
    setSettings(std::move(next));
    notify(Group::settings);
    saveSettings();
}

std::int64_t AppModel::presetBytes(const std::string& name) const {
    auto preset = settings_.presets.find(name);
    if (preset == settings_.presets.end()) return 0;
    const std::unordered_set<std::string> ids(preset->second.begin(), preset->second.end());
    std::vector<const Finding*> saved;
    for (const Finding& f : findings_)
        if (ids.contains(f.id)) saved.push_back(&f);
    return Totals::selection(saved);
}

}  // namespace brimvale
