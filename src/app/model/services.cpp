/*
 * Fills the table of functions that the model calls, with the engine's own behind scanning,
 * folders and disks, and with silent ones for the two panels. Scans and look-ups happen when an
 * entry is called, not while the table is built; only the clean services and the notifier are made
 * on the spot. The journal calls and the settings-page opener stay empty.
 */
#include "model/services.hpp"

#include <QCoreApplication>

#include "clean/admin.hpp"
#include "driver/scanner.hpp"
#include "platform/eject.hpp"
#include "platform/home.hpp"
#include "scan/folder_sizes.hpp"
#include "scan/progress.hpp"
#include "scanners/volume_scanner.hpp"
#include "store/app_support.hpp"

namespace brimvale {

AppServices AppServices::defaults() {
    AppServices s;
    // Each call builds a new scanner on the caller's progress object, so that object must live
    // until the scan returns.
    s.scan = [](ScanProgress& progress) { return Scanner(progress).scan(); };
    s.volume = [] { return Scanner::volume(); };
    s.hasFullDiskAccess = [] { return Scanner::hasFullDiskAccess(); };
    s.supportDirectory = [] { return AppSupport::directory(); };
    s.homeFolder = [] { return platform::homeFolder().value_or(std::string()); };
    s.now = [] { return Date::now(); };
    s.chooseFolders = [](const FolderPanel&) { return std::vector<std::string>{}; };
    s.chooseSaveFile = [](const std::string&) { return std::optional<std::string>(); };
    s.clean = CleanServices::defaults();
    s.listFolder = [](const std::string& folder) { return FolderSizes::children(folder); };
    s.mapRoot = [](const MountedVolume& volume) { return VolumeScanner::mapRoot(volume); };
    s.eject = [](const MountedVolume& volume) { return platform::eject(volume.path); };
    s.notifier = desktopNotifier();
    s.executable = []() -> std::optional<std::string> {
        const QString path = QCoreApplication::applicationFilePath();
        // Qt gives an empty path when no application object exists yet; that becomes "none", so no
        // caller takes "" for a program to start.
        if (path.isEmpty()) return std::nullopt;
        return path.toStdString();
    };
    return s;
}

}  // namespace brimvale
