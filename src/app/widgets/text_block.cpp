/*
 * Breaks text into a limited number of lines and paints them in a widget whose height follows its
 * width. One function does the line breaking for both measuring and painting, so the height a
 * layout reserves matches the lines drawn at that width. Nothing is cached: the lines are worked
 * out anew from the text, font and limit at each call.
 */
#include "widgets/text_block.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace brimvale {

// Empty text or a width of zero or less gives no lines at all, and so a height of 0 in
// heightForWidth().
QStringList clampedLines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList out;
    if (text.isEmpty() || width <= 0) return out;
    const QFontMetrics metrics(font);
    const QStringList paragraphs = text.split('\n');
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        QTextLayout layout(paragraphs[p], font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        // These lines refer back to the layout's own data, so they must not outlive it; both end
        // with this paragraph.
        QList<QTextLine> lines;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << line;
        }
        layout.endLayout();
        if (lines.isEmpty()) lines << QTextLine();  // an empty paragraph is one empty line
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // With maxLines 2 this is true once one line is out; with 0 it is never true.
            const bool lastAllowed = maxLines > 0 && out.size() == maxLines - 1;
            const bool moreFollows = i + 1 < lines.size() || p + 1 < paragraphs.size();
            QString piece = lines[i].isValid()
                                ? paragraphs[p].mid(lines[i].textStart(), lines[i].textLength())
                                : QString();
            if (lastAllowed && moreFollows) {
                // The rest of the text joins the last line, which is then cut with an ellipsis.
                QString rest = paragraphs[p].mid(lines[i].isValid() ? lines[i].textStart() : 0);
                // Later paragraphs join with a blank: for a, b and c on three lines and maxLines
                // 2, the second result is made from b c.
                for (qsizetype q = p + 1; q < paragraphs.size(); ++q) rest += ' ' + paragraphs[q];
                out << metrics.elidedText(rest, Qt::ElideRight, width);
                return out;
            }
            // Trimming drops the blank that a word wrap leaves at the end of a line, which would
            // shift centred or right-aligned text.
            out << piece.trimmed();
        }
    }
    return out;
}

TextBlock::TextBlock(const QFont& font, const QColor& colour, int maxLines, QWidget* parent)
    : QWidget(parent), font_(font), colour_(colour), maxLines_(maxLines) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void TextBlock::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    // New text can change the size, so the layout is told as well as the painter.
    updateGeometry();
    update();
}

void TextBlock::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    // Alignment moves the lines sideways but breaks none differently, so a repaint is enough.
    update();
}

int TextBlock::heightForWidth(int width) const {
    // A layout may offer more width than the block takes: its lines wrap at the width it takes.
    width = std::min(width, maximumWidth());
    const int lines = static_cast<int>(clampedLines(text_, font_, width, maxLines_).size());
    return lines * QFontMetrics(font_).lineSpacing();
}

QSize TextBlock::sizeHint() const {
    // Never wider than the block may be: its height is that of the lines at the width it gets.
    const int width = std::min({QFontMetrics(font_).horizontalAdvance(text_) + 2, 640, maximumWidth()});
    // The height is taken at the capped width: an advance of 900 becomes 640, and the text wraps
    // there.
    return {width, heightForWidth(width)};
}

QSize TextBlock::minimumSizeHint() const {
    return {40, text_.isEmpty() ? 0 : QFontMetrics(font_).lineSpacing()};
}

void TextBlock::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font_);
    painter.setPen(colour_);
    const QFontMetrics metrics(font_);
    int y = 0;
    for (const QString& line : clampedLines(text_, font_, width(), maxLines_)) {
        painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), alignment_ | Qt::AlignVCenter, line);
        // Steps by the same line spacing that heightForWidth() multiplies by.
        y += metrics.lineSpacing();
    }
}

}  // namespace brimvale
