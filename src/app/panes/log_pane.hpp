#pragma once

#include <QWidget>

#include "store/clean_log.hpp"

class QListWidget;
class QPushButton;
class QStackedWidget;

namespace brimvale {

class AppModel;
class EmptyState;
class SymbolLabel;

// Every logged clean and uninstall, newest first, item by item, with Put Back while the Trash
// still holds an item, the note putting back leaves, and clearing the log.
class LogPane : public QWidget {
    Q_OBJECT

  public:
    explicit LogPane(AppModel& model, QWidget* parent = nullptr);

    QListWidget& list() { return *list_; }
    QPushButton& clearButton() { return *clear_; }
    QWidget& banner() { return *banner_; }
    // Asks before clearing; `confirmed` stands for the answer in tests.
    void clearLog(std::optional<bool> confirmed = std::nullopt);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void render();
    // Each line as tall as its texts need at the list's width.
    void fitLines();
    QWidget* header(const CleanRecord& record);
    QWidget* row(const CleanRecord& record, const CleanRecord::Item& item);

    AppModel& model_;
    QPushButton* clear_;
    QWidget* banner_;
    SymbolLabel* note_;
    QStackedWidget* body_;
    QListWidget* list_;
    EmptyState* empty_;
    bool renderPending_ = false;
};

}  // namespace brimvale
