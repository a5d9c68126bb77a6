#pragma once

#include <QDialog>
#include <QToolButton>

class QLabel;
class QLineEdit;
class QMenu;

namespace brimvale {

class AppModel;

// The alert that names the selection to save.
class NamingDialog : public QDialog {
    Q_OBJECT

  public:
    NamingDialog(std::size_t ticked, const QString& name, QWidget* parent);
    QLineEdit& field() { return *field_; }

  private:
    QLineEdit* field_;
};

// The toolbar's saved-selections menu: tick a saved selection again, save what is ticked under
// a name, delete a saved one.
class SelectionsMenu : public QToolButton {
    Q_OBJECT

  public:
    explicit SelectionsMenu(AppModel& model, QWidget* parent = nullptr);

    QMenu& items() { return *menu_; }
    // Fills the menu from the model; also done each time it opens.
    void rebuild();
    // The naming alert while it is shown.
    NamingDialog* naming() const { return naming_; }

  private:
    void askForName();

    AppModel& model_;
    QMenu* menu_;
    NamingDialog* naming_ = nullptr;
    QString name_;
};

}  // namespace brimvale
