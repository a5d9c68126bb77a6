#pragma once

#include <QColor>
#include <QWidget>

#include <optional>

namespace brimvale {

// The card frame: the content padded and set full width on a rounded box of the background one
// level down, lightly tinted when a tint is given, with a hairline outline.
class Card : public QWidget {
    Q_OBJECT

  public:
    Card(QWidget* content, int padding, std::optional<QColor> tint = std::nullopt, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<QColor> tint_;
};

}  // namespace brimvale
