#pragma once

#include <QListView>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

class QKeyEvent;
class QMenu;
class QPushButton;

namespace brimvale {

// Whether a key asks for the menu of what has the keyboard: the Menu key, or Shift+F10.
bool opensMenu(const QKeyEvent& event);

// A push button that a list's delegate paints in its rows, as the window's style paints a real
// one: a hidden button of the list lends its font, palette, style and size.
class PaintedButton {
  public:
    PaintedButton(QWidget& list, const QString& text);

    QSize size() const { return size_; }
    void paint(QPainter& painter, const QRect& rect, bool enabled, bool hovered, bool held) const;

  private:
    QPushButton* button_;
    QSize size_;
};

// The one view of every painted list: rows that a delegate paints, buttons included, no widget
// per row, used as Qt's own lists are. The pointer presses a button when a click ends on the one it
// began on. The keyboard has a current row (rows the model does not make selectable are passed
// over), arrows and pages to move it, Space or Return for the row's main button, and the Menu key
// or Shift+F10 for the row's menu, which offers every button of the row before the rest.
class ButtonRowsView : public QListView {
    Q_OBJECT

  public:
    // A button of a row; part is the pane's own number for it, -1 for none.
    struct Target {
        int row = -1;
        int part = -1;
        bool operator==(const Target&) const = default;
    };
    // A button of a row as its menu offers it.
    struct Button {
        int part = -1;
        QString text;
        bool enabled = true;
    };

    explicit ButtonRowsView(QWidget* parent = nullptr);

    // Set by the pane. The button of a row at a point of the viewport (-1: none); what pressing it
    // does; the help text at a point (empty: none; unset: the delegate's); the buttons of a row,
    // its main one first; the rest of a row's menu; and what Ctrl+C and "Copy" take of a row
    // (unset: no "Copy").
    std::function<int(int row, QPoint at)> partAt;
    std::function<void(int row, int part)> press;
    std::function<QString(int row, QPoint at)> help;
    std::function<std::vector<Button>(int row)> buttons;
    std::function<void(int row, QMenu& menu)> menu;
    std::function<QString(int row)> copyText;

    bool hovered(int row, int part) const { return hovered_ == Target{row, part}; }
    bool held(int row, int part) const { return held_ == Target{row, part}; }
    Target targetAt(QPoint at) const;

    // Whether a row can be the current one.
    bool takesCurrent(int row) const;
    // Presses the main button of a row, as Space and Return do; whether it has one that is enabled.
    bool pressMain(int row);
    // Fills a row's menu: its buttons, then the rest. Its actions find their row again when
    // chosen, and do nothing when the row went meanwhile.
    void fillMenu(int row, QMenu& menu);

    void setModel(QAbstractItemModel* model) override;
    void keyboardSearch(const QString& search) override;

  protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    // Rows are laid out again when the width changes, not the height.
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void setHovered(Target target);
    void updateRow(int row);
    // The first row from `from` on, by `step`, that can be the current one; -1: none.
    int seek(int from, int step) const;
    void makeCurrent(int row);
    // Whether the current row answers a key (a shortcut of the window then does not).
    bool claims(const QKeyEvent& event) const;
    // Where a row's menu opens when the keyboard asks for it, on the screen.
    QPoint menuPoint(int row) const;
    void openMenu(int row, QPoint global, bool fromKeyboard);
    void settleCurrentSoon(int row, bool shownAnew);

    Target hovered_;
    Target held_;
    // The row near which the current one is set again, once the rows settled.
    int wanted_ = -1;
    bool shownAnew_ = false;
    bool settling_ = false;
    std::vector<QMetaObject::Connection> watching_;
};

// What the painted lists' delegates share: an inset list's lines and boxes, and the current row's
// focus drawn over whatever the row painted.
class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT

  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A line of text that may run past its rectangle: one line, kept whole down to its
    // descenders (the underscore of a monospaced font reaches a pixel below the line).
    static constexpr int kLine = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip;
    // The height of a one-line label of a font: as tall as the font, with a pixel to spare.
    static int lineHeight(const QFont& font);
    // Draws `text` on one line in `rect`, shortened as `elide` says when it is too wide.
    static void drawLine(QPainter& painter, const QRect& rect, const QString& text, const QFont& font,
                         const QColor& colour, Qt::TextElideMode elide,
                         int alignment = Qt::AlignLeft | Qt::AlignVCenter);
    // A row's part of a section's white box: rounded at the section's first and last row.
    static void paintBox(QPainter& painter, const QRectF& box, bool first, bool last);
    // The hairline between two rows of a box, from `left` to `right` at `y`.
    static void paintHairline(QPainter& painter, qreal left, qreal right, qreal y);
    // The focus of a current row (or of a row of widgets that has the keyboard) around `rect`.
    static void paintFocus(QPainter& painter, const QRect& rect);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const final;

  protected:
    virtual void paintRow(QPainter& painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const = 0;
    // Where the current row's focus is drawn: the row's own box, by default the whole row.
    virtual QRect focusRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

}  // namespace brimvale
