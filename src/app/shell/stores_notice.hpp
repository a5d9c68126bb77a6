#pragma once

#include <QWidget>

namespace brimvale {

class AppModel;
class SymbolLabel;

// The window's one word about the program's own files that a save could not read and set aside
// (the model's `storesNote`): shown until dismissed, above the pane.
class StoresNotice : public QWidget {
    Q_OBJECT

  public:
    explicit StoresNotice(AppModel& model, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void render();

    AppModel& model_;
    SymbolLabel* note_;
};

}  // namespace brimvale
