#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <optional>

#include "model/pane.hpp"

class QLabel;

namespace brimvale {

class AppModel;
class DiskBar;

// The sidebar's rows: each group's title (when it has one) followed by its panes.
class SidebarRows : public QAbstractListModel {
    Q_OBJECT

  public:
    struct Row {
        std::optional<std::string> header;  // set for a group's title row
        Pane pane = Pane::overview;
    };

    explicit SidebarRows(const AppModel& model, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const Row& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    int rowOf(Pane pane) const;
    // Tells the view that the numbers may have changed.
    void refresh();

  private:
    const AppModel& model_;
    std::vector<Row> rows_;
};

// The left column of the window: every pane in its group, with what the plan would free in
// each, and the startup disk's bar with its free space pinned under the list.
class Sidebar : public QWidget {
    Q_OBJECT

  public:
    explicit Sidebar(AppModel& model, QWidget* parent = nullptr);

    QListView& list() { return *list_; }
    SidebarRows& rows() { return rows_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void render();
    void choose(const QModelIndex& index);

    AppModel& model_;
    SidebarRows rows_;
    QListView* list_;
    DiskBar* bar_;
    QLabel* freeLine_;
    bool rendering_ = false;
};

}  // namespace brimvale
