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
    // Adds rows after the others; the rows shown stay as they are.
    void append(std::vector<Failure> more);
    void clear();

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

// What a clean or an uninstall left: the bytes cleaned, the free space now, and every item that
// could not be cleaned with the reason; after them, or alone, a failed export or eject. Open, it
// follows the model: a failure that comes meanwhile is added to its list.
class ResultSheet : public QDialog {
    Q_OBJECT

  public:
    ResultSheet(AppModel& model, QWidget* parent = nullptr);

    QLabel& headline() { return *headline_; }
    QLabel& freeLine() { return *freeLine_; }
    QLabel& failedHeading() { return *failedHeading_; }
    // Each failure a row to be on; Ctrl+C and its "Copy" copy its reason.
    ButtonRowsView& failures() { return *failures_; }
    FailureRows& failureRows() { return *rows_; }

  private:
    // Reads what the model added to its outcomes since the last time.
    void render();

    AppModel& model_;
    std::size_t read_ = 0;        // the outcomes read so far
    std::size_t notCleaned_ = 0;  // of them, the items of a clean that failed
    std::size_t others_ = 0;      // and the failures of acts that clean nothing
    QString firstOther_;
    QLabel* symbol_;
    QLabel* headline_;
    QLabel* freeLine_;
    QLabel* failedHeading_;
    FailureRows* rows_;
    ButtonRowsView* failures_;
    FailureDelegate* delegate_;
};

}  // namespace brimvale
