#pragma once

// Folder trees thousands of levels deep, for the walks that remove or hand over at any depth: made
// and looked at through handles, so no long path is ever formed.

#include <sys/types.h>

#include <string>

namespace brimvale::test {

// A chain of `depth` folders named `name`, each inside the one before, below the folder `top`,
// with an empty file "f" in every one of them.
bool makeChain(const std::string& top, int depth, const std::string& name);

// What of a chain made by makeChain below `top` is not owned by `uid`, or has a level missing;
// "" when everything is.
std::string chainNotOwnedBy(const std::string& top, int depth, const std::string& name, uid_t uid);

}  // namespace brimvale::test
