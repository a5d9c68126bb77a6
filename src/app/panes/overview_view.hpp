#pragma once

#include <QWidget>

namespace brimvale {

class AppModel;
class PanePage;

// The start page: how full the startup disk is and what the plan would give back; before the
// first scan an invitation to scan; after it the access banner, the scan's notes, the three
// safety tiers of the plan, one card per category and the heaviest findings.
class OverviewView : public QWidget {
    Q_OBJECT

  public:
    explicit OverviewView(AppModel& model, QWidget* parent = nullptr);

  private:
    void render();
    QWidget* disk();
    QWidget* start();
    QWidget* accessBanner();
    QWidget* tiers();
    QWidget* categories();
    QWidget* biggest();

    AppModel& model_;
    PanePage* page_;
};

}  // namespace brimvale
