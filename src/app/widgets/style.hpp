#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include <string_view>

#include "model/pane.hpp"

class QAbstractButton;
class QApplication;
class QLabel;
class QPainter;
class QRectF;

namespace brimvale::Style {

// The text styles the views name, from the largest down.
enum class Text { title, title2, title3, headline, body, callout, subheadline, footnote, caption, caption2 };

// The font of a text style; `weight` overrides the style's own (headline is semibold).
QFont font(Text style, std::optional<QFont::Weight> weight = std::nullopt);
QFont monospaced(Text style);

// Named colours and levels of the foreground.
QColor tint(Tint tint);
QColor accent();
QColor primary();
QColor secondary();
QColor tertiary();
QColor quaternary();
QColor separator();
QColor windowBackground();
QColor secondaryBackground();  // one level down from the window background
QColor barMaterial();          // toolbars, the action bar, the sidebar's bottom
QColor listBackground();       // the rows of an inset list
QColor withAlpha(QColor colour, double opacity);

// Fusion (with the button layout of ButtonStyle) in a light palette and the font the styles derive
// from, so that the window looks the same on every desktop and in the screenshots; also makes the
// symbols resolve (Icons::install).
void apply(QApplication& app);

// A capsule or a rounded rectangle of the given radius.
void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& colour);

QString qt(std::string_view text);

// A label in a text style and colour (the secondary level, for instance).
QLabel* label(const QString& text, Text style, const QColor& colour = primary(),
              std::optional<QFont::Weight> weight = std::nullopt);

// The prominent bordered look of a window's main action: filled with the accent colour.
void makeProminent(QAbstractButton* button);

// Gives a sheet or an alert an edge of its own, so that it reads as a sheet over the window also
// where no window manager draws a frame or a shadow.
void frameAsSheet(QWidget& window);

}  // namespace brimvale::Style
