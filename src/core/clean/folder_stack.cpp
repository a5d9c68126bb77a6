#include "clean/folder_stack.hpp"

#include <fcntl.h>

#include <cerrno>

namespace brimvale {

void FolderStack::push(Level level) {
    if (held_ == kHeld) {
        levels_[levels_.size() - held_].fd.reset();
        --held_;
    }
    levels_.push_back(std::move(level));
    ++held_;
}

FolderStack::Popped FolderStack::pop() {
    Popped out{std::move(levels_.back()), 0};
    levels_.pop_back();
    --held_;
    if (levels_.empty() || levels_.back().fd) return out;
    Level& above = levels_.back();
    platform::UniqueFd reopened(
        ::openat(out.level.fd.get(), "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!reopened) {
        out.error = errno;
        return out;
    }
    const std::optional<platform::FileId> id = platform::idOf(reopened.get());
    const std::optional<platform::MountOf> mount = platform::mountOf(reopened.get());
    if (!id || *id != above.id || !mount || !platform::sameMount(*mount, mount_)) {
        out.error = EAGAIN;
        return out;
    }
    above.fd = std::move(reopened);
    ++held_;
    return out;
}

std::vector<FolderStack::Level> FolderStack::release() {
    std::vector<Level> out = std::move(levels_);
    levels_.clear();
    held_ = 0;
    return out;
}

std::string FolderStack::where(std::string_view name) const {
    std::string out;
    if (levels_.empty()) return out;
    for (std::size_t i = 1; i < levels_.size(); ++i) {
        if (!out.empty()) out += '/';
        out += levels_[i].name;
    }
    if (!name.empty()) {
        if (!out.empty()) out += '/';
        out += name;
    }
    return out;
}

}  // namespace brimvale
