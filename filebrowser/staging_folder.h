// The app's staging folders in the user's caches folder: "Norvo-Uploads"
// (copies made for an upload), "Norvo-Downloads" (downloads in flight) and
// "Norvo-Thumbnails" (the thumbnail disk cache). Each prepared file gets a
// folder of its own inside one, named by a new UUID, and keeps its name
// there, so two files of the same name never meet. The staging folders come
// into being with their first subfolder and are never removed.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace norvo::filebrowser {

// The user's caches folder: $XDG_CACHE_HOME when it is an absolute path,
// else ~/.cache.
std::string cachesFolder();
// "Norvo-" and `name` inside the caches folder; not created here.
std::string stagingFolder(std::string_view name);
// A new folder named by a fresh UUID inside stagingFolder(`name`), made
// with its missing parents, owner-only; its path.
base::Result<std::string> newStagingSubfolder(std::string_view name);

// The last element of a host's file name, without NUL bytes; "file" for an
// empty name, "/", "." and "..": a name that stays inside the folder it goes to.
std::string cleanName(std::string_view name);
// Creates the new empty file cleanName(`name`) in `folder`, never over an
// existing file and never through a link; its path, checked to lie in `folder`.
base::Result<std::string> createInside(const std::string& folder, std::string_view name);

}  // namespace norvo::filebrowser
