#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/date.hpp"

namespace brimvale {

// The areas of findings, in the order the reports and the summary list them.
enum class Section {
    applications,
    leftovers,
    startup,
    developer,
    git,
    homebrew,
    containers,
    ai,
    caches,
    system,
    largeFiles,
    duplicates,
    media,
    cloud,
    volumes,
    mail,
    chat,
    browsers,
    downloads,
};

namespace Sections {
const std::array<Section, 19>& allCases();
std::string_view rawValue(Section section);
std::optional<Section> fromRaw(std::string_view text);  // case-sensitive
}  // namespace Sections

// Ordered by value: safe < review < careful < info.
enum class Safety : int { safe = 0, review = 1, careful = 2, info = 3 };

namespace Safeties {
std::optional<Safety> fromValue(long long value);
inline int value(Safety s) {
    return static_cast<int>(s);
}
std::string_view name(Safety s);  // "safe", "review", "careful", "info"
}  // namespace Safeties

struct CleanAction {
    enum Kind { deleteContents, delete_, trash, command, adminDelete, adminCommand, evict, none };

    Kind kind = none;
    std::vector<std::string> arguments;  // only for command and adminCommand

    CleanAction() = default;
    CleanAction(Kind k) : kind(k) {}  // NOLINT: a plain case reads as its kind
    CleanAction(Kind k, std::vector<std::string> args) : kind(k), arguments(std::move(args)) {}

    static std::string_view caseName(Kind k);
    static std::optional<Kind> kindFromName(std::string_view name);
    bool hasArguments() const { return kind == command || kind == adminCommand; }

    bool operator==(const CleanAction& o) const {
        return kind == o.kind && (!hasArguments() || arguments == o.arguments);
    }
};

// A labelled share of a size.
struct Part {
    std::string label;
    std::int64_t bytes = 0;

    bool operator==(const Part&) const = default;

    // Drops small shares, sorts by size and folds what lies beyond the first n into one
    // "<k> smaller ones" share.
    static std::vector<Part> top(std::vector<Part> parts, std::size_t n);
};

struct Finding {
    std::string id;
    Section section = Section::applications;
    std::string group;
    std::string title;
    std::string detail;
    std::vector<std::string> paths;
    std::int64_t bytes = 0;
    Safety safety = Safety::info;
    CleanAction action;
    std::optional<Date> lastUsed;
    bool inPlan = false;
    std::optional<std::vector<Part>> breakdown;
    std::optional<std::string> app;
    std::optional<std::int64_t> frees;

    Finding() = default;
    Finding(std::string id, Section section, std::string group, std::string title, std::string detail,
            std::vector<std::string> paths, std::int64_t bytes, Safety safety, CleanAction action,
            std::optional<Date> lastUsed = std::nullopt, bool inPlan = false,
            std::optional<std::vector<Part>> breakdown = std::nullopt,
            std::optional<std::string> app = std::nullopt);

    std::int64_t reclaim() const { return frees ? *frees : bytes; }
    bool isActionable() const { return action.kind != CleanAction::none; }
    bool needsAdmin() const {
        return action.kind == CleanAction::adminCommand || action.kind == CleanAction::adminDelete;
    }

    bool operator==(const Finding&) const = default;
};

}  // namespace brimvale

template <>
struct std::hash<brimvale::Date> {
    std::size_t operator()(const brimvale::Date& d) const noexcept {
        return std::hash<std::int64_t>{}(d.seconds);
    }
};
template <>
struct std::hash<brimvale::CleanAction> {
    std::size_t operator()(const brimvale::CleanAction& a) const noexcept;
};
template <>
struct std::hash<brimvale::Part> {
    std::size_t operator()(const brimvale::Part& p) const noexcept;
};
template <>
struct std::hash<brimvale::Finding> {
    std::size_t operator()(const brimvale::Finding& f) const noexcept;
};
