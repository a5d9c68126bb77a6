#pragma once

// The user's media libraries: Photos libraries wherever the metadata search or the Pictures folder
// shows them, older photo libraries, iMovie and Final Cut Pro libraries with their render files
// and transcoded media, the Music, TV, Podcasts and Books libraries, and the sound libraries of
// GarageBand, Logic Pro and MainStage. Every size comes through the scan's size index.

#include <optional>
#include <string>
#include <vector>

#include "model/finding.hpp"
#include "model/records.hpp"
#include "scan/mount_points.hpp"
#include "scan/size_index.hpp"

namespace brimvale::MediaScanner {

// Photos, older photo libraries, video, then music and sound libraries. Never fails.
std::vector<Finding> scan(const std::string& home, SizeIndex& index, const std::vector<AppInfo>& apps);

// The Photos libraries to examine, sorted: what the metadata search and the Pictures folder show,
// less those in a Library folder or a Trash, at or below one of `mounts`, and those without a
// database.
std::vector<std::string> photoLibraries(const std::string& home, const MountPoints& mounts = {});

// The library Photos opens, as its preferences name it; nothing when they cannot tell.
std::optional<std::string> openedPhotoLibrary(const std::string& home);

// One finding per library of at least 10 MB, in the order of `libraries`. The main library is
// `opened` when it is among them, else the one whose database changed last.
std::vector<Finding> photos(const std::string& home, SizeIndex& index,
                            const std::vector<std::string>& libraries,
                            const std::optional<std::string>& opened);

// iPhoto and Aperture libraries, converted ones and the Photo Booth library directly in `pictures`.
std::vector<Finding> legacyPhotos(const std::string& pictures, SizeIndex& index);

// iMovie and Final Cut Pro libraries directly in `movies`.
std::vector<Finding> video(const std::string& movies, SizeIndex& index);

// The media libraries of the home folder and the sound libraries of the startup disk.
std::vector<Finding> audio(const std::string& home, SizeIndex& index, const std::vector<AppInfo>& apps);

}  // namespace brimvale::MediaScanner
