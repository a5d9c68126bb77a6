#pragma once

#include <QWidget>

class QStackedWidget;

namespace brimvale {

class AppModel;
class EmptyState;
class FindingList;

// The cleanup plan: what the scan recommends, one section per safety level (safe, review,
// careful), with buttons that tick the plan up to a level.
class PlanView : public QWidget {
    Q_OBJECT

  public:
    explicit PlanView(AppModel& model, QWidget* parent = nullptr);

    FindingList& list() { return *list_; }

  private:
    void render();

    AppModel& model_;
    QStackedWidget* body_;
    FindingList* list_;
    EmptyState* empty_;
};

}  // namespace brimvale
