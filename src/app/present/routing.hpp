#pragma once

#include <optional>

#include "model/app_model.hpp"
#include "model/pane.hpp"

namespace brimvale::Routing {

// What the window's detail area shows.
enum class Detail {
    scanning,    // the scanning view, whatever pane is selected
    pane,        // the view of `pane`
    emptyState,  // `pane` needs a scan result and there is none yet
};

struct Route {
    Detail detail = Detail::pane;
    Pane pane = Pane::overview;

    bool operator==(const Route&) const = default;
};

// The panes shown with or without a scan result.
bool worksWithoutResult(Pane pane);

// The first rule that applies wins: a scan shows the scanning view; no pane means the
// overview; a pane that needs a result shows the empty state until there is one.
Route route(AppModel::Phase phase, std::optional<Pane> pane, bool hasResult);

}  // namespace brimvale::Routing
