#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace brimvale {

class AppModel;

// Fills the detail area while a scan runs: files read so far, the stage, and a way to cancel.
class ScanningView : public QWidget {
    Q_OBJECT

  public:
    explicit ScanningView(AppModel& model, QWidget* parent = nullptr);

    QPushButton& cancelButton() { return *cancel_; }

  private:
    void render();

    AppModel& model_;
    QLabel* files_;
    QLabel* stage_;
    QPushButton* cancel_;
};

}  // namespace brimvale
