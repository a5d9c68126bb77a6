#include "widgets/button_rows.hpp"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolTip>

#include <cmath>

#include "widgets/desktop.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

// A hidden button whose style option the painted ones start from.
class PrototypeButton : public QPushButton {
  public:
    using QPushButton::initStyleOption;
    using QPushButton::QPushButton;
};

bool plain(const QKeyEvent& event) {
    return (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Space and Return press a row's main button.
bool pressKey(const QKeyEvent& event) {
    const int key = event.key();
    return plain(event) && (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter);
}

// Radius of a section's box and of the current row's focus.
constexpr double kBoxRadius = 8;
constexpr double kFocusRadius = 6;

}  // namespace

bool opensMenu(const QKeyEvent& event) {
    return (event.key() == Qt::Key_Menu && plain(event)) ||
           (event.key() == Qt::Key_F10 && (event.modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier);
}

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

// The view.

ButtonRowsView::ButtonRowsView(QWidget* parent) : QListView(parent) {
    setSelectionMode(QAbstractItemView::NoSelection);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
}

ButtonRowsView::Target ButtonRowsView::targetAt(QPoint at) const {
    const QModelIndex index = indexAt(at);
    if (!index.isValid() || !partAt) return {};
    const int part = partAt(index.row(), at);
    return part < 0 ? Target{} : Target{index.row(), part};
}

bool ButtonRowsView::takesCurrent(int row) const {
    return model() && row >= 0 && row < model()->rowCount(rootIndex()) &&
           (model()->flags(model()->index(row, 0, rootIndex())) & Qt::ItemIsSelectable);
}

int ButtonRowsView::seek(int from, int step) const {
    const int count = model() ? model()->rowCount(rootIndex()) : 0;
    for (int row = from; row >= 0 && row < count; row += step)
        if (takesCurrent(row)) return row;
    return -1;
}

void ButtonRowsView::makeCurrent(int row) {
    if (!takesCurrent(row)) return;
    // As a click does: the row is not scrolled away from under the pointer.
    const bool scroll = hasAutoScroll();
    setAutoScroll(false);
    selectionModel()->setCurrentIndex(model()->index(row, 0, rootIndex()), QItemSelectionModel::NoUpdate);
    setAutoScroll(scroll);
}

bool ButtonRowsView::pressMain(int row) {
    if (!buttons || !press || !takesCurrent(row)) return false;
    const std::vector<Button> all = buttons(row);
    if (all.empty() || !all.front().enabled) return false;
    press(row, all.front().part);
    return true;
}

void ButtonRowsView::fillMenu(int row, QMenu& menu) {
    if (!model() || row < 0 || row >= model()->rowCount(rootIndex())) return;
    // The row is found again when an action is chosen: the rows may change while the menu is open.
    const QPersistentModelIndex at(model()->index(row, 0, rootIndex()));
    if (buttons && press)
        for (const Button& b : buttons(row)) {
            QAction* action = menu.addAction(b.text, this, [this, at, part = b.part] {
                if (at.isValid() && press) press(at.row(), part);
            });
            action->setEnabled(b.enabled);
        }
    if (this->menu) {
        if (!menu.isEmpty()) menu.addSeparator();
        this->menu(row, menu);
    }
    if (copyText) {
        if (!menu.isEmpty()) menu.addSeparator();
        menu.addAction("Copy", this, [this, at] {
            if (at.isValid() && copyText) Desktop::copy(copyText(at.row()).toStdString());
        });
    }
}

void ButtonRowsView::openMenu(int row, QPoint global, bool fromKeyboard) {
    QMenu menu(this);
    fillMenu(row, menu);
    if (menu.isEmpty()) return;
    // Opened from the keyboard, the first thing it offers is ready for Return.
    if (fromKeyboard)
        for (QAction* action : menu.actions())
            if (!action->isSeparator() && action->isEnabled()) {
                menu.setActiveAction(action);
                break;
            }
    menu.exec(global);
}

QPoint ButtonRowsView::menuPoint(int row) const {
    const QRect rect = visualRect(model()->index(row, 0, rootIndex())).intersected(viewport()->rect());
    return viewport()->mapToGlobal(QPoint(rect.left() + std::min(32, rect.width() / 2), rect.bottom()));
}

bool ButtonRowsView::claims(const QKeyEvent& event) const {
    const QModelIndex current = currentIndex();
    if (!current.isValid()) return false;
    if (opensMenu(event)) return true;
    if (copyText && event.matches(QKeySequence::Copy)) return true;
    if (!pressKey(event) || !buttons) return false;
    const std::vector<Button> all = buttons(current.row());
    return !all.empty() && all.front().enabled;
}

bool ButtonRowsView::event(QEvent* event) {
    // A key the current row answers is the row's, before any shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride && claims(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QListView::event(event);
}

void ButtonRowsView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        const int row = current.row();
        if (opensMenu(*event)) {
            event->accept();
            openMenu(row, menuPoint(row), true);
            return;
        }
        // A key held down presses once, as a push button does: each repeat would act on the row
        // that became current after the last.
        if (pressKey(*event) && event->isAutoRepeat()) {
            event->accept();
            return;
        }
        if (pressKey(*event) && pressMain(row)) {
            event->accept();
            return;
        }
        if (copyText && event->matches(QKeySequence::Copy)) {
            event->accept();
            Desktop::copy(copyText(row).toStdString());
            return;
        }
    }
    // Return without a main button goes on to the dialog's default button, as in Qt's lists.
    QListView::keyPressEvent(event);
}

QModelIndex ButtonRowsView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    if (!model()) return {};
    const QModelIndex current = currentIndex();
    const int count = model()->rowCount(rootIndex());
    int row = -1;
    switch (action) {
        case MoveUp:
        case MovePrevious:
            row = current.isValid() ? seek(current.row() - 1, -1) : seek(0, 1);
            break;
        case MoveDown:
        case MoveNext:
            row = current.isValid() ? seek(current.row() + 1, 1) : seek(0, 1);
            break;
        case MoveHome:
            row = seek(0, 1);
            break;
        case MoveEnd:
            row = seek(count - 1, -1);
            break;
        case MovePageUp:
        case MovePageDown: {
            // A page as the list measures it, then the nearest row that takes the current, back
            // towards where the move began.
            const QModelIndex paged = QListView::moveCursor(action, modifiers);
            if (!paged.isValid()) break;
            const int back = action == MovePageUp ? 1 : -1;
            row = seek(paged.row(), back);
            if (row < 0) row = seek(paged.row(), -back);
            break;
        }
        default:
            break;
    }
    return row < 0 ? current : model()->index(row, 0, rootIndex());
}

void ButtonRowsView::keyboardSearch(const QString& search) {
    QListView::keyboardSearch(search);
    // Letters find a row by its text, headings among them: a heading's own row is the next one.
    const QModelIndex current = currentIndex();
    if (current.isValid() && !takesCurrent(current.row())) {
        const int row = seek(current.row(), 1) >= 0 ? seek(current.row(), 1) : seek(current.row(), -1);
        if (row >= 0)
            setCurrentIndex(model()->index(row, 0, rootIndex()));
        else
            selectionModel()->clearCurrentIndex();
    }
}

void ButtonRowsView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    if (!current.isValid() || !hasFocus() || !hasAutoScroll()) return;
    // A list as tall as its rows scrolls with the page it stands on: the page follows the row.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* page = qobject_cast<QScrollArea*>(w)) {
            if (!page->widget() || !page->widget()->isAncestorOf(this)) return;
            const QRect rect = visualRect(current);
            const QPoint centre = viewport()->mapTo(page->widget(), rect.center());
            page->ensureVisible(centre.x(), centre.y(), 0, rect.height() / 2 + 8);
            return;
        }
}

void ButtonRowsView::focusInEvent(QFocusEvent* event) {
    // Reached by the keyboard without a current row: the first row shown whole takes it, not the
    // first of the list, which may be far above.
    if (!currentIndex().isValid() && event->reason() != Qt::MouseFocusReason && model()) {
        QModelIndex top;
        for (int y = 0; y < viewport()->height() && !top.isValid(); y += 4)
            top = indexAt(QPoint(viewport()->width() / 2, y));
        int row = top.isValid() ? top.row() : 0;
        if (top.isValid() && visualRect(top).top() < 0) ++row;
        row = seek(row, 1) >= 0 ? seek(row, 1) : seek(row, -1);
        if (row >= 0) makeCurrent(row);
    }
    QListView::focusInEvent(event);
}

void ButtonRowsView::setModel(QAbstractItemModel* model) {
    for (const QMetaObject::Connection& c : watching_) QObject::disconnect(c);
    watching_.clear();
    QListView::setModel(model);
    if (!model) return;
    // Rows that go take the current row with them when it was among them: Qt's lists then move it
    // to the row above, which may be a heading, and it moves on to the row that came in their
    // place. A list shown anew forgets it, and sets it again where it was. Both once the rows settled.
    watching_.push_back(connect(
        model, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent, int first, int) {
            const QModelIndex current = currentIndex();
            if (parent == rootIndex() && current.isValid() && !takesCurrent(current.row()))
                settleCurrentSoon(first, false);
        }));
    watching_.push_back(connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        if (currentIndex().isValid()) settleCurrentSoon(currentIndex().row(), true);
    }));
}

void ButtonRowsView::settleCurrentSoon(int row, bool shownAnew) {
    wanted_ = row;
    shownAnew_ = shownAnew;
    if (settling_) return;
    settling_ = true;
    // After the event that changed the rows, and without laying them out at once.
    QTimer::singleShot(0, this, [this] {
        settling_ = false;
        const int wanted = std::exchange(wanted_, -1);
        const QModelIndex current = currentIndex();
        if (!model() || wanted < 0 || (current.isValid() && takesCurrent(current.row()))) return;
        if (current.isValid()) selectionModel()->clearCurrentIndex();
        // A list shown anew keeps a current row only for the keyboard that is in it (or comes back
        // to it with its window).
        if (shownAnew_ && window()->focusWidget() != this) return;
        const int count = model()->rowCount(rootIndex());
        const int from = std::min(wanted, count - 1);
        const int row = seek(from, 1) >= 0 ? seek(from, 1) : seek(from, -1);
        if (row >= 0) makeCurrent(row);
    });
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
    const QPoint at = event->position().toPoint();
    const Target target = event->button() == Qt::LeftButton ? targetAt(at) : Target{};
    if (target.part >= 0) {
        held_ = target;
        makeCurrent(target.row);
        updateRow(target.row);
        return;
    }
    // A heading is no row to be on.
    const QModelIndex index = indexAt(at);
    if (index.isValid() && !takesCurrent(index.row())) return;
    QListView::mousePressEvent(event);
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
    if (event->type() == QEvent::ToolTip && help) {
        auto* helpEvent = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(helpEvent->pos());
        const QString text = index.isValid() ? help(index.row(), helpEvent->pos()) : QString();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(helpEvent->globalPos(), text, viewport());
        return true;
    }
    return QListView::viewportEvent(event);
}

void ButtonRowsView::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The keyboard's menu is the current row's, at the row.
        if (currentIndex().isValid()) openMenu(currentIndex().row(), menuPoint(currentIndex().row()), true);
        return;
    }
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid()) return;
    makeCurrent(index.row());
    openMenu(index.row(), event->globalPos(), false);
}

// The delegates' common ground.

int RowDelegate::lineHeight(const QFont& font) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).height())) + 1;
}

void RowDelegate::drawLine(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
                           const QColor& colour, Qt::TextElideMode elide, int alignment) {
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, alignment | Qt::TextDontClip,
                     QFontMetrics(font).elidedText(text, elide, std::max(0, rect.width())));
}

void RowDelegate::paintBox(QPainter& painter, const QRectF& box, bool first, bool last) {
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(box, kBoxRadius, kBoxRadius);
    if (!first) path.addRect(box.adjusted(0, 0, 0, -box.height() / 2));
    if (!last) path.addRect(box.adjusted(0, box.height() / 2, 0, 0));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path.simplified(), Style::listBackground());
    painter.restore();
}

void RowDelegate::paintHairline(QPainter& painter, qreal left, qreal right, qreal y) {
    painter.fillRect(QRectF(left, y, right - left, 1), Style::withAlpha(Style::separator(), 0.5));
}

QRect RowDelegate::focusRect(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return option.rect;
}

void RowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    painter->save();
    paintRow(*painter, option, index);
    painter->restore();
    if (option.state & QStyle::State_HasFocus) paintFocus(*painter, focusRect(option, index));
}

void RowDelegate::paintFocus(QPainter& painter, const QRect& rect) {
    if (rect.isEmpty()) return;
    // Tinted, and ringed as a focused control is.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Style::withAlpha(Style::accent(), 0.07));
    painter.setPen(QPen(Style::withAlpha(Style::accent(), 0.75), 2));
    painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), kFocusRadius, kFocusRadius);
    painter.restore();
}

}  // namespace brimvale
