#include "widgets/pane_header.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

#include "widgets/icons.hpp"
#include "widgets/style.hpp"
#include "widgets/text_block.hpp"

namespace brimvale {

PaneHeader::PaneHeader(Pane pane, const QString& subtitle, QWidget* trailing, QWidget* parent)
    : QWidget(parent), subtitle_(new TextBlock(Style::font(Style::Text::callout), Style::secondary(), 2)) {
    auto* title = new QLabel(Style::qt(Panes::title(pane)));
    title->setFont(Style::font(Style::Text::title2, QFont::DemiBold));
    subtitle_->setText(subtitle);

    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(title);
    column->addWidget(subtitle_);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(14);
    row->addWidget(new IconTile(pane, 42), 0, Qt::AlignVCenter);
    row->addLayout(column, 1);
    if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
    // Not Fixed: a fixed height is capped at the height for the preferred width, and a subtitle
    // that wraps at a narrower width would be cut. The panes give their content the stretch.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void PaneHeader::setSubtitle(const QString& subtitle) {
    subtitle_->setText(subtitle);
}

QWidget* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    line->setStyleSheet("background: rgba(0,0,0,40);");
    return line;
}

IconTile::IconTile(Pane pane, int size, QWidget* parent) : QWidget(parent), pane_(pane), size_(size) {
    setFixedSize(size, size);
}

void IconTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = Style::tint(Panes::tint(pane_));
    // The system's standard gradient of a colour: a touch lighter at the top.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, base.lighter(118));
    gradient.setColorAt(1, base);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(rect(), 10, 10);
    const int symbol = qRound(size_ * 0.5);
    const QPixmap icon = Icons::pixmap(Panes::icon(pane_), symbol, Qt::white, devicePixelRatioF());
    painter.drawPixmap((width() - symbol) / 2, (height() - symbol) / 2, icon);
}

}  // namespace brimvale
