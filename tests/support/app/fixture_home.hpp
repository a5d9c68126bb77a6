#pragma once

#include <string>

#include "model/services.hpp"
#include "platform/system_locations.hpp"
#include "support/temp_tree.hpp"

namespace brimvale::test {

// A home folder in a temporary folder, with HOME and the system locations pointed into it, a
// cache folder and a downloaded file the scan would propose, and the real engine's services
// with the support directory beside the home.
class FixtureHome {
  public:
    FixtureHome();

    AppServices services() const;
    // A result that proposes the cache folder (safe) and the download (review), both to the Trash.
    ScanResult result() const;

    TempTree tree;
    const std::string home;
    const std::string cache;     // a folder with one file, "blob"
    const std::string download;  // one file

  private:
    ScopedEnv homeVariable_;
    ScopedSystemLocations places_;
};

}  // namespace brimvale::test
