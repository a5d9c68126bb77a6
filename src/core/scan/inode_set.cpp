/*
 * Remembers device and inode pairs for walks running on several threads.
 */
#include "scan/inode_set.hpp"

#include <functional>

#include "util/hash.hpp"

namespace brimvale {

std::size_t InodeSet::KeyHash::operator()(const Key& k) const noexcept {
    std::size_t seed = std::hash<std::uint64_t>{}(k.dev);
    hashCombine(seed, std::hash<std::uint64_t>{}(k.ino));
    return seed;
}

bool InodeSet::insert(Key key) {
    std::lock_guard g(lock_);
    // Lookup and insertion happen under one lock, so two threads cannot both get true.
    return seen_.insert(key).second;
}

std::size_t InodeSet::size() const {
    std::lock_guard g(lock_);
    return seen_.size();
}

}  // namespace brimvale
