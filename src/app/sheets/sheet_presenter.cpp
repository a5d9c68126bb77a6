#include "sheets/sheet_presenter.hpp"

#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "model/app_model.hpp"
#include "widgets/style.hpp"

namespace brimvale {

namespace {

// A sheet that the user cannot close: Escape and the close button do nothing.
class FixedDialog : public QDialog {
  public:
    using QDialog::QDialog;
    void reject() override {}

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) return;
        QDialog::keyPressEvent(event);
    }
};

QDialog* notBuiltYet(const char* name, bool closable, QWidget* window) {
    QDialog* dialog = closable ? new QDialog(window) : new FixedDialog(window);
    dialog->setWindowTitle(name);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 18);
    auto* text = new QLabel(QString("The %1 is not built yet.").arg(name));
    text->setFont(Style::font(Style::Text::headline));
    column->addWidget(text);
    if (closable) {
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
        QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        column->addWidget(buttons);
    }
    dialog->setMinimumWidth(420);
    return dialog;
}

}  // namespace

const std::vector<SheetKind>& Sheets::table() {
    static const std::vector<SheetKind> kinds{
        {Sheet::cleaning, "cleaning sheet", [](const AppModel& m) { return m.cleaning(); }, nullptr,
         [](AppModel&, QWidget* w) { return notBuiltYet("cleaning sheet", false, w); }},
        {Sheet::result, "result sheet", [](const AppModel& m) { return m.outcomes().has_value(); },
         [](AppModel& m) { m.setOutcomes(std::nullopt); },
         [](AppModel&, QWidget* w) { return notBuiltYet("result sheet", true, w); }},
        {Sheet::confirm, "confirm sheet", [](const AppModel& m) { return m.confirming(); },
         [](AppModel& m) { m.setConfirming(false); },
         [](AppModel&, QWidget* w) { return notBuiltYet("confirm sheet", true, w); }},
        {Sheet::uninstall, "uninstall sheet", [](const AppModel& m) { return m.uninstalling().has_value(); },
         [](AppModel& m) { m.setUninstalling(std::nullopt); },
         [](AppModel&, QWidget* w) { return notBuiltYet("uninstall sheet", true, w); }},
    };
    return kinds;
}

SheetPresenter::SheetPresenter(AppModel& model, QWidget& window)
    : QObject(&window), model_(model), window_(window) {
    model_.bind(this, {AppModel::Group::clean}, [this] { update(); });
}

SheetPresenter::~SheetPresenter() {
    // The window deletes the dialog with its other children; it must not tell the model.
    closing_ = true;
}

void SheetPresenter::update() {
    const SheetKind* wanted = nullptr;
    for (const SheetKind& kind : Sheets::table())
        if (kind.shownWhile(model_)) {
            wanted = &kind;
            break;
        }
    if (wanted && current_ == wanted->sheet) return;
    if (!wanted && !current_) return;
    close();
    if (!wanted) return;

    current_ = wanted->sheet;
    dialog_ = wanted->make(model_, &window_);
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog_, &QDialog::finished, this, [this, kind = wanted] {
        if (closing_) return;  // closed here because the model no longer asks for it
        current_.reset();
        dialog_ = nullptr;
        if (kind->dismiss) kind->dismiss(model_);
        update();
    });
    dialog_->open();
}

void SheetPresenter::close() {
    current_.reset();
    if (!dialog_) return;
    closing_ = true;
    QPointer<QDialog> dialog = dialog_;
    dialog_ = nullptr;
    dialog->done(QDialog::Rejected);  // deletes it later, as it deletes on close
    closing_ = false;
}

}  // namespace brimvale
