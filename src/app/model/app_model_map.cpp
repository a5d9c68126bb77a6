#include <algorithm>

#include "model/app_model.hpp"
#include "util/paths.hpp"

namespace brimvale {

namespace {

// Children below this size are measured but not listed.
constexpr std::int64_t kListedChild = 1'000'000;

}  // namespace

void AppModel::openMap(const std::string& path) {
    Changes changes(*this);
    assign(mapPath_, std::optional<std::string>(path), Group::map);
    if (treeChildren_.contains(path) || expanding_) return;
    assign(expanding_, std::optional<std::string>(path), Group::map);
    listFolder(path);
}

QCoro::Task<> AppModel::listFolder(std::string path) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    // Named, not a temporary inside the co_await: g++ 12 destroys such temporaries twice.
    auto answer = worker_.run([list = services_.listFolder, path] { return list(path); });
    FolderSizes::Listing listing;
    try {
        listing = co_await answer;
    } catch (...) {
        // Unreadable folders count as empty; so does a listing that failed outright.
    }
    if (!self) co_return;
    {
        Changes changes(*this);
        std::vector<FolderSizes::Child> listed;
        for (const FolderSizes::Child& child : listing.children)
            if (child.bytes >= kListedChild) listed.push_back(child);
        treeChildren_[path] = std::move(listed);
        notify(Group::map);
        if (result_) {
            // A size the scan measured stays; the children's sizes are the newer ones.
            result_->tree.try_emplace(path, listing.total);
            for (const FolderSizes::Child& child : listing.children) result_->tree[child.path] = child.bytes;
            notify(Group::result);
        }
        assign(expanding_, std::optional<std::string>(), Group::map);
    }
    if (mapPath_ && !treeChildren_.contains(*mapPath_)) openMap(*mapPath_);
}

void AppModel::openInMap(const MountedVolume& volume) {
    openVolumeInMap(volume);
}

QCoro::Task<> AppModel::openVolumeInMap(MountedVolume volume) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    // Which folder stands for the disk is asked of the disk.
    auto answer = worker_.run([mapRoot = services_.mapRoot, volume] { return mapRoot(volume); });
    std::string root = volume.path;
    try {
        root = co_await answer;
    } catch (...) {
    }
    if (!self) co_return;
    Changes changes(*this);
    assign(mapRoot_, root, Group::map);
    assign(mapRootName_, volume.name, Group::map);
    assign(pane_, std::optional<Pane>(Pane::map), Group::pane);
    openMap(root);
}

void AppModel::mapHome() {
    const std::string root = result_ ? result_->home : home_;
    Changes changes(*this);
    assign(mapRoot_, root, Group::map);
    assign(mapRootName_, std::string("Home"), Group::map);
    assign(mapPath_, std::optional<std::string>(root), Group::map);
}

void AppModel::eject(const MountedVolume& volume) {
    // A result opened from a file names disks of another moment, maybe of another machine.
    if (readOnly_) return;
    ejectDisk(volume);
}

QCoro::Task<> AppModel::ejectDisk(MountedVolume volume) {
    const QPointer<AppModel> self(this);
    const Pending pending(*this);
    // Unmounting waits for the disk, and for udisks or umount.
    auto answer = worker_.run([eject = services_.eject, volume] { return eject(volume); });
    platform::Ejected ejected;
    try {
        ejected = co_await answer;
    } catch (...) {
        ejected.problem = "The disk could not be ejected.";
    }
    if (!self) co_return;
    Changes changes(*this);
    if (ejected.unmounted && result_ && !readOnly_) {
        std::erase_if(result_->volumes, [&](const MountedVolume& v) { return v.path == volume.path; });
        const std::string inside = volume.path + "/";
        std::erase_if(result_->findings, [&](const Finding& f) {
            return std::any_of(f.paths.begin(), f.paths.end(),
                               [&](const std::string& p) { return p.starts_with(inside); });
        });
        notify(Group::result);
        refresh();
    }
    if (ejected.problem) {
        CleanOutcome failed;
        failed.id = volume.path;
        failed.title = "Eject " + volume.name;
        failed.message = *ejected.problem;
        showFailure(std::move(failed));
    }
}

}  // namespace brimvale
