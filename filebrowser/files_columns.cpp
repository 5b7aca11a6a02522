/*
 * Chooses a file table's columns for the kind of list shown and drops some when the Name column
 * would get too narrow. setColumns gives the default widths, columns() puts measured ones in their
 * place, and fitting() removes kinds from that result until Name has room. homeRelativePath stands
 * apart and shortens paths for display.
 */
#include "filebrowser/files_columns.h"

#include <algorithm>
#include <array>

namespace norvo::filebrowser {
namespace {

using ColumnKind = FilesColumns::Column::Kind;

// The kinds given up first when the table is narrow.
constexpr std::array kSacrificeOrder = {ColumnKind::permissions, ColumnKind::size,     ColumnKind::modified,
                                        ColumnKind::deleted,     ColumnKind::location, ColumnKind::original};

// The room the Name column gets beside `columns`.
double columnNameRoom(const std::vector<FilesColumns::Column>& columns, double width, double spacing) {
  // There is always a Name column, so size() - 1 cannot wrap. A folder's defaults in a width of
  // 600 with spacing 10 leave 600 - 30 - 350 = 220.
  double room = width - spacing * static_cast<double>(columns.size() - 1);
  for (const auto& column : columns) room -= column.width.value_or(0);
  return room;
}

}  // namespace

std::vector<FilesColumns::Column> FilesColumns::columns(const Widths& measured) const {
  std::vector<Column> set = setColumns();
  // Name has no width of its own and must stay so, even if one was measured: it takes what the
  // others leave.
  for (Column& column : set)
    if (const auto found = measured.find(column.kind); found != measured.end() && column.width) column.width = found->second;
  return set;
}

std::vector<FilesColumns::Column> FilesColumns::setColumns() const {
  const Column name{ColumnKind::name, "Name", std::nullopt};
  switch (value_) {
    case folder:
      return {name, {ColumnKind::permissions, "Permissions", 120}, {ColumnKind::size, "Size", 80},
              {ColumnKind::modified, "Modified", 150}};
    case search:
      return {name, {ColumnKind::location, "Where", 180}, {ColumnKind::size, "Size", 80},
              {ColumnKind::modified, "Modified", 150}};
    case trash:
      return {name, {ColumnKind::original, "Original Location", 200}, {ColumnKind::deleted, "Date Deleted", 150},
              {ColumnKind::size, "Size", 80}};
  }
  return {name};
}

std::vector<FilesColumns::Column> FilesColumns::fitting(double width, double spacing, const Widths& measured) const {
  std::vector<Column> kept = columns(measured);
  // Every kind is weighed in turn, also after one was kept: dropping a later
  // kind never brings an earlier one back.
  for (ColumnKind kind : kSacrificeOrder) {
    // The room is worked out anew for each kind, because a dropped column gives Name its width and
    // one gap.
    if (columnNameRoom(kept, width, spacing) >= kLeastNameWidth) continue;
    // A kind this table lacks removes nothing, so one order serves all tables.
    std::erase_if(kept, [kind](const Column& column) { return column.kind == kind; });
  }
  return kept;
}

std::string homeRelativePath(std::string_view path, std::string_view home) {
  if (home.empty()) return std::string(path);
  if (path == home) return "~";
  // The slash must follow directly: with home "/home/ann", "/home/ann/x" becomes "~/x" but
  // "/home/annex" stays whole.
  if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/')
    return "~" + std::string(path.substr(home.size()));
  return std::string(path);
}

}  // namespace norvo::filebrowser
