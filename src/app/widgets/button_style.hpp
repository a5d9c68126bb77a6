#pragma once

#include <QProxyStyle>

class QToolButton;

namespace brimvale {

// The window's style over Fusion, mending how Fusion lays out a button's parts:
// - an icon beside its label gets the style's own spacing between neighbours, not the two points
//   that leave the label touching the icon;
// - a pull-down button's arrow follows its label as one more glyph of the text, as large as its
//   lowercase letters and on its line, instead of a small mark in the bottom corner.
class ButtonStyle : public QProxyStyle {
  public:
    explicit ButtonStyle(QStyle* base);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;

    // A button with a style sheet that gives it a border or padding is laid out by Qt's style
    // sheet, past this style: its icon gets the spacing after it inside a wider icon box instead.
    // Call after its icon and icon size are set.
    static void spaceIcon(QToolButton& button);
};

}  // namespace brimvale
