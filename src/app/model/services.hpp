#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/clean_services.hpp"
#include "model/date.hpp"
#include "model/notifier.hpp"
#include "model/records.hpp"
#include "platform/eject.hpp"
#include "scan/folder_sizes.hpp"
#include "store/clean_log.hpp"

namespace brimvale {

class ScanProgress;

// What the open panel for choosing folders shows.
struct FolderPanel {
    std::string prompt;
    std::string message;
    bool multiple = false;
    bool canCreateFolders = false;
    std::optional<std::string> startIn;
};

// Everything the application model asks of the engine and the desktop, as plain functions, so
// that tests hand in recording fakes. Engine functions may run on a worker thread; the others
// are called on the main thread.
struct AppServices {
    // The engine.
    std::function<ScanResult(ScanProgress&)> scan;  // one whole, blocking scan
    std::function<VolumeInfo()> volume;             // the startup volume now
    std::function<bool()> hasFullDiskAccess;

    // Places and time.
    std::function<std::string()> supportDirectory;  // asked anew at every use of a store
    std::function<std::string()> homeFolder;        // "" when there is no usable home
    std::function<Date()> now;
    // The calls that write a clean's journal; empty: the system's own.
    CleanJournal::Io journalIo;

    // The desktop. The model library cannot show anything, so its defaults answer as a
    // cancelled panel would; the program installs the real ones (shell/desktop_services).
    std::function<std::vector<std::string>(const FolderPanel&)> chooseFolders;  // empty: cancelled
    // The save panel, proposing a file name; none when cancelled.
    std::function<std::optional<std::string>(const std::string& proposedName)> chooseSaveFile;
    // Opens the system's Full Disk Access settings page. Left empty where the system has no such
    // page: the views then hide the buttons that lead there.
    std::function<void()> openFullDiskAccessSettings;

    // Cleaning, uninstalling, measuring and putting back.
    CleanServices clean;
    // The storage map, the disks and the other accounts. Listing a folder and measuring the
    // accounts run on a worker thread; ejecting blocks the main thread, as the system's own does.
    std::function<FolderSizes::Listing(const std::string& folder)> listFolder;
    std::function<std::string(const MountedVolume&)> mapRoot;  // the folder the map opens for a disk
    std::function<platform::Ejected(const MountedVolume&)> eject;

    // Monitoring: the notification service, and the program's own executable, which the
    // background-check agent starts (none when it cannot be told). The agent itself lives in the
    // home folder above.
    std::shared_ptr<Notifier> notifier;
    std::function<std::optional<std::string>()> executable;

    // The engine and the stores of the support directory; desktop functions that show nothing.
    static AppServices defaults();
};

}  // namespace brimvale
