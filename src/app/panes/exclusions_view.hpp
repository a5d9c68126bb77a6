#pragma once

#include <QAbstractListModel>
#include <QWidget>

#include <vector>

#include "present/exclusion_lines.hpp"
#include "widgets/button_rows.hpp"

class QStackedWidget;

namespace brimvale {

class AppModel;
class EmptyState;

// The lines of the exclusions, flat: each section's heading, then its lines.
class ExclusionRows : public QAbstractListModel {
    Q_OBJECT

  public:
    enum class Section { folders, items };
    struct Row {
        bool heading = false;
        Section section = Section::folders;
        ExclusionLines::Line line;  // a heading's title in `line.title`
        bool first = false;         // the first line of its section, or the first heading
        bool last = false;          // the last line of its section
        bool end = false;           // the last row of all
    };

    explicit ExclusionRows(QObject* parent = nullptr);

    // Shows these exclusions: lines (and sections) that went are taken out of the rows; anything
    // else shows them anew.
    void show(const Exclusions& exclusions, std::string_view home);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;  // a heading is no row to be on
    const Row& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }

  private:
    // Takes out the rows of lines that are no longer there, when nothing else changed: no line
    // is made or sorted again. Whether that was all.
    bool takeOutGone(const Exclusions& exclusions);

    std::vector<Row> rows_;
};

// Paints a heading or a line: the lines of a section in one white box, hairlines between them.
class ExclusionDelegate : public RowDelegate {
    Q_OBJECT

  public:
    ExclusionDelegate(ExclusionRows& rows, ButtonRowsView& list);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a line's "Propose Again" is, in viewport coordinates (empty for a heading).
    QRect buttonRect(int row) const;
    QString helpAt(int row, QPoint at) const;

  protected:
    void paintRow(QPainter& painter, const QStyleOptionViewItem& option,
                  const QModelIndex& index) const override;
    QRect focusRect(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    // The line's own rectangle inside the box, less its margins.
    QRect lineRect(const QRect& rowRect, const ExclusionRows::Row& row) const;

    ExclusionRows& rows_;
    ButtonRowsView& list_;
    PaintedButton again_;
    int headingHeight_;
    int lineHeight_;       // a line of a title alone
    int subtitledHeight_;  // a line with a subtitle
};

// What the user told Brimvale never to propose: whole folders and single lines, each with a way
// back, and a way to add folders.
class ExclusionsView : public QWidget {
    Q_OBJECT

  public:
    explicit ExclusionsView(AppModel& model, QWidget* parent = nullptr);

    ButtonRowsView& list() { return *list_; }
    ExclusionRows& rows() { return rows_; }
    ExclusionDelegate& delegate() { return delegate_; }

  private:
    void render();

    AppModel& model_;
    QStackedWidget* body_;
    EmptyState* empty_;
    ButtonRowsView* list_;
    ExclusionRows rows_;
    ExclusionDelegate delegate_;
};

}  // namespace brimvale
