#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPainter;

namespace brimvale {

// Lays `text` out in lines of at most `width`, at most `maxLines` of them (0: no limit); the
// last line kept is elided at its end when more text follows. Explicit line breaks are kept.
QStringList clampedLines(const QString& text, const QFont& font, int width, int maxLines);

// A painted block of wrapped text cut after a number of lines, for subtitles and notes that
// must not grow without end. Its height follows its width.
class TextBlock : public QWidget {
    Q_OBJECT

  public:
    TextBlock(const QFont& font, const QColor& colour, int maxLines = 0, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setAlignment(Qt::Alignment alignment);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    QFont font_;
    QColor colour_;
    int maxLines_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};

}  // namespace brimvale
