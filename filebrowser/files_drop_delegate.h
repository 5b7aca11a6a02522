// The drop rules of the icon grid's targets: a folder tile (drops go into
// that folder, never the folder itself) and the grid's empty space (drops go
// into the folder shown). Host items dragged from any files pane of the app
// and files of other programs are taken; what the drag holds is read by
// the app and handed in as host items plus whether anything else came.
// Main thread only.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "filebrowser/files_clipboard.h"

namespace norvo::filebrowser {

struct FilesDropDelegate {
  enum class Operation { kMove, kCopy };

  std::string host;                      // the pane's host key
  std::string into;                      // the folder drops go into
  std::optional<std::string> excluding;  // a path never dropped into `into`

  // Whether a drag holding `items` (and, with `others`, files or data of
  // other programs) may drop here. Only the path is compared with
  // `excluding`: an item of another host at that path is refused too.
  bool accepts(const std::vector<HostItem>& items, bool others) const;
  // Move for items all of this host without Alt; copy otherwise.
  Operation proposal(const std::vector<HostItem>& items, bool alt) const;
  // Leaves out `excluding` and hands the rest to `deliver` with whether to
  // copy; answers false, delivering nothing, when nothing is left.
  bool perform(std::vector<HostItem> items, bool others, bool alt,
               const std::function<void(const std::vector<HostItem>&, bool copy)>& deliver) const;
};

}  // namespace norvo::filebrowser
