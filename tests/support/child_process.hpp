#pragma once

// Work a test runs in a forked child of its own program: under a lowered limit of open files, as
// an unprivileged user, or where a crash must not take the whole suite down.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace brimvale::test {

struct ChildSetting {
    std::optional<unsigned long> openFiles = std::nullopt;  // the child's RLIMIT_NOFILE
    std::optional<uid_t> user = std::nullopt;  // the child switches to this user and its group of that number
    // The child in a user namespace of its own (its users and groups the same), allowed this many
    // inotify watches.
    std::optional<int> inotifyWatches = std::nullopt;
};

// Runs `work` in a child set up as asked and hands back what it reported (by convention "" when
// all went as expected), or a text that says how the child died. Nothing when the child could not
// be set up as asked here (the test then skips).
std::optional<std::string> inChild(const std::function<std::string()>& work,
                                   const ChildSetting& setting = {});

// Runs `work(0)` … `work(count - 1)` in as many children at once, released together so that they
// meet, and tells whether every child ended with status 0 (the work's answer: true).
bool inChildrenTogether(int count, const std::function<bool(int child)>& work);

}  // namespace brimvale::test
