#pragma once

#include <QWidget>

#include "model/pane.hpp"

namespace brimvale {

class AppModel;

namespace PaneViews {

// The view the detail area shows for `pane`.
QWidget* make(Pane pane, AppModel& model);

// The empty state of a pane that needs a scan result before the first scan: the pane's title,
// symbol and subtitle, and a button that scans.
QWidget* beforeFirstScan(Pane pane, AppModel& model);

}  // namespace PaneViews

}  // namespace brimvale
