#pragma once

#include <QWidget>

#include "model/pane.hpp"

class QLabel;

namespace brimvale {

class TextBlock;

// The band at the top of every detail pane: the pane's icon tile, its title, a subtitle of at
// most two lines and whatever the pane puts on the trailing side.
class PaneHeader : public QWidget {
    Q_OBJECT

  public:
    PaneHeader(Pane pane, const QString& subtitle, QWidget* trailing = nullptr, QWidget* parent = nullptr);

    void setSubtitle(const QString& subtitle);
    const TextBlock& subtitle() const { return *subtitle_; }

  private:
    TextBlock* subtitle_;
};

// The hairline between a pane's header and its content.
QWidget* divider();

// The pane's symbol in white on a rounded tile of the pane's colour.
class IconTile : public QWidget {
    Q_OBJECT

  public:
    IconTile(Pane pane, int size, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Pane pane_;
    int size_;
};

}  // namespace brimvale
