#pragma once

#include <QWidget>

#include "model/pane.hpp"

class QLabel;
class QStackedWidget;

namespace brimvale {

class AppModel;
class EmptyState;
class FindingList;

// The pane of one category of findings: those of the pane's section that match the filter,
// grouped by their group, the heaviest group first; with the access notice when the scan could
// not read what the pane depends on.
class FindingsPane : public QWidget {
    Q_OBJECT

  public:
    FindingsPane(AppModel& model, Pane pane, QWidget* parent = nullptr);

    FindingList& list() { return *list_; }

  private:
    void render();

    AppModel& model_;
    Pane pane_;
    QLabel* figure_;
    QLabel* figureCaption_;
    QWidget* notice_ = nullptr;
    QStackedWidget* body_;
    FindingList* list_;
    EmptyState* empty_;
    QWidget* clear_;
};

}  // namespace brimvale
