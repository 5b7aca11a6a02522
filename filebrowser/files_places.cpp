/*
 * Builds the lists of places, favourites and disks that belong to a pane's host, and gives each
 * entry a symbol and an identity. FilesPlace::lists joins what the model knows of the host with
 * the favourites passed in, which paneFavourites reads from the host book, and with the picked
 * folders. Those live in one store for the whole process, which writes its list to the defaults
 * after a removal.
 */
#include "filebrowser/files_places.h"

#include "base/byte_names.h"
#include "filebrowser/files_model.h"

namespace norvo::filebrowser {
namespace {

// These words become part of identity(), so changing one changes the identity of every entry from
// that source.
std::string_view sourceName(FilesPlace::Source source) {
  switch (source) {
    case FilesPlace::Source::kPlace: return "place";
    case FilesPlace::Source::kFavourite: return "favourite";
    case FilesPlace::Source::kTrash: return "trash";
    case FilesPlace::Source::kDisk: return "disk";
    case FilesPlace::Source::kPicked: return "picked";
  }
  return "place";
}

// "/home/me/pics" gives "pics". A path without a slash is its own name.
std::string pickedName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the name is converted for display. The path keeps the host's own bytes, as it has to name
// the folder there.
FilesPlace corePlace(FilesPlace::Source source, const cv1::Place& place) {
  return FilesPlace{{source, std::nullopt}, base::shownBytes(place.name()), place.path(),
                    std::string(placeSymbol(place.kind()))};
}

}  // namespace

PickedFolders& PickedFolders::shared() {
  static PickedFolders store;
  return store;
}

void PickedFolders::add(const std::string&) {}

// Edits a copy and sets it whole, so the field's observers hear of one change. An unknown id
// changes and stores nothing.
void PickedFolders::remove(const hosts::Uuid& id) {
  auto list = folders();
  auto at = std::find_if(list.begin(), list.end(), [&](const PickedFolder& f) { return f.id == id; });
  if (at == list.end()) return;
  list.erase(at);
  folders.set(list);
  platform::Defaults::Data stored;
  // A zero byte ends each path, as no POSIX path can contain one: "/a" and "/b" take six bytes.
  // The ids are not stored.
  for (const auto& folder : list) stored.bytes += folder.path + '\0';
  if (defaults_) defaults_->set(kPickedFoldersKey, std::move(stored));
}

// The source and id keep entries for the same folder apart: "/d" as a plain place is "place|/d",
// while a favourite also carries its id in brackets.
std::string FilesPlace::identity() const {
  std::string out(sourceName(kind.source));
  if (kind.id) out += "(" + kind.id->text() + ")";
  return out + "|" + path;
}

// Takes a plain int, so a kind this build does not know still gets the default symbol.
std::string_view placeSymbol(int kind) {
  switch (kind) {
    case cv1::Place::KIND_HOME: return "house";
    case cv1::Place::KIND_DESKTOP: return "menubar.dock.rectangle";
    case cv1::Place::KIND_DOCUMENTS: return "doc";
    case cv1::Place::KIND_DOWNLOADS: return "arrow.down.circle";
    case cv1::Place::KIND_COMFYUI: return "sparkles";
    case cv1::Place::KIND_COMPUTER: return "desktopcomputer";
    case cv1::Place::KIND_NETWORK: return "network";
    default: return "externaldrive";
  }
}

FilesPlace::Lists FilesPlace::lists(const FilesModel& model, const std::vector<hosts::SavedFavourite>& favourites,
                                    const PickedFolders& picked) {
  Lists out;
  for (const auto& place : model.places()) out.places.push_back(corePlace(Source::kPlace, place));
  // The Trash follows the host's own places, and is left out while its folder is unknown.
  if (!model.trashFolder().empty())
    out.places.push_back(FilesPlace{{Source::kTrash, std::nullopt}, "Trash", model.trashFolder(), "trash"});
  for (const auto& favourite : favourites)
    out.favourites.push_back(FilesPlace{{Source::kFavourite, favourite.id}, favourite.name(), favourite.path, "folder"});
  for (const auto& disk : model.disks()) out.disks.push_back(corePlace(Source::kDisk, disk));
  // Picked folders are paths on this computer, so they join the disks only when the pane shows it.
  if (model.destination() && model.destination()->this_device()) {
    for (const auto& folder : picked.folders())
      out.disks.push_back(FilesPlace{{Source::kPicked, folder.id}, pickedName(folder.path), folder.path, "folder"});
  }
  return out;
}

// A pane without a saved host's id has no favourites.
std::vector<hosts::SavedFavourite> paneFavourites(const FilesModel& model, const hosts::HostBook& book) {
  if (!model.hostID()) return {};
  return book.favouritesOf(*model.hostID());
}

std::optional<hosts::SavedFavourite> favouriteAt(const std::vector<hosts::SavedFavourite>& favourites,
                                                 const std::string& path) {
  // Paths are compared byte for byte and the first match wins, so "/d" does not find "/d/".
  for (const auto& favourite : favourites)
    if (favourite.path == path) return favourite;
  return std::nullopt;
}

hosts::SavedFavourite newFavourite(const hosts::Uuid& hostID, const std::string& path) {
  // The clock is read once, so both dates of a new favourite are equal. Saving it is left to the
  // caller.
  const hosts::Date now = hosts::Date::now();
  return hosts::SavedFavourite{hosts::Uuid::random(), hostID, path, now, now};
}

}  // namespace norvo::filebrowser
