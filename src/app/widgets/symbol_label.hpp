#pragma once

#include <QColor>
#include <QWidget>

#include <optional>
#include <string>
#include <string_view>

#include "widgets/style.hpp"

class QAbstractItemView;
class QLabel;
class QPushButton;

namespace brimvale {

// A symbol followed by a text that wraps, in one text style and one colour: the notes and warnings
// of the sheets and the cards' captions.
class SymbolLabel : public QWidget {
    Q_OBJECT

  public:
    SymbolLabel(std::string_view symbol, Style::Text style, const QColor& colour,
                std::optional<QFont::Weight> weight = std::nullopt, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    void setSymbol(std::string_view symbol, const QColor& colour);

  private:
    QLabel* symbol_;
    QLabel* text_;
    int size_;
};

// A button drawn as a link: accent-coloured text without a frame.
QPushButton* linkButton(const QString& text);

// The inset list look of a list of widgets: rows on the list background in a rounded box, no
// frame, nothing selected or highlighted, no sideways scrolling.
void styleInsetList(QAbstractItemView* list);

// A label of one line that shortens its text (at its end, or in its middle for a path) to the
// width it gets; the whole text is its help text.
class ElidedLabel : public QWidget {
    Q_OBJECT

  public:
    ElidedLabel(const QString& text, const QFont& font, const QColor& colour,
                Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    QColor colour_;
    Qt::TextElideMode mode_;
};

}  // namespace brimvale
