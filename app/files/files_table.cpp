/*
 * Keeps a files list on screen in step with the value its pane declares, and turns clicks, header
 * clicks, keys and drops back into calls on that value's bindings and actions. apply takes a value
 * in and pushes rows or columns first, then selection, then sort, because the later steps look up
 * rows and sections that the earlier ones set. The model holds no data of its own and reads the
 * coordinator's items_ and columns_, so changes to those are bracketed by the model's begin and
 * end calls. The applying_ flag marks changes made by the coordinator, so that the signals they
 * raise are not written back as if the user had made them.
 */
#include "app/files/files_table.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMimeData>

#include <algorithm>

#include "app/files/file_cell.h"
#include "app/files/files_collection.h"
#include "app/files/files_table_view.h"
#include "app/kit/colours.h"
#include "filebrowser/files_table_rules.h"
#include "kit/palette.h"

namespace norvo::app_files {

using filebrowser::FileEdit;
using filebrowser::FileItem;
using filebrowser::FilesColumns;

namespace {

constexpr double kTableHeaderText = 11.5;

// Rows `changed` as runs of neighbours, each [first, last].
std::vector<std::pair<int, int>> tableRowRuns(const std::vector<int>& rows) {
  // Rows must come in ascending order for neighbours to merge: {1, 2, 3, 7} gives [1,3] and [7,7],
  // while {3, 2} would stay two runs. An empty list gives no runs.
  std::vector<std::pair<int, int>> runs;
  for (int row : rows) {
    if (!runs.empty() && runs.back().second + 1 == row) {
      runs.back().second = row;
    } else {
      runs.emplace_back(row, row);
    }
  }
  return runs;
}

bool tableCommandHeld(Qt::KeyboardModifiers mods) {
  return mods.testAnyFlags(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

bool tableOpensKey(const QKeyEvent& event) {
  // Enter on the number pad carries the keypad modifier, which is masked off so that it opens like
  // the main Return key.
  const Qt::KeyboardModifiers mods = event.modifiers() & ~Qt::KeypadModifier;
  if ((event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) && !tableCommandHeld(mods)) return true;
  // Command-Down, in the app's mapping.
  return event.key() == Qt::Key_Down && mods.testFlags(Qt::ControlModifier | Qt::ShiftModifier);
}

}  // namespace

// ---- FilesTableModel

FilesTableModel::FilesTableModel(FilesTableCoordinator& coordinator) : coordinator_(coordinator) {}

int FilesTableModel::rowCount(const QModelIndex& parent) const {
  // While buildColumns swaps the column set the table sees no rows, so none is laid out against
  // half-built columns. The parent check keeps the model flat: a row has no children.
  if (parent.isValid() || coordinator_.replacingColumns()) return 0;
  return static_cast<int>(coordinator_.items().size());
}

int FilesTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : coordinator_.columnCount();
}

QVariant FilesTableModel::data(const QModelIndex& index, int role) const {
  const auto& items = coordinator_.items();
  // columnAt runs before the index is checked, which is fine because an invalid index has column
  // -1 and columnAt answers that with nothing.
  const auto column = coordinator_.columnAt(index.column());
  if (!index.isValid() || index.row() >= static_cast<int>(items.size()) || !column) return {};
  const FileCell cell{items[static_cast<std::size_t>(index.row())], *column, false,
                      coordinator_.shown() ? coordinator_.shown()->home : std::string()};
  switch (role) {
    case Qt::DisplayRole: return cell.text();
    case Qt::ToolTipRole: return cell.helpTag().isEmpty() ? QVariant() : QVariant(cell.helpTag());
    // The full path is offered under the user role, next to the cell text for display.
    case Qt::UserRole: return QString::fromStdString(cell.item.path);
    default: return {};
  }
}

QVariant FilesTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  const auto column = coordinator_.columnAt(section);
  if (orientation != Qt::Horizontal || !column) return {};
  switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(column->title);
    case Qt::FontRole: return app_kit::kitFont(kTableHeaderText);
    case Qt::ForegroundRole: return app_kit::resolved(kit::palette().mutedText);
    case Qt::TextAlignmentRole: return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    // A first click on a header sorts ascending.
    case Qt::InitialSortOrderRole: return QVariant::fromValue(Qt::AscendingOrder);
    default: return {};
  }
}

Qt::ItemFlags FilesTableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Rows can be dragged but carry no drop flag; where a drop lands is decided by chooseDrop.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

// ---- FilesTableCoordinator

FilesTableCoordinator::FilesTableCoordinator(QObject* parent) : QObject(parent), model_(*this) {}

// The table may outlive its coordinator: it lets go of the rows before they go.
FilesTableCoordinator::~FilesTableCoordinator() {
  if (!table_) return;
  // The connections are cut before the model is taken away, so that clearing it calls nothing back
  // into a coordinator that is being destroyed.
  disconnect(table_->selectionModel(), nullptr, this, nullptr);
  disconnect(table_->horizontalHeader(), nullptr, this, nullptr);
  table_->setModel(nullptr);
}

void FilesTableCoordinator::setTable(FilesTableView* table) {
  table_ = table;
  // The model must be set before connecting, since setModel gives the view a new selection model
  // and a connection to the earlier one would hear nothing of the new selection.
  table->setModel(&model_);
  connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
  connect(table->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
          [this](int section, Qt::SortOrder order) { sortRequested(section, order == Qt::AscendingOrder); });
}

int FilesTableCoordinator::columnCount() const { return static_cast<int>(columns_.size()); }

std::optional<FilesColumns::Column> FilesTableCoordinator::columnAt(int section) const {
  if (section < 0 || section >= columnCount()) return std::nullopt;
  return columns_[static_cast<std::size_t>(section)];
}

std::string FilesTableCoordinator::identifierAt(int section) const {
  const auto column = columnAt(section);
  // A section out of range gives an empty identifier; otherwise the identifier is built from the
  // column's kind and its position.
  return column ? filebrowser::columnIdentifier(column->kind, static_cast<std::size_t>(section)) : std::string();
}

std::optional<filebrowser::FileSort> FilesTableCoordinator::sortKeyAt(int section) const {
  const auto column = columnAt(section);
  return column ? filebrowser::columnSortKey(column->kind) : std::nullopt;
}

void FilesTableCoordinator::apply(FilesTable value) {
  if (!table_) return;
  // Stays set until the end, so the selection and sort signals raised by the steps below return
  // early in selectionChanged and sortRequested.
  applying_ = true;
  // The rows are moved out before the rest of the value is stored, so from here on items_ is the
  // place to read rows and shown_->items is not.
  filebrowser::ShownItems items = std::move(value.items);
  shown_ = std::move(value);
  if (shownColumns_ && *shownColumns_ == shown_->columns) {
    applyRows(std::move(items));
  } else {
    // Set before buildColumns, because fitColumns, which it calls, reads shownColumns_ and does
    // nothing without it.
    shownColumns_ = shown_->columns;
    items_ = std::move(items);
    nameOrder_.reset();
    buildColumns(shown_->columns);
  }
  applySelection();
  if (active_ != shown_->actions.active) {
    active_ = shown_->actions.active;
    table_->viewport()->update();
  }
  // The request is compared by number, so applying the same value twice takes the focus once. With
  // the initial 0, a first value carrying 1 moves the focus and a later one still carrying 1 does
  // not.
  if (shown_->actions.keyboardRequest != keyboardRequest_) {
    keyboardRequest_ = shown_->actions.keyboardRequest;
    table_->setFocus(Qt::OtherFocusReason);
    emit keyboardTaken();
  }
  applySort();
  applying_ = false;
}

// Only rows that differ are redrawn; the row count is told only when it changes.
void FilesTableCoordinator::applyRows(filebrowser::ShownItems items) {
  if (items == items_) return;
  // Rows are compared by position, not by path. Going from a, b, c to a, c marks row 1 as changed
  // and removes row 2. The differences must be collected here, before items_ is overwritten.
  const std::size_t common = std::min(items.size(), items_.size());
  std::vector<int> changed;
  for (std::size_t i = 0; i < common; ++i)
    if (items[i] != items_[i]) changed.push_back(static_cast<int>(i));
  const int before = static_cast<int>(items_.size());
  const int after = static_cast<int>(items.size());
  // The name order was made from the old rows and its picks are row numbers, so it is dropped and
  // made anew at the next typed name.
  nameOrder_.reset();
  if (after < before) {
    // The removal is announced while items_ still has the old count, and items_ is replaced before
    // the end call, as Qt's model contract asks. Going from 5 rows to 3 removes rows 3 to 4; going
    // from 3 to 5 inserts the same range.
    model_.beginRemoveRows({}, after, before - 1);
    items_ = std::move(items);
    model_.endRemoveRows();
  } else if (after > before) {
    model_.beginInsertRows({}, before, after - 1);
    items_ = std::move(items);
    model_.endInsertRows();
  } else {
    items_ = std::move(items);
  }
  const int last = columnCount() - 1;
  for (const auto& [first, end] : tableRowRuns(changed))
    emit model_.dataChanged(model_.index(first, 0), model_.index(end, last));
}

void FilesTableCoordinator::buildColumns(FilesColumns columns) {
  if (!table_) return;
  // rowCount answers 0 from here until the flag is cleared, so the reset leaves an empty table
  // whose sections can be sized and hidden before rows return.
  replacingColumns_ = true;
  model_.beginResetModel();
  if (widths_.empty()) widths_ = FileCell::measuredWidths(app_kit::kitFont(kTableHeaderText), 2 * kCellInset);
  columns_ = columns.columns(widths_);
  kinds_.clear();
  for (std::size_t i = 0; i < columns_.size(); ++i)
    kinds_[filebrowser::columnIdentifier(columns_[i].kind, i)] = columns_[i].kind;
  model_.endResetModel();
  QHeaderView* header = table_->horizontalHeader();
  header->setMinimumSectionSize(kColumnLeastWidth);
  for (int section = 0; section < columnCount(); ++section) {
    const auto& column = columns_[static_cast<std::size_t>(section)];
    table_->setColumnHidden(section, false);
    // A column without a width of its own takes the space left over, starting at 260 + 14 = 274.
    // The others can be resized by the user and start at their width plus the spacing, so 80
    // becomes 94.
    if (!column.width) {
      header->setSectionResizeMode(section, QHeaderView::Stretch);
      header->resizeSection(section, static_cast<int>(kNameStartWidth + kCellSpacing));
    } else {
      header->setSectionResizeMode(section, QHeaderView::Interactive);
      header->resizeSection(section, static_cast<int>(*column.width + kCellSpacing));
    }
  }
  fitColumns(table_->contentsRect().width());
  replacingColumns_ = false;
  // Rows hidden from the view during the swap are announced as new ones. With no items there is
  // nothing to announce, and the range would end at -1.
  if (!items_.empty()) {
    model_.beginInsertRows({}, 0, static_cast<int>(items_.size()) - 1);
    model_.endInsertRows();
  }
}

void FilesTableCoordinator::fitColumns(double width) {
  if (!table_ || !shownColumns_ || width <= 0) return;
  std::set<ColumnKind> wanted;
  // The scroller's room is taken off first: a width of 600 leaves 584 for the columns to fit in.
  // Columns that don't fit are hidden, not removed, so section numbers stay the same.
  for (const auto& column : shownColumns_->fitting(width - kScrollerRoom, kCellSpacing, widths_))
    wanted.insert(column.kind);
  for (int section = 0; section < columnCount(); ++section) {
    const bool visible = wanted.contains(columns_[static_cast<std::size_t>(section)].kind);
    // Equal values mean the section is in the wrong state (hidden but wanted, or shown but not),
    // so the header is touched just where something changes.
    if (table_->isColumnHidden(section) == visible) table_->setColumnHidden(section, !visible);
  }
}

void FilesTableCoordinator::applySelection() {
  // The selection is held as paths, so it is matched to rows afresh after they change. Paths with
  // no row here are skipped and stay in the pane's selection, as nothing is written back. A
  // missing getter counts as an empty selection.
  const std::set<std::string> wanted = shown_->selection.get ? shown_->selection.get() : std::set<std::string>();
  std::vector<int> rows;
  if (!wanted.empty()) {
    for (std::size_t i = 0; i < items_.size(); ++i)
      if (wanted.contains(items_[i].path)) rows.push_back(static_cast<int>(i));
  }
  // Both lists are ascending and free of duplicates, which lets a plain comparison tell whether
  // the table already agrees.
  if (rows != tableSelectedRows()) selectInTable(rows);
}

void FilesTableCoordinator::applySort() {
  const std::string key(filebrowser::rawValue(shown_->sort.get ? shown_->sort.get() : filebrowser::FileSort::kName));
  const bool ascending = shown_->ascending.get ? shown_->ascending.get() : true;
  // Stays -1 when no column of the set matches the sort, which takes the indicator off the header;
  // the order is then not compared.
  int section = -1;
  for (int i = 0; i < columnCount() && section < 0; ++i)
    if (identifierAt(i) == key) section = i;
  QHeaderView* header = table_->horizontalHeader();
  const Qt::SortOrder order = ascending ? Qt::AscendingOrder : Qt::DescendingOrder;
  if (header->sortIndicatorSection() != section || (section >= 0 && header->sortIndicatorOrder() != order))
    header->setSortIndicator(section, order);
}

std::vector<int> FilesTableCoordinator::tableSelectedRows() const {
  std::vector<int> rows;
  if (!table_ || table_->selectionModel() == nullptr) return rows;
  for (const QItemSelectionRange& range : table_->selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
  // Selection ranges come in no promised order and may cover the same row in different columns, so
  // rows are sorted and made unique. Callers rely on this for runs and comparisons.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void FilesTableCoordinator::selectInTable(const std::vector<int>& rows) {
  QItemSelectionModel* selection = table_->selectionModel();
  const int count = model_.rowCount();
  QItemSelection wanted;
  std::vector<int> shown;
  for (int row : rows)
    if (row >= 0 && row < count) shown.push_back(row);
  const int last = std::max(columnCount() - 1, 0);
  for (const auto& [first, end] : tableRowRuns(shown))
    wanted.select(model_.index(first, 0), model_.index(end, last));
  // The wanted rows replace the old selection in a single call; an empty list clears it.
  selection->select(wanted, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Arrow keys go on from the first selected row.
  if (!shown.empty()) selection->setCurrentIndex(model_.index(shown.front(), 0), QItemSelectionModel::NoUpdate);
}

// ---- What the table's events do

void FilesTableCoordinator::selectionChanged() {
  // The repaint comes before the early return, so it also happens for changes made by the
  // coordinator.
  if (table_) table_->viewport()->update();
  if (applying_ || !table_ || !shown_ || !shown_->selection.set) return;
  std::set<std::string> paths;
  for (int row : tableSelectedRows())
    if (row < static_cast<int>(items_.size())) paths.insert(items_[static_cast<std::size_t>(row)].path);
  shown_->selection.set(std::move(paths));
}

std::vector<FileItem> FilesTableCoordinator::selectedItems() const {
  std::vector<FileItem> out;
  for (int row : tableSelectedRows())
    if (row < static_cast<int>(items_.size())) out.push_back(items_[static_cast<std::size_t>(row)]);
  return out;
}

void FilesTableCoordinator::selectRows(const std::vector<int>& rows) {
  if (!table_ || !shown_) return;
  // Signals are silenced while the table changes, and the paths are then written once below, after
  // the flag is cleared.
  applying_ = true;
  selectInTable(rows);
  applying_ = false;
  table_->viewport()->update();
  std::set<std::string> paths;
  for (int row : rows)
    if (row >= 0 && row < static_cast<int>(items_.size())) paths.insert(items_[static_cast<std::size_t>(row)].path);
  if (shown_->selection.set) shown_->selection.set(std::move(paths));
}

void FilesTableCoordinator::doubleClicked(int row, const std::vector<int>& selectedBefore) {
  if (!table_ || !shown_ || row < 0 || row >= static_cast<int>(items_.size())) return;
  // With rows 2 and 5 selected, a double click on 5 opens both, while one on 3 opens row 3 alone.
  const bool inSelection = std::ranges::find(selectedBefore, row) != selectedBefore.end();
  std::vector<int> rows = inSelection ? selectedBefore : std::vector<int>{row};
  std::ranges::sort(rows);
  // The double click's first click narrowed the selection to its row; the
  // rows it opens are selected again.
  if (inSelection && rows.size() > 1) selectRows(rows);
  std::vector<FileItem> opened;
  // The bounds are tested again because the earlier rows were recorded before this call, and
  // selectRows has just run the pane's setter.
  for (int r : rows)
    if (r >= 0 && r < static_cast<int>(items_.size())) opened.push_back(items_[static_cast<std::size_t>(r)]);
  if (shown_->actions.open && !opened.empty()) shown_->actions.open(opened);
}

void FilesTableCoordinator::sortRequested(int section, bool ascending) {
  if (applying_ || !table_ || !shown_) return;
  const auto key = sortKeyAt(section);
  if (!key) {
    // A header that sorts nothing keeps the indicator where the model has it.
    applying_ = true;
    // The header has already moved its indicator by now. Putting it back raises the same signal
    // again, and applying_ stops that from coming round to this method.
    applySort();
    applying_ = false;
    return;
  }
  if (shown_->sort.set) shown_->sort.set(*key);
  if (shown_->ascending.set) shown_->ascending.set(ascending);
}

bool FilesTableCoordinator::handleKey(QKeyEvent* event) {
  if (!shown_ || !table_) return false;
  const auto& actions = shown_->actions;
  const Qt::KeyboardModifiers mods = event->modifiers();
  // The order of the tests below matters: opening keys come first, then Space, Delete and
  // shortcuts, and only what is left over is typed into the name search.
  const auto selected = selectedItems();
  if (tableOpensKey(*event)) {
    if (!selected.empty() && actions.open) actions.open(selected);
    return true;
  }
  // Read once, so that the pause test for Space and the typing run judge the same moment.
  const Clock::time_point now = now_();
  bool continuesRun = false;
  if (event->key() == Qt::Key_Space && !tableCommandHeld(mods)) {
    // Space belongs to a name when something was typed and the pause since the last key is not
    // over; it then falls through to the typing code. Otherwise it is a quick look, and the key
    // counts as used even with nothing selected.
    continuesRun = !typeSelect_.typed().empty() && now >= typeSelect_.last() &&
                   now - typeSelect_.last() <= filebrowser::TypeSelectRun::kPause;
    if (!continuesRun) {
      if (!selected.empty() && actions.quickLook) actions.quickLook(selected);
      return true;
    }
  }
  if (!continuesRun && event->key() == Qt::Key_Delete && !tableCommandHeld(mods & ~Qt::KeypadModifier)) {
    const FileEdit trash{FileEdit::Kind::kTrash};
    // Delete counts as used even when the edit is not allowed, so it goes no further.
    if (actions.canEdit && actions.edit && actions.canEdit(trash)) actions.edit(trash);
    return true;
  }
  if (const auto shortcut = fileShortcutOf(*event); shortcut && !continuesRun) {
    // A shortcut that has no edit, or whose edit is not allowed now, falls through to the tests
    // below.
    if (const auto edit = shortcut->edit(); edit && actions.canEdit && actions.edit && actions.canEdit(*edit)) {
      actions.edit(*edit);
      return true;
    }
  }
  if (event->key() == Qt::Key_Backspace && !tableCommandHeld(mods)) {
    // No answer means there was nothing to take back and the key is left unused. An empty rest
    // uses the key but leaves the selection where it is.
    const auto left = typeSelect_.takeBack(now);
    if (!left) return false;
    if (!left->empty()) typeSelectRow(*left);
    return true;
  }
  // Alt is not in this test, so characters typed with it still reach the name search.
  if (mods.testAnyFlags(Qt::ControlModifier | Qt::MetaModifier)) return false;
  const QString text = event->text();
  if (text.isEmpty()) return false;
  const auto run = typeSelect_.add(text.toStdString(), now);
  if (!run) return false;
  typeSelectRow(*run);
  return true;
}

void FilesTableCoordinator::typeSelectRow(const std::string& text) {
  if (items_.empty()) return;
  // Made on the first typed key after the rows change and kept for the following ones, so a run of
  // keys orders the names once.
  if (!nameOrder_) nameOrder_.emplace(items_);
  const auto row = nameOrder_->pick(text);
  if (!row) return;
  selectRows({static_cast<int>(*row)});
  table_->scrollTo(model_.index(static_cast<int>(*row), 0));
}

// ---- Drops

std::optional<FilesTableCoordinator::DropChoice> FilesTableCoordinator::chooseDrop(const QMimeData& data,
                                                                                   bool fromThisProcess,
                                                                                   std::optional<std::size_t> ontoRow,
                                                                                   bool copyAsked) const {
  // A value with no folder takes no drops; the same refusal follows for data with no usable
  // content and for a target whose path is empty.
  if (!shown_ || shown_->folder.empty()) return std::nullopt;
  DropChoice choice;
  choice.content = readDrop(data, fromThisProcess, shown_->host);
  if (choice.content.empty()) return std::nullopt;
  choice.row = filebrowser::tableDropTarget(items_, ontoRow, choice.content.hostItems);
  // The target is kept as a path, so takeDrop delivers to the folder that was chosen even if the
  // rows have changed in between.
  choice.folder = choice.row ? items_[*choice.row].path : shown_->folder;
  if (choice.folder.empty()) return std::nullopt;
  choice.moves = filebrowser::dropMoves(choice.content.hostItems, shown_->host, copyAsked);
  return choice;
}

void FilesTableCoordinator::takeDrop(const DropChoice& choice, bool copyAsked) {
  if (shown_) deliverDrop(choice.content, choice.folder, copyAsked, shown_->actions);
}

}  // namespace norvo::app_files

#include "moc_files_table.cpp"
