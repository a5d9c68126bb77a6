#include "model/services.hpp"

#include "platform/home.hpp"
#include "scan/progress.hpp"
#include "scan/scanner.hpp"
#include "store/app_support.hpp"

namespace brimvale {

AppServices AppServices::defaults() {
    AppServices s;
    s.scan = [](ScanProgress& progress) { return Scanner(progress).scan(); };
    s.volume = [] { return Scanner::volume(); };
    s.hasFullDiskAccess = [] { return Scanner::hasFullDiskAccess(); };
    s.supportDirectory = [] { return AppSupport::directory(); };
    s.homeFolder = [] { return platform::homeFolder().value_or(std::string()); };
    s.now = [] { return Date::now(); };
    s.chooseFolders = [](const FolderPanel&) { return std::vector<std::string>{}; };
    s.chooseSaveFile = [](const std::string&) { return std::optional<std::string>(); };
    s.clean = CleanServices::defaults();
    return s;
}

}  // namespace brimvale
