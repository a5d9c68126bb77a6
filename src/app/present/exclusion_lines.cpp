#include "present/exclusion_lines.hpp"

#include <QString>

#include <algorithm>

#include "util/paths.hpp"

namespace brimvale::ExclusionLines {

namespace {

// Plain code-point order of the canonically composed text: case first, no locale rules. UTF-8
// bytes compare in code-point order; ASCII text is composed already.
std::string sortKey(const std::string& text) {
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return text;
    return QString::fromStdString(text).normalized(QString::NormalizationForm_C).toStdString();
}

// The lines in the order of one of their texts, each key made once: thousands of lines are
// sorted whenever one of them goes.
std::vector<Line> sortedBy(std::vector<Line> lines, std::string Line::*text) {
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) keys.emplace_back(sortKey(lines[i].*text), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Line> out;
    out.reserve(lines.size());
    for (const auto& key : keys) out.push_back(std::move(lines[key.second]));
    return out;
}

}  // namespace

std::vector<Line> folders(const Exclusions& exclusions, std::string_view home) {
    std::vector<Line> out;
    out.reserve(exclusions.folders.size());
    for (const std::string& path : exclusions.folders) out.push_back({path, Paths::homeForm(path, home), {}});
    return sortedBy(std::move(out), &Line::key);
}

std::vector<Line> items(const Exclusions& exclusions, std::string_view home) {
    std::vector<Line> out;
    out.reserve(exclusions.items.size());
    for (const auto& [id, title] : exclusions.items) out.push_back({id, title, Paths::homeForm(id, home)});
    return sortedBy(std::move(out), &Line::title);
}

}  // namespace brimvale::ExclusionLines
