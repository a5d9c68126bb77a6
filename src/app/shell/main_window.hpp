#pragma once

#include <QMainWindow>

class QLabel;
class QPushButton;

namespace brimvale {

class AppModel;

// The main window. For now it shows the model's state in a few lines and offers to scan; the
// sidebar and the panes take its place.
class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    explicit MainWindow(AppModel& model, QWidget* parent = nullptr);

  private:
    void render();

    AppModel& model_;
    QLabel* title_;
    QLabel* blurb_;
    QLabel* state_;
    QLabel* note_;
    QPushButton* scan_;
    QPushButton* cancel_;
};

}  // namespace brimvale
