/*
 * Answers the list's column and drop questions from the arguments alone. The two switches belong
 * together: except for Permissions, a column's identifier is the raw value of its sort key, so a
 * new kind has to be added to both in step. For a drop, tableDropTarget finds the receiving row
 * and dropMoves separately decides between move and copy.
 */
#include "filebrowser/files_table_rules.h"

#include <algorithm>

namespace norvo::filebrowser {

using ColumnKind = FilesColumns::Column::Kind;

std::string columnIdentifier(ColumnKind kind, std::size_t index) {
  switch (kind) {
    case ColumnKind::name: return "name";
    case ColumnKind::permissions: return "column" + std::to_string(index);
    case ColumnKind::location:
    case ColumnKind::original: return "location";
    case ColumnKind::size: return "size";
    case ColumnKind::modified: return "modified";
    case ColumnKind::deleted: return "deleted";
  }
  // Reached only by a value outside the named kinds. The switch has no default, which lets the
  // compiler warn when a new kind is not handled.
  return {};
}

std::optional<FileSort> columnSortKey(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::name: return FileSort::kName;
    case ColumnKind::permissions: return std::nullopt;
    case ColumnKind::location:
    case ColumnKind::original: return FileSort::kLocation;
    case ColumnKind::size: return FileSort::kSize;
    case ColumnKind::modified: return FileSort::kModified;
    case ColumnKind::deleted: return FileSort::kDeleted;
  }
  return std::nullopt;
}

std::optional<std::size_t> tableDropTarget(const ShownItems& items, std::optional<std::size_t> ontoRow,
                                           const std::vector<HostItem>& dragged) {
  // The range check guards the access below: with two items, rows 0 and 1 are valid and 2 is
  // refused.
  if (!ontoRow || *ontoRow >= items.size()) return std::nullopt;
  const FileItem& item = items[*ontoRow];
  if (!item.folder) return std::nullopt;
  // Hosts are not compared: a folder of the same path on another host is
  // still refused, which costs little and never drops a folder into itself.
  const bool itself = std::ranges::any_of(dragged, [&](const HostItem& d) { return d.path == item.path; });
  // One match among several dragged items is enough to refuse the row for all of them.
  return itself ? std::nullopt : ontoRow;
}

bool dropMoves(const std::vector<HostItem>& dragged, std::string_view host, bool copyAsked) {
  return !copyAsked && HostItem::allOnHost(dragged, host);
}

}  // namespace norvo::filebrowser
