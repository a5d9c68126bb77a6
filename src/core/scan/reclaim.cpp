/*
 * Works out how many bytes a removal frees when some files are clones that share blocks. measure
 * walks the paths, adds up private bytes at once and holds shared bytes back by clone family until
 * the walk has shown whether the whole family goes. apply picks the candidates, measures them on
 * several threads into one slot each, then writes the results into the findings on the calling
 * thread alone.
 */
#include "scan/reclaim.hpp"

#include <fts.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "platform/door.hpp"
#include "scan/home_walk.hpp"
#include "scan/progress.hpp"
#include "util/sizes.hpp"

namespace brimvale::Reclaim {

namespace {

// One clone family met among the measured files.
struct Family {
    std::int64_t shared = 0;       // the largest shared byte count seen for a member
    std::uint32_t seen = 0;        // members met
    std::uint32_t references = 0;  // the family's reference count as last reported
};

bool alwaysMeasured(Section section) {
    return section == Section::duplicates || section == Section::largeFiles || section == Section::downloads;
}

}  // namespace

bool keeps(std::int64_t bytes, std::int64_t measured) {
    const std::int64_t d = Sizes::subtract(bytes, measured);
    // Only a measured value below the recorded one counts. The two rules meet at 50 MB, where a
    // fiftieth is 1,000,000 bytes: 40 MB needs a difference of 1,000,000, and 60 MB needs
    // 1,200,000.
    if (bytes < 50'000'000) return d > 999'999;
    return d >= bytes / 50;
}

bool removesFiles(const Finding& finding) {
    const auto k = finding.action.kind;
    return (k == CleanAction::deleteContents || k == CleanAction::delete_ || k == CleanAction::trash) &&
           !finding.paths.empty();
}

std::optional<std::int64_t> measure(const std::vector<std::string>& paths, bool contentsOnly,
                                    const platform::CloneProbe& probe) {
    if (paths.empty() || !probe) return std::nullopt;
    std::int64_t total = 0;
    std::set<std::pair<dev_t, ino_t>> linked;
    std::unordered_map<std::uint64_t, Family> families;

    for (const std::string& path : paths) {
        // A path that does not answer, or that fts cannot open, adds nothing, and the others are
        // still measured.
        if (!platform::Door::answers(path)) continue;
        char* roots[] = {const_cast<char*>(path.c_str()), nullptr};
        // Links are counted as themselves and other devices are not entered. FTS_NOCHDIR matters
        // because the working directory belongs to the whole process and several walks run at
        // once.
        FTS* fts = ::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
        if (!fts) continue;
        while (FTSENT* e = ::fts_read(fts)) {
            platform::Door::progress();
            const struct stat* st = e->fts_statp;
            switch (e->fts_info) {
                // Folders are counted on the way in only; the second visit, after their contents,
                // falls to the default case, as do entries that could not be read.
                case FTS_D:
                    // Emptying a folder keeps the folder itself.
                    if (!(contentsOnly && e->fts_level == 0))
                        Sizes::addTo(total, Sizes::ofBlocks(st->st_blocks));
                    break;
                case FTS_DEFAULT:
                case FTS_SL:
                case FTS_SLNONE:
                    Sizes::addTo(total, Sizes::ofBlocks(st->st_blocks));
                    break;
                case FTS_F: {
                    const std::int64_t b = Sizes::ofBlocks(st->st_blocks);
                    if (b == 0) break;
                    // A file with several hard links holds its blocks once, so only the first name
                    // met is counted.
                    if (st->st_nlink >= 2 && !linked.insert({st->st_dev, st->st_ino}).second) break;
                    const std::optional<platform::CloneInfo> info = probe(e->fts_path);
                    // Without clone facts the file counts in full, as if it shared nothing.
                    if (!info) {
                        Sizes::addTo(total, b);
                        break;
                    }
                    // Held between 0 and the allocated size, so the shared part can never be
                    // negative.
                    const std::int64_t p = std::clamp<std::int64_t>(info->privateSize, 0, b);
                    const std::int64_t s = b - p;
                    if (s > 0 && info->references >= 2) {
                        // Two clones of 100 bytes, each with 30 private, add 30 apiece here and
                        // leave 70 with the family. If it has two references, the 70 is added once
                        // at the end, giving 130; with only one of them met, the total stays 30.
                        Family& f = families[info->cloneId];
                        f.shared = std::max(f.shared, s);
                        f.seen += 1;
                        f.references = info->references;
                        Sizes::addTo(total, p);
                    } else {
                        Sizes::addTo(total, b);
                    }
                    break;
                }
                default:
                    break;
            }
        }
        ::fts_close(fts);
    }

    if (families.empty()) return std::nullopt;
    // Shared blocks are freed only when every clone of the family goes.
    for (const auto& [id, f] : families)
        if (f.seen >= f.references) Sizes::addTo(total, f.shared);
    return total;
}

void apply(std::vector<Finding>& findings, ScanProgress* progress,
           const std::optional<std::set<std::string>>& only, const platform::CloneProbe& probe) {
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const Finding& f = findings[i];
        const bool chosen = only ? only->count(f.id) > 0 : (f.inPlan || alwaysMeasured(f.section));
        if (chosen && removesFiles(f) && f.bytes >= kCandidateFloor) candidates.push_back(i);
    }

    // An empty slot means cancelled, not answered or nothing to correct; all three leave the
    // finding as it was.
    std::vector<std::optional<std::int64_t>> measured(candidates.size());
    std::mutex lock;
    parallelFor(candidates.size(), metadataThreads(), [&](std::size_t slot) {
        // Asked before each candidate, so this check does not stop a measurement already begun.
        if (progress && progress->isCancelled()) return;
        const Finding& f = findings[candidates[slot]];
        // A walk of its own outside the home walk, behind the door's watchdog: it owns its copies.
        const bool contentsOnly = f.action.kind == CleanAction::deleteContents;
        // front() is valid because removesFiles turned away findings without paths. value_or folds
        // an empty watched result into the same empty value that measure gives.
        std::optional<std::int64_t> m =
            platform::Door::watched<std::optional<std::int64_t>>(f.paths.front(), [paths = f.paths,
                                                                                   contentsOnly, probe] {
                return measure(paths, contentsOnly, probe);
            }).value_or(std::nullopt);
        std::lock_guard g(lock);
        measured[slot] = m;
    });

    // parallelFor has joined its threads by now, so no worker reads a finding while its `frees` is
    // set.
    for (std::size_t slot = 0; slot < candidates.size(); ++slot) {
        if (!measured[slot]) continue;
        Finding& f = findings[candidates[slot]];
        if (keeps(f.bytes, *measured[slot])) f.frees = std::max<std::int64_t>(*measured[slot], 0);
    }
}

}  // namespace brimvale::Reclaim
