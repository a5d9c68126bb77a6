/*
 * Runs Docker's command line tool twice and turns what it prints into findings. scan() takes the
 * summary first, one JSON object per line, and matches each line to a fixed table of kinds with
 * their prune commands. detail() then reads the verbose listing, a single JSON document, and makes
 * one finding per image, container and volume. Every size passes through parse(), which answers 0
 * for text it cannot read, so an odd value never stops a scan. When the verbose listing fails, the
 * summary findings still stand.
 */
#include "scanners/docker_scanner.hpp"

#include <fmt/format.h>

#include <array>

#include "model/format.hpp"
#include "model/json.hpp"
#include "platform/shell.hpp"
#include "platform/tool_support.hpp"
#include "scan/clean_commands.hpp"

namespace brimvale::DockerScanner {

namespace {

using namespace ToolSupport;
using Json::json;

// Bytes that must be reclaimable before a summary row is put in the plan. The comparison is
// strict, so exactly 50 MB stays out.
constexpr std::int64_t kPlanAbove = 50'000'000;

// One kind of the summary: type is compared exactly with the "Type" value Docker prints, and the
// other fields supply the finding's wording, safety and prune command.
struct Row {
    std::string_view type;
    const char* title;
    Safety safety;
    CleanCommands::Kind command;
    const char* note;
};

// Built once on the first call, so the returned reference stays valid. A summary line whose type
// has no row here yields no finding.
const std::vector<Row>& summaryRows() {
    static const std::vector<Row> rows = {
        {"Build Cache", "Build cache", Safety::safe, CleanCommands::Kind::dockerBuilderPrune,
         "Layers kept to speed up builds; the next build takes longer."},
        {"Images", "Images no container uses", Safety::review, CleanCommands::Kind::dockerImagePrune,
         "Pulled or built again when needed."},
        {"Containers", "Stopped containers", Safety::review, CleanCommands::Kind::dockerContainerPrune,
         "Anything written inside a stopped container is lost."},
        {"Local Volumes", "Volumes no container uses", Safety::careful,
         CleanCommands::Kind::dockerVolumePrune, "Volumes hold databases and uploaded files. Final."},
    };
    return rows;
}

// Decimal powers of the units Docker writes, tried in this order.
struct Unit {
    std::string_view suffix;
    int exponent;
};
// "B" has to come last because every other suffix ends with it: tried first, it would turn "1.5GB"
// into "1.5G", which is not a number and would read as 0.
constexpr std::array<Unit, 6> kUnits = {{{"TB", 12}, {"GB", 9}, {"MB", 6}, {"kB", 3}, {"KB", 3}, {"B", 0}}};

// A summary value, read only when it is a string.
std::string summaryText(const json& line, const char* key, std::string fallback) {
    auto it = line.find(key);
    return it != line.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A value of the verbose listing described as text: strings as they are, numbers in decimal.
std::string describe(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return "";
    if (it->is_string()) return it->get<std::string>();
    // Unsigned is tested before integer because the JSON library also reports unsigned values as
    // integers, and one above the signed range would not survive the signed conversion.
    if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
    if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
    if (it->is_number_float()) return fmt::format("{}", it->get<double>());
    return "";
}

// The objects of one array of the verbose listing; none unless it is an array of objects only.
std::vector<const json*> objects(const json& document, const char* key) {
    // The pointers refer into the document, which must outlive the returned vector.
    std::vector<const json*> out;
    auto it = document.find(key);
    if (it == document.end() || !it->is_array()) return out;
    for (const json& element : *it) {
        // One element of another type discards those already gathered, so a list is taken whole or
        // not at all.
        if (!element.is_object()) return {};
        out.push_back(&element);
    }
    return out;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

Finding imageFinding(const json& image) {
    const std::string id = describe(image, "ID");
    const std::string repository = describe(image, "Repository");
    // An image without a repository is shown by a shortened id; the finding's own id and the
    // remove command keep the full one.
    const std::string name = repository == "<none>"
                                 ? "untagged " + prefixScalars(removeAll(id, "sha256:"), 12)
                                 : repository + ":" + describe(image, "Tag");
    const std::int64_t users = wholeNumber(describe(image, "Containers")).value_or(0);
    std::string detail = "Created " + describe(image, "CreatedSince") + ". " + describe(image, "Size") +
                         " in all, " + describe(image, "SharedSize") + " shared with other images.";
    const bool idle = users == 0;
    if (idle)
        detail += " Pulled or built again when needed.";
    else
        detail += " Used by " + std::to_string(users) + " container" + plural(users) + ".";
    // The size is the image's unique part, because layers shared with other images stay on disk
    // when this one is removed. An image in use is listed for information only and carries no
    // action.
    return Finding("docker-image:" + id, Section::containers,
                   idle ? "Docker images no container uses" : "Docker images in use", name, detail, {},
                   parse(describe(image, "UniqueSize")), idle ? Safety::review : Safety::info,
                   idle ? CleanCommands::action(CleanCommands::Kind::dockerRemoveImage, id)
                        : CleanAction(CleanAction::none));
}

// A running container is informational with no action; otherwise the finding offers removal and
// warns of the loss. Its size text may carry a second figure, as in "12MB (virtual 150MB)", of
// which parse() reads only the first word, giving 12,000,000.
Finding containerFinding(const json& container) {
    const std::string id = describe(container, "ID");
    const bool running = describe(container, "State") == "running";
    std::string detail = describe(container, "Image") + ". " + describe(container, "Status") + ".";
    if (!running) detail += " What was written inside it, outside its volumes, is lost with it.";
    return Finding("docker-container:" + id, Section::containers,
                   running ? "Docker containers running" : "Docker containers stopped",
                   describe(container, "Names"), detail, {}, parse(describe(container, "Size")),
                   running ? Safety::info : Safety::review,
                   running ? CleanAction(CleanAction::none)
                           : CleanCommands::action(CleanCommands::Kind::dockerRemoveContainer, id));
}

Finding volumeFinding(const json& volume) {
    const std::string name = describe(volume, "Name");
    const std::int64_t links = wholeNumber(describe(volume, "Links")).value_or(0);
    // A name of exactly 64 hex digits is the kind Docker generates for a volume created without
    // one. Only the title is cut to 12 characters; the id and the remove command need the whole
    // name.
    const bool anonymous = name.size() == 64 && std::all_of(name.begin(), name.end(), isHex);
    const bool mounted = links != 0;
    std::string detail =
        mounted ? "Mounted by " + std::to_string(links) + " container" + plural(links) + "."
                : "No container, running or stopped, mounts it. Volumes hold databases and uploads: final.";
    return Finding("docker-volume:" + name, Section::containers,
                   mounted ? "Docker volumes in use" : "Docker volumes no container uses",
                   anonymous ? "anonymous " + name.substr(0, 12) : name, detail, {},
                   parse(describe(volume, "Size")), mounted ? Safety::info : Safety::careful,
                   mounted ? CleanAction(CleanAction::none)
                           : CleanCommands::action(CleanCommands::Kind::dockerRemoveVolume, name));
}

// Gives nothing for a line that is not a JSON object, has no text "Type" or names an unknown type,
// so the caller can pass every output line through.
std::optional<Finding> summaryFinding(std::string_view text) {
    auto line = Json::parse(text);
    if (!line || !line->is_object()) return std::nullopt;
    auto type = line->find("Type");
    if (type == line->end() || !type->is_string()) return std::nullopt;
    const std::string typeName = type->get<std::string>();
    for (const Row& row : summaryRows()) {
        if (row.type != typeName) continue;
        const std::int64_t size = parse(summaryText(*line, "Size", ""));
        const std::int64_t reclaimable = parse(summaryText(*line, "Reclaimable", ""));
        // Counts that are absent or not strings show as "?". The text quotes the total size, while
        // the finding's size is only the reclaimable part.
        std::string detail = summaryText(*line, "TotalCount", "?") + " in total, " +
                             summaryText(*line, "Active", "?") + " in use, " + Format::bytes(size) +
                             " altogether. " + row.note;
        // 1.2 GB of reclaimable build cache enters the plan, but the same amount in volumes does
        // not, since their row is marked careful.
        return Finding("docker:" + typeName, Section::containers, "Docker", row.title, detail, {},
                       reclaimable, row.safety, CleanCommands::action(row.command), std::nullopt,
                       reclaimable > kPlanAbove && row.safety != Safety::careful);
    }
    return std::nullopt;
}

}  // namespace

Result scan() {
    Result result;
    // Without Docker installed the result is empty and has no note; the note is kept for a Docker
    // that is present but does not answer.
    if (!Shell::which("docker")) return result;
    Shell::Output out = run({"docker", "system", "df", "--format", "{{json .}}"}, kSummaryTimeout);
    if (!out.ok()) {
        result.note = kNotRunningNote;
        return result;
    }
    for (std::string_view line : lines(out.stdout))
        if (auto finding = summaryFinding(line)) result.findings.push_back(std::move(*finding));
    // Appended after the summary rows, so the totals come first.
    for (Finding& finding : detail()) result.findings.push_back(std::move(finding));
    return result;
}

std::vector<Finding> detail() {
    std::vector<Finding> findings;
    Shell::Output out = run({"docker", "system", "df", "-v", "--format", "{{json .}}"}, kDetailTimeout);
    if (!out.ok()) return findings;
    // Kept in a local for the whole function because objects() hands out pointers into it.
    auto document = Json::parse(out.stdout);
    if (!document || !document->is_object()) return findings;
    for (const json* image : objects(*document, "Images")) findings.push_back(imageFinding(*image));
    for (const json* container : objects(*document, "Containers"))
        findings.push_back(containerFinding(*container));
    for (const json* volume : objects(*document, "Volumes")) findings.push_back(volumeFinding(*volume));
    return findings;
}

// For "1.2GB (26%)" the first word is "1.2GB", the unit has exponent 9, the whole part is "1" and
// the fraction "2" is padded to "200000000", which gives 1,200,000,000.
std::int64_t parse(std::string_view text) {
    std::vector<std::string_view> words = split(text, ' ');
    std::string_view word = words.empty() ? std::string_view() : words.front();
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
        if (word.ends_with(u.suffix)) {
            unit = &u;
            break;
        }
    }
    // A bare number such as "12" has no unit and reads as 0.
    if (!unit) return 0;
    word.remove_suffix(unit->suffix.size());

    // Plain decimal digits with at most one point: no sign, exponent, hex, "inf" or "nan". Since
    // every unit is a power of ten, the truncated product is exact in integers: the whole part
    // scaled, plus as many fraction digits as the unit has zeros.
    const size_t point = word.find('.');
    std::string_view whole = word.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : word.substr(point + 1);
    // Refuses "GB" and ".GB", while ".5GB" and "5.GB" still have digits on one side and pass.
    if (whole.empty() && fraction.empty()) return 0;
    // Digits finer than a byte are cut and missing ones filled with zeros: "1.2345kB" keeps "234"
    // and gives 1234, and "1.5B" keeps none and gives 1.
    std::string fractionDigits(fraction.substr(0, static_cast<size_t>(unit->exponent)));
    fractionDigits.resize(static_cast<size_t>(unit->exponent), '0');
    auto isDigits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Checks the uncut fraction, so a second point or a stray character is refused even where the
    // cut would have dropped it.
    if (!isDigits(whole) || !isDigits(fraction)) return 0;

    std::int64_t scale = 1;
    for (int i = 0; i < unit->exponent; ++i) scale *= 10;
    auto wholeValue = whole.empty() ? std::optional<std::int64_t>(0) : wholeNumber(whole);
    auto fractionValue =
        fractionDigits.empty() ? std::optional<std::int64_t>(0) : wholeNumber(fractionDigits);
    if (!wholeValue || !fractionValue) return 0;
    std::int64_t bytes = 0;
    // "9223373TB" exceeds the signed 64-bit maximum of about 9.22 × 10^18, so it gives 0 instead
    // of wrapping round.
    if (__builtin_mul_overflow(*wholeValue, scale, &bytes) ||
        __builtin_add_overflow(bytes, *fractionValue, &bytes))
        return 0;
    return bytes;
}

}  // namespace brimvale::DockerScanner
