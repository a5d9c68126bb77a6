/*
 * Decides what the detail area shows from the scan phase, the selected pane and whether a result
 * exists; a pane not listed in worksWithoutResult() counts as needing a result, a newly added one
 * too.
 */
#include "present/routing.hpp"

namespace brimvale::Routing {

bool worksWithoutResult(Pane pane) {
    switch (pane) {
        case Pane::overview:
        case Pane::history:
        case Pane::log:
        case Pane::exclusions:
        case Pane::monitor:
            return true;
        default:
            return false;
    }
}

Route route(AppModel::Phase phase, std::optional<Pane> pane, bool hasResult) {
    const Pane p = pane.value_or(Pane::overview);
    if (phase == AppModel::Phase::scanning) return {Detail::scanning, p};
    if (worksWithoutResult(p) || hasResult) return {Detail::pane, p};
    return {Detail::emptyState, p};
}

}  // namespace brimvale::Routing
