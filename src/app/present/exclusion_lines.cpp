#include "present/exclusion_lines.hpp"

#include <QString>

#include <algorithm>

#include "util/paths.hpp"

namespace brimvale::ExclusionLines {

namespace {

// Plain code-point order of the canonically composed text: case first, no locale rules. UTF-8
// bytes compare in code-point order.
std::string sortKey(const std::string& text) {
    return QString::fromStdString(text).normalized(QString::NormalizationForm_C).toStdString();
}

}  // namespace

std::vector<Line> folders(const Exclusions& exclusions, std::string_view home) {
    std::vector<Line> out;
    for (const std::string& path : exclusions.folders) out.push_back({path, Paths::homeForm(path, home), {}});
    std::stable_sort(out.begin(), out.end(),
                     [](const Line& a, const Line& b) { return sortKey(a.key) < sortKey(b.key); });
    return out;
}

std::vector<Line> items(const Exclusions& exclusions, std::string_view home) {
    std::vector<Line> out;
    for (const auto& [id, title] : exclusions.items) out.push_back({id, title, Paths::homeForm(id, home)});
    std::stable_sort(out.begin(), out.end(),
                     [](const Line& a, const Line& b) { return sortKey(a.title) < sortKey(b.title); });
    return out;
}

}  // namespace brimvale::ExclusionLines
