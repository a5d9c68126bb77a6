#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace brimvale {

class AppModel;

// Under the detail area while findings are ticked: their total, how many, and the way to the
// confirm sheet.
class ActionBar : public QWidget {
    Q_OBJECT

  public:
    explicit ActionBar(AppModel& model, QWidget* parent = nullptr);

    const QLabel& total() const { return *total_; }
    const QLabel& count() const { return *count_; }
    QPushButton& deselectButton() { return *deselect_; }
    QPushButton& reviewButton() { return *review_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void render();

    AppModel& model_;
    QLabel* total_;
    QLabel* count_;
    QPushButton* deselect_;
    QPushButton* review_;
};

}  // namespace brimvale
