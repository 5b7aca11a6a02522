/*
 * Turns clicks, arrow keys and typed names into a new selection over the shown items, and keys
 * into calls on whatever grid is installed. A plain click, a plain step or a typed name ends in
 * selectOnly, which moves the anchor; a Shift range ends in selectRange, which leaves it, so
 * further Shift moves turn around the same tile. Both index the items unchecked, so their callers
 * check or clamp first.
 */
#include "filebrowser/files_grid.h"

#include <algorithm>
#include <cmath>

namespace norvo::filebrowser {

int FilesGrid::columnsFitting(double width) {
  // The inset counts once and each tile with one gap: 224 points give (224 - 8) / 108 = 2 columns,
  // 223 give 1.99, cut to 1.
  const double n = std::trunc((width - kInset) / (kTileWidth + kSpacing));
  return n < 1 ? 1 : static_cast<int>(n);
}

std::vector<FileItem> FilesGrid::actedOn(const FileItem& item) const {
  if (!selection().contains(item.path)) return {item};
  return selectedItems();
}

std::vector<FileItem> FilesGrid::selectedItems() const {
  std::vector<FileItem> out;
  // Walks the items and not the set, which is ordered by path and may hold paths no longer shown.
  for (const auto& item : items_)
    if (selection().contains(item.path)) out.push_back(item);
  return out;
}

void FilesGrid::selectRange(std::size_t a, std::size_t b) {
  std::set<std::string> paths;
  for (std::size_t i = std::min(a, b); i <= std::max(a, b); ++i) paths.insert(items_[i].path);
  selection_.set(std::move(paths));
}

void FilesGrid::selectOnly(std::size_t index) {
  selection_.set({items_[index].path});
  anchor = index;
}

void FilesGrid::clickTile(std::size_t index, Click click) {
  if (index >= items_.size()) return;
  if (click.command) {
    auto paths = selection();
    const std::string& path = items_[index].path;
    // erase answers how many it removed, so 0 means the tile was not selected and is added. The
    // anchor moves here even when the click deselects the tile.
    if (!paths.erase(path)) paths.insert(path);
    selection_.set(std::move(paths));
    anchor = index;
    return;
  }
  if (click.shift && usableAnchor()) return selectRange(index, *anchor);
  selectOnly(index);
}

void FilesGrid::clickBackground() {
  if (!selection().empty()) selection_.set({});
}

void FilesGrid::step(int dx, int dy, bool extend) {
  if (items_.empty()) return;
  const auto count = static_cast<long>(items_.size());
  std::vector<long> selected;
  for (long i = 0; i < count; ++i)
    if (selection().contains(items_[static_cast<std::size_t>(i)].path)) selected.push_back(i);
  const long offset = dx + static_cast<long>(dy) * columns;
  // Moving back starts from the first selected item, forward from the last,
  // so Shift+Up after Shift+Down grows the range instead of shrinking it.
  long base = 0;
  // With nothing selected the base lies just outside the list. For 10 items in 4 columns, Up gives
  // 10 - 4 = 6 and Down gives -1 + 4 = 3.
  if (offset < 1) base = selected.empty() ? count : selected.front();
  else base = selected.empty() ? -1 : selected.back();
  const auto target = static_cast<std::size_t>(std::clamp(base + offset, 0L, count - 1));
  // The range is rebuilt between target and anchor: with 3 to 7 selected, anchor 3 and Up by 4,
  // the target is -1, clamped to 0, and 0 to 3 becomes the selection.
  if (extend && usableAnchor()) return selectRange(target, *anchor);
  selectOnly(target);
}

void FilesGrid::typeSelect(std::string_view text) {
  if (const auto picked = typeSelectPick(items_, text)) selectOnly(*picked);
}

bool FilesGridKeys::handle(const Key& key, bool extend, TypeSelectRun::Clock::time_point now) {
  if (!grid) return false;
  using Kind = Key::Kind;
  switch (key.kind) {
    case Kind::kLeft: grid->step(-1, 0, extend); return true;
    case Kind::kRight: grid->step(1, 0, extend); return true;
    case Kind::kUp: grid->step(0, -1, extend); return true;
    case Kind::kDown: grid->step(0, 1, extend); return true;
    case Kind::kOpen: {
      const auto items = grid->selected();
      if (!items.empty() && grid->actions.open) grid->actions.open(items);
      return true;
    }
    case Kind::kSpace: {
      // A running type-select takes the space as part of the name, so names with spaces can be
      // typed.
      if (typeSelect.continuesAt(now)) return typed(" ", now);
      const auto items = grid->selected();
      if (!items.empty() && grid->actions.quickLook) grid->actions.quickLook(items);
      return true;
    }
    // The key counts as used even when the pane refuses the edit.
    case Kind::kTrash: perform(FileEdit{FileEdit::Kind::kTrash}); return true;
    case Kind::kText: return typed(key.text, now);
    case Kind::kBackspace: {
      // Only a name being typed takes Backspace; else it goes up a folder.
      const auto left = typeSelect.takeBack(now);
      if (!left) return false;
      // Taking back the last character leaves an empty text: the key is used, but the selection
      // stays.
      if (!left->empty()) grid->typed(*left);
      return true;
    }
  }
  return false;
}

bool FilesGridKeys::typed(std::string_view characters, TypeSelectRun::Clock::time_point now) {
  const auto text = typeSelect.add(characters, now);
  if (!text) return false;
  grid->typed(*text);
  return true;
}

bool FilesGridKeys::allows(const FileEdit& edit) const {
  // Asks for `edit` as well as `canEdit`, so perform can call it without a check of its own.
  return grid && grid->actions.canEdit && grid->actions.edit && grid->actions.canEdit(edit);
}

bool FilesGridKeys::perform(const FileEdit& edit) {
  if (!allows(edit)) return false;
  grid->actions.edit(edit);
  return true;
}

std::string FilesGridKeys::title(const FileEdit& edit) const {
  const std::string plain = edit.kind == FileEdit::Kind::kRedo ? "Redo" : "Undo";
  if (!grid || !grid->actions.editTitle) return plain;
  return grid->actions.editTitle(edit).value_or(plain);
}

}  // namespace norvo::filebrowser
