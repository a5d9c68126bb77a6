/*
 * Paints a title and, for each part, a line with its label, a bar and its size, all drawn directly
 * without child widgets. sizeHint() and paintEvent() rest on the same constants and lineHeight(),
 * so a change to one needs the other. popover() wraps the view in a popup frame and finds a place
 * for it on the screen.
 */
#include "widgets/breakdown_view.hpp"

#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

#include "model/format.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

constexpr int kPad = 16;
constexpr int kSpacing = 8;
constexpr int kLabel = 230;
constexpr int kBar = 130;
constexpr int kBarHeight = 7;
constexpr int kSize = 84;
constexpr int kGap = 10;

int lineHeight() {
    return QFontMetrics(Style::font(Style::Text::callout)).height();
}

}  // namespace

BreakdownView::BreakdownView(std::string title, std::vector<Part> parts, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), parts_(std::move(parts)) {
    // Read from the member: `title` has been moved from by now.
    setAccessibleName(QString::fromStdString(title_));
}

// The result is the divisor in barWidth(), so it starts at 1: parts that are all 0 bytes give 1,
// not a division by zero.
std::int64_t BreakdownView::largest(const std::vector<Part>& parts) {
    std::int64_t most = 1;
    for (const Part& p : parts) most = std::max(most, p.bytes);
    return most < 2 ? 1 : most;
}

// Works in double, so large byte counts cannot overflow the product. With a largest of 1200 and a
// width of 130, 300 bytes give 32.5, while 0 bytes still show a sliver of 2. The result stays
// within `width` only while `bytes` is no more than `largest`.
double BreakdownView::barWidth(std::int64_t bytes, std::int64_t largest, double width) {
    return std::max(2.0, static_cast<double>(bytes) * width / static_cast<double>(largest));
}

// The width is the same for any parts: 16 + 230 + 10 + 130 + 10 + 84 + 16 = 496. Each part adds a
// spacing and a line to the height.
QSize BreakdownView::sizeHint() const {
    const int title = QFontMetrics(Style::font(Style::Text::headline)).height();
    const int lines = static_cast<int>(parts_.size());
    return {kPad + kLabel + kGap + kBar + kGap + kSize + kPad,
            kPad + title + lines * (kSpacing + lineHeight()) + kPad};
}

void BreakdownView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int width = this->width() - 2 * kPad;
    QFont headline = Style::font(Style::Text::headline);
    painter.setFont(headline);
    painter.setPen(Style::primary());
    const int titleHeight = QFontMetrics(headline).height();
    painter.drawText(
        QRect(kPad, kPad, width, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(headline).elidedText(QString::fromStdString(title_), Qt::ElideMiddle, width));

    const QFont callout = Style::font(Style::Text::callout);
    const QFontMetrics metrics(callout);
    const std::int64_t most = largest(parts_);
    int y = kPad + titleHeight;
    for (const Part& part : parts_) {
        // The gap comes before each line, so it also parts the first one from the title.
        y += kSpacing;
        const int h = lineHeight();
        painter.setFont(callout);
        painter.setPen(Style::primary());
        painter.drawText(QRect(kPad, y, kLabel, h), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(QString::fromStdString(part.label), Qt::ElideMiddle, kLabel));
        const double barX = kPad + kLabel + kGap;
        Style::fillRounded(
            painter, QRectF(barX, y + (h - kBarHeight) / 2.0, barWidth(part.bytes, most, kBar), kBarHeight),
            kBarHeight / 2.0, Style::withAlpha(Style::accent(), 0.75));
        painter.setPen(Style::primary());
        painter.drawText(QRect(kPad + kLabel + kGap + kBar + kGap, y, kSize, h),
                         Qt::AlignRight | Qt::AlignVCenter,
                         QString::fromStdString(Format::bytes(part.bytes)));
        y += h;
    }
}

QWidget* BreakdownView::popover(std::string title, std::vector<Part> parts, const QRect& anchor,
                                QWidget* parent) {
    auto* frame = new QFrame(parent, Qt::Popup);
    // Closing the popup deletes it, so a caller may use the returned pointer only while it is
    // open.
    frame->setAttribute(Qt::WA_DeleteOnClose);
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setObjectName("breakdownPopover");
    frame->setStyleSheet(
        "QFrame#breakdownPopover { background: white; border: 1px solid rgba(0,0,0,60); border-radius: 8px; "
        "}");
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(1, 1, 1, 1);
    auto* view = new BreakdownView(std::move(title), std::move(parts));
    layout->addWidget(view);
    // Sized before it is placed, as the position is worked out from its width and height.
    frame->adjustSize();
    QPoint at(anchor.center().x() - frame->width() / 2, anchor.bottom() + 4);
    // Under its row and inside the window where it fits: an anchor near the window's edge would
    // otherwise hang the popover out over whatever lies beside the window.
    if (parent) {
        const QRect window = parent->window()->frameGeometry();
        // Only a frame no wider than the window is clamped: std::clamp needs its lower bound not
        // to exceed the upper.
        if (frame->width() <= window.width())
            at.setX(std::clamp(at.x(), window.left(), window.left() + window.width() - frame->width()));
    }
    // Comes after the window's clamp, so the screen's edges win. A frame wider than the screen
    // starts at its left edge, and one that would pass the bottom goes above the anchor with the
    // same gap of 4. An anchor centred on no screen skips this step.
    if (const QScreen* screen = QGuiApplication::screenAt(anchor.center())) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - frame->width())));
        if (at.y() + frame->height() > area.bottom()) at.setY(anchor.top() - 4 - frame->height());
    }
    frame->move(at);
    frame->show();
    return frame;
}

}  // namespace brimvale
