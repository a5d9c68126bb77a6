/*
 * Supplies the fonts, colours and small painting helpers that the widgets share. apply() sets the
 * widget style, base font, palette and icon theme on the application; it should run before widgets
 * ask for fonts, because font() starts from the application font. The colours are fixed values and
 * do not follow the palette, which is itself filled from them. frameAsSheet() works separately,
 * through an event filter that the window owns.
 */
#include "widgets/style.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include "widgets/button_style.hpp"
#include "widgets/icons.hpp"

namespace brimvale::Style {

namespace {

struct Metrics {
    int pixels;
    QFont::Weight weight;
};

Metrics metrics(Text style) {
    switch (style) {
        case Text::title:
            return {20, QFont::Normal};
        case Text::title2:
            return {16, QFont::Normal};
        case Text::title3:
            return {14, QFont::Normal};
        case Text::headline:
            return {12, QFont::DemiBold};
        case Text::body:
            return {12, QFont::Normal};
        case Text::callout:
            return {11, QFont::Normal};
        case Text::subheadline:
            return {10, QFont::Normal};
        case Text::footnote:
            return {10, QFont::Normal};
        case Text::caption:
            return {10, QFont::Normal};
        case Text::caption2:
            return {9, QFont::Normal};
    }
    // Reached just by a value outside the enumerators, since each of them returns above.
    return {13, QFont::Normal};
}

}  // namespace

QFont font(Text style, std::optional<QFont::Weight> weight) {
    // Starting from a copy of the application font carries over the family and hinting set in
    // apply(); size and weight are then replaced.
    QFont f = QApplication::font();
    const Metrics m = metrics(style);
    f.setPixelSize(m.pixels);
    // title2 alone gives 16 pixels in Normal; with DemiBold passed it keeps the 16 and takes the
    // heavier weight.
    f.setWeight(weight.value_or(m.weight));
    return f;
}

QFont monospaced(Text style) {
    QFont f = font(style);
    f.setFamily("DejaVu Sans Mono");
    // The hint steers the choice of a substitute where the named family is not installed.
    f.setStyleHint(QFont::Monospace);
    return f;
}

QColor tint(Tint t) {
    switch (t) {
        case Tint::blue:
            return QColor(0x00, 0x7a, 0xff);
        case Tint::green:
            return QColor(0x28, 0xb4, 0x46);
        case Tint::gray:
            return QColor(0x8e, 0x8e, 0x93);
        case Tint::orange:
            return QColor(0xf0, 0x8c, 0x00);
        case Tint::indigo:
            return QColor(0x58, 0x56, 0xd6);
        case Tint::teal:
            return QColor(0x30, 0xa0, 0xb8);
        case Tint::red:
            return QColor(0xe8, 0x36, 0x2c);
        case Tint::brown:
            return QColor(0xa2, 0x84, 0x5e);
        case Tint::cyan:
            return QColor(0x32, 0xad, 0xe6);
        case Tint::purple:
            return QColor(0xaf, 0x52, 0xde);
        case Tint::mint:
            return QColor(0x00, 0xb8, 0xb0);
        case Tint::pink:
            return QColor(0xf0, 0x2d, 0x55);
        case Tint::yellow:
            return QColor(0xe6, 0xb4, 0x00);
    }
    // Keeps the result defined for a value without a case above.
    return QColor(Qt::black);
}

QColor accent() {
    return tint(Tint::blue);
}
QColor primary() {
    return QColor(0x1d, 0x1d, 0x1f);
}
QColor secondary() {
    // Black with alpha instead of a fixed gray, so the tone adapts to what lies beneath: 140 of
    // 255 is about 55 percent.
    return QColor(0, 0, 0, 140);
}
QColor tertiary() {
    return QColor(0, 0, 0, 95);
}
QColor quaternary() {
    return QColor(0, 0, 0, 26);
}
QColor separator() {
    return QColor(0, 0, 0, 56);
}
QColor windowBackground() {
    return QColor(0xec, 0xec, 0xee);
}
QColor secondaryBackground() {
    return QColor(0xf6, 0xf6, 0xf7);
}
QColor barMaterial() {
    return QColor(0xf3, 0xf3, 0xf5);
}
QColor listBackground() {
    return QColor(0xff, 0xff, 0xff);
}

QColor withAlpha(QColor colour, double opacity) {
    // Multiplies the existing alpha instead of replacing it: secondary() at 0.35 ends near 0.19.
    // The opacity should lie between 0 and 1.
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

void apply(QApplication& app) {
    // The style goes first because the palette below starts from its standardPalette(). The
    // application takes ownership of it.
    app.setStyle(new ButtonStyle(QStyleFactory::create("Fusion")));
    QFont base("DejaVu Sans");
    base.setPixelSize(12);
    base.setHintingPreference(QFont::PreferNoHinting);
    app.setFont(base);
    QPalette p = app.style()->standardPalette();
    // setColor without a group writes the active, inactive and disabled colours together, so the
    // disabled tones must be set after these lines.
    p.setColor(QPalette::Window, windowBackground());
    p.setColor(QPalette::Base, listBackground());
    p.setColor(QPalette::AlternateBase, secondaryBackground());
    p.setColor(QPalette::WindowText, primary());
    p.setColor(QPalette::Text, primary());
    p.setColor(QPalette::ButtonText, primary());
    p.setColor(QPalette::Button, QColor(0xfb, 0xfb, 0xfc));
    p.setColor(QPalette::Highlight, accent());
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, accent());
    p.setColor(QPalette::PlaceholderText, tertiary());
    p.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xf4));
    p.setColor(QPalette::ToolTipText, primary());
    // A control that cannot be used must look it.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, tertiary());
    app.setPalette(p);
    Icons::install();
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour) {
    // Saved and restored so that the caller's pen, brush and render hints survive. A radius of
    // half the height makes a capsule.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

QLabel* label(const QString& text, Text style, const QColor& colour, std::optional<QFont::Weight> weight) {
    auto* out = new QLabel(text);
    out->setFont(font(style, weight));
    // A copy of the label's palette with just the text role changed, so its other colours stay as
    // they were. The label has no parent yet; a layout or the caller must take it.
    QPalette p = out->palette();
    p.setColor(QPalette::WindowText, colour);
    out->setPalette(p);
    return out;
}

void makeProminent(QAbstractButton* button) {
    // The colours are spelled out in the sheet: #007aff equals accent() and has to be changed
    // along with it. The sheet replaces one set earlier on the button.
    button->setStyleSheet(
        "QPushButton, QToolButton { background: #007aff; color: white; border: 1px solid #0064d2; "
        "border-radius: 5px; padding: 3px 12px; }"
        "QPushButton:pressed, QToolButton:pressed { background: #0064d2; }"
        "QPushButton:disabled, QToolButton:disabled { background: #a9cdf7; border-color: #a9cdf7; }");
}

namespace {

// Paints the edge before the window's own painting; the children, laid out inside margins,
// leave it alone.
class SheetEdge : public QObject {
  public:
    // The window is the parent, so the filter is deleted with it.
    explicit SheetEdge(QWidget& window) : QObject(&window) { window.installEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Returning false, here and at the end, passes the event on, so the window still paints
        // itself.
        if (event->type() != QEvent::Paint) return false;
        auto* window = static_cast<QWidget*>(watched);
        QPainter painter(window);
        const QRect edge = window->rect();
        painter.setPen(QColor(0, 0, 0, 150));
        // A one-pixel outline covers one pixel more than the rectangle's width and height. For a
        // window 100 wide the rectangle is 99, which covers pixels 0 to 99; the light line inside
        // covers 1 to 98.
        painter.drawRect(edge.adjusted(0, 0, -1, -1));
        painter.setPen(QColor(255, 255, 255, 200));
        painter.drawRect(edge.adjusted(1, 1, -2, -2));
        return false;
    }
};

}  // namespace

void frameAsSheet(QWidget& window) {
    // Not stored, because the window owns it. A second call would add a second filter.
    new SheetEdge(window);
}

QString qt(std::string_view text) {
    // The length is passed because the view need not end in a null character; the bytes are read
    // as UTF-8.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace brimvale::Style
