#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class QDialog;
class QWidget;

namespace brimvale {

class AppModel;

// The window's sheets, in the order of their priority: when the model asks for several at
// once, the first shows.
enum class Sheet { cleaning, result, confirm, uninstall };

// One sheet: when the model asks for it, how closing it tells the model, and how it is made.
struct SheetKind {
    Sheet sheet;
    const char* name;
    std::function<bool(const AppModel&)> shownWhile;
    // Writes the model field behind the sheet when the user closes it; none for a sheet the user
    // cannot close (only the model closes it).
    std::function<void(AppModel&)> dismiss;
    std::function<QDialog*(AppModel&, QWidget* window)> make;
};

namespace Sheets {
// The sheets, in that order.
const std::vector<SheetKind>& table();
}  // namespace Sheets

// Shows the one sheet the model asks for as a window-modal dialog, one at a time, while the
// window is shown.
class SheetPresenter : public QObject {
    Q_OBJECT

  public:
    SheetPresenter(AppModel& model, QWidget& window);
    ~SheetPresenter() override;

    std::optional<Sheet> current() const { return current_; }
    QDialog* dialog() const { return dialog_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void update();
    void close();

    AppModel& model_;
    QWidget& window_;
    std::optional<Sheet> current_;
    QPointer<QDialog> dialog_;
    bool closing_ = false;
};

}  // namespace brimvale
