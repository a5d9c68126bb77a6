#include "report/summary.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "model/format.hpp"

namespace brimvale::Summary {

std::string text(const ScanResult& result, bool all) {
    struct Level {
        Safety safety;
        const char* label;
    };
    static constexpr Level kLevels[] = {
        {Safety::safe, "SAFE"}, {Safety::review, "REVIEW"}, {Safety::careful, "CAREFUL"}};
    const VolumeInfo& v = result.volume;
    std::string out;
    auto line = [&out](const std::string& text) {
        out += text;
        out += '\n';
    };

    line(fmt::format("{}: {} free of {}, {} purgeable", v.name, Format::bytes(v.free), Format::bytes(v.total),
                     Format::bytes(v.purgeable)));
    line(fmt::format("Scanned {} files in {:.1f} s. Full Disk Access: {}", result.filesScanned,
                     result.duration, result.fullDiskAccess ? "yes" : "no"));
    for (const std::string& note : result.notes) line("Note: " + note);
    for (const MountedVolume& d : result.volumes)
        line(fmt::format("Disk {} [{}] {} free of {} at {}", d.name, VolumeKinds::name(d.kind),
                         Format::bytes(d.free), Format::bytes(d.total), d.path));

    line("\nBy category (in the plan / everything listed)");
    for (Section section : Sections::allCases()) {
        std::int64_t planned = 0;
        std::size_t count = 0;
        for (const Finding& f : result.findings) {
            if (f.section != section) continue;
            ++count;
            if (f.inPlan) planned += f.reclaim();
        }
        line(fmt::format("  {:>13}  {:>10}  {:>5} items", Sections::rawValue(section), Format::bytes(planned),
                         count));
    }

    const std::size_t limit = all ? 10'000 : 25;
    for (const Level& level : kLevels) {
        std::vector<const Finding*> chosen;
        std::int64_t frees = 0, size = 0;
        for (const Finding& f : result.findings) {
            if (!f.inPlan || f.safety != level.safety) continue;
            chosen.push_back(&f);
            frees += f.reclaim();
            size += f.bytes;
        }
        std::string header =
            fmt::format("\n{}: frees {} in {} items", level.label, Format::bytes(frees), chosen.size());
        if (frees != size)
            header +=
                fmt::format(" ({} by size, part of it shared with copies that stay)", Format::bytes(size));
        line(header);
        for (std::size_t i = 0; i < chosen.size() && i < limit; ++i)
            line(fmt::format("  {:>10}  [{}] {}", Format::bytes(chosen[i]->bytes),
                             Sections::rawValue(chosen[i]->section), chosen[i]->title));
    }

    line(fmt::format("\nApplications: {}, largest:", result.apps.size()));
    for (std::size_t i = 0; i < result.apps.size() && i < 8; ++i) {
        const AppInfo& app = result.apps[i];
        line(fmt::format("  {:>10}  {}  (+{} related, last opened {})",
                         Format::bytes(app.bytes + app.relatedBytes()), app.name, app.related.size(),
                         Format::ago(app.lastUsed)));
    }
    return out;
}

}  // namespace brimvale::Summary
