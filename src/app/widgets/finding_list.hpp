#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "present/finding_groups.hpp"

namespace brimvale {

class AppModel;
class FindingList;

// One section of a finding list: a group of a category pane or a level of the plan, headed by
// its title (and, for a level, its explanation), the findings under it in order.
struct FindingSection {
    std::string title;
    std::string explanation;
    FindingGroups::Shown items;
    bool headless = false;    // the findings alone, without the header row
    int roomBelowHeader = 0;  // points left free under the header, for a pane's own controls
};

// The rows of a finding list, flat: each section's header followed by its findings. Rows point
// into the application model's findings and are rebuilt whenever those change.
class FindingListModel : public QAbstractListModel {
    Q_OBJECT

  public:
    enum class Kind { header, finding };
    struct Row {
        Kind kind = Kind::header;
        int section = 0;
        const Finding* finding = nullptr;
        bool firstInSection = false;
        bool lastInSection = false;
    };
    struct Section {
        FindingSection content;
        std::int64_t total = 0;  // the header's total: nested findings count once
    };

    explicit FindingListModel(const AppModel& model, QObject* parent = nullptr);

    void setSections(std::vector<FindingSection> sections);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    const Row& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
    const Section& section(int index) const { return sections_[static_cast<std::size_t>(index)]; }
    int sectionCount() const { return static_cast<int>(sections_.size()); }

  private:
    const AppModel& model_;
    std::vector<Section> sections_;
    std::vector<Row> rows_;
};

// Paints a finding row or a group header, and answers clicks on their checkbox, breakdown
// button and select-all link. One delegate paints every row: no widget per row.
class FindingDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    FindingDelegate(AppModel& model, FindingList& list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Rows whose findings changed are measured anew.
    void forgetMeasures();

  private:
    // The number of detail lines of a finding's row at a width, measured once per text and
    // width: measuring text is what laying out thousands of rows costs.
    int detailLinesOf(const Finding& f, int rowWidth) const;

    AppModel& model_;
    FindingList& list_;
    // Detail text (pointing into the model's findings) to the lines at each text width.
    mutable std::unordered_map<std::string_view, std::vector<std::pair<int, int>>> detailLines_;
};

// A list of findings in sections: the category panes, the plan and later panes use it.
class FindingList : public QListView {
    Q_OBJECT

  public:
    explicit FindingList(AppModel& model, QWidget* parent = nullptr);

    void setSections(std::vector<FindingSection> sections);
    FindingListModel& rows() { return rows_; }

    // Where the parts of a row answer to the pointer, in viewport coordinates (empty when the row
    // has no such part); for keyboard-free tests and the delegate alike.
    QRect checkboxRect(int row) const;
    QRect linkRect(int row) const;
    QRect breakdownRect(int row) const;

    // The home folder that shown paths are written against.
    std::string home() const;

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    friend class FindingDelegate;
    void toggleRow(int row);
    void pressLink(int row);
    void showBreakdown(int row);

    AppModel& model_;
    FindingListModel rows_;
    FindingDelegate delegate_;
};

}  // namespace brimvale
