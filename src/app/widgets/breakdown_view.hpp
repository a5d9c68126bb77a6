#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "model/finding.hpp"

namespace brimvale {

// What a finding is made of: one line per part, with a bar scaled to the largest part.
class BreakdownView : public QWidget {
    Q_OBJECT

  public:
    BreakdownView(std::string title, std::vector<Part> parts, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    // The bar width of a part of `bytes` when the largest is `largest`, in an area `width` wide.
    static double barWidth(std::int64_t bytes, std::int64_t largest, double width);
    // The largest part, but at least 1 (also for an empty list).
    static std::int64_t largest(const std::vector<Part>& parts);

    // Shows the view in a popover under `anchor` (global coordinates); it closes when the user
    // clicks elsewhere or presses Escape.
    static QWidget* popover(std::string title, std::vector<Part> parts, const QRect& anchor, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string title_;
    std::vector<Part> parts_;
};

}  // namespace brimvale
