#pragma once

// Which hard-linked files a measurement has already counted, so that each counts once.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_set>

namespace brimvale {

// Hard-linked files already counted, shared by the walks of one measurement.
class InodeSet {
  public:
    struct Key {
        std::uint64_t dev = 0;  // Linux device numbers are 64 bits wide
        std::uint64_t ino = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept;
    };

    // True when the key was new (the file's bytes count now).
    bool insert(Key key);
    std::size_t size() const;

  private:
    mutable std::mutex lock_;
    std::unordered_set<Key, KeyHash> seen_;
};

}  // namespace brimvale
