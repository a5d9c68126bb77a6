#pragma once

#include <string>
#include <vector>

#include "support/temp_tree.hpp"

// A fixture that sends a scan to most of the places it reads outside its walk, and the folders a
// scan of it reads there: where a test puts a disk that does not answer, rather than places picked
// by hand.
namespace brimvale::test::DeadPlaces {

// A home and system folders below the tree's root that send the scanners to most of the places
// they read by name.
void buildFixture(const TempTree& t);

// The folders below `root` (a fixture built above) that a scan of it asks the door about: each
// folder asked about, and the folder holding each file asked about; relative to `root`.
std::vector<std::string> foldersRead(const std::string& root);

// The folders in groups of a few, one scan for each group, so that each folder holds a mount of its
// own while the table stays short. Folders of a group lie apart, none inside another or in the same
// place three levels down, so that no mount of a group keeps the scan from reaching another; the
// home folder is alone.
std::vector<std::vector<std::string>> groups(const std::vector<std::string>& folders);

// The fields of a line of tab-separated paths, as the tests hand a table of places to the run of
// themselves inside a mount namespace.
std::vector<std::string> tabFields(const std::string& line);

}  // namespace brimvale::test::DeadPlaces
