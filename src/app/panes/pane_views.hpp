#pragma once

#include <QWidget>

#include "model/pane.hpp"

namespace brimvale {

class AppModel;

namespace PaneViews {

// The view the detail area shows for `pane`. A pane whose view is not built yet shows its
// header and a plain note saying so. To add a pane's view, give it its case in `make`.
QWidget* make(Pane pane, AppModel& model);
bool built(Pane pane);

// The empty state of a pane that needs a scan result before the first scan: the pane's title,
// symbol and subtitle, and a button that scans.
QWidget* beforeFirstScan(Pane pane, AppModel& model);

}  // namespace PaneViews

}  // namespace brimvale
