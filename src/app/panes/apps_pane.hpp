#pragma once

#include <QAbstractListModel>
#include <QWidget>

#include <map>
#include <optional>

#include "present/clean_text.hpp"
#include "widgets/button_rows.hpp"

class QButtonGroup;
class QComboBox;
class QMenu;
class QStackedWidget;

namespace brimvale {

class AppModel;
class EmptyState;

// The applications shown, as positions in the result's applications: the filter and the order
// choose them, the rows never copy them.
class AppRows : public QAbstractListModel {
    Q_OBJECT

  public:
    explicit AppRows(const AppModel& model, QObject* parent = nullptr);

    void show(std::vector<std::size_t> shown);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const AppInfo& app(int row) const;

  private:
    const AppModel& model_;
    std::vector<std::size_t> shown_;
};

// Paints an application's row: its icon, names, source, last use, size and "Uninstall…".
class AppDelegate : public RowDelegate {
    Q_OBJECT

  public:
    AppDelegate(AppModel& model, AppRows& rows, ButtonRowsView& list);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a row's "Uninstall…" is, in viewport coordinates; whether it can be pressed.
    QRect uninstallRect(int row) const;
    bool canUninstall(int row) const;
    QString helpAt(int row, QPoint at) const;

    // Where the parts of a row go, from a row of widgets laid out at the row's width.
    struct Geometry {
        QRect icon;
        QRect names;  // the line of the name, version and source
        QRect bundle;
        QRect opened;  // its right edge is where the last use ends
        QRect related;
        QRect total;
        QRect button;
    };

  protected:
    void paintRow(QPainter& painter, const QStyleOptionViewItem& option,
                  const QModelIndex& index) const override;

  private:
    const Geometry& geometry(int width) const;
    int badgeWidth(AppSource source) const;

    AppModel& model_;
    AppRows& rows_;
    ButtonRowsView& list_;
    PaintedButton uninstall_;
    int height_;
    mutable std::map<int, Geometry> geometries_;
    mutable std::map<AppSource, int> badges_;
};

// The installed applications of the shown result: size, what each keeps elsewhere, last use, and
// the way to uninstall one.
class AppsPane : public QWidget {
    Q_OBJECT

  public:
    explicit AppsPane(AppModel& model, QWidget* parent = nullptr);

    void setFilter(Present::AppFilter filter);
    void setOrder(Present::AppOrder order);
    ButtonRowsView& list() { return *list_; }
    AppRows& rows() { return rows_; }
    AppDelegate& delegate() { return delegate_; }
    // The applications shown, in order (their paths).
    std::vector<std::string> shownPaths() const;

  private:
    void render();
    void fillMenu(int row, QMenu& menu);

    AppModel& model_;
    Present::AppFilter filter_ = Present::AppFilter::all;
    Present::AppOrder order_ = Present::AppOrder::size;
    QButtonGroup* filters_;
    QComboBox* orders_;
    QStackedWidget* body_;
    ButtonRowsView* list_;
    EmptyState* empty_;
    AppRows rows_;
    AppDelegate delegate_;
    // Every application of the result in the order it was sorted in (none since the result
    // changed).
    std::vector<std::size_t> ordered_;
    std::optional<Present::AppOrder> sorted_;
};

}  // namespace brimvale
