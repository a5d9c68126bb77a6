#pragma once

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <string_view>
#include <vector>

#include "widgets/finding_list.hpp"
#include "widgets/symbol_label.hpp"

class QAbstractButton;
class QBoxLayout;
class QHBoxLayout;
class QButtonGroup;
class QLabel;
class QLayout;
class QPushButton;
class QVBoxLayout;

namespace brimvale {

class AppModel;

// A pane's scrolling page: one column at most 1100 wide with an inset of 24, centred in the pane.
class PanePage : public QScrollArea {
    Q_OBJECT

  public:
    explicit PanePage(int spacing, QWidget* parent = nullptr);

    QVBoxLayout* column() const { return column_; }
    // Takes every widget out of the column; they go once the event that asked for it is over
    // (a button in the column may be the one whose click changed the model).
    void clear();
    // Shows what was put in the column at once, rather than on the next turn of the event loop,
    // so that a re-render never shows an empty page for a moment.
    void reveal();

  private:
    QVBoxLayout* column_;
};

// Takes the items out of a layout, its widgets deleted later.
void clearLayout(QLayout* layout);

// A finding list as tall as its rows, for a page that scrolls as a whole; a widget may sit in
// the room a section leaves under its header.
class FittedFindingList : public FindingList {
    Q_OBJECT

  public:
    explicit FittedFindingList(AppModel& model, QWidget* parent = nullptr);

    // `widget` goes under the header of `section`, which must leave room for it.
    void placeUnderHeader(int section, QWidget* widget);

  protected:
    void updateGeometries() override;

  private:
    void fit();
    int section_ = -1;
    QWidget* under_ = nullptr;
};

// A white box of rows one under the other, hairlines between them (an inset list's section).
class RowBox : public QWidget {
    Q_OBJECT

  public:
    explicit RowBox(int insetY = 2, QWidget* parent = nullptr);
    void add(QWidget* row);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVBoxLayout* rows_;
};

// The symbol as a label, `size` points square.
QLabel* symbolLabel(std::string_view symbol, int size, const QColor& colour);
// The symbol centred in a column `width` points wide, so that the rows of a list line up.
QWidget* symbolColumn(std::string_view symbol, int size, const QColor& colour, int width);

// Row and column layouts without margins.
QHBoxLayout* rowLayout(int spacing);
QVBoxLayout* columnLayout(int spacing);

// A segmented picker: one checkable button per choice, exactly one checked.
class Segmented : public QWidget {
    Q_OBJECT

  public:
    struct Choice {
        QString label;
        std::string_view symbol;  // empty: text only
    };
    Segmented(const std::vector<Choice>& choices, int checked, QWidget* parent = nullptr);

    int checked() const;
    void setChecked(int index);
    QAbstractButton* button(int index) const;

  signals:
    void chosen(int index);

  private:
    QButtonGroup* group_;
};

}  // namespace brimvale
