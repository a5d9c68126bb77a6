#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "scan/folder_sizes.hpp"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace brimvale {

class AppModel;
class MapList;
class Segmented;
class TreemapView;

// Where the space of one folder goes: its child folders as a treemap or as a list with bars,
// the way back up as breadcrumbs, and the way home. Every size comes from the model, which
// lists a folder when the pane opens it.
class StorageMapView : public QWidget {
    Q_OBJECT

  public:
    explicit StorageMapView(AppModel& model, QWidget* parent = nullptr);

    // The stored display mode ("treemap" or "list"; anything else shows the list).
    static QString storedMode();
    static void storeMode(const QString& mode);

    TreemapView& treemap() const { return *treemap_; }
    MapList& list() const { return *list_; }
    QWidget* shown() const;

  private:
    void render();
    void setMode(const QString& mode);
    std::string current() const;

    AppModel& model_;
    QString mode_;
    Segmented* picker_;
    QLabel* total_;
    QHBoxLayout* crumbs_;
    QStackedWidget* body_;
    QWidget* treemapPage_;
    TreemapView* treemap_;
    QWidget* listPage_;
    MapList* list_;
    QWidget* waiting_;
    QLabel* waitingText_;
    QLabel* waitingNote_;
};

// The list mode: one line per child folder with a bar, then what no listed child holds.
class MapList : public QWidget {
    Q_OBJECT

  public:
    struct Line {
        std::string name;
        std::int64_t bytes = 0;
        std::optional<std::string> path;  // none for the last line of loose files
    };

    MapList(std::function<void(const std::string&)> open,
            std::function<void(const std::string&, const QPoint&)> menu, QWidget* parent = nullptr);

    void setLines(std::vector<Line> lines, std::int64_t largest);
    const std::vector<Line>& lines() const { return lines_; }
    QRect lineRect(std::size_t index) const;
    // The bar of a line, in the line's bar area of `width` points.
    static double barWidth(std::int64_t bytes, std::int64_t largest, double width);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    std::optional<std::size_t> lineAt(const QPoint& at) const;

    std::function<void(const std::string&)> open_;
    std::function<void(const std::string&, const QPoint&)> menu_;
    std::vector<Line> lines_;
    std::int64_t largest_ = 1;
};

}  // namespace brimvale
