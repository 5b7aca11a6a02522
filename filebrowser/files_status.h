// What the status line at the foot of a files pane says, derived from the
// pane's model each time something it reads changes.
//
// The main row tells, first case first: the running operation (its progress
// bar and text, or a spinner and its wording) with Stop; the report of the
// last operation, with Undo when it was no error and its step is the one
// the history would undo next (never another pane's or an older one); the
// subfolder search; the number of items shown. A search that runs beside an
// operation or a report gets a second row of its own. Then one row per
// upload or download.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "filebrowser/files_model.h"

namespace norvo::filebrowser {

// The search that the core stops at this many results.
inline constexpr std::string_view kSearchLimitText = " found; the search stops at 5,000.";

struct FilesStatusRow {
  enum class Kind : std::uint8_t {
    progress,   // a bar at `value`, `text`, Stop for the operation
    working,    // a spinner, `text`, Stop for the operation
    report,     // `text` (an error when `error`); `undo` titles an Undo button
    searching,  // a spinner, `text`, Stop for the search
    searched,   // `text`, dim: how the search ended
    count,      // `text`, dim: the items shown
  };
  Kind kind = Kind::count;
  std::string text;
  double value = 0;  // progress: 0 to 1
  bool error = false;
  std::optional<std::string> undo;
  friend bool operator==(const FilesStatusRow&, const FilesStatusRow&) = default;
};

struct FilesStatus {
  std::optional<FilesStatusRow> main;    // none: a compact line with nothing to say
  std::optional<FilesStatusRow> search;  // the search beside an operation or a report
  std::vector<std::shared_ptr<session::FileTransfer>> transfers;
  friend bool operator==(const FilesStatus&, const FilesStatus&) = default;
};

using ByteCountText = std::function<std::string(std::int64_t bytes)>;

// The status of `model` for a pane that shows `count` items; `searching`
// when its search covers subfolders; `compact` leaves out the item count.
FilesStatus filesStatus(const FilesModel& model, std::int64_t count, bool searching, bool compact,
                        const ByteCountText& bytes);

// "1 item", else the count in plain digits and " items".
std::string itemCount(std::int64_t count);

// A files transfer's byte text: done " of " total, or nothing while the
// total is unknown.
std::string transferBytes(const session::FileTransfer& transfer, const ByteCountText& bytes);

}  // namespace norvo::filebrowser
