// A window's help history, kept like a web browser's: the place shown, the
// places to go back and forward to, a serial that rises with every
// navigation (the help page scrolls whenever it changes) and the name of a
// document a link asked for that the help does not hold.
//
// The help library is not a window's: the process loads it once, on first
// use, from share/norvo/help of the install tree, found beside the running
// program (bin/norvo → ../share/norvo/help). It is never looked for on a
// path the user could change, and a folder that is missing or fails to load
// is not tried again until the next start.
//
// Observed: every operation that changes something notifies once. Main
// thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/observable.h"
#include "helpbook/help_library.h"

namespace norvo::helpbook {

// A document's file, at its top (no anchor) or at a heading.
struct HelpPlace {
  std::string file;
  std::optional<std::string> anchor;

  bool operator==(const HelpPlace& other) const;
};

class HelpNavigation : public base::Observable {
 public:
  // The place gone to last; none until the first navigation.
  const std::optional<HelpPlace>& place() const { return place_; }
  // Places to go back to, the most recent last.
  const std::vector<HelpPlace>& back() const { return back_; }
  // Places to go forward to, the next one last.
  const std::vector<HelpPlace>& forward() const { return forward_; }
  std::int64_t serial() const { return serial_; }
  // The document a followed link named that the help does not hold.
  const std::optional<std::string>& missing() const { return missing_; }
  // The help page clears it when its alert is dismissed.
  void setMissing(std::optional<std::string> name);

  // `place`, else the library's first document, else none.
  std::optional<HelpPlace> shownPlace(const HelpLibrary& library) const;
  // Goes to a place; the place shown joins `back` when it differs.
  void go(std::string file, std::optional<std::string> anchor, const HelpLibrary& library);
  // One step through the history; nothing when that side is empty.
  void goBack(const HelpLibrary& library);
  void goForward(const HelpLibrary& library);
  // Follows a clicked link: goes to an anchor or document, or notes a
  // missing document. Returns the address of a link that leads out of the
  // help, for the caller to open.
  std::optional<std::string> follow(std::string_view link, const HelpLibrary& library);

 private:
  void step(std::vector<HelpPlace>& from, std::vector<HelpPlace>& to, const HelpLibrary& library);

  std::optional<HelpPlace> place_;
  std::vector<HelpPlace> back_;
  std::vector<HelpPlace> forward_;
  std::int64_t serial_ = 0;
  std::optional<std::string> missing_;
};

// The help folder and library of one process, each made once, safely from
// any thread, and never again.
class HelpShelf {
 public:
  using FolderFinder = std::function<std::optional<std::filesystem::path>()>;
  explicit HelpShelf(FolderFinder find) : find_(std::move(find)) {}

  const std::optional<std::filesystem::path>& folder();
  // Loaded with `version` (the app's version line) on the first call; later
  // calls get the same answer whatever version they pass. None when there is
  // no folder or it fails to load.
  const std::optional<HelpLibrary>& library(std::string_view version);

 private:
  FolderFinder find_;
  std::once_flag folderOnce_;
  std::once_flag libraryOnce_;
  std::optional<std::filesystem::path> folder_;
  std::optional<HelpLibrary> library_;
};

// ../share/norvo/help beside the running program, when it is a folder.
std::optional<std::filesystem::path> findHelpFolder();

// The process's help folder and library.
const std::optional<std::filesystem::path>& helpFolder();
const std::optional<HelpLibrary>& helpLibrary(std::string_view version);

}  // namespace norvo::helpbook

template <>
struct std::hash<norvo::helpbook::HelpPlace> {
  std::size_t operator()(const norvo::helpbook::HelpPlace& place) const;
};
