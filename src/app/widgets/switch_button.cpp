/*
 * Paints a checkable button as a capsule whose fill and knob position follow isChecked(), while
 * QAbstractButton handles the clicks and the toggling.
 */
#include "widgets/switch_button.hpp"

#include <QPainter>

#include "widgets/style.hpp"

namespace brimvale {

SwitchButton::SwitchButton(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchButton::sizeHint() const {
    return {38, 22};
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = isChecked() ? Style::accent() : Style::withAlpha(Style::secondary(), 0.35);
    if (!isEnabled()) fill = Style::withAlpha(fill, 0.4);
    Style::fillRounded(painter, track, track.height() / 2, fill);
    const double knob = track.height() - 4;
    // At 38 by 22 the track runs from 1 to 37 and is 20 high, so the knob is 16 wide and starts at
    // 3 when off, 19 when on.
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(QPen(Style::withAlpha(Qt::black, 0.12), 0.5));
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace brimvale
