#include "sheets/sheet_presenter.hpp"

#include <QDialog>
#include <QEvent>

#include "model/app_model.hpp"
#include "sheets/confirm_sheet.hpp"
#include "sheets/result_sheets.hpp"
#include "sheets/uninstall_sheet.hpp"
#include "widgets/style.hpp"

namespace brimvale {

const std::vector<SheetKind>& Sheets::table() {
    static const std::vector<SheetKind> kinds{
        {Sheet::cleaning, "cleaning sheet", [](const AppModel& m) { return m.cleaning(); }, nullptr,
         [](AppModel& m, QWidget* w) -> QDialog* { return new CleaningSheet(m, w); }},
        {Sheet::result, "result sheet", [](const AppModel& m) { return m.outcomes().has_value(); },
         [](AppModel& m) { m.setOutcomes(std::nullopt); },
         [](AppModel& m, QWidget* w) -> QDialog* { return new ResultSheet(m, w); }},
        {Sheet::confirm, "confirm sheet", [](const AppModel& m) { return m.confirming(); },
         [](AppModel& m) { m.setConfirming(false); },
         [](AppModel& m, QWidget* w) -> QDialog* { return new ConfirmSheet(m, w); }},
        {Sheet::uninstall, "uninstall sheet", [](const AppModel& m) { return m.uninstalling().has_value(); },
         [](AppModel& m) { m.setUninstalling(std::nullopt); },
         [](AppModel& m, QWidget* w) -> QDialog* { return new UninstallSheet(m, *m.uninstalling(), w); }},
    };
    return kinds;
}

SheetPresenter::SheetPresenter(AppModel& model, QWidget& window)
    : QObject(&window), model_(model), window_(window) {
    window_.installEventFilter(this);
    model_.bind(this, {AppModel::Group::clean}, [this] { update(); });
}

bool SheetPresenter::eventFilter(QObject* watched, QEvent* event) {
    // Closed, the window takes its sheet along, and shows what the model asks for when it comes
    // back; minimizing is the desktop's and changes nothing.
    if (watched == &window_ && !event->spontaneous()) {
        if (event->type() == QEvent::Hide) close();
        if (event->type() == QEvent::Show) update();
    }
    return false;
}

SheetPresenter::~SheetPresenter() {
    // The window deletes the dialog with its other children; it must not tell the model.
    closing_ = true;
}

void SheetPresenter::update() {
    if (!window_.isVisible()) return;  // a sheet never stands alone
    const SheetKind* wanted = nullptr;
    for (const SheetKind& kind : Sheets::table())
        if (kind.shownWhile(model_)) {
            wanted = &kind;
            break;
        }
    if (wanted && current_ == wanted->sheet) return;
    if (!wanted && !current_) return;
    // A sheet where the user is choosing what goes is never taken away by a report that came
    // meanwhile (an export or a map that failed): its choices would be lost with it. The report
    // waits until that sheet closes.
    if (wanted && wanted->sheet == Sheet::result && current_ &&
        (*current_ == Sheet::confirm || *current_ == Sheet::uninstall))
        for (const SheetKind& kind : Sheets::table())
            if (kind.sheet == *current_ && kind.shownWhile(model_)) return;
    close();
    if (!wanted) return;

    current_ = wanted->sheet;
    dialog_ = wanted->make(model_, &window_);
    dialog_->setWindowModality(Qt::WindowModal);
    Style::frameAsSheet(*dialog_);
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
