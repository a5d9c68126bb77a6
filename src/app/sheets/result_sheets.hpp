#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QLabel>

#include "widgets/button_rows.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QCloseEvent;
class QProgressBar;
class QPushButton;

namespace brimvale {

class AppModel;

// The outcomes that failed, each with its reason, as rows of a list.
class FailureRows : public QAbstractListModel {
    Q_OBJECT

  public:
    struct Failure {
        std::string id;
        QString title;
        QString message;
    };

    explicit FailureRows(std::vector<Failure> failures, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const Failure& failure(int row) const { return failures_[static_cast<std::size_t>(row)]; }

  private:
    std::vector<Failure> failures_;
};

// Paints a failure: its title over its reason, wrapped. A reason is measured once, however many
// failures give it.
class FailureDelegate : public RowDelegate {
    Q_OBJECT

  public:
    FailureDelegate(FailureRows& rows, QObject* parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  protected:
    void paintRow(QPainter& painter, const QStyleOptionViewItem& option,
                  const QModelIndex& index) const override;

  private:
    int messageHeight(const QString& message) const;

    FailureRows& rows_;
    // Measured, never shown.
    std::unique_ptr<QLabel> title_;
    std::unique_ptr<QLabel> message_;
    int titleHeight_;
    mutable std::unordered_map<QString, int> heights_;
};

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
    // Each failure a row to be on; Ctrl+C and its "Copy" copy its reason.
    ButtonRowsView& failures() { return *failures_; }
    FailureRows& failureRows() { return *rows_; }

  private:
    AppModel& model_;
    QLabel* symbol_;
    QLabel* headline_;
    QLabel* freeLine_;
    QLabel* failedHeading_;
    FailureRows* rows_;
    ButtonRowsView* failures_;
    FailureDelegate* delegate_;
};

}  // namespace brimvale
