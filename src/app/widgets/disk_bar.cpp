#include "widgets/disk_bar.hpp"

#include <QPainter>
#include <QPainterPath>

#include "present/disk_bar_layout.hpp"
#include "present/text.hpp"
#include "widgets/style.hpp"

namespace brimvale {

DiskBar::DiskBar(int height, QWidget* parent) : QWidget(parent), height_(height) {
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DiskBar::set(const VolumeInfo& volume, std::int64_t reclaimable) {
    volume_ = volume;
    reclaimable_ = reclaimable;
    setAccessibleName(QString::fromStdString(Present::freeLine(volume)));
    update();
}

void DiskBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF bounds(rect());
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.setClipPath(capsule);
    double x = 0;
    for (const DiskBarLayout::Segment& s : DiskBarLayout::segments(volume_, reclaimable_, bounds.width())) {
        QColor colour;
        switch (s.kind) {
            case DiskBarLayout::Kind::used:
                colour = Style::accent();
                break;
            case DiskBarLayout::Kind::plan:
                colour = Style::tint(Tint::green);
                break;
            case DiskBarLayout::Kind::purgeable:
                colour = Style::withAlpha(Style::accent(), 0.35);
                break;
            case DiskBarLayout::Kind::track:
                colour = Style::withAlpha(Style::primary(), 0.08);
                break;
        }
        painter.fillRect(QRectF(x, 0, s.width, bounds.height()), colour);
        x += s.width + DiskBarLayout::gap;
    }
}

}  // namespace brimvale
