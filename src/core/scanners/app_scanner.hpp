#pragma once

// The installed applications: their bundles in the Applications folders, the identifiers of
// everything the Mac has installed, the Library files that belong to each application, and the
// leftovers of applications that are gone.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/finding.hpp"
#include "model/records.hpp"
#include "scanners/bundle_identity.hpp"
#include "scanners/homebrew_scanner.hpp"

namespace brimvale {

class SizeIndex;

// Bundle file name ("Foo.app") to the Homebrew cask token that installed it.
using BrewScanner::CaskApps;
// Lower-cased bundle identifiers.
using BundleIDs = std::unordered_set<std::string>;

// Every call reads the file system afresh, except the bundles' identities, which the scan reads
// once; sizes go through the scan's index.
class AppScanner {
  public:
    // With identities of its own: each scanner made so reads every bundle's identity again.
    AppScanner(std::string home, SizeIndex& index);
    AppScanner(std::string home, SizeIndex& index, BundleIdentities& identities);

    // The bundles in the two Applications folders (down to two folders deep), largest first.
    std::vector<AppInfo> discover(const CaskApps& caskApps) const;

    // The identifiers of the given applications, of the system's own, of the bundles the metadata
    // search knows, and of every helper, plug-in and extension inside them.
    BundleIDs installedIdentifiers(const std::vector<AppInfo>& apps) const;

    struct Attached {
        std::vector<Finding> leftovers;
        std::optional<std::string> note;  // why leftovers were withheld
    };
    // Fills each application's related files (largest first) and returns the "orphan:" findings for
    // entries of the user's Library that no installed application or publisher owns. When the
    // identity of some installed bundle could not be read, any of them might be that bundle's:
    // they are withheld, and the note says why.
    Attached attach(std::vector<AppInfo>& apps, const BundleIDs& installed) const;

    // The matching form of a Library entry's name: lower case, a known file extension, a "group."
    // prefix and a team-identifier prefix removed.
    static std::string stem(std::string_view name);
    // The publisher part of an identifier: com.example.app gives com.example, and behind a shared
    // host three parts (com.github.someone).
    static std::string vendor(std::string_view id);
    // At least three parts, a known top-level first part, and only letters, digits, ".", "-", "_".
    static bool looksLikeBundleID(std::string_view text);

  private:
    // One Library folder whose entries may belong to applications.
    struct Location {
        std::string dir;
        std::string kind;     // becomes RelatedFile::kind and names the place in leftover details
        bool byName = false;  // entries may match an application by name, not only by identifier
        bool user = false;    // in the user's own Library: only these give leftovers

        bool operator==(const Location&) const = default;
    };

    // The Library folders searched by attach, in the order they are read.
    std::vector<Location> locations() const;

    std::string home_;
    SizeIndex& index_;
    std::unique_ptr<BundleIdentities> own_;
    BundleIdentities& identities_;
};

}  // namespace brimvale
