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

void AppModel::saveExclusions() {
    ++exclusionsSaves_;
    ModelStores stores = this->stores();
    if (!stores.onDisk()) return;
    const StoreUpdate<Exclusions> saved = stores.updateExclusions(
        [&](Exclusions& onDisk) { ModelStores::applyChanges(exclusionsBase_, exclusions_, onDisk); });
    if (!saved.written) {
        addStoresNote("Your exclusions could not be saved.");
        return;
    }
    exclusionsBase_ = saved.value;
    // While a drop is on its way the file may lack what the window holds again; the window keeps
    // the user's own view until that drop has ended.
    if (exclusionsSaving_ == 0) assign(exclusions_, saved.value, Group::exclusions);
}

void AppModel::exclude(const Finding& finding) {
    Changes changes(*this);
    exclusions_.items[finding.id] = finding.title;
    notify(Group::exclusions);
    saveExclusions();
    refresh();
}

void AppModel::excludeFolder(const std::string& path) {
    if (std::find(exclusions_.folders.begin(), exclusions_.folders.end(), path) != exclusions_.folders.end())
        return;
    Changes changes(*this);
    exclusions_.folders.push_back(path);
    notify(Group::exclusions);
    saveExclusions();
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
    // Gone from the window's idea of the file at once: excluded again before the drop is saved, it
    // is a change of ours to write back.
    exclusionsBase_.items.erase(id);
    notify(Group::exclusions);
    saveExclusionsDropped(std::move(gone));
    refresh();
}

void AppModel::restoreFolder(const std::string& path) {
    if (std::find(exclusions_.folders.begin(), exclusions_.folders.end(), path) == exclusions_.folders.end())
        return;
    Changes changes(*this);
    std::erase(exclusions_.folders, path);
    std::erase(exclusionsBase_.folders, path);
    notify(Group::exclusions);
    Exclusions gone;
    gone.folders.push_back(path);
    saveExclusionsDropped(std::move(gone));
    refresh();
}

QCoro::Task<> AppModel::saveExclusionsDropped(Exclusions gone) {
    if (!ModelStores(services_.supportDirectory()).onDisk()) co_return;
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    const std::uint64_t started = ++exclusionsSaves_;
    ++exclusionsSaving_;
    struct Saved {
        bool written = false;
        Exclusions base;
        Exclusions shown;
        std::vector<std::string> setAside;
    };
    // On the worker: the save reads, merges and writes the whole file, which may hold thousands
    // of lines. Only what was dropped goes with it; the pane has already dropped its row.
    auto answer = worker_.run([directory = services_.supportDirectory(), gone] {
        Saved out;
        const ModelStores stores(directory, [&out](const std::vector<std::string>& paths) {
            out.setAside.insert(out.setAside.end(), paths.begin(), paths.end());
        });
        StoreUpdate<Exclusions> saved =
            stores.updateExclusions([&](Exclusions& onDisk) { ModelStores::applyChanges(gone, {}, onDisk); });
        out.written = saved.written;
        if (saved.written) {
            out.base = saved.value;
            out.shown = std::move(saved.value);
        }
        return out;
    });
    Saved saved = co_await answer;
    if (!self) co_return;
    --exclusionsSaving_;
    Changes changes(*this);
    if (!saved.setAside.empty()) noteSetAside(saved.setAside);
    if (!saved.written) {
        addStoresNote("Your exclusions could not be saved.");
        co_return;
    }
    // What another copy saved shows only when nothing changed here since: a later change of ours
    // is still on its way to the file.
    if (started != exclusionsSaves_ || exclusionsSaving_ > 0) {
        ModelStores::applyChanges(gone, {}, exclusionsBase_);
        // Excluded again while this drop was on its way: the drop may have taken it from the file
        // after that was saved, so it is written back now.
        const bool back =
            std::any_of(gone.items.begin(), gone.items.end(),
                        [&](const auto& item) { return exclusions_.items.count(item.first) > 0; }) ||
            std::any_of(gone.folders.begin(), gone.folders.end(), [&](const std::string& folder) {
                return std::find(exclusions_.folders.begin(), exclusions_.folders.end(), folder) !=
                       exclusions_.folders.end();
            });
        if (back) saveExclusions();
        co_return;
    }
    exclusionsBase_ = std::move(saved.base);
    assign(exclusions_, std::move(saved.shown), Group::exclusions);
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
