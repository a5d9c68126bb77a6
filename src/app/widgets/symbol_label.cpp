/*
 * Builds small widgets that share the style's fonts and colours: a symbol beside wrapping text, a
 * link-like button, a flat look for item views and a one-line label that elides. The symbol label
 * forwards its text to a child label and sizes the symbol from the font height taken once at
 * construction. The elided label keeps its full text and shortens it at each paint, so a resize
 * needs no extra work.
 */
#include "widgets/symbol_label.hpp"

#include <QAbstractItemView>
#include <QFontMetrics>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <cmath>

#include "widgets/icons.hpp"

namespace brimvale {

SymbolLabel::SymbolLabel(std::string_view symbol, Style::Text style, const QColor& colour,
                         std::optional<QFont::Weight> weight, QWidget* parent)
    : QWidget(parent),
      symbol_(new QLabel),
      text_(Style::label({}, style, colour, weight)),
      size_(QFontMetrics(Style::font(style)).height()) {
    // Wrapping lets the row grow downwards in a narrow sheet instead of widening it.
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Top alignment keeps the symbol beside the first line when the text wraps; the stretch of 1
    // gives the text the remaining width.
    row->addWidget(symbol_, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
    setSymbol(symbol, colour);
}

void SymbolLabel::setText(const QString& text) {
    text_->setText(text);
}

QString SymbolLabel::text() const {
    return text_->text();
}

// Recolours the symbol alone: the text keeps the colour given at construction. The pixmap is made
// for the device pixel ratio of this moment.
void SymbolLabel::setSymbol(std::string_view symbol, const QColor& colour) {
    symbol_->setPixmap(Icons::pixmap(symbol, size_, colour, devicePixelRatioF()));
    symbol_->setFixedSize(size_, size_);
}

// The button has no parent yet, so it belongs to the caller until a layout or parent takes it.
QPushButton* linkButton(const QString& text) {
    auto* button = new QPushButton(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // HexArgb keeps the alpha of the disabled colour, which the plain name() would drop.
    button->setStyleSheet(
        QString("QPushButton { color: %1; border: none; padding: 0 2px; background: transparent; }"
                "QPushButton:disabled { color: %2; }"
                "QPushButton:hover:enabled { text-decoration: underline; }")
            .arg(Style::accent().name(), Style::tertiary().name(QColor::HexArgb)));
    return button;
}

void styleInsetList(QAbstractItemView* list) {
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setStyleSheet(
        QString("QAbstractItemView { background: %1; border-radius: 8px; }"
                "QAbstractItemView::item, QAbstractItemView::item:hover { background: transparent; }")
            .arg(Style::listBackground().name()));
}

ElidedLabel::ElidedLabel(const QString& text, const QFont& font, const QColor& colour, Qt::TextElideMode mode,
                         QWidget* parent)
    : QWidget(parent), text_(text), colour_(colour), mode_(mode) {
    setFont(font);
    setToolTip(text);
    setAccessibleName(text);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize ElidedLabel::sizeHint() const {
    // Rounded up, with a pixel to spare: given exactly its width, the text must not be shortened.
    const QFontMetricsF m(font());
    // An advance of 41.2 gives 42 + 2 = 44 pixels.
    return {static_cast<int>(std::ceil(m.horizontalAdvance(text_))) + 2,
            static_cast<int>(std::ceil(m.height())) + 1};
}

// Lets a layout squeeze the label far below its hint, since painting elides the text to the width
// left.
QSize ElidedLabel::minimumSizeHint() const {
    return {20, sizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(isEnabled() ? colour_ : Style::tertiary());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                     QFontMetrics(font()).elidedText(text_, mode_, width()));
}

}  // namespace brimvale
