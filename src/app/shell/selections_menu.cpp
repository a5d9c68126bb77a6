/*
 * Turns the model's saved selections into menu entries and asks for a name before a new one is
 * saved. The menu is emptied and refilled from the model, both just before it opens and after a
 * bound group changes. Its entries call straight into the model. Saving takes a detour: a dialog
 * opens without blocking, and its finished signal hands the typed name on.
 */
#include "shell/selections_menu.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "present/text.hpp"
#include "widgets/icons.hpp"
#include "widgets/style.hpp"

namespace brimvale {

NamingDialog::NamingDialog(std::size_t ticked, const QString& name, QWidget* parent)
    : QDialog(parent), field_(new QLineEdit(name)) {
    setWindowTitle("Save Selection");
    setWindowModality(Qt::WindowModal);
    Style::frameAsSheet(*this);
    auto* title = new QLabel("Save Selection");
    title->setFont(Style::font(Style::Text::headline));
    auto* message = new QLabel(QString::fromStdString(Present::namingMessage(ticked)));
    message->setWordWrap(true);
    message->setFont(Style::font(Style::Text::callout));
    field_->setPlaceholderText("Name");
    auto* buttons = new QDialogButtonBox;
    buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    QPushButton* save = buttons->addButton("Save", QDialogButtonBox::AcceptRole);
    // The dialog only reports accepted or rejected; whoever opened it reads the field and does the
    // saving.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(10);
    column->addWidget(title);
    column->addWidget(message);
    column->addWidget(field_);
    column->addWidget(buttons);
    // Only a button already in the dialog becomes its default (Return, Enter): set before, the
    // dialog would make the first button it finds, Cancel, the default when shown.
    save->setDefault(true);
    setFixedWidth(340);
}

SelectionsMenu::SelectionsMenu(AppModel& model, QWidget* parent)
    : QToolButton(parent), model_(model), menu_(new QMenu(this)) {
    setText("Selections");
    setIcon(Icons::icon("bookmark"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setToolTip("Save what is ticked under a name, and tick it again after any scan.");
    setPopupMode(QToolButton::InstantPopup);
    setMenu(menu_);
    connect(menu_, &QMenu::aboutToShow, this, &SelectionsMenu::rebuild);
    using G = AppModel::Group;
    // Later, not inside the change: a menu action that changes the model must not see its own
    // menu cleared under it.
    model_.bind(this, {G::settings, G::result, G::selection, G::findings},
                [this] { QMetaObject::invokeMethod(this, &SelectionsMenu::rebuild, Qt::QueuedConnection); });
}

void SelectionsMenu::rebuild() {
    menu_->clear();
    const std::vector<std::string> names = Present::presetNames(model_.settings());
    if (names.empty()) menu_->addAction("No saved selection")->setEnabled(false);
    // The actions outlive this loop and the local list, so each lambda captures its own copy of
    // the name.
    for (const std::string& name : names) {
        QAction* apply =
            menu_->addAction(QString::fromStdString(Present::presetTitle(name, model_.presetBytes(name))),
                             [this, name] { model_.applyPreset(name); });
        // Ticking a saved selection needs a scan result to tick in, and a model that is not
        // read-only.
        apply->setEnabled(model_.result().has_value() && !model_.readOnly());
    }
    menu_->addSeparator();
    QAction* save = menu_->addAction("Save Current Selection…", [this] { askForName(); });
    save->setEnabled(!model_.selected().empty());
    if (!names.empty()) {
        QMenu* remove = menu_->addMenu("Delete");
        for (const std::string& name : names)
            remove->addAction(QString::fromStdString(name), [this, name] { model_.deletePreset(name); });
    }
}

void SelectionsMenu::askForName() {
    // One naming dialog at a time: the pointer stays set until finished fires, and a second
    // request meanwhile does nothing.
    if (naming_) return;
    name_.clear();
    naming_ = new NamingDialog(model_.selected().size(), name_, window());
    // Qt deletes the closed dialog later, from the event loop, so the finished handler below can
    // still read its field.
    naming_->setAttribute(Qt::WA_DeleteOnClose);
    connect(naming_, &QDialog::finished, this, [this](int result) {
        name_ = naming_->field().text();
        if (result == QDialog::Accepted) model_.savePreset(name_.toStdString());
        // Cleared after Cancel as well as Save; otherwise the check at the top would block every
        // later request and naming() would return a deleted dialog.
        naming_ = nullptr;
    });
    // Returns at once, so the outcome has to come through the handler connected above.
    naming_->open();
}

}  // namespace brimvale
