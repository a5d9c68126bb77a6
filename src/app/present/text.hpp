#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "model/pane.hpp"
#include "model/records.hpp"
#include "store/settings.hpp"

class QLocale;

namespace brimvale::Present {

// `n` and `word`, with an "s" unless `n` is exactly 1 (0 takes the plural). Plain digits.
std::string counted(std::int64_t n, std::string_view word);

// A size column or group total: empty below 1 byte, else the formatted size.
std::string sizeOrEmpty(std::int64_t bytes);

// "120 GB free of 500 GB".
std::string freeLine(const VolumeInfo& volume);

// The location line of a finding row: the command, or the first path in its home form with the
// number of further paths.
std::string location(const Finding& finding, std::string_view home);

// The clone note under a row's size, and its help text.
std::string freesNote(std::int64_t frees);
std::string freesHelp(std::int64_t bytes, std::int64_t frees);

// The text put on the pasteboard by "Copy Path" and "Copy Command".
std::string copiedPaths(const Finding& finding);
std::optional<std::string> copiedCommand(const Finding& finding);  // none unless a plain command

// The pane header's figure of a category pane: the plan bytes with "in the plan" when there
// are any, else the number of shown findings with "item"/"items".
struct Figure {
    std::string value;
    std::string caption;
};
Figure paneFigure(std::int64_t planBytes, std::int64_t shown);

// The group header's link: "Deselect All" when every actionable finding is ticked.
std::string_view groupLink(bool allTicked);

// A finding row's checkbox and breakdown button as its menu offers them: "Deselect" when ticked.
std::string_view tickAction(bool ticked);
inline constexpr std::string_view breakdownAction = "What It Is Made Of";

// What full disk access hides from a pane's findings; none for panes that do not depend on it.
std::optional<std::string_view> needsAccessTo(Pane pane);
std::string accessHeadline(std::string_view what);
// Said where a button would open the privacy settings on a system that has no such page.
inline constexpr std::string_view noPrivacySettings =
    "This system has no Full Disk Access switch: Brimvale reads what your account may read.";

// The Full Disk Access alert.
inline constexpr std::string_view accessAlertTitle = "Brimvale does not have Full Disk Access";
inline constexpr std::string_view accessAlertMessage =
    "Without it macOS hides Mail, Messages, Safari and the Trash, and interrupts the scan with a question "
    "for "
    "each of your folders.\n\nAfter an update of Brimvale the switch can look on while access is gone: turn "
    "it "
    "off and on again for Brimvale, let macOS reopen the application, then scan.";

// The help text of an application's icon: the bundle's name without its extension.
std::string appIconHelp(std::string_view path);

// The toolbar and the scanning view.
std::string_view scanButtonLabel(bool hasResult);
std::string filesRead(std::int64_t files);  // grouped in the user's locale
std::string_view cancelHelp(bool hasResult);

// The action bar's two lines.
std::string selectedTotal(std::int64_t bytes);
std::string selectedCount(std::size_t ids);

// The sidebar's number for a pane: none below 1 byte.
std::optional<std::string> sidebarNumber(std::int64_t bytes);

// A date as every date is shown (kept scans, logged cleans, the last background check): the
// locale's abbreviated date with its shortened time, to the minute, in local time.
// "Jun 3, 2024 at 6:13 AM"; English where no language is set.
std::string dateAndTime(Date date);

// The user's locale; English for the untranslated "C" locale (no language set), whose lists and
// times read like a machine's, since the texts here are English.
QLocale userLocale();

// The saved-selections menu.
std::vector<std::string> presetNames(const Settings& settings);  // plain character order
std::string presetTitle(const std::string& name, std::int64_t bytes);
std::string namingMessage(std::size_t ticked);

}  // namespace brimvale::Present
