#pragma once

#include <QAbstractButton>

namespace brimvale {

// An on/off switch: a capsule with a knob, filled with the accent colour when on. `clicked` is
// the user's change; `setChecked` from code emits only `toggled`.
class SwitchButton : public QAbstractButton {
    Q_OBJECT

  public:
    explicit SwitchButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace brimvale
