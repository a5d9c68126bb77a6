/*
 * Lets the user pick folders or a save path in modal file dialogs and offers both choosers as
 * plain functions among the program's services. desktopServices() starts from the defaults and
 * replaces those two members, leaving the rest as they were. Each chooser blocks until its dialog
 * closes and reports a cancelled dialog as an empty result.
 */
#include "shell/desktop_services.hpp"

#include <QAbstractItemView>
#include <QFileDialog>

namespace brimvale {

namespace {

std::vector<std::string> chooseFolders(const FolderPanel& panel) {
    QFileDialog dialog(nullptr, QString::fromStdString(panel.message),
                       QString::fromStdString(panel.startIn.value_or(std::string())));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setOption(QFileDialog::ReadOnly, !panel.canCreateFolders);
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(panel.prompt));
    if (panel.multiple) {
        // The toolkit's folder dialog picks one folder; its own views can pick several.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // The views exist only once the option above has made the dialog build its own widgets, so
        // the order matters.
        for (auto* view : dialog.findChildren<QAbstractItemView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    std::vector<std::string> out;
    if (dialog.exec() != QDialog::Accepted) return out;
    for (const QString& file : dialog.selectedFiles()) out.push_back(file.toStdString());
    return out;
}

std::optional<std::string> chooseSaveFile(const std::string& proposedName) {
    QFileDialog dialog(nullptr);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(QString::fromStdString(proposedName));
    // The first test covers Cancel; the second keeps front() off an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}

}  // namespace

AppServices desktopServices() {
    AppServices services = AppServices::defaults();
    services.chooseFolders = chooseFolders;
    services.chooseSaveFile = chooseSaveFile;
    // This system has no Full Disk Access page: openFullDiskAccessSettings stays empty.
    return services;
}

}  // namespace brimvale
