/*
 * Measures and paints a capsule with a symbol and a label, both taken from the level's
 * SafetyLevels entry. size() and paint() share the paddings and badgeFont(), so the box fits what
 * is drawn in it; a change to one must reach the other. Widget delegates to both.
 */
#include "widgets/safety_badge.hpp"

#include <QFontMetrics>
#include <QPainter>

#include "present/safety_levels.hpp"
#include "widgets/icons.hpp"
#include "widgets/style.hpp"

namespace brimvale::SafetyBadge {

namespace {

constexpr int kPadX = 7;
constexpr int kPadY = 3;
constexpr int kSymbol = 11;
constexpr int kSymbolGap = 4;

QFont badgeFont() {
    return Style::font(Style::Text::caption, QFont::Medium);
}

}  // namespace

QColor colour(Safety safety) {
    const auto tint = SafetyLevels::of(safety).tint;
    // A level without a tint falls back to the secondary foreground.
    return tint ? Style::tint(*tint) : Style::secondary();
}

QSize size(Safety safety) {
    const QFontMetrics metrics(badgeFont());
    const int text = metrics.horizontalAdvance(Style::qt(SafetyLevels::of(safety).label));
    // A label 40 wide gives 7 + 11 + 4 + 40 + 7 = 69. The taller of text and symbol sets the
    // height.
    return {kPadX + kSymbol + kSymbolGap + text + kPadX, std::max(metrics.height(), kSymbol) + 2 * kPadY};
}

void paint(QPainter& painter, QPoint at, Safety safety, qreal devicePixelRatio) {
    const QSize s = size(safety);
    const QRectF box(at, s);
    const QColor c = colour(safety);
    Style::fillRounded(painter, box, box.height() / 2, Style::withAlpha(c, 0.13));
    const QPixmap symbol = Icons::pixmap(SafetyLevels::of(safety).symbol, kSymbol, c, devicePixelRatio);
    painter.drawPixmap(at.x() + kPadX, at.y() + (s.height() - kSymbol) / 2, symbol);
    painter.save();
    painter.setFont(badgeFont());
    painter.setPen(c);
    painter.drawText(QRect(at.x() + kPadX + kSymbol + kSymbolGap, at.y(), s.width(), s.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, Style::qt(SafetyLevels::of(safety).label));
    painter.restore();
}

Widget::Widget(Safety safety, QWidget* parent) : QWidget(parent), safety_(safety) {
    setToolTip(Style::qt(SafetyLevels::of(safety).explanation));
    // Qualified because a plain size would find QWidget::size() here.
    setFixedSize(SafetyBadge::size(safety));
}

void Widget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QPoint(0, 0), safety_, devicePixelRatioF());
}

}  // namespace brimvale::SafetyBadge
