/*
 * Turns the state of a pane's model into the rows of its status line and keeps nothing between
 * calls. filesStatus picks the one state that gets the main row, and adds a second row when that
 * choice would hide a search. The row builders read the model themselves, while the item count and
 * the wording of byte amounts come from the caller.
 */
#include "filebrowser/files_status.h"

#include <algorithm>

namespace norvo::filebrowser {
namespace {

using StatusLineRow = FilesStatusRow;
using StatusLineKind = FilesStatusRow::Kind;

StatusLineRow statusRow(StatusLineKind kind, std::string text, double value = 0) {
  StatusLineRow row;
  row.kind = kind;
  row.text = std::move(text);
  row.value = value;
  return row;
}

// With 1 item and 3 searched folders the ended search reads "1 item found in 3 folders." The limit
// text brings its own " found", so only the count goes before it.
StatusLineRow searchRow(const FilesModel& model, std::int64_t count) {
  const std::string found = itemCount(count);
  const std::string folders = std::to_string(model.searchedFolders());
  if (model.searching()) return statusRow(StatusLineKind::searching, "Searching\u2026 " + found + " found in " + folders + " folders");
  if (model.searchLimited()) return statusRow(StatusLineKind::searched, found + std::string(kSearchLimitText));
  return statusRow(StatusLineKind::searched, found + " found in " + folders + " folders.");
}

// Call only while an operation runs: before the first progress arrives, the text is read from
// `running` without a check.
StatusLineRow operationRow(const FilesModel& model, const ByteCountText& bytes) {
  const auto& progress = model.progress();
  if (!progress) return statusRow(StatusLineKind::working, model.running()->second + "\u2026");
  // A total below 1 gives 0 and avoids a division by zero. The cap keeps the bar in range when
  // more is done than announced: 50 of 200 gives 0.25, 250 of 200 gives 1.
  const double value =
      progress->total < 1 ? 0 : std::min(1.0, static_cast<double>(progress->done) / static_cast<double>(progress->total));
  return statusRow(
      StatusLineKind::progress,
      "Copying \u201C" + progress->name + "\u201D \u2014 " + bytes(progress->done) + " of " + bytes(progress->total),
      value);
}

StatusLineRow reportRow(const FilesModel& model) {
  StatusLineRow row = statusRow(StatusLineKind::report, model.report());
  row.error = model.reportIsError();
  // Undo stands beside the report of the step it would undo, and only
  // while that step is the history's last: not beside another pane's.
  const auto& steps = model.history().undoSteps();
  // The empty check has to stand before back(), which is undefined on an empty list. A report
  // without a step never gets Undo.
  const bool ownStep = model.reportStep() && !steps.empty() && steps.back().id == *model.reportStep();
  if (!row.error && ownStep && model.canUndo()) row.undo = model.history().undoTitle();
  return row;
}

}  // namespace

std::string itemCount(std::int64_t count) {
  return count == 1 ? std::string("1 item") : std::to_string(count) + " items";
}

std::string transferBytes(const session::FileTransfer& transfer, const ByteCountText& bytes) {
  if (transfer.total() <= 0) return {};
  return bytes(transfer.done()) + " of " + bytes(transfer.total());
}

FilesStatus filesStatus(const FilesModel& model, std::int64_t count, bool searching, bool compact,
                        const ByteCountText& bytes) {
  FilesStatus status;
  status.transfers = model.transfers();
  const bool busy = model.running().has_value();
  // The first case that holds wins, so a running operation hides an older report. A compact line
  // with none of these leaves `main` empty.
  if (busy) status.main = operationRow(model, bytes);
  else if (!model.report().empty()) status.main = reportRow(model);
  else if (searching) status.main = searchRow(model, count);
  else if (!compact) status.main = statusRow(StatusLineKind::count, itemCount(count));
  // Without an operation or a report the search already has the main row, and a second one would
  // repeat it.
  if (searching && (busy || !model.report().empty())) status.search = searchRow(model, count);
  return status;
}

}  // namespace norvo::filebrowser
