#pragma once

// Files that are no regular files (a pipe, a socket, a folder, a device node) put where a reader
// expects one, and a guard that turns a reader stuck on one of them into a failure.

#include <functional>
#include <string>
#include <vector>

namespace brimvale::test {

enum class Special { fifo, socket, folder, device };

inline constexpr Special kSpecials[] = {Special::fifo, Special::socket, Special::folder, Special::device};

const char* name(Special kind);

// Puts a node of that kind at `path`, creating the folders on the way; false when this machine
// cannot make one (a device node needs root and a file system that allows it).
bool makeSpecial(Special kind, const std::string& path);

// Runs `work` on a thread of its own and waits up to `seconds` for it. When it has not finished by
// then, each of the `fifos` is opened for writing and closed, which releases a reader blocked in
// opening or reading one, and the answer is false.
bool finishesWithin(const std::function<void()>& work, double seconds, const std::vector<std::string>& fifos);

}  // namespace brimvale::test
