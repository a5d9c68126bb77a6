#pragma once

#include <map>
#include <string>
#include <vector>

// What a folder holds, to tell that an act changed nothing outside its finding: every entry below
// the root, not following links, with its kind, mode, owner and a hash of its contents (a link's
// target), compared before and after.
namespace brimvale::test {

using Listing = std::map<std::string, std::string>;  // path relative to the root, and what it is

// The listing of `root`, leaving out each of `leaveOut` (absolute paths) with everything in it.
Listing listing(const std::string& root, const std::vector<std::string>& leaveOut = {});

}  // namespace brimvale::test
