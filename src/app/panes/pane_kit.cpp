/*
 * Supplies the shared parts of the panes: a scrolling page with a centred column, a finding list
 * as tall as its rows, a box of separated rows, a segmented choice, and small helpers for symbols
 * and layouts. A page that is rebuilt goes through clear(), then adds widgets to column(), then
 * reveal(). Clearing is the delicate step, since old widgets may hold pointers into replaced data
 * or may be the very ones whose click caused the rebuild.
 */
#include "panes/pane_kit.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "widgets/button_style.hpp"
#include "widgets/icons.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

// The insets are margins inside this width, so at the full 1100 the widgets get 1100 - 2 * 24 =
// 1052.
constexpr int kMaxColumn = 1100;
constexpr int kInset = 24;

}  // namespace

PanePage::PanePage(int spacing, QWidget* parent) : QScrollArea(parent), column_(new QVBoxLayout) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setMaximumWidth(kMaxColumn);
    column_->setContentsMargins(kInset, kInset, kInset, kInset);
    column_->setSpacing(spacing);
    column_->setAlignment(Qt::AlignTop);
    content->setLayout(column_);
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(0);
    centre->addWidget(content, 1);
    centre->addStretch(0);
    setWidget(page);
    viewport()->setAutoFillBackground(false);
}

// Empties the column but keeps the layout object, so the page can be filled again straight away.
void PanePage::clear() {
    clearLayout(column_);
}

// A layout shows widgets added to a visible parent through a queued call, so they would appear a
// moment late. This shows them at once and passes over those that were shown or hidden on purpose.
// On a hidden page there is nothing to do, as the children appear with it.
void PanePage::reveal() {
    if (!isVisible()) return;
    for (int i = 0; i < column_->count(); ++i)
        if (QWidget* w = column_->itemAt(i)->widget())
            if (!w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
}

void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // A finding list points into the model's findings, which may have been replaced
            // already: it forgets them before anything lays it out again.
            if (auto* list = qobject_cast<FindingList*>(w)) list->setSections({});
            // findChildren() doesn't include the widget itself, so a list is handled above when it
            // is the item and here when it sits deeper inside.
            for (FindingList* list : w->findChildren<FindingList*>()) list->setSections({});
            // The widget is hidden and detached now, so it can't overlap the new contents, but
            // deleted only later, because this may run inside one of its own event handlers.
            w->hide();
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        // takeAt() hands over ownership. For a nested layout the item is the layout itself,
        // emptied just before; for a widget it is only the wrapper.
        delete item;
    }
}

FittedFindingList::FittedFindingList(AppModel& model, QWidget* parent) : FindingList(model, parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Moving the widget into the viewport puts it in the same coordinates as the rows. Changing a
// parent hides a widget, so it has to be shown again.
void FittedFindingList::placeUnderHeader(int section, QWidget* widget) {
    section_ = section;
    under_ = widget;
    widget->setParent(viewport());
    widget->show();
    fit();
}

void FittedFindingList::updateGeometries() {
    FindingList::updateGeometries();
    fit();
}

void FittedFindingList::fit() {
    int height = 0;
    // Three rows of 30 with a frame width of 1 give 90 + 2 + 4 = 96.
    for (int i = 0; i < rows().rowCount(); ++i) height += sizeHintForRow(i);
    height += 2 * frameWidth() + 4;
    // Setting the height makes the view update its geometry, which leads back here; the comparison
    // ends that loop.
    if (this->height() != height) setFixedHeight(height);
    if (!under_) return;
    for (int i = 0; i < rows().rowCount(); ++i) {
        const auto& row = rows().row(i);
        if (row.kind != FindingListModel::Kind::header || row.section != section_) continue;
        const QRect header = visualRect(rows().index(i));
        const int room = rows().section(section_).content.roomBelowHeader;
        // The widget covers the space that the header row keeps free at its bottom. For a header
        // from 0 to 79 with a room of 30, it starts at 79 + 1 - 30 = 50 and ends with the row. The
        // 52 taken off the width is the 26 inset on both sides.
        under_->setGeometry(header.left() + 26, header.bottom() + 1 - room, header.width() - 52, room);
    }
}

RowBox::RowBox(int insetY, QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)) {
    rows_->setContentsMargins(12, insetY, 12, insetY);
    rows_->setSpacing(0);
}

void RowBox::add(QWidget* row) {
    // The line goes before a row and not after it, so there is none above the first or below the
    // last.
    if (rows_->count() > 0) {
        auto* hairline = new QWidget;
        hairline->setFixedHeight(1);
        hairline->setStyleSheet("background: rgba(0,0,0,28);");
        rows_->addWidget(hairline);
    }
    rows_->addWidget(row);
}

void RowBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Style::fillRounded(painter, QRectF(rect()), 8, Style::listBackground());
}

QLabel* symbolLabel(std::string_view symbol, int size, const QColor& colour) {
    auto* label = new QLabel;
    label->setPixmap(Icons::pixmap(symbol, size, colour, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

// The fixed width lets symbols of different sizes share one column, so that text beside them
// starts at the same place.
QWidget* symbolColumn(std::string_view symbol, int size, const QColor& colour, int width) {
    auto* frame = new QWidget;
    frame->setFixedWidth(width);
    QHBoxLayout* row = rowLayout(0);
    frame->setLayout(row);
    row->addWidget(symbolLabel(symbol, size, colour), 0, Qt::AlignCenter);
    return frame;
}

// The layout has no parent yet; the caller must attach it to a widget or another layout, which
// then owns it. The same holds for columnLayout().
QHBoxLayout* rowLayout(int spacing) {
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QVBoxLayout* columnLayout(int spacing) {
    auto* layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

Segmented::Segmented(const std::vector<Choice>& choices, int checked, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        auto* button = new QToolButton;
        button->setText(choices[i].label);
        button->setCheckable(true);
        button->setAutoRaise(false);
        if (!choices[i].symbol.empty()) {
            button->setIcon(Icons::icon(choices[i].symbol));
            button->setIconSize(QSize(14, 14));
            button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        }
        // Segments after the first drop their left border, so neighbours share a single line. A
        // lone segment is both first and last and is rounded on both sides.
        const bool first = i == 0, last = i + 1 == choices.size();
        button->setStyleSheet(
            QString("QToolButton { border: 1px solid rgba(0,0,0,50); background: white; "
                    "padding: 2px 10px; %1 %2 }"
                    "QToolButton:checked { background: rgba(0,0,0,22); }")
                .arg(first ? "border-top-left-radius: 5px; border-bottom-left-radius: 5px;"
                           : "border-left: none;")
                .arg(last ? "border-top-right-radius: 5px; border-bottom-right-radius: 5px;" : ""));
        ButtonStyle::spaceIcon(*button);  // after the style sheet, which lays the button out
        group_->addButton(button, static_cast<int>(i));
        row->addWidget(button);
    }
    group_->setExclusive(true);
    setChecked(checked);
    // idClicked reports clicks and not setChecked(), so code can change the selection without
    // emitting chosen. The ids are the positions in the list of choices.
    connect(group_, &QButtonGroup::idClicked, this, &Segmented::chosen);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Gives -1 when no segment is checked.
int Segmented::checked() const {
    return group_->checkedId();
}

// An index without a button is ignored and the selection stays. Otherwise the exclusive group
// unchecks the previous segment.
void Segmented::setChecked(int index) {
    if (QAbstractButton* b = group_->button(index)) b->setChecked(true);
}

QAbstractButton* Segmented::button(int index) const {
    return group_->button(index);
}

}  // namespace brimvale
