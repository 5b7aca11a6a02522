// The places list of a files pane: what the core reports for the pane's host
// (its folders, then its Trash), the user's favourite folders on that host
// from the host book, and the host's disks followed, on this computer only,
// by the folders the user picked. Both places views build the list anew on
// every update from the observed model, book and store, and keep no copy.
//
// Picked folders have no security scope on Linux: "files.pickedFolders" holds
// their plain paths, each ended by a NUL byte (no path holds one). As on the
// other platform nothing reads the stored list back at launch, so the list
// starts empty; only `remove` writes it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filebrowser/field.h"
#include "hosts/forward.h"
#include "hosts/host_book.h"
#include "hosts/uuid.h"
#include "norvo/core/v1/core.pb.h"
#include "platform/defaults.h"

namespace norvo::filebrowser {

namespace cv1 = norvo::core::v1;
class FilesModel;

inline constexpr std::string_view kPickedFoldersKey = "files.pickedFolders";

// One folder the user picked on this computer.
struct PickedFolder {
  hosts::Uuid id;
  std::string path;
  bool operator==(const PickedFolder&) const = default;
};

// The app's picked folders; main thread only.
class PickedFolders {
 public:
  // The app's one store, made on first use without defaults until the app gives its own.
  static PickedFolders& shared();
  explicit PickedFolders(std::shared_ptr<platform::Defaults> defaults = nullptr) : defaults_(std::move(defaults)) {}
  void setDefaults(std::shared_ptr<platform::Defaults> defaults) { defaults_ = std::move(defaults); }
  const std::shared_ptr<platform::Defaults>& defaults() const { return defaults_; }

  Field<std::vector<PickedFolder>> folders;

  // Called with a folder the user picked before the pane opens it: the list
  // is not filled from picks (see above), so nothing changes.
  void add(const std::string& path);
  // Removes the first folder with `id` and stores the rest; an unknown id
  // changes and writes nothing.
  void remove(const hosts::Uuid& id);

 private:
  std::shared_ptr<platform::Defaults> defaults_;
};

// One entry of the places list.
struct FilesPlace {
  // Where an entry comes from, in list order of the cases.
  enum class Source { kPlace, kFavourite, kTrash, kDisk, kPicked };
  struct Kind {
    Source source = Source::kPlace;
    std::optional<hosts::Uuid> id;  // a favourite's or picked folder's
    bool operator==(const Kind&) const = default;
  };
  Kind kind;
  std::string name;
  std::string path;    // on the pane's host
  std::string symbol;  // the symbol drawn before the name

  // "favourite(<id>)|/path": the kind's case, its id for favourites and
  // picked folders, then the path.
  std::string identity() const;
  bool operator==(const FilesPlace&) const = default;

  struct Lists {
    std::vector<FilesPlace> places;      // the core's places, then the Trash
    std::vector<FilesPlace> favourites;
    std::vector<FilesPlace> disks;       // the core's disks, then picked folders
  };
  // The three lists of `model`'s host with `favourites` of it.
  static Lists lists(const FilesModel& model, const std::vector<hosts::SavedFavourite>& favourites,
                     const PickedFolders& picked = PickedFolders::shared());
};

// The symbol of a place kind of the core; a kind the app does not know is a drive.
std::string_view placeSymbol(int kind);
// The favourites of the pane's host in the book's order; none without a saved host.
std::vector<hosts::SavedFavourite> paneFavourites(const FilesModel& model, const hosts::HostBook& book);
// The first favourite whose path is exactly `path`, compared as text.
std::optional<hosts::SavedFavourite> favouriteAt(const std::vector<hosts::SavedFavourite>& favourites,
                                                 const std::string& path);
// A new favourite of `hostID` at `path`, made and changed now.
hosts::SavedFavourite newFavourite(const hosts::Uuid& hostID, const std::string& path);

}  // namespace norvo::filebrowser
