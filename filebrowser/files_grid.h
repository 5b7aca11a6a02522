// The icon grid of a files pane, as plain rules: how many 100-point tiles a
// width holds, which items a click, a key or a drag acts on, and how the
// selection answers clicks, arrow keys and typed names. The grid keeps only
// its Shift anchor and its column count; the items and the selection are
// the pane's. FilesGridKeys turns the grid's keys into those rules and the
// pane's actions. Main thread only.
//
// The anchor is an index into the items, compared with their count wherever
// it is used: a list that shrank leaves it beyond the end, where it counts
// as no anchor. Paths in the selection that are not among the items are
// never removed by the grid and never handed on.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "filebrowser/field.h"
#include "filebrowser/file_commands.h"
#include "filebrowser/file_item.h"
#include "filebrowser/file_list.h"
#include "filebrowser/type_select.h"

namespace norvo::filebrowser {

class FilesGrid {
 public:
  static constexpr int kTileWidth = 100;  // points
  static constexpr int kSpacing = 8;      // between tiles and rows
  static constexpr int kInset = 8;        // around the tiles
  static constexpr int kPicture = 72;     // the picture's frame
  static constexpr int kIconSize = 56;    // the icon without thumbnail
  static constexpr int kTilePadding = 6;  // inside a tile, and between its parts
  static constexpr int kNameLines = 2;

  // The modifiers of a click, in the app's terms: Command is Ctrl on Linux.
  struct Click {
    bool command = false;
    bool shift = false;
  };

  // Columns that `width` points hold: n tiles need 108 n + 8; never below 1.
  static int columnsFitting(double width);

  explicit FilesGrid(Field<std::set<std::string>>& selection) : selection_(selection) {}

  const ShownItems& items() const { return items_; }
  void setItems(ShownItems items) { items_ = std::move(items); }
  const std::set<std::string>& selection() const { return selection_(); }

  std::optional<std::size_t> anchor;
  int columns = 1;

  // The item alone, or the whole selection in listing order when it is selected.
  std::vector<FileItem> actedOn(const FileItem& item) const;
  // The selected items in listing order.
  std::vector<FileItem> selectedItems() const;

  // A click on the tile at `index`.
  void clickTile(std::size_t index, Click click);
  // A click on empty space: empties a selection that is not empty.
  void clickBackground();
  // A keyboard move by `dx` columns and `dy` rows; `extend` grows a Shift range.
  void step(int dx, int dy, bool extend);
  // Selects the item that typed `text` leads to.
  void typeSelect(std::string_view text);

 private:
  bool usableAnchor() const { return anchor && *anchor < items_.size(); }
  void selectRange(std::size_t a, std::size_t b);
  void selectOnly(std::size_t index);

  Field<std::set<std::string>>& selection_;
  ShownItems items_;
};

// The keyboard side of a grid: a snapshot of what the keys act on, stored
// afresh by the grid whenever its items, selection, columns, anchor or
// pane's focus change, and the type-select run, which outlives them.
class FilesGridKeys {
 public:
  struct Key {
    enum class Kind { kLeft, kRight, kUp, kDown, kOpen, kSpace, kTrash, kText, kBackspace };
    Kind kind = Kind::kText;
    std::string text;  // the characters of kText
  };
  struct Grid {
    FilesCollectionActions actions;
    std::function<std::vector<FileItem>()> selected;
    std::function<void(int dx, int dy, bool extend)> step;
    std::function<void(const std::string&)> typed;
  };

  std::optional<Grid> grid;  // none until the grid first installs one
  TypeSelectRun typeSelect;

  // One key, Shift held for `extend`, at `now`; answers whether it was used.
  bool handle(const Key& key, bool extend, TypeSelectRun::Clock::time_point now);
  // Whether the pane allows `edit` now; never before a grid is installed.
  bool allows(const FileEdit& edit) const;
  // Runs `edit` when allowed; answers whether it ran.
  bool perform(const FileEdit& edit);
  // The Undo or Redo title the pane gives, else the plain one.
  std::string title(const FileEdit& edit) const;

 private:
  bool typed(std::string_view characters, TypeSelectRun::Clock::time_point now);
};

}  // namespace norvo::filebrowser
