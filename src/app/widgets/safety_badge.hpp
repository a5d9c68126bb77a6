#pragma once

#include <QColor>
#include <QRect>
#include <QSize>
#include <QWidget>

#include "model/finding.hpp"

class QPainter;

namespace brimvale::SafetyBadge {

QColor colour(Safety safety);
// The badge's size: the label with its symbol, padded 7 on the sides and 3 above and below.
QSize size(Safety safety);
// Paints the badge with its top-left corner at `at`.
void paint(QPainter& painter, QPoint at, Safety safety, qreal devicePixelRatio);

// The badge as a widget, for views that are not painted lists; its help text is the
// level's explanation.
class Widget : public QWidget {
  public:
    explicit Widget(Safety safety, QWidget* parent = nullptr);
    QSize sizeHint() const override { return SafetyBadge::size(safety_); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Safety safety_;
};

}  // namespace brimvale::SafetyBadge
