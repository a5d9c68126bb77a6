/*
 * Turns a Pane value into the widget the detail area shows for it. make tries the plan, then the
 * switch in makeOther, then the applications and the log, and takes what is left as a findings
 * category. beforeFirstScan builds a placeholder with a scan button instead. No parent is passed
 * to the new widgets, so the caller has to give them one.
 */
#include "panes/pane_views.hpp"

#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "panes/apps_pane.hpp"
#include "panes/exclusions_view.hpp"
#include "panes/findings_pane.hpp"
#include "panes/history_view.hpp"
#include "panes/log_pane.hpp"
#include "panes/monitor_view.hpp"
#include "panes/overview_view.hpp"
#include "panes/plan_view.hpp"
#include "panes/storage_map_view.hpp"
#include "panes/volumes_view.hpp"
#include "widgets/empty_state.hpp"
#include "widgets/pane_header.hpp"
#include "widgets/style.hpp"

namespace brimvale::PaneViews {

// The panes of the disks, the map, the overview, the history and the exclusions.
QWidget* makeOther(Pane pane, AppModel& model) {
    // The null from the default case tells make to go on with its own tests.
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
        case Pane::monitor:
            return new MonitorView(model, QSystemTrayIcon::isSystemTrayAvailable());
        default:
            return nullptr;
    }
}

QWidget* make(Pane pane, AppModel& model) {
    if (pane == Pane::plan) return new PlanView(model);
    if (QWidget* view = makeOther(pane, model)) return view;
    if (pane == Pane::applications) return new AppsPane(model);
    if (pane == Pane::log) return new LogPane(model);
    // A Pane value that no branch names ends here too, so a new pane that is not a category needs
    // its own case above.
    return new FindingsPane(model, pane);  // the categories
}

QWidget* beforeFirstScan(Pane pane, AppModel& model) {
    auto* empty = new EmptyState;
    empty->setAccessibleName(Style::qt(Panes::title(pane)));
    empty->set(Panes::icon(pane), Style::qt(Panes::title(pane)),
               Style::qt(Panes::blurb(pane)) + "\nScan this Mac to fill this category.");
    // The button keeps a reference to the model, so the model must outlive this widget.
    empty->setAction("Scan This Mac", [&model] { model.scan(false); });
    return empty;
}

}  // namespace brimvale::PaneViews
