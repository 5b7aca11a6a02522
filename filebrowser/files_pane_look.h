// What a files pane with an open host shows, as plain values the views draw:
// which content fills it (the problem view, the icon grid or the list), the
// pane's search mode, and its toolbar's enabled rules, labels and widths.
//
// Everything here is computed afresh from the model and the pane's inputs;
// nothing is kept. Main thread only, as the model is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "filebrowser/files_columns.h"
#include "filebrowser/files_model.h"

namespace norvo::filebrowser {

// The toolbar row's height and insets, and its controls' spacing, in points.
inline constexpr int kPaneToolbarHeight = 52;
inline constexpr int kPaneToolbarInset = 16;
inline constexpr int kPaneToolbarSpacing = 10;
// The search field's width beside another pane, and alone.
inline constexpr int kNarrowSearchLeast = 96;
inline constexpr int kNarrowSearchMost = 140;
inline constexpr int kWideSearch = 220;

// The pane's inputs besides its model.
struct FilesPaneInputs {
  std::string search;         // the pane's search text
  std::optional<bool> split;  // present when the page can show two panes; on while two are shown
  bool canClose = false;      // the pane is one of two: it has its Close Pane
};

// `search` while the search covers subfolders, else `trash` in the Trash,
// else `folder`. Also the list's column set.
FilesColumns searchMode(const FilesModel& model, std::string_view search);
// The icon grid is wanted, the search stays in the folder and the folder is not the Trash.
bool showsGrid(const FilesModel& model, std::string_view search);

enum class FilesContent : std::uint8_t { problem, grid, list };
// The problem view only while nothing is listed: a problem beside listed
// items leaves them shown.
FilesContent paneContent(const FilesModel& model, std::string_view search);
// The spinner over the list or grid: a listing under way with nothing listed yet.
bool showsSpinner(const FilesModel& model);
// The line over an empty list or grid that says why it is empty: an empty
// folder or Trash, hidden items only, or a search that found nothing; none
// while something is shown, loading, searching or a problem is shown.
std::optional<std::string> emptyText(const FilesModel& model, std::string_view search);

struct FilesToolbarLook {
  enum class PaneButton : std::uint8_t { none, closePane, showTwoPanes };
  bool back = false;       // enabled
  bool forward = false;
  bool enclosing = false;
  bool scope = false;      // the scope picker is shown
  std::string searchPrompt;
  int searchLeast = 0;     // the field's width runs from least to most
  int searchMost = 0;
  PaneButton paneButton = PaneButton::none;
  bool uploadEnabled = false;
  bool uploadSymbolOnly = false;
  int pathBarPriority = 0;  // the path bar's claim on spare width
  friend bool operator==(const FilesToolbarLook&, const FilesToolbarLook&) = default;
};

FilesToolbarLook toolbarLook(const FilesModel& model, const FilesPaneInputs& pane);

}  // namespace norvo::filebrowser
