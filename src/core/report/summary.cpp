#include "report/summary.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "model/format.hpp"
#include "util/sizes.hpp"
#include "util/text.hpp"

namespace brimvale::Summary {

namespace {

// Names and paths come from the disk, from volume labels and from applications' property lists; on
// a terminal their control characters (C0, DEL and C1) would move the cursor, retitle the window or
// split a line, so each is written as a visible escape. Bytes that are not UTF-8 are escaped one by
// one as "\xHH" rather than replaced: some terminals take a lone 0x9B byte as a control, and the
// name stays recognisable. A C1 character is "\u0080" to "\u009f", so that a "\x" escape of 0x80
// or more always stands for a byte that is not UTF-8.
std::string visible(std::string_view text) {
    auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7F; };
    if (std::all_of(text.begin(), text.end(), [&](char c) { return plain(static_cast<unsigned char>(c)); }))
        return std::string(text);
    std::string out;
    while (!text.empty()) {
        const Text::Utf8Sequence seq = Text::utf8Sequence(text);
        const auto first = static_cast<unsigned char>(text[0]);
        if (!seq.valid) {
            for (size_t i = 0; i < seq.length; ++i)
                out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
        } else if (first == '\n') {
            out += "\\n";
        } else if (first == '\r') {
            out += "\\r";
        } else if (first == '\t') {
            out += "\\t";
        } else if (first < 0x20 || first == 0x7F) {
            out += fmt::format("\\x{:02x}", first);
        } else if (first == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[1]));
        } else {
            out.append(text.substr(0, seq.length));
        }
        text.remove_prefix(seq.length);
    }
    return out;
}

}  // namespace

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

    line(v.capacityRead ? fmt::format("{}: {}, {} purgeable", visible(v.name),
                                      Format::freeOf(v.free, v.total), Format::bytes(v.purgeable))
                        : fmt::format("{}: {}", visible(v.name), Format::freeOf(0, 0, false)));
    line(fmt::format("Scanned {} files in {:.1f} s. Full Disk Access: {}", result.filesScanned,
                     result.duration, result.fullDiskAccess ? "yes" : "no"));
    for (const std::string& note : result.notes) line("Note: " + visible(note));
    for (const MountedVolume& d : result.volumes)
        line(fmt::format("Disk {} [{}] {} at {}", visible(d.name), VolumeKinds::name(d.kind),
                         Format::freeOf(d.free, d.total, d.capacityRead), visible(d.path)));

    line("\nBy category (in the plan / everything listed)");
    for (Section section : Sections::allCases()) {
        std::int64_t planned = 0;
        std::size_t count = 0;
        for (const Finding& f : result.findings) {
            if (f.section != section) continue;
            ++count;
            if (f.inPlan) Sizes::addTo(planned, f.reclaim());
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
            Sizes::addTo(frees, f.reclaim());
            Sizes::addTo(size, f.bytes);
        }
        std::string header =
            fmt::format("\n{}: frees {} in {} items", level.label, Format::bytes(frees), chosen.size());
        if (frees != size)
            header +=
                fmt::format(" ({} by size, part of it shared with copies that stay)", Format::bytes(size));
        line(header);
        for (std::size_t i = 0; i < chosen.size() && i < limit; ++i)
            line(fmt::format("  {:>10}  [{}] {}", Format::bytes(chosen[i]->bytes),
                             Sections::rawValue(chosen[i]->section), visible(chosen[i]->title)));
    }

    line(fmt::format("\nApplications: {}, largest:", result.apps.size()));
    for (std::size_t i = 0; i < result.apps.size() && i < 8; ++i) {
        const AppInfo& app = result.apps[i];
        line(fmt::format("  {:>10}  {}  (+{} related, last opened {})", Format::bytes(app.totalBytes()),
                         visible(app.name), app.related.size(), Format::ago(app.lastUsed)));
    }
    return out;
}

}  // namespace brimvale::Summary
