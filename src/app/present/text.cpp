/*
 * Turns sizes, counts, findings and dates into the short English texts of the window. They are
 * built from the arguments alone, except that the grouped file count and the dates also follow the
 * user's locale, and the dates the local time zone. For one finding, location() gives the
 * shortened line of a row, while copiedPaths() and copiedCommand() give the full text.
 */
#include "present/text.hpp"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

#include "model/format.hpp"
#include "util/paths.hpp"

namespace brimvale::Present {

namespace {

// The separator goes in only once `out` holds text, so there is none at the start. Empty words at
// the front leave no trace: {"", "a"} gives "a".
std::string joined(const std::vector<std::string>& words, std::string_view between) {
    std::string out;
    for (const std::string& word : words) {
        if (!out.empty()) out += between;
        out += word;
    }
    return out;
}

}  // namespace

std::string counted(std::int64_t n, std::string_view word) {
    return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

std::string sizeOrEmpty(std::int64_t bytes) {
    return bytes < 1 ? std::string() : Format::bytes(bytes);
}

std::string freeLine(const VolumeInfo& volume) {
    return Format::bytes(volume.free) + " free of " + Format::bytes(volume.total);
}

std::string location(const Finding& finding, std::string_view home) {
    // A command is shown instead of any paths, with the administrator kind marked by sudo; the
    // other kinds go on to the paths below.
    switch (finding.action.kind) {
        case CleanAction::command:
            return "$ " + joined(finding.action.arguments, " ");
        case CleanAction::adminCommand:
            return "$ sudo " + joined(finding.action.arguments, " ");
        default:
            break;
    }
    // front() needs at least one path; a finding without any, such as a login item, gets an empty
    // line.
    if (finding.paths.empty()) return {};
    // Through the engine's helper: a plain text prefix test would turn /home/alice into "~ice"
    // for the home /home/al.
    std::string line = home.empty() ? finding.paths.front() : Paths::homeForm(finding.paths.front(), home);
    // Three paths give the first one and "+2 more".
    if (finding.paths.size() > 1) line += "   +" + std::to_string(finding.paths.size() - 1) + " more";
    return line;
}

std::string freesNote(std::int64_t frees) {
    return "frees " + Format::bytes(frees);
}

std::string freesHelp(std::int64_t bytes, std::int64_t frees) {
    return "Part of it shares its blocks with a copy that stays (a clone): removing it gives back " +
           Format::bytes(frees) + ", not " + Format::bytes(bytes) + ".";
}

std::string copiedPaths(const Finding& finding) {
    return joined(finding.paths, "\n");
}

std::optional<std::string> copiedCommand(const Finding& finding) {
    // An administrator command gives none as well, although location() shows it.
    if (finding.action.kind != CleanAction::command) return std::nullopt;
    return joined(finding.action.arguments, " ");
}

Figure paneFigure(std::int64_t planBytes, std::int64_t shown) {
    // Planned bytes win over the count. A plan whose findings free nothing has 0 bytes and so
    // shows the count.
    if (planBytes >= 1) return {Format::bytes(planBytes), "in the plan"};
    return {std::to_string(shown), shown == 1 ? "item" : "items"};
}

std::string_view groupLink(bool allTicked) {
    return allTicked ? "Deselect All" : "Select All";
}

std::string_view tickAction(bool ticked) {
    return ticked ? "Deselect" : "Select";
}

std::optional<std::string_view> needsAccessTo(Pane pane) {
    // The phrases have no full stop or capital of their own, since accessHeadline() puts them
    // after "could not read".
    switch (pane) {
        case Pane::applications:
        case Pane::leftovers:
            return "the containers of other applications";
        case Pane::caches:
            return "the caches of protected applications";
        case Pane::system:
            return "the Trash and device backups";
        case Pane::chat:
            return "Messages and the containers of chat applications";
        case Pane::mail:
            return "Mail";
        case Pane::browsers:
            return "what Safari keeps";
        default:
            return std::nullopt;
    }
}

std::string accessHeadline(std::string_view what) {
    return "Brimvale could not read " + std::string(what);
}

std::string appIconHelp(std::string_view path) {
    const std::string_view last = Paths::lastComponent(path);
    // Only the last extension goes: "/Applications/Old Game.app" gives "Old Game". A name without
    // a dot, or with its only dot in front, stays whole, as cutting there would leave nothing.
    const auto dot = last.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? last : last.substr(0, dot));
}

std::string_view scanButtonLabel(bool hasResult) {
    return hasResult ? "Scan Again" : "Scan";
}

std::string filesRead(std::int64_t files) {
    return QLocale().toString(static_cast<qlonglong>(files)).toStdString() + " files read";
}

std::string_view cancelHelp(bool hasResult) {
    return hasResult ? "Stops the scan and keeps what the last one found." : "Stops the scan.";
}

std::string selectedTotal(std::int64_t bytes) {
    return Format::bytes(bytes) + " selected";
}

std::string selectedCount(std::size_t ids) {
    return counted(static_cast<std::int64_t>(ids), "item") + ", across all categories";
}

std::optional<std::string> sidebarNumber(std::int64_t bytes) {
    // Negative totals count as none too.
    if (bytes < 1) return std::nullopt;
    return Format::bytes(bytes);
}

std::vector<std::string> presetNames(const Settings& settings) {
    std::vector<std::string> names;
    for (const auto& entry : settings.presets) names.push_back(entry.first);  // a std::map: byte order
    return names;
}

std::string presetTitle(const std::string& name, std::int64_t bytes) {
    return name + "  (" + Format::bytes(bytes) + ")";
}

std::string namingMessage(std::size_t ticked) {
    return std::to_string(ticked) +
           " ticked items are remembered. After a later scan, the ones still found are ticked again.";
}

QLocale userLocale() {
    return QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale();
}

std::string dateAndTime(Date date) {
    const QLocale locale = userLocale();
    // Qt names no abbreviated style: the locale's long date without its weekday, the month
    // shortened ("dddd, MMMM d, yyyy" gives "MMM d, yyyy", "dddd d MMMM yyyy" gives "d MMM yyyy").
    static const QRegularExpression weekday(QStringLiteral("dddd[,\u060C]?\\s*|[,\u060C]?\\s*dddd"));
    QString day = locale.dateFormat(QLocale::LongFormat);
    // The weekday goes with the comma and blanks beside it, on whichever side it stands: "yyyy
    // MMMM d, dddd" leaves "yyyy MMMM d".
    day.remove(weekday).replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    // Some locales' short time still carries seconds.
    static const QRegularExpression seconds(QStringLiteral("[:.]ss"));
    QString time = locale.timeFormat(QLocale::ShortFormat);
    // "h:mm:ss AP" becomes "h:mm AP".
    time.remove(seconds);
    const QDateTime when = QDateTime::fromSecsSinceEpoch(date.seconds).toLocalTime();
    const QString between =
        locale.language() == QLocale::English ? QStringLiteral(" at ") : QStringLiteral(", ");
    // Date and time are formatted apart and joined afterwards: inside one pattern the letters of "
    // at " would be read as format codes, the "a" as the AM/PM mark.
    return (locale.toString(when.date(), day.trimmed()) + between + locale.toString(when.time(), time))
        .toStdString();
}

}  // namespace brimvale::Present
