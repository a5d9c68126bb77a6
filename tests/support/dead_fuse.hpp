#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

// Mounts whose server never answers, for a test: FUSE file systems mounted by a small helper
// program that holds their descriptors and never reads them, in a mount namespace of its own where
// the test binary runs again to look at them. Needs root and /dev/fuse.
namespace brimvale::test::DeadFuse {

struct Mount {
    std::string type;    // "fuse.sshfs", "fuseblk" …
    std::string source;  // as the mount table shows it; "loop:<image>" attaches the image
    std::string target;  // an existing folder
    // What its server still answers: "nothing", "statfs" (capacities only), "attributes" (those
    // of its root too, never a listing, an open or a read) or "tools" (all but opens and reads of
    // files: any name there is a program whose start waits for good).
    std::string answers = "nothing";
};

// Why dead mounts cannot be tried here (not root, no /dev/fuse), or none.
std::optional<std::string> unavailable();

// Runs this test binary's test `test` with `environment` where `mounts` hang every request. Ends
// within `limit` seconds: a run still going then is killed (status 124). The mounts go when the run
// ends, so none is left behind for later tests.
Shell::Output runInside(const std::vector<Mount>& mounts, const std::string& test,
                        const Shell::Environment& environment, double limit = 60);

// Whether the namespace or a mount was refused (the test then skips).
bool refused(const Shell::Output& out);

}  // namespace brimvale::test::DeadFuse
