/*
 * Draws buttons that have an icon beside a label with the style's horizontal spacing between the
 * two, and hands the other cases to the base style. sizeFromContents widens a button by the room
 * that the drawing methods then use, so both must apply the same tests and constants. A pull-down
 * tool button is painted in two passes: the base style with the menu flag removed, then an arrow
 * placed from the measured end of the label. spaceIcon reaches the same gap differently, through a
 * wider icon whose engine leaves the extra width empty.
 */
#include "widgets/button_style.hpp"

#include <algorithm>

#include <QFontMetrics>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QToolButton>

namespace brimvale {

namespace {

// What Fusion keeps on each side of a tool button's icon, which is all it leaves between icon and
// label; the icon stays where Fusion puts it.
constexpr int kIconInset = 2;
// What a push button reserves between icon and label when it sizes itself.
constexpr int kPushButtonReserve = 4;

// An icon and a label beside it: the layout this style draws itself.
bool besideIcon(const QStyleOptionToolButton& o) {
    // The Arrow feature puts an arrow in the icon's place, and a lone icon or lone label has no
    // gap to mend, so these stay with the base style.
    return o.toolButtonStyle == Qt::ToolButtonTextBesideIcon && !o.icon.isNull() && !o.text.isEmpty() &&
           !(o.features & QStyleOptionToolButton::Arrow);
}

// A button whose whole face opens its menu.
bool pullDown(const QStyleOptionToolButton& o) {
    // MenuButtonPopup gives the menu a section of its own beside the button, so such a button is
    // excluded.
    return (o.features & QStyleOptionToolButton::HasMenu) &&
           !(o.features & QStyleOptionToolButton::MenuButtonPopup);
}

// Disabled wins over active. QIcon may return a pixmap smaller than the size asked for, so
// drawControl lays out from the pixmap's own device-independent size.
QPixmap iconPixmap(const QIcon& icon, const QSize& size, const QStyleOption& o, bool active,
                   QPainter& painter) {
    const QIcon::Mode mode = !(o.state & QStyle::State_Enabled) ? QIcon::Disabled
                             : active                           ? QIcon::Active
                                                                : QIcon::Normal;
    const QIcon::State state = o.state & QStyle::State_On ? QIcon::On : QIcon::Off;
    return icon.pixmap(size, painter.device()->devicePixelRatio(), mode, state);
}

int textFlags(const QStyle& style, const QStyleOption& o, const QWidget* widget) {
    int flags = Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic;
    // TextShowMnemonic strips the ampersand and underlines the letter; adding TextHideMnemonic
    // still strips it but leaves out the underline.
    if (!style.styleHint(QStyle::SH_UnderlineShortcut, &o, widget)) flags |= Qt::TextHideMnemonic;
    return flags;
}

// The menu arrow after a label: as wide as a lowercase letter is high, half as high, and centred
// on the lowercase letters of the label's line.
QSize arrowSize(const QFontMetrics& fm) {
    // An x-height of 7 gives 9 by 5; the floor of 6 keeps the arrow visible in tiny fonts, where
    // an x-height of 3 gives 6 by 4.
    const int width = std::max(6, fm.xHeight() + 2);
    return {width, width / 2 + 1};
}

// A square icon at the left of a wider box; the rest of the box is the spacing after it, at every
// device pixel ratio.
class SpacedIconEngine : public QIconEngine {
  public:
    explicit SpacedIconEngine(QIcon icon) : icon_(std::move(icon)) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        // In a box of 20 by 16 the side is 16, so the icon fills the left 16 and the last 4 stay
        // empty.
        const int side = std::min(rect.width(), rect.height());
        icon_.paint(painter, QRect(rect.left(), rect.top() + (rect.height() - side) / 2, side, side),
                    Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap out(size);
        // A new QPixmap has undefined contents, so it is cleared before painting; otherwise the
        // spacing could show garbage.
        out.fill(Qt::transparent);
        QPainter painter(&out);
        paint(&painter, out.rect(), mode, state);
        return out;
    }
    // QIcon clones its engine when it detaches and owns the copy; the wrapped icon is implicitly
    // shared, so this is cheap.
    QIconEngine* clone() const override { return new SpacedIconEngine(icon_); }

  private:
    QIcon icon_;
};

}  // namespace

void ButtonStyle::spaceIcon(QToolButton& button) {
    // With a spacing of 6, extra is 4 and a 16 by 16 icon size becomes 20 by 16. A second call on
    // the same button would wrap the icon again and widen the gap once more.
    const int extra = button.style()->pixelMetric(PM_LayoutHorizontalSpacing, nullptr, &button) - kIconInset;
    if (button.icon().isNull() || extra <= 0) return;
    button.setIcon(QIcon(new SpacedIconEngine(button.icon())));
    button.setIconSize(button.iconSize() + QSize(extra, 0));
}

// QProxyStyle takes ownership of the base style.
ButtonStyle::ButtonStyle(QStyle* base) : QProxyStyle(base) {}

void ButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const {
    if (element == CE_ToolButtonLabel) {
        const auto* o = qstyleoption_cast<const QStyleOptionToolButton*>(option);
        if (o && besideIcon(*o)) {
            const bool active = (o->state & State_MouseOver) && (o->state & State_AutoRaise);
            const QPixmap pm = iconPixmap(o->icon, o->iconSize, *o, active, *painter);
            const QSize pmSize = pm.deviceIndependentSize().toSize();
            const QRect& rect = o->rect;
            const QRect iconRect(rect.left() + kIconInset, rect.top() + (rect.height() - pmSize.height()) / 2,
                                 pmSize.width(), pmSize.height());
            // With an icon 16 wide and a spacing of 6, the label starts 24 from the left edge.
            // drawComplexControl repeats this sum to find the label's end, so the two must change
            // together.
            const QRect textRect = rect.adjusted(
                kIconInset + pmSize.width() + pixelMetric(PM_LayoutHorizontalSpacing, option, widget), 0, 0,
                0);
            painter->drawPixmap(visualRect(o->direction, rect, iconRect), pm);
            painter->setFont(o->font);
            drawItemText(painter, visualRect(o->direction, rect, textRect), textFlags(*this, *o, widget),
                         o->palette, o->state & State_Enabled, o->text, QPalette::ButtonText);
            return;
        }
    }
    if (element == CE_PushButtonLabel) {
        const auto* o = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (o && !o->icon.isNull() && !o->text.isEmpty() && !(o->features & QStyleOptionButton::HasMenu)) {
            // The icon and the label, the style's spacing apart, centred together.
            const bool active = o->state & State_HasFocus;
            const QPixmap pm = iconPixmap(o->icon, o->iconSize, *o, active, *painter);
            const QSize pmSize = pm.deviceIndependentSize().toSize();
            const int spacing = pixelMetric(PM_LayoutHorizontalSpacing, option, widget);
            const int flags = textFlags(*this, *o, widget);
            // Measured with the flags used for drawing, so a mnemonic's ampersand adds no width.
            const int textWidth = o->fontMetrics.boundingRect(o->rect, flags, o->text).width();
            const QRect& rect = o->rect;
            // In a width of 100, an icon of 16, a spacing of 6 and a text of 40 leave 38, so the
            // icon starts at 19.
            const int left = rect.left() + (rect.width() - pmSize.width() - spacing - textWidth) / 2;
            const QRect iconRect(left, rect.top() + (rect.height() - pmSize.height()) / 2, pmSize.width(),
                                 pmSize.height());
            // QRect::right() is the last column inside the rectangle, hence the 1 added to reach
            // the column after the icon. The width runs the text to the button's right edge.
            const QRect textRect(iconRect.right() + 1 + spacing, rect.top(),
                                 rect.right() - iconRect.right() - spacing, rect.height());
            painter->drawPixmap(visualRect(o->direction, rect, iconRect), pm);
            drawItemText(painter, visualRect(o->direction, rect, textRect), flags, o->palette,
                         o->state & State_Enabled, o->text, QPalette::ButtonText);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ButtonStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const {
    const auto* o =
        control == CC_ToolButton ? qstyleoption_cast<const QStyleOptionToolButton*>(option) : nullptr;
    if (!o || !pullDown(*o) || !besideIcon(*o)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The button without its corner mark, then the arrow after the label.
    QStyleOptionToolButton face(*o);
    // Cleared on a copy, so the caller's option keeps its menu flag.
    face.features &= ~QStyleOptionToolButton::HasMenu;
    QProxyStyle::drawComplexControl(control, &face, painter, widget);

    const QFontMetrics fm(o->font);
    const int frame = pixelMetric(PM_DefaultFrameWidth, option, widget);
    const QRect label =
        subControlRect(control, &face, SC_ToolButton, widget).adjusted(frame, frame, -frame, -frame);
    const int textLeft = label.left() + kIconInset + o->iconSize.width() +
                         pixelMetric(PM_LayoutHorizontalSpacing, option, widget);
    // Measured without the ampersand, or the arrow would drift away from labels that have a
    // mnemonic.
    const int textRight = textLeft + fm.size(Qt::TextShowMnemonic, o->text).width();
    const qreal baseline = label.top() + (label.height() - fm.height()) / 2.0 + fm.ascent();
    const QSize size = arrowSize(fm);
    // With the baseline at 14, an x-height of 7 and an arrow 5 high, the top is 8: arrow and
    // lowercase letters are both centred on 10.5.
    QRectF arrow(textRight + fm.horizontalAdvance(u' '), baseline - (fm.xHeight() + size.height()) / 2.0,
                 size.width(), size.height());
    // Mirrors the arrow within the button: in columns 0 to 99, a left edge at 70 becomes a right
    // edge at 30.
    if (o->direction == Qt::RightToLeft) arrow.moveRight(o->rect.left() + o->rect.right() + 1 - arrow.left());
    const QRectF& placed = arrow;
    QPainterPath path;
    path.moveTo(placed.topLeft());
    path.lineTo(placed.topRight());
    path.lineTo(placed.center().x(), placed.bottom());
    path.closeSubpath();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(o->palette.color(o->state & State_Enabled ? QPalette::Normal : QPalette::Disabled,
                                       QPalette::ButtonText));
    painter->drawPath(path);
    painter->restore();
}

QSize ButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                    const QWidget* widget) const {
    QSize out = QProxyStyle::sizeFromContents(type, option, size, widget);
    const int spacing = pixelMetric(PM_LayoutHorizontalSpacing, option, widget);
    if (type == CT_ToolButton) {
        if (const auto* o = qstyleoption_cast<const QStyleOptionToolButton*>(option); o && besideIcon(*o)) {
            // The base size already counts the inset as the gap, so just the difference is added:
            // 4 for a spacing of 6.
            out.rwidth() += spacing - kIconInset;
            if (pullDown(*o)) out.rwidth() += arrowSize(QFontMetrics(o->font)).width();
        }
    }
    if (type == CT_PushButton) {
        // The same test as in drawControl, so a push button with a menu keeps the base style's
        // size and label. A spacing below the reserve makes the button narrower.
        if (const auto* o = qstyleoption_cast<const QStyleOptionButton*>(option);
            o && !o->icon.isNull() && !o->text.isEmpty() && !(o->features & QStyleOptionButton::HasMenu))
            out.rwidth() += spacing - kPushButtonReserve;
    }
    return out;
}

}  // namespace brimvale
