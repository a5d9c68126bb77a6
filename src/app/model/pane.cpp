/*
 * Describes the window's panes from one constant table and answers lookups on it. Going from a
 * pane to its texts, icon and tint is a direct index, while going from a raw name to a pane is a
 * search. The raw name also links a pane to the section it lists. The grouping is a separate
 * hand-written list, so a new pane needs a row in the table and a place in a group.
 */
#include "model/pane.hpp"

namespace brimvale::Panes {

namespace {

// The views point at string literals, so what the accessors return stays valid for the whole run.
struct Row {
    Pane pane;
    // Must be unique, since `fromRaw` stops at the first match, and must equal the section's raw
    // name for a pane that lists one.
    std::string_view raw;
    std::string_view title;
    std::string_view icon;
    Tint tint;
    // Empty for the overview pane, so a caller must cope with a pane without a description.
    std::string_view blurb;
};

// In declaration order, so a pane's row is the one at its own index.
constexpr std::array<Row, 26> kRows{{
    {Pane::overview, "overview", "Overview", "gauge.with.dots.needle.50percent", Tint::blue, ""},
    {Pane::plan, "plan", "Cleanup Plan", "checklist", Tint::green,
     "What the scan recommends, sorted by how much thought each item needs."},
    {Pane::history, "history", "History", "chart.line.uptrend.xyaxis", Tint::blue,
     "Free space scan after scan, and what grew or shrank in between."},
    {Pane::log, "log", "Cleanup Log", "list.bullet.clipboard", Tint::green,
     "Every clean, item by item. What went to the Trash can be put back while the Trash still has it."},
    {Pane::exclusions, "exclusions", "Exclusions", "hand.raised", Tint::gray,
     "What you told Brimvale never to propose."},
    {Pane::monitor, "monitor", "Monitoring", "bell.badge", Tint::orange,
     "A scan in the background, and a warning when free space runs low."},
    {Pane::applications, "applications", "Applications", "square.grid.2x2", Tint::indigo,
     "When each was last opened, and the files it keeps elsewhere."},
    {Pane::leftovers, "leftovers", "Leftovers", "puzzlepiece.extension", Tint::orange,
     "Files of applications that are no longer installed."},
    {Pane::startup, "startup", "Startup Items", "power", Tint::green,
     "What starts by itself, who it belongs to, and whether its program still exists."},
    {Pane::developer, "developer", "Developer", "hammer", Tint::teal,
     "Build caches, package managers, runtimes, simulators one by one, archives, and build folders inside "
     "your projects."},
    {Pane::git, "git", "Projects and Git", "arrow.triangle.branch", Tint::red,
     "Projects and repositories untouched for a year, what exists only on this Mac, and histories worth "
     "repacking."},
    {Pane::homebrew, "homebrew", "Homebrew", "mug", Tint::brown,
     "Formulae, casks, superseded versions and downloads."},
    {Pane::containers, "containers", "Containers and VMs", "shippingbox", Tint::cyan,
     "Docker, other container runtimes and virtual machines."},
    {Pane::ai, "ai", "AI Tools", "sparkles", Tint::purple,
     "Local models, coding assistants and AI applications."},
    {Pane::caches, "caches", "Caches and Logs", "clock.arrow.circlepath", Tint::mint,
     "Caches and logs of applications, browsers and test tools."},
    {Pane::system, "system", "Hidden Data", "eye.slash", Tint::gray,
     "The Trash, device backups with what fills them, hidden folders and what macOS keeps."},
    {Pane::largeFiles, "largeFiles", "Large Files", "doc.badge.ellipsis", Tint::pink,
     "Files over 250 MB in the folders you manage yourself."},
    {Pane::duplicates, "duplicates", "Duplicates", "doc.on.doc", Tint::yellow,
     "Files over 20 MB with the same content, in the folders you manage yourself."},
    {Pane::media, "media", "Photos and Media", "photo.on.rectangle.angled", Tint::orange,
     "Photos libraries, video projects, music, sound libraries, screenshots and screen recordings."},
    {Pane::chat, "chat", "Chat and Meetings", "bubble.left.and.bubble.right", Tint::green,
     "Messages, WhatsApp, Slack, Teams, Zoom and the like, application by application: caches, media, "
     "history."},
    {Pane::cloud, "cloud", "iCloud and Cloud Drives", "icloud", Tint::cyan,
     "What cloud folders keep downloaded on this Mac. Removing a download keeps the file in the cloud."},
    {Pane::mail, "mail", "Mail", "envelope", Tint::blue,
     "The Mail store account by account: mailboxes, and the attachments Mail saved beside the messages."},
    {Pane::volumes, "volumes", "Disks and Volumes", "externaldrive", Tint::indigo,
     "Every disk the Finder shows, what shares the startup disk with your files, and the other accounts."},
    {Pane::map, "map", "Storage Map", "chart.bar.doc.horizontal", Tint::blue,
     "Where the space goes, folder by folder: your home folder, or any disk."},
    {Pane::browsers, "browsers", "Browsers", "globe", Tint::blue,
     "Each browser profile by profile: caches, what web sites stored, extensions."},
    {Pane::downloads, "downloads", "Downloads", "arrow.down.circle", Tint::teal,
     "Installers of what is already installed, archives already extracted, and the rest by how long it has "
     "been there."},
}};

// Nothing checks the index: the pane must be a declared value, and a row put in the wrong place
// would give every accessor another pane's data. Pane::plan, for example, has value 1 and must
// find its row second.
const Row& row(Pane pane) {
    return kRows[static_cast<std::size_t>(pane)];
}

}  // namespace

// The panes in table order, which differs from the order of `groups`: exclusions is fifth here but
// stands in the last group there.
const std::array<Pane, 26>& allCases() {
    // Built once, on the first call, by copying the pane of each row, so this list can't drift
    // from the table. The array size is fixed at 26 here, in the table and in the return type, and
    // the three must change together.
    static const std::array<Pane, 26> all = [] {
        std::array<Pane, 26> out{};
        for (std::size_t i = 0; i < kRows.size(); ++i) out[i] = kRows[i].pane;
        return out;
    }();
    return all;
}

// This text is also what `fromRaw` accepts and what `section` looks up, so renaming one changes
// which words select the pane and can cut it off from its section.
std::string_view rawValue(Pane pane) {
    return row(pane).raw;
}

// The match is exact and case-sensitive: "largeFiles" gives the pane, while "largefiles" and the
// title "Large Files" give none. Empty text gives none too, because no row has an empty raw name.
std::optional<Pane> fromRaw(std::string_view text) {
    for (const Row& r : kRows)
        if (r.raw == text) return r.pane;
    return std::nullopt;
}

std::string_view title(Pane pane) {
    return row(pane).title;
}
std::string_view icon(Pane pane) {
    return row(pane).icon;
}
std::string_view blurb(Pane pane) {
    return row(pane).blurb;
}
Tint tint(Pane pane) {
    return row(pane).tint;
}

// The panes named here have no section of their own. A new pane falls into the default branch
// unless it is added to them, and is then looked up by its raw name: Pane::git becomes "git",
// which Sections::fromRaw turns into the section.
std::optional<Section> section(Pane pane) {
    switch (pane) {
        case Pane::overview:
        case Pane::plan:
        case Pane::history:
        case Pane::log:
        case Pane::exclusions:
        case Pane::monitor:
        case Pane::map:
            return std::nullopt;
        default:
            // Every other pane lists the section of its own name.
            return Sections::fromRaw(rawValue(pane));
    }
}

// Groups and their panes stand in the order given here, and the first group has no title. The
// groups hold 4, 3, 5, 9 and 5 panes, which makes 26 with each pane in exactly one group. Nothing
// enforces that, so a pane left out would be missing from the groups while `allCases` still has
// it.
const std::vector<PaneGroup>& groups() {
    static const std::vector<PaneGroup> all{
        {std::nullopt, {Pane::overview, Pane::plan, Pane::history, Pane::log}},
        {"Applications", {Pane::applications, Pane::leftovers, Pane::startup}},
        {"Development", {Pane::developer, Pane::git, Pane::homebrew, Pane::containers, Pane::ai}},
        {"Files",
         {Pane::largeFiles, Pane::duplicates, Pane::downloads, Pane::media, Pane::chat, Pane::mail,
          Pane::browsers, Pane::cloud, Pane::map}},
        {"System", {Pane::volumes, Pane::caches, Pane::system, Pane::exclusions, Pane::monitor}},
    };
    // The list is static, so the reference stays valid and repeated calls return the same object.
    return all;
}

}  // namespace brimvale::Panes
