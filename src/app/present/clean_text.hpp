#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clean/running_apps.hpp"
#include "model/date.hpp"
#include "model/finding.hpp"
#include "model/records.hpp"
#include "store/clean_log.hpp"

// The texts, counts and totals of the sheets and panes that remove data and put it back: the
// confirm, cleaning, result and uninstall sheets, the applications pane and the cleanup log.
namespace brimvale::Present {

// The confirm sheet.
struct Confirm {
    // Where the model holds them (valid until its findings change), safest first, then largest by
    // bytes; stable.
    std::vector<const Finding*> listed;
    std::vector<std::int64_t> shares;  // by listed finding: what it takes itself (`Totals::shares`)
    std::int64_t totalBySize = 0;      // bytes, nested removals once
    std::int64_t total = 0;            // what the selection frees, nested removals once
    struct Card {
        std::string title;
        std::string_view symbol;
        std::int64_t bytes = 0;
        std::size_t count = 0;
    };
    std::vector<Card> cards;  // always three; each the shares of its findings
    std::size_t careful = 0;
    std::size_t adminApps = 0;  // Trash findings with a bundle only an administrator may move
    std::size_t system = 0;     // adminDelete and adminCommand findings
    std::size_t archivable = 0;
    std::size_t movable = 0;
    std::int64_t movableBytes = 0;
};
Confirm confirm(std::vector<const Finding*> selected, bool permanent, const std::string& home,
                const std::function<bool(const std::string&)>& needsTrashAsAdmin);
// The shares, totals and cards of `c.listed` again, after what they free was measured or the
// choice of Trash or delete changed; the rest stands.
void sizeConfirm(Confirm& c, bool permanent);

std::string confirmTitle(std::int64_t total);
std::optional<std::string> cloneNote(std::int64_t totalBySize, std::int64_t total);
// The second line of a listed finding: what cleaning it does.
std::string what(const Finding& finding, bool permanent, std::string_view home);
std::string carefulWarning(std::size_t careful);
std::string adminAppsNote(std::size_t n, bool permanent);
std::string systemNote(std::size_t n);
std::string zipLabel(std::size_t projects, std::string_view folderShown);
std::string copyLabel(std::size_t items, std::int64_t bytes, const std::optional<std::string>& folderShown);
std::string_view footnote(bool permanent);
std::string cleanButton(std::size_t items);
inline constexpr std::string_view zipHelp =
    "Without what an install or a build recreates (node_modules and the like). A project that cannot be "
    "zipped "
    "stays where it is.";
inline constexpr std::string_view copyHelp =
    "Large files, media libraries, projects and downloads are copied, each copy is checked file by file, and "
    "only then the original goes. What cannot be copied stays where it is.";
inline constexpr std::string_view moveFolderWarning =
    "That folder is on this disk: copying there frees nothing.";

// The running applications that hold listed findings, one per bundle path, sorted by name.
struct Holding {
    std::vector<RunningApps::App> apps;
    std::size_t held = 0;  // findings they hold
};
// An application whose being open would hold listed findings, and how many it holds.
struct Owner {
    std::string bundle;
    std::size_t findings = 0;
};
// The owners of the listed findings (`ownerOf`), each once, in the order first met: asked once per
// finding, so that looking for open applications later asks once per owner.
std::vector<Owner> owners(const std::vector<const Finding*>& listed,
                          const std::function<std::optional<std::string>(const Finding&)>& ownerOf);
// `running`: the open application of an owner's bundle, if any.
Holding holding(const std::vector<Owner>& owners,
                const std::function<std::optional<RunningApps::App>(const std::string& bundle)>& running);
// Names joined as one phrase in the user's language ("A and B").
std::string joinedNames(const std::vector<RunningApps::App>& apps);
std::string runningNote(const Holding& holding);
std::string quitButton(const Holding& holding);
std::string quitHelp(std::size_t apps);

// The cleaning and result sheets.
std::string cleaningCounter(int done, int total);
std::string cleanedHeadline(std::int64_t removed);
std::string freeNowLine(std::int64_t free, std::int64_t freed);
std::string failedHeading(std::size_t failed);
// What the result sheet says above its list. Of a clean or an uninstall (`ofClean`): what it
// cleaned, the free space, and `notCleaned` items that failed, with the `others` failures of acts
// that clean nothing (an export, an eject) that came meanwhile. Without one: those failures alone
// (`firstOther` the first one's title), and nothing about cleaning. An empty text is not shown.
struct ResultTexts {
    std::string title;  // the window's
    std::string headline;
    std::string freeLine;
    std::string heading;
};
ResultTexts resultTexts(bool ofClean, std::int64_t removed, std::int64_t free, std::int64_t freed,
                        std::size_t notCleaned, std::size_t others, const std::string& firstOther);

// The uninstall sheet.
std::string uninstallFooter(std::int64_t bytes, std::size_t items);
std::string_view bundleKind(bool needsPassword);
std::string relatedKind(const std::string& kind, bool needsPassword);
inline constexpr std::string_view uninstallExplanation =
    "The application and the files ticked below move to the Trash. It is quit first if it is open, and "
    "nothing "
    "is removed until it has quit.";
std::string openNote(const std::string& name);

// The applications pane.
enum class AppFilter { all, unused, noRecord };
enum class AppOrder { size, used, name };
std::string_view text(AppFilter filter);
std::string_view text(AppOrder order);
// The applications shown: filtered by last use (against `now`) and by the search text, sorted stably.
std::vector<AppInfo> apps(const std::vector<AppInfo>& all, AppFilter filter, AppOrder order,
                          std::string_view search, Date now);
// The same in two steps, as positions in `all`: every application in order, sorted once; then
// those of them that the filter and the search keep, at every letter typed.
std::vector<std::size_t> appOrder(const std::vector<AppInfo>& all, AppOrder order);
std::vector<std::size_t> appsShown(const std::vector<AppInfo>& all, const std::vector<std::size_t>& ordered,
                                   AppFilter filter, std::string_view search, Date now);
std::string openedLine(const std::optional<Date>& lastUsed, Date now);
std::string relatedLine(const AppInfo& app);
std::string_view uninstallHelp(bool isProtected);

// The cleanup log.
std::string recordSummary(const CleanRecord& record);
std::string putBackAll(std::size_t items);
// The state line of an item; `canPutBack` as the restorer says.
std::string itemState(const CleanRecord::Item& item, bool canPutBack);
std::optional<std::string> movedLine(const CleanRecord::Item& item, std::string_view home);
std::string recordDate(Date date);  // abbreviated date and shortened time, in the user's locale

// A path as shown: "~" for the home folder at its start.
std::string shown(std::string_view path, std::string_view home);

}  // namespace brimvale::Present
