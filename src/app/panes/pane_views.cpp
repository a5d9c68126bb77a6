#include "panes/pane_views.hpp"

#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "panes/apps_pane.hpp"
#include "panes/exclusions_view.hpp"
#include "panes/findings_pane.hpp"
#include "panes/log_pane.hpp"
#include "panes/history_view.hpp"
#include "panes/overview_view.hpp"
#include "panes/plan_view.hpp"
#include "panes/storage_map_view.hpp"
#include "panes/volumes_view.hpp"
#include "widgets/empty_state.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"

namespace brimvale::PaneViews {

namespace {

bool isCategoryPane(Pane pane) {
    switch (pane) {
        case Pane::leftovers:
        case Pane::startup:
        case Pane::developer:
        case Pane::git:
        case Pane::homebrew:
        case Pane::containers:
        case Pane::ai:
        case Pane::caches:
        case Pane::system:
        case Pane::largeFiles:
        case Pane::duplicates:
        case Pane::media:
        case Pane::chat:
        case Pane::cloud:
        case Pane::mail:
        case Pane::browsers:
        case Pane::downloads:
            return true;
        default:
            return false;
    }
}

QWidget* notBuiltYet(Pane pane) {
    auto* view = new QWidget;
    view->setAccessibleName(Style::qt(Panes::title(pane)));
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new PaneHeader(pane, Style::qt(Panes::blurb(pane))));
    column->addWidget(divider());
    auto* empty = new EmptyState;
    empty->set(Panes::icon(pane), "Not built yet",
               "The " + Style::qt(Panes::title(pane)) + " pane is not built yet.");
    column->addWidget(empty, 1);
    return view;
}

}  // namespace

// The panes of the disks, the map, the overview, the history and the exclusions.
QWidget* makeOther(Pane pane, AppModel& model) {
    switch (pane) {
        case Pane::overview:
            return new OverviewView(model);
        case Pane::volumes:
            return new VolumesView(model);
        case Pane::history:
            return new HistoryView(model);
        case Pane::map:
            return new StorageMapView(model);
        case Pane::exclusions:
            return new ExclusionsView(model);
        default:
            return nullptr;
    }
}

bool built(Pane pane) {
    return pane == Pane::plan || pane == Pane::applications || pane == Pane::log || isCategoryPane(pane) ||
           pane == Pane::overview || pane == Pane::volumes || pane == Pane::history || pane == Pane::map ||
           pane == Pane::exclusions;
}

QWidget* make(Pane pane, AppModel& model) {
    if (pane == Pane::plan) return new PlanView(model);
    if (QWidget* view = makeOther(pane, model)) return view;
    if (isCategoryPane(pane)) return new FindingsPane(model, pane);
    if (pane == Pane::applications) return new AppsPane(model);
    if (pane == Pane::log) return new LogPane(model);
    return notBuiltYet(pane);
}

QWidget* beforeFirstScan(Pane pane, AppModel& model) {
    auto* empty = new EmptyState;
    empty->setAccessibleName(Style::qt(Panes::title(pane)));
    empty->set(Panes::icon(pane), Style::qt(Panes::title(pane)),
               Style::qt(Panes::blurb(pane)) + "\nScan this Mac to fill this category.");
    empty->setAction("Scan This Mac", [&model] { model.scan(false); });
    return empty;
}

}  // namespace brimvale::PaneViews
