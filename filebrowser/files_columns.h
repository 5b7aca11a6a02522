// The list's column sets and the one text that several columns share.
//
// A files list shows one of three column sets, chosen by what the pane
// shows: a folder, search results or the Trash. Each set has one flexible
// Name column and fixed columns measured in points; when the table is too
// narrow, fixed columns are given up in a set order until the Name column
// has room. The views may measure what a column's text needs in their font
// (a date of the longest month name, the widest size): a measured width
// stands in for the set's.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norvo::filebrowser {

class FilesColumns {
 public:
  enum Value : std::uint8_t { folder, search, trash };

  struct Column {
    // In the order of the list of all kinds.
    enum class Kind : std::uint8_t { name, permissions, location, original, size, modified, deleted };
    Kind kind = Kind::name;
    std::string title;            // the header's title
    std::optional<double> width;  // points; none for the one flexible column
    friend bool operator==(const Column&, const Column&) = default;
  };
  // Widths measured for fixed columns, by kind; a kind not given keeps the set's width.
  using Widths = std::map<Column::Kind, double>;

  // The Name column keeps at least this much room when columns are fitted.
  static constexpr double kLeastNameWidth = 180;

  constexpr FilesColumns(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // The set's columns in display order.
  std::vector<Column> columns(const Widths& measured = {}) const;
  // The columns that fit `width` points with `spacing` points between
  // neighbours: fixed columns are dropped, kind by kind, while the Name
  // column would get less than kLeastNameWidth. Order is kept.
  std::vector<Column> fitting(double width, double spacing, const Widths& measured = {}) const;

 private:
  std::vector<Column> setColumns() const;
  Value value_;
};

// `path` as the location columns show it: "~" for `home` itself, "~/…" below
// it, anything else (and everything when `home` is empty) unchanged.
std::string homeRelativePath(std::string_view path, std::string_view home);

}  // namespace norvo::filebrowser
