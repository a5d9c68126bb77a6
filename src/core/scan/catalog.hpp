#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/finding.hpp"
#include "scan/mount_points.hpp"

namespace brimvale {

// One known location: where a tool keeps data and how the finding made from it looks and is cleaned.
struct KnownPath {
    // Absolute, or "~/…" for the home folder; a component may hold "*" (a shell wildcard).
    std::string pattern;
    Section section = Section::developer;
    std::string group;
    std::string title;
    std::string note;  // empty when the row has none
    Safety safety = Safety::safe;
    CleanAction action;
    bool plan = false;  // a candidate for the plan
    bool each = false;  // every matched path is a finding of its own

    bool operator==(const KnownPath&) const = default;
};

// The engine's fixed knowledge of where tools keep data. The tables are built once, on first use,
// and never change, so any thread may read them.
class Catalog {
  public:
    Catalog() = delete;

    // All rows: the group tables joined in their fixed order.
    static const std::vector<KnownPath>& entries();

    // One-line descriptions of well-known hidden folders of the home folder, keyed by name (".npm").
    static const std::map<std::string, std::string, std::less<>>& dotFolders();

    // The paths that exist now (lstat, so dangling links count) and that the pattern names, in byte
    // order. A leading "~" stands for `home` (given without a trailing "/"). A component with "*" is
    // matched with fnmatch against the visible entries of each folder found so far; other components
    // are taken literally. Never throws; nothing there gives an empty list. Nothing at or below one
    // of `mounts`, or on a mount that does not answer, is asked or given.
    static std::vector<std::string> expand(std::string_view pattern, std::string_view home,
                                           const MountPoints& mounts = {});

  private:
    static const std::vector<KnownPath>& xcode();
    static const std::vector<KnownPath>& javascript();
    static const std::vector<KnownPath>& jvm();
    static const std::vector<KnownPath>& python();
    static const std::vector<KnownPath>& otherLanguages();
    static const std::vector<KnownPath>& editors();
    static const std::vector<KnownPath>& containers();
    static const std::vector<KnownPath>& ai();
    static const std::vector<KnownPath>& caches();
    static const std::vector<KnownPath>& system();

    // The rows of one Electron-based code editor whose data lives in Application Support/`dir`.
    static std::vector<KnownPath> electronEditor(std::string_view name, std::string_view dir, Section section,
                                                 std::string_view group);
};

}  // namespace brimvale
