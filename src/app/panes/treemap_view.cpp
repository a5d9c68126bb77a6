/*
 * Draws the cells of one folder as a treemap and reports clicks and menu requests on them through
 * two callbacks. setCells and resizeEvent both go through layOut, which keeps rects_ in step with
 * cells_, index by index. Painting, hit testing and tooltips all read that pair. The hovered cell
 * is remembered by id, and a change of hover repaints just the cells concerned.
 */
#include "panes/treemap_view.hpp"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "model/format.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

QRectF inset(const Treemap::Rect& r) {
    // One point off each side leaves a gap of 2 between neighbours. A cell 40 by 1.5 becomes 38 by
    // 0, which paintEvent skips as empty.
    return {r.x + 1, r.y + 1, std::max(0.0, r.w - 2), std::max(0.0, r.h - 2)};
}

// A black shadow half a point down, blurred by about a point around every glyph, so that white
// text reads on the light colours (yellow, cyan, tan) too: a few widening strokes of the glyphs'
// outlines stand in for the blur.
void drawLabelShadow(QPainter& painter, const QPainterPath& glyphs) {
    const QPainterPath shadow = glyphs.translated(0, 0.5);
    painter.save();
    painter.setBrush(Qt::NoBrush);
    // A stroke is centred on the outline, so these reach 1.5 and 0.75 points beyond the glyph.
    // They overlap near the glyph, which makes the shadow darkest there.
    for (const auto& [width, alpha] : {std::pair{3.0, 40}, std::pair{1.5, 60}}) {
        painter.setPen(QPen(QColor(0, 0, 0, alpha), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(shadow);
    }
    painter.fillPath(shadow, QColor(0, 0, 0, 90));
    painter.restore();
}

QString help(const MapCells::Cell& cell) {
    return QString::fromStdString(cell.name + ": " + Format::bytes(cell.bytes));
}

}  // namespace

TreemapView::TreemapView(std::function<void(const std::string&)> open, Menu menu, QWidget* parent)
    : QWidget(parent), open_(std::move(open)), menu_(std::move(menu)) {
    // Without tracking, move events would arrive only while a button is held, and hovering would
    // not show.
    setMouseTracking(true);
    setMinimumSize(120, 90);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName("Treemap");
}

void TreemapView::setCells(std::vector<MapCells::Cell> cells) {
    // hovered_ is left alone: as an id, it still lights the same cell if that is among the new
    // ones, whatever its index, and matches nothing otherwise.
    cells_ = std::move(cells);
    layOut();
    update();
}

void TreemapView::layOut() {
    std::vector<double> values;
    values.reserve(cells_.size());
    for (const MapCells::Cell& c : cells_) values.push_back(static_cast<double>(c.bytes));
    rects_ = Treemap::layout(values, width(), height());
    rects_.resize(cells_.size());  // a layout with no area gives empty rectangles
}

void TreemapView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Qt repaints a resized widget by itself, so the rectangles are all that needs renewing.
    layOut();
}

std::optional<std::size_t> TreemapView::cellAt(const QPointF& at) const {
    for (std::size_t i = 0; i < rects_.size(); ++i) {
        const Treemap::Rect& r = rects_[i];
        // The full rectangle is tested, not the inset one, so the gaps between cells respond too.
        // On a shared edge the lower index wins, as contains counts the edges in.
        if (r.w > 0 && r.h > 0 && QRectF(r.x, r.y, r.w, r.h).contains(at)) return i;
    }
    return std::nullopt;
}

void TreemapView::updateCell(const std::optional<std::string>& id) {
    // An empty id is accepted, so the hover code can pass the old and the new cell without
    // checking either.
    if (!id) return;
    for (std::size_t i = 0; i < cells_.size() && i < rects_.size(); ++i)
        if (cells_[i].id == *id) {
            const Treemap::Rect& r = rects_[i];
            // Rounded outwards to whole points, then 2 more for smoothed edges: a cell from 10.4
            // to 50.2 repaints 8 to 53.
            update(QRectF(r.x, r.y, r.w, r.h).toAlignedRect().adjusted(-2, -2, 2, 2));
        }
}

void TreemapView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont name = Style::font(Style::Text::callout, QFont::DemiBold);
    const QFont size = Style::monospaced(Style::Text::caption);
    const QFontMetrics nameMetrics(name), sizeMetrics(size);
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        const MapCells::Cell& cell = cells_[i];
        const QRectF box = inset(rects_[i]);
        // A hover repaints one or two cells: the others' labels are not drawn again.
        if (box.isEmpty() || !event->rect().intersects(box.toAlignedRect())) continue;
        const auto tint = MapCells::tint(cell, i);
        const QColor base = tint ? Style::tint(*tint) : Style::tint(Tint::gray);
        // An empty hovered_ equals no id, so without a hover each cell gets the fainter value.
        const double opacity = hovered_ == cell.id ? 0.95 : 0.72;
        QLinearGradient gradient(box.topLeft(), box.bottomLeft());
        gradient.setColorAt(0, Style::withAlpha(base.lighter(115), opacity));
        gradient.setColorAt(1, Style::withAlpha(base, opacity));
        QPainterPath path;
        path.addRoundedRect(box, 5, 5);
        painter.fillPath(path, gradient);

        const Treemap::Rect& r = rects_[i];
        if (!MapCells::labelFits(r.w, r.h)) continue;
        // With the inset, a cell 120 wide leaves 120 - 2 - 12 = 106 points for the name, which is
        // shortened in the middle to fit.
        const QRectF text = box.adjusted(6, 6, -6, -6);
        const QString title = nameMetrics.elidedText(QString::fromStdString(cell.name), Qt::ElideMiddle,
                                                     static_cast<int>(text.width()));
        const QString bytes = QString::fromStdString(Format::bytes(cell.bytes));
        // Text is placed by its baseline, so the ascent is added to the top. With the text top at
        // 7, a name ascent of 12 and descent of 3, and a size ascent of 10, the baselines are 19
        // and 19 + 3 + 1 + 10 = 33.
        const QPointF nameAt(text.left(), text.top() + nameMetrics.ascent());
        const QPointF sizeAt(text.left(), nameAt.y() + nameMetrics.descent() + 1 + sizeMetrics.ascent());
        QPainterPath glyphs;
        glyphs.addText(nameAt, name, title);
        glyphs.addText(sizeAt, size, bytes);
        // The shadow is built from the same baselines and goes first, so that the white text lies
        // on top of it.
        drawLabelShadow(painter, glyphs);
        painter.setPen(Qt::white);
        painter.setFont(name);
        painter.drawText(nameAt, title);
        painter.setFont(size);
        painter.setPen(Style::withAlpha(Qt::white, 0.9));
        painter.drawText(sizeAt, bytes);
    }
}

void TreemapView::mouseMoveEvent(QMouseEvent* event) {
    const auto at = cellAt(event->position());
    std::optional<std::string> next = at ? std::optional<std::string>(cells_[*at].id) : std::nullopt;
    if (next != hovered_) {
        // Both cells are marked before next is moved from: the old one to fade, the new one to
        // light up.
        updateCell(hovered_);
        updateCell(next);
        hovered_ = std::move(next);
    }
    // The hand appears just over cells that have a path, the ones a click opens.
    setCursor(at && cells_[*at].path ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TreemapView::leaveEvent(QEvent*) {
    if (hovered_) {
        // No move event follows once the pointer is outside, so the highlight has to be removed
        // here.
        updateCell(hovered_);
        hovered_.reset();
    }
}

void TreemapView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto at = cellAt(event->position());
    if (at && cells_[*at].path) open_(*cells_[*at].path);
}

void TreemapView::contextMenuEvent(QContextMenuEvent* event) {
    const auto at = cellAt(event->pos());
    if (at && cells_[*at].path) menu_(*cells_[*at].path, event->globalPos());
}

bool TreemapView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* helpEvent = static_cast<QHelpEvent*>(event);
        if (const auto at = cellAt(helpEvent->pos()))
            QToolTip::showText(helpEvent->globalPos(), help(cells_[*at]), this);
        else
            QToolTip::hideText();
        // Handled here in both cases, so QWidget's own tooltip handling does not run.
        return true;
    }
    return QWidget::event(event);
}

}  // namespace brimvale
