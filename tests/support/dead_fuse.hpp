#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.hpp"

// Mounts whose server never answers, or answers slowly, for a test: FUSE file systems mounted by a
// small helper program in a mount namespace of its own where the test binary runs again to look at
// them. Needs root and /dev/fuse.
namespace brimvale::test::DeadFuse {

struct Mount {
    std::string type;      // "fuse.sshfs", "fuseblk" …
    std::string source;    // as the mount table shows it; "loop:<image>" attaches the image
    std::string target{};  // an existing folder
    // What its server still answers: "nothing" (requests wait unread and can be killed),
    // "statfs" (capacities only), "attributes" (those of its root too, never a listing, an open or
    // a read), "tools" (all but opens and reads of files: any name there is a program whose start
    // waits for good), "errors" (every request fails at once, "not connected") or "takes" (every
    // request is read and never answered, as when the server of an sshfs vanished: a thread
    // waiting on one cannot be killed, not even with SIGKILL, until the run ends).
    std::string answers = "nothing";
    // A folder served read-only through the mount, when not empty (`answers` then does not count):
    // its names, attributes, listings, links, contents and capacities; any change fails with
    // EROFS. Every lookup and stat reaches the server (the kernel keeps no names or attributes),
    // and requests overlap.
    std::string serves{};
    int delayMs = 0;                   // each reply this late, as a slow or far disk
    std::uint64_t bytesPerSecond = 0;  // reads of all files together at most this fast; 0: no limit
    int wakeAfterMs = 0;               // the first request, and all meanwhile, this late: a disk spinning up
    // Requests answered before it stops: every later one is taken and never answered, as when its
    // server vanished in the middle of a walk; 0: never.
    std::uint64_t stopsAfter = 0;
    // When not empty, the file that holds, once the run ends, the requests its server read by kind:
    // one line each, "LOOKUP 120" (see `requestCounts`).
    std::string countFile{};
};

// Why dead mounts cannot be tried here (not root, no /dev/fuse), or none.
std::optional<std::string> unavailable();

// Runs this test binary's test `test` with `environment` where `mounts` are. Ends within `limit`
// seconds: a run still going then is killed (status 124). The run ends when its main thread does,
// even if other threads of it still wait on a mount; then whatever it started is killed and every
// request still waiting fails. The mounts go with it, so none is left behind for later tests.
Shell::Output runInside(const std::vector<Mount>& mounts, const std::string& test,
                        const Shell::Environment& environment, double limit = 60);

// The requests a mount given `countFile` was sent, by kind, as that file holds them.
std::map<std::string, std::uint64_t> requestCounts(const std::string& countFile);

// Whether the namespace or a mount was refused (the test then skips).
bool refused(const Shell::Output& out);

}  // namespace brimvale::test::DeadFuse
