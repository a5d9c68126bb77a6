#pragma once

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "present/map_cells.hpp"
#include "scan/treemap.hpp"

namespace brimvale {

// The child folders of one folder as rectangles whose areas follow their sizes. A folder's cell
// opens it on a click and offers the folder menu; the two synthetic cells are gray and do
// nothing.
class TreemapView : public QWidget {
    Q_OBJECT

  public:
    using Menu = std::function<void(const std::string& path, const QPoint& globalAt)>;

    TreemapView(std::function<void(const std::string&)> open, Menu menu, QWidget* parent = nullptr);

    void setCells(std::vector<MapCells::Cell> cells);
    const std::vector<MapCells::Cell>& cells() const { return cells_; }
    // The laid-out rectangle of each cell, in the view's coordinates (before the 1-point gap).
    const std::vector<Treemap::Rect>& rects() const { return rects_; }
    const std::optional<std::string>& hovered() const { return hovered_; }
    // The cell under a point, as an index into `cells`.
    std::optional<std::size_t> cellAt(const QPointF& at) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

  private:
    // Repaints only the cell with this id, where the hover changed.
    void updateCell(const std::optional<std::string>& id);
    void layOut();

    std::function<void(const std::string&)> open_;
    Menu menu_;
    std::vector<MapCells::Cell> cells_;
    std::vector<Treemap::Rect> rects_;
    std::optional<std::string> hovered_;
};

}  // namespace brimvale
