/*
 * Builds an argument list from a kind and an operand, and reads such a list back into the two,
 * both from one table of word sequences. arguments() puts the operand in the placeholder without
 * checking it; the rules in fits() apply in match() alone. An operand that breaks them still
 * yields a list, but one that match() turns down. The table and the list of kinds are built on
 * first use and stay unchanged, so references to them remain valid.
 */
#include "scan/clean_commands.hpp"

#include <algorithm>
#include <cctype>

#include "util/paths.hpp"

namespace brimvale::CleanCommands {

namespace {

// Places in a shape that the operand fills. No fixed word looks like them.
constexpr std::string_view kName = "<name>";
constexpr std::string_view kPath = "<path>";
constexpr std::string_view kDevice = "<device>";

// The words are views of string literals, so copying a shape never leaves one dangling.
struct Shape {
    Kind kind;
    std::vector<std::string_view> words;
};

// Two shapes of equal length differ in at least one fixed word, so a list fits one row at most and
// the order of rows does not affect match().
const std::vector<Shape>& table() {
    static const std::vector<Shape> kShapes = {
        {Kind::brewUninstall, {"brew", "uninstall", kName}},
        {Kind::brewAutoremove, {"brew", "autoremove"}},
        {Kind::brewCleanup, {"brew", "cleanup", "--prune=all", "-s"}},
        {Kind::dockerBuilderPrune, {"docker", "builder", "prune", "-af"}},
        {Kind::dockerImagePrune, {"docker", "image", "prune", "-af"}},
        {Kind::dockerContainerPrune, {"docker", "container", "prune", "-f"}},
        {Kind::dockerVolumePrune, {"docker", "volume", "prune", "-af"}},
        {Kind::dockerRemoveImage, {"docker", "rmi", kName}},
        {Kind::dockerRemoveContainer, {"docker", "rm", kName}},
        {Kind::dockerRemoveVolume, {"docker", "volume", "rm", kName}},
        {Kind::gitRepack, {"git", "-C", kPath, "gc", "--prune=now"}},
        {Kind::simulatorDelete, {"xcrun", "simctl", "delete", kDevice}},
        {Kind::simulatorRuntimeDelete, {"xcrun", "simctl", "runtime", "delete", kName}},
    };
    return kShapes;
}

// The search result is dereferenced as it is, so a new Kind needs its row in table() before
// anything asks for its shape.
const Shape& shape(Kind kind) {
    const auto& shapes = table();
    return *std::find_if(shapes.begin(), shapes.end(), [kind](const Shape& s) { return s.kind == kind; });
}

bool isOperand(std::string_view word) {
    return word == kName || word == kPath || word == kDevice;
}

// A simulator as the scanners name one: its identifier in UUID form, or "unavailable". Never "all",
// "booted" or a device name, which would reach other simulators than the finding's.
bool simulatorDevice(std::string_view value) {
    if (value == "unavailable") return true;
    if (value.size() != 36) return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // Groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23, and make 36
        // characters in all.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? value[i] != '-' : !std::isxdigit(static_cast<unsigned char>(value[i]))) return false;
    }
    return true;
}

// A name is never read as an option, and a path names one place whatever the working folder.
bool fits(std::string_view place, std::string_view value) {
    // A NUL would end the argument early when passed as a C string, so the command would see
    // another value than the one checked here.
    if (value.empty() || value.find('\0') != std::string_view::npos) return false;
    if (place == kDevice) return simulatorDevice(value);
    if (place == kName) return !value.starts_with('-');
    // The size test turns down "/" itself, and the comparison accepts a path only if standardising
    // leaves it as it was.
    return value.size() > 1 && value.front() == '/' && Paths::standardize(value) == value;
}

}  // namespace

const std::vector<Kind>& all() {
    static const std::vector<Kind> kinds = [] {
        std::vector<Kind> out;
        for (const Shape& s : table()) out.push_back(s.kind);
        return out;
    }();
    return kinds;
}

std::vector<std::string> arguments(Kind kind, std::string_view operand) {
    std::vector<std::string> out;
    for (std::string_view word : shape(kind).words) out.emplace_back(isOperand(word) ? operand : word);
    return out;
}

CleanAction action(Kind kind, std::string_view operand) {
    return CleanAction(CleanAction::command, arguments(kind, operand));
}

std::optional<Match> match(const std::vector<std::string>& list) {
    for (const Shape& s : table()) {
        // Equal lengths let one index serve both lists below.
        if (s.words.size() != list.size()) continue;
        Match found{s.kind, {}};
        bool same = true;
        // With "docker", "rmi", "-f" the fixed words agree, but "-f" begins with a dash, so fits()
        // ends the loop and the list matches no shape.
        for (std::size_t i = 0; i < list.size() && same; ++i) {
            if (isOperand(s.words[i])) {
                same = fits(s.words[i], list[i]);
                found.operand = list[i];
            } else {
                same = s.words[i] == list[i];
            }
        }
        if (same) return found;
    }
    return std::nullopt;
}

}  // namespace brimvale::CleanCommands
