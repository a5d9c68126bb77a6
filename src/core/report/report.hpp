#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/date.hpp"
#include "model/finding.hpp"
#include "model/records.hpp"

namespace brimvale::Report {

// The display title of every section ("Caches and Logs" …).
const std::map<Section, std::string>& titles();
std::string title(Section section);

// The whole scan as a Markdown document. `findings` none: the result's findings; `selected` none:
// no selection exists (no ticked line, no tick marks). `date` is printed in the local time zone.
std::string markdown(const ScanResult& result, const std::optional<std::vector<Finding>>& findings,
                     const std::optional<std::set<std::string>>& selected, Date date);

// One CSV row per finding, largest first, under a fixed header line.
std::string csv(const std::vector<Finding>& findings, const std::set<std::string>& selected);

}  // namespace brimvale::Report
