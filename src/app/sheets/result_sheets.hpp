#pragma once

#include <QDialog>

class QCloseEvent;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace brimvale {

class AppModel;

// Shown while a clean or an uninstall runs: how far it has gone and what it does now. Only the
// model closes it.
class CleaningSheet : public QDialog {
    Q_OBJECT

  public:
    CleaningSheet(AppModel& model, QWidget* parent = nullptr);

    void reject() override {}  // Escape and the close button do nothing
    QProgressBar& bar() { return *bar_; }
    QLabel& counter() { return *counter_; }
    QLabel& stage() { return *stage_; }

  protected:
    // The user's close does nothing; the application's own, when it quits, goes through.
    void closeEvent(QCloseEvent* event) override;

  private:
    void render();

    AppModel& model_;
    QProgressBar* bar_;
    QLabel* counter_;
    QLabel* stage_;
};

// What a clean, an uninstall, a failed export or a failed eject left: the bytes cleaned, the free
// space now, and every item that could not be cleaned with the reason.
class ResultSheet : public QDialog {
    Q_OBJECT

  public:
    ResultSheet(AppModel& model, QWidget* parent = nullptr);

    QLabel& headline() { return *headline_; }
    QLabel& failedHeading() { return *failedHeading_; }
    QListWidget& failures() { return *failures_; }

  private:
    AppModel& model_;
    QLabel* symbol_;
    QLabel* headline_;
    QLabel* freeLine_;
    QLabel* failedHeading_;
    QListWidget* failures_;
};

}  // namespace brimvale
