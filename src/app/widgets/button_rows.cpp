#include "widgets/button_rows.hpp"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyleOptionButton>
#include <QToolTip>

namespace brimvale {

namespace {

// A hidden button whose style option the painted ones start from.
class PrototypeButton : public QPushButton {
  public:
    using QPushButton::initStyleOption;
    using QPushButton::QPushButton;
};

}  // namespace

PaintedButton::PaintedButton(QWidget& list, const QString& text)
    : button_(new PrototypeButton(text, &list)), size_(button_->sizeHint()) {
    button_->hide();
}

void PaintedButton::paint(QPainter& painter, const QRect& rect, bool enabled, bool hovered, bool held) const {
    QStyleOptionButton option;
    static_cast<PrototypeButton*>(button_)->initStyleOption(&option);
    option.rect = rect;
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_HasFocus);
    if (enabled) {
        option.state |= QStyle::State_Enabled;
        if (hovered) option.state |= QStyle::State_MouseOver;
        if (held) option.state = (option.state & ~QStyle::State_Raised) | QStyle::State_Sunken;
    } else {
        option.state &= ~QStyle::State_Enabled;
        option.palette.setCurrentColorGroup(QPalette::Disabled);
    }
    // The style writes the label in the painter's font, as a button's own painter has it.
    painter.save();
    painter.setFont(button_->font());
    button_->style()->drawControl(QStyle::CE_PushButton, &option, &painter, button_);
    painter.restore();
}

ButtonRowsView::ButtonRowsView(QWidget* parent) : QListView(parent) {
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
}

ButtonRowsView::Target ButtonRowsView::targetAt(QPoint at) const {
    const QModelIndex index = indexAt(at);
    if (!index.isValid() || !partAt) return {};
    const int part = partAt(index.row(), at);
    return part < 0 ? Target{} : Target{index.row(), part};
}

void ButtonRowsView::updateRow(int row) {
    if (model() && row >= 0 && row < model()->rowCount())
        viewport()->update(visualRect(model()->index(row, 0)));
}

void ButtonRowsView::setHovered(Target target) {
    if (target == hovered_) return;
    updateRow(hovered_.row);
    hovered_ = target;
    updateRow(hovered_.row);
}

void ButtonRowsView::mousePressEvent(QMouseEvent* event) {
    const Target target =
        event->button() == Qt::LeftButton ? targetAt(event->position().toPoint()) : Target{};
    if (target.part < 0) {
        QListView::mousePressEvent(event);
        return;
    }
    held_ = target;
    updateRow(target.row);
}

void ButtonRowsView::mouseMoveEvent(QMouseEvent* event) {
    setHovered(targetAt(event->position().toPoint()));
    if (held_.part < 0) QListView::mouseMoveEvent(event);
}

void ButtonRowsView::mouseReleaseEvent(QMouseEvent* event) {
    if (held_.part < 0) {
        QListView::mouseReleaseEvent(event);
        return;
    }
    const Target held = held_;
    held_ = {};
    updateRow(held.row);
    // Last: pressing may change the rows under the pointer.
    if (targetAt(event->position().toPoint()) == held && press) press(held.row, held.part);
}

void ButtonRowsView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second click on a button is one more press, as on a real button.
    if (targetAt(event->position().toPoint()).part >= 0)
        mousePressEvent(event);
    else
        QListView::mouseDoubleClickEvent(event);
}

void ButtonRowsView::leaveEvent(QEvent* event) {
    setHovered({});
    QListView::leaveEvent(event);
}

void ButtonRowsView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) scheduleDelayedItemsLayout();
}

bool ButtonRowsView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* helpEvent = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(helpEvent->pos());
        const QString text = index.isValid() && help ? help(index.row(), helpEvent->pos()) : QString();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(helpEvent->globalPos(), text, viewport());
        return true;
    }
    return QListView::viewportEvent(event);
}

void ButtonRowsView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid() && menu) menu(index.row(), event->globalPos());
}

}  // namespace brimvale
