#pragma once

#include <QListView>
#include <QString>

#include <functional>

class QPushButton;

namespace brimvale {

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

// A list of rows that a delegate paints, buttons included: no widget per row. It keeps the
// button under the pointer and the one held down, for the delegate to paint so, and presses a
// button when a click ends on the one it began on.
class ButtonRowsView : public QListView {
    Q_OBJECT

  public:
    // A button of a row; part is the pane's own number for it, -1 for none.
    struct Target {
        int row = -1;
        int part = -1;
        bool operator==(const Target&) const = default;
    };

    explicit ButtonRowsView(QWidget* parent = nullptr);

    // Set by the pane: the button of a row at a point of the viewport (-1: none), what pressing
    // it does, the help text at a point (empty: none) and a row's context menu.
    std::function<int(int row, QPoint at)> partAt;
    std::function<void(int row, int part)> press;
    std::function<QString(int row, QPoint at)> help;
    std::function<void(int row, QPoint global)> menu;

    bool hovered(int row, int part) const { return hovered_ == Target{row, part}; }
    bool held(int row, int part) const { return held_ == Target{row, part}; }
    Target targetAt(QPoint at) const;

  protected:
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

    Target hovered_;
    Target held_;
};

}  // namespace brimvale
