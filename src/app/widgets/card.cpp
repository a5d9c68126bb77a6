/*
 * Lays one content widget out inside a padding and paints the rounded box behind it in layers:
 * background, optional tint, then outline.
 */
#include "widgets/card.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include "widgets/style.hpp"

namespace brimvale {

Card::Card(QWidget* content, int padding, std::optional<QColor> tint, QWidget* parent)
    : QWidget(parent), tint_(tint) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    // Stretched to the full width; what it holds keeps to the leading edge.
    layout->addWidget(content, 0, Qt::AlignTop);
    // Replaces the content's horizontal policy but keeps its vertical one.
    content->setSizePolicy(QSizePolicy::Expanding, content->sizePolicy().verticalPolicy());
    // Maximum stops the card from growing taller than its size hint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel outline on pixel middles, so its straight edges
    // stay sharp and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Style::secondaryBackground());
    painter.drawRoundedRect(box, 12, 12);
    if (tint_) {
        painter.setBrush(Style::withAlpha(*tint_, 0.1));
        painter.drawRoundedRect(box, 12, 12);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Style::withAlpha(Style::separator(), 0.6), 1));
    painter.drawRoundedRect(box, 12, 12);
}

}  // namespace brimvale
