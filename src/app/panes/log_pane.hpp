#pragma once

#include <QAbstractListModel>
#include <QWidget>

#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/clean_log.hpp"
#include "widgets/button_rows.hpp"

class QMenu;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace brimvale {

class AppModel;
class EmptyState;
class SymbolLabel;

// The rows of the log, flat: each record's header, then its items. Rows point into the
// application model's log by position; what the Trash still holds is asked of the disk only for
// the rows shown, and counted for a header's "Put Back All" a slice at a time.
class LogRows : public QAbstractListModel {
    Q_OBJECT

  public:
    struct Row {
        int record = 0;
        int item = -1;  // -1: the record's header
    };

    explicit LogRows(AppModel& model, QObject* parent = nullptr);

    // Follows the model's log: the same records with the same items change in place, each row
    // whose item changed announcing it; any other log is shown anew.
    void refresh();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const Row& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    const CleanRecord& record(int index) const;
    // The item of a row; none for a header.
    const CleanRecord::Item* item(int index) const;
    // Whether the item of a row can be put back: asked once, until the log changes again.
    bool canPutBack(int index) const;
    // Whether that is known without asking the disk.
    bool knowsPutBack(int index) const { return trash_[static_cast<std::size_t>(index)] >= 0; }
    // For a header row: how many of its items can be put back; none while a long record is
    // still being counted (and never counted before).
    std::optional<std::size_t> putBackCount(int index) const;

  private:
    struct Count {
        std::size_t next = 0;  // the next item to look at
        std::size_t sum = 0;
        std::optional<std::size_t> done;  // the last finished count, shown until the next one ends
        bool current = false;             // `done` is of the log as it is now
    };
    void countSome() const;

    AppModel& model_;
    std::vector<Row> rows_;
    std::vector<std::size_t> headers_;                        // the header row of each record
    std::vector<std::pair<std::string, std::size_t>> shape_;  // each record's id and items
    std::vector<char> restored_;                              // per row, as shown
    mutable std::vector<signed char> trash_;                  // per row: -1 not asked yet
    mutable std::vector<Count> counts_;                       // per record
    mutable std::set<std::size_t> asked_;                     // records being counted
    QTimer* counting_;
};

class LogPane;

// Paints a header or an item of the log, with their Put Back buttons.
class LogDelegate : public RowDelegate {
    Q_OBJECT

  public:
    enum Part { putBack, putBackAll };

    LogDelegate(AppModel& model, LogPane& pane, ButtonRowsView& list);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a row's button is, in viewport coordinates (empty when the row has none now).
    QRect buttonRect(int row, Part part) const;
    // The buttons a row shows now, as its menu offers them.
    std::vector<ButtonRowsView::Button> buttonsOf(int row) const;
    // The help text at a point of a row.
    QString helpAt(int row, QPoint at) const;
    // A log shown anew is measured anew.
    void forgetAll() {
        heights_.clear();
        states_.clear();
    }

  protected:
    void paintRow(QPainter& painter, const QStyleOptionViewItem& option,
                  const QModelIndex& index) const override;
    QRect focusRect(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    int heightOf(int row, int width, bool known) const;
    // The width of a row's state text on one line.
    double stateWidth(int row, const CleanRecord::Item& item, bool button) const;
    int textWidth(int rowWidth, bool button) const;

    AppModel& model_;
    LogPane& pane_;
    ButtonRowsView& list_;
    PaintedButton putBack_;
    int headerHeight_ = 0;
    int linkHeight_ = 0;
    // Each row's height at `width_` (0: not measured), and the width of each state text.
    mutable std::vector<int> heights_;
    mutable int width_ = -1;
    mutable std::unordered_map<std::string, double> advances_;
    // Each row's state text on one line: for a row without (0) or with (1) its button.
    mutable std::vector<std::pair<signed char, double>> states_;
    mutable std::unordered_map<std::size_t, QSize> links_;  // the link's size by its count
    mutable bool relayout_ = false;
};

// Every logged clean and uninstall, newest first, item by item, with Put Back while the Trash
// still holds an item, the note putting back leaves, and clearing the log.
class LogPane : public QWidget {
    Q_OBJECT

  public:
    explicit LogPane(AppModel& model, QWidget* parent = nullptr);

    ButtonRowsView& list() { return *list_; }
    LogRows& rows() { return rows_; }
    LogDelegate& delegate() { return delegate_; }
    QPushButton& clearButton() { return *clear_; }
    QWidget& banner() { return *banner_; }
    // Asks before clearing; `confirmed` stands for the answer in tests.
    void clearLog(std::optional<bool> confirmed = std::nullopt);

  private:
    void render();
    void fillMenu(int row, QMenu& menu);
    void press(int row, int part);

    AppModel& model_;
    QPushButton* clear_;
    QWidget* banner_;
    SymbolLabel* note_;
    QStackedWidget* body_;
    ButtonRowsView* list_;
    EmptyState* empty_;
    LogRows rows_;
    LogDelegate delegate_;
};

}  // namespace brimvale
