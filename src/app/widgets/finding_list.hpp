#pragma once

#include <QAbstractListModel>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "present/finding_groups.hpp"
#include "widgets/button_rows.hpp"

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
        std::int64_t total = 0;      // the header's total: nested findings count once
        std::size_t actionable = 0;  // findings that can be ticked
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

// Paints a finding row or a group header; the list answers their checkbox, breakdown button and
// select-all link. One delegate paints every row: no widget per row.
class FindingDelegate : public RowDelegate {
    Q_OBJECT

  public:
    FindingDelegate(AppModel& model, FindingList& list);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The help text at a point of a row (empty: none).
    QString helpAt(int row, QPoint at) const;

    // Rows whose findings changed are measured anew.
    void forgetMeasures();

  protected:
    void paintRow(QPainter& painter, const QStyleOptionViewItem& option,
                  const QModelIndex& index) const override;
    QRect focusRect(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    // The number of detail lines of a finding's row at a width, measured once per text and
    // width: measuring text is what laying out thousands of rows costs.
    int detailLinesOf(const Finding& f, int rowWidth) const;

    AppModel& model_;
    FindingList& list_;
    // Detail text (pointing into the model's findings) to the lines at each text width.
    mutable std::unordered_map<std::string_view, std::vector<std::pair<int, int>>> detailLines_;
};

// A list of findings in sections: the category panes, the plan and later panes use it. A finding
// row's main button is its checkbox, a header's its select-all link.
class FindingList : public ButtonRowsView {
    Q_OBJECT

  public:
    // The buttons of a row.
    enum Part { checkbox, breakdown, link };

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

  private:
    int partOf(int row, QPoint at) const;
    void pressPart(int row, int part);
    std::vector<Button> buttonsOf(int row) const;
    void fillRowMenu(int row, QMenu& menu);
    void toggleRow(int row);
    void pressLink(int row);
    void showBreakdown(int row);

    AppModel& model_;
    FindingListModel rows_;
    FindingDelegate delegate_;
};

}  // namespace brimvale
