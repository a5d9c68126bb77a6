/*
 * Turns a finished scan into two texts: a Markdown document for reading and a CSV sheet for a
 * spreadsheet. Both are built as one string from copies of the findings, so the scan result stays
 * as it was. The Markdown path splits the findings into groups, sorts each group by size and
 * passes it to one table builder, while the CSV path sorts the whole list once and writes a row
 * per finding. Table cells and CSV fields need different escaping, and each format has its own
 * helper for it. The only lasting state is the constant table of section titles.
 */
#include "report/report.hpp"

#include <algorithm>
#include <cstdio>

#include "model/format.hpp"
#include "util/paths.hpp"
#include "util/sizes.hpp"

namespace brimvale::Report {

namespace {

// Caps only the tables by category; the plan's tables print every finding.
constexpr std::size_t kRowsPerSection = 60;
// A finding with 25 paths lists its first 20. The byte columns come from the finding itself, so
// the cut does not change them.
constexpr std::size_t kCsvPaths = 20;

std::string_view safetyLabel(Safety safety) {
    switch (safety) {
        case Safety::safe:
            return "Safe";
        case Safety::review:
            return "Review";
        case Safety::careful:
            return "Careful";
        case Safety::info:
            return "Info";
    }
    // Reached only by a value outside the cases. The switch has no default, so a compiler can warn
    // when a new grade has no label.
    return "";
}

// The separator goes before each part except the first, so an empty list gives an empty string and
// a single part stands alone.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// What cleaning does, in words: the "Where" of a finding without paths and the CSV action column.
std::string what(const CleanAction& action) {
    switch (action.kind) {
        case CleanAction::deleteContents:
            return "Empty";
        case CleanAction::delete_:
            return "Delete";
        case CleanAction::trash:
            return "Move to the Trash";
        case CleanAction::command:
            // The arguments are joined by blanks without quoting, so the text is for reading and
            // cannot be split back into arguments reliably.
            return joined(action.arguments, " ");
        case CleanAction::adminDelete:
            return "Delete as administrator";
        case CleanAction::adminCommand:
            return "sudo " + joined(action.arguments, " ");
        case CleanAction::evict:
            return "Remove the download";
        case CleanAction::none:
            return "";
    }
    return "";
}

// Takes its list by value, so a caller can move a list in or keep its own. The stable sort leaves
// findings of equal size in their incoming order, which keeps the output the same for the same
// scan.
std::vector<Finding> largestFirst(std::vector<Finding> findings) {
    std::stable_sort(findings.begin(), findings.end(),
                     [](const Finding& a, const Finding& b) { return a.bytes > b.bytes; });
    return findings;
}

// Adds what each finding frees, not its size, so a heading's total belongs to the "Frees" column.
std::int64_t reclaimSum(const std::vector<Finding>& findings) {
    return Sizes::sum(findings, [](const Finding& f) { return f.reclaim(); });
}

// A table cell: "|" escaped, then every line feed made a blank, so a row stays one row.
std::string cell(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    return out;
}

// Three paths print as the first one and " +2". The escaping comes last, so that it covers the
// finished text, whichever branch made it.
std::string whereCell(const Finding& f, const std::string& home) {
    if (f.paths.empty()) return cell(what(f.action));
    std::string where = Paths::homeForm(f.paths.front(), home);
    if (f.paths.size() >= 2) where += " +" + std::to_string(f.paths.size() - 1);
    return cell(where);
}

// `tickMarks` picks between five columns and four. The header chosen here and the row start in the
// loop must change together, or the cells no longer fall under their headings.
std::string table(const std::vector<Finding>& findings, const std::string& home,
                  const std::set<std::string>* selected, bool tickMarks) {
    std::string out = tickMarks ? "| | Size | Frees | Item | Where |\n|---|---:|---:|---|---|\n"
                                : "| Size | Safety | Item | Where |\n|---:|---|---|---|\n";
    for (const auto& f : findings) {
        if (tickMarks) {
            // `selected` may be null even with tick marks on: without a selection the column is
            // still drawn, with blank marks.
            const bool ticked = selected && selected->contains(f.id);
            out += "| " + std::string(ticked ? "x" : " ") + " | " + Format::bytes(f.bytes) + " | " +
                   Format::bytes(f.reclaim()) + " | ";
        } else {
            out += "| " + Format::bytes(f.bytes) + " | " + std::string(safetyLabel(f.safety)) + " | ";
        }
        out += cell(f.title) + " | " + whereCell(f, home) + " |\n";
    }
    return out;
}

// Quotes a field only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: a"b becomes "a""b".
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

const std::map<Section, std::string>& titles() {
    static const std::map<Section, std::string> table = {
        {Section::applications, "Applications"},     {Section::leftovers, "Leftovers"},
        {Section::startup, "Startup Items"},         {Section::developer, "Developer"},
        {Section::git, "Projects and Git"},          {Section::homebrew, "Homebrew"},
        {Section::containers, "Containers and VMs"}, {Section::ai, "AI Tools"},
        {Section::caches, "Caches and Logs"},        {Section::system, "Hidden Data"},
        {Section::largeFiles, "Large Files"},        {Section::duplicates, "Duplicates"},
        {Section::media, "Photos and Media"},        {Section::cloud, "iCloud and Cloud Drives"},
        {Section::volumes, "Disks and Volumes"},     {Section::mail, "Mail"},
        {Section::chat, "Chat and Meetings"},        {Section::browsers, "Browsers"},
        {Section::downloads, "Downloads"},
    };
    return table;
}

// A section without an entry in the table falls back to its raw value, so its heading is never
// lost.
std::string title(Section section) {
    auto it = titles().find(section);
    return it != titles().end() ? it->second : std::string(Sections::rawValue(section));
}

std::string markdown(const ScanResult& result, const std::optional<std::vector<Finding>>& findings,
                     const std::optional<std::set<std::string>>& selected, Date date) {
    // An empty list that is present counts as the caller's choice and gives an empty report; only
    // an absent one falls back to the scan's findings.
    const std::vector<Finding>& all = findings ? *findings : result.findings;
    // Null means that no selection exists. An empty set is different: it still prints a "Ticked: 0
    // items" line.
    const std::set<std::string>* ticks = selected ? &*selected : nullptr;
    std::vector<Finding> plan;
    for (const auto& f : all)
        if (f.inPlan) plan.push_back(f);

    std::string out = "# Brimvale report\n\n";
    const VolumeInfo& volume = result.volume;
    out += Dates::local(date, "%Y-%m-%d %H:%M") + ". " + volume.name + ": " +
           Format::freeOf(volume.free, volume.total, volume.capacityRead);
    // Each branch ends the sentence begun above. An unread capacity or a purgeable size below one
    // byte leaves that part out.
    out += !volume.capacityRead || volume.purgeable < 1
               ? ".\n"
               : ", " + Format::bytes(volume.purgeable) + " purgeable.\n";
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.0f", result.duration);
    out += std::to_string(result.filesScanned) + " files read in " + seconds +
           " s. Full Disk Access: " + (result.fullDiskAccess ? "yes" : "no") + ".\n";
    for (const auto& note : result.notes) out += "\nNote: " + note + "\n";

    out += "\n## Cleanup plan: " + Format::bytes(reclaimSum(plan)) + "\n";
    if (ticks) {
        std::vector<Finding> ticked;
        // Searches all findings, not just the plan, so this count can be higher than the number of
        // marks in the plan's tables.
        for (const auto& f : all)
            if (ticks->contains(f.id)) ticked.push_back(f);
        out += "\nTicked: " + std::to_string(ticked.size()) + " items, " + Format::bytes(reclaimSum(ticked)) +
               ".\n";
    }
    for (Safety grade : {Safety::safe, Safety::review, Safety::careful}) {
        std::vector<Finding> group;
        for (const auto& f : plan)
            if (f.safety == grade) group.push_back(f);
        if (group.empty()) continue;
        out += "\n### " + std::string(safetyLabel(grade)) + ": " + Format::bytes(reclaimSum(group)) + " in " +
               std::to_string(group.size()) + " items\n\n";
        // The group is moved away here, so its sum and count must be read before, as the heading
        // does.
        out += table(largestFirst(std::move(group)), result.home, ticks, true);
    }

    out += "\n## Everything listed, by category\n";
    for (Section section : Sections::allCases()) {
        std::vector<Finding> inSection;
        for (const auto& f : all)
            if (f.section == section) inSection.push_back(f);
        if (inSection.empty()) continue;
        // Sorting must come before the cut, so that the rows left out are the smallest.
        inSection = largestFirst(std::move(inSection));
        out += "\n### " + title(section) + ": " + std::to_string(inSection.size()) + " items\n\n";
        // With 75 findings, 60 rows are shown and the closing line counts 15 more.
        const std::size_t shown = std::min(inSection.size(), kRowsPerSection);
        out += table(
            std::vector<Finding>(inSection.begin(), inSection.begin() + static_cast<std::ptrdiff_t>(shown)),
            result.home, nullptr, false);
        if (inSection.size() > kRowsPerSection)
            out += "\nAnd " + std::to_string(inSection.size() - kRowsPerSection) + " smaller ones.\n";
    }
    return out;
}

std::string csv(const std::vector<Finding>& findings, const std::set<std::string>& selected) {
    std::string out =
        "category,group,title,bytes,frees_bytes,safety,in_plan,ticked,action,last_used,paths,detail\n";
    for (const auto& f : largestFirst(findings)) {
        std::vector<std::string> paths(
            f.paths.begin(),
            f.paths.begin() + static_cast<std::ptrdiff_t>(std::min(f.paths.size(), kCsvPaths)));
        // The order must match the twelve names in the header line. Sizes are plain byte counts
        // here, so that a spreadsheet can add them up.
        const std::vector<std::string> fields = {
            title(f.section),
            f.group,
            f.title,
            std::to_string(f.bytes),
            std::to_string(f.reclaim()),
            std::string(safetyLabel(f.safety)),
            f.inPlan ? "yes" : "no",
            selected.contains(f.id) ? "yes" : "no",
            what(f.action),
            f.lastUsed ? Dates::iso8601(*f.lastUsed) : "",
            joined(paths, " ; "),
            f.detail,
        };
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i) out += ',';
            // Quoting works on the finished field, so a comma in any of the joined paths puts the
            // whole list in quotes.
            out += csvField(fields[i]);
        }
        out += '\n';
    }
    return out;
}

}  // namespace brimvale::Report
