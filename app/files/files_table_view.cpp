/*
 * Shows the files of a FilesTableCoordinator and turns mouse, key, menu and drag events into calls
 * on it. Painting runs through the row delegate, which asks the coordinator for items, columns and
 * active state at each paint and keeps no copy. The press handler leaves state for later events:
 * the pressed row decides what a drag carries, and the selection noted before the click goes along
 * with a double click. Drag enter, move and drop share one routine that asks the coordinator for a
 * choice, while the highlight it sets is drawn over the rows in the paint handler. The coordinator
 * is held by a guarded pointer, so the event handlers test it before use.
 */
#include "app/files/files_table_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDrag>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>

#include "app/files/file_cell.h"
#include "app/files/qt_thumbnail_images.h"
#include "app/kit/colours.h"
#include "kit/palette.h"

namespace norvo::app_files {

using filebrowser::FileItem;

namespace {

constexpr qreal kTableRowSeparator = 0.5;
constexpr qreal kTableDropFrameWidth = 2;
constexpr qreal kTableDropFrameRadius = 6;

// Paints a files row: its selection, its hairline and one FileCell a column.
class FilesRowDelegate final : public QStyledItemDelegate {
 public:
  FilesRowDelegate(FilesTableView& table) : QStyledItemDelegate(&table), table_(table) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const FilesTableCoordinator* coordinator = table_.coordinator();
    if (coordinator == nullptr || !coordinator->shown()) return;
    const auto& items = coordinator->items();
    const auto column = coordinator->columnAt(index.column());
    // The model's index is checked against the coordinator's own items and columns, and a cell
    // that has no match in them is left unpainted.
    if (index.row() >= static_cast<int>(items.size()) || !column) return;
    const QRectF rect = option.rect;
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const auto& palette = kit::palette();
    painter->save();
    // Over whatever the style drew for the row: never its highlight.
    painter->fillRect(rect, app_kit::resolved(palette.surface));
    // Drawn after the surface fill and before the separator; in another order the surface would
    // cover the wash, or the wash the hairline.
    if (selected)
      painter->fillRect(rect, app_kit::resolved(coordinator->active() ? palette.accentTint : palette.selectionFill));
    painter->fillRect(QRectF(rect.left(), rect.bottom() + 1 - kTableRowSeparator, rect.width(), kTableRowSeparator),
                      app_kit::resolved(palette.separator));
    painter->restore();
    FileCell cell{items[static_cast<std::size_t>(index.row())], *column, selected && coordinator->active(),
                  coordinator->shown()->home};
    // Only the Name column asks for a picture. The cast gives null for no picture and for one that
    // is not a QtThumbnailPicture, and then cell.picture stays as it was made, so the icon is
    // drawn.
    if (column->kind == filebrowser::FilesColumns::Column::Kind::name && table_.thumbnail()) {
      if (auto picture = std::dynamic_pointer_cast<const QtThumbnailPicture>(table_.thumbnail()(cell.item)))
        cell.picture = picture->image();
    }
    // Each side gives up half the cell spacing, so two neighbouring cells together leave one full
    // kCellSpacing between them, plus the inset of each.
    const qreal inset = FilesTableCoordinator::kCellSpacing / 2 + FilesTableCoordinator::kCellInset;
    cell.paint(*painter, rect.adjusted(inset, 0, -inset, 0));
  }

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {0, FilesTableView::kRowHeight};
  }

 private:
  FilesTableView& table_;
};

}  // namespace

// The coordinator is given the table last, when the delegate, headers and selection mode are in
// place. Row heights are held at kRowHeight by a fixed vertical header that is hidden but still
// sets the geometry.
FilesTableView::FilesTableView(FilesTableCoordinator& coordinator, QWidget* parent)
    : QTableView(parent), coordinator_(&coordinator) {
  setObjectName("files.table");
  setItemDelegate(new FilesRowDelegate(*this));
  setShowGrid(false);
  setFrameShape(QFrame::NoFrame);
  setWordWrap(false);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setFocusPolicy(Qt::StrongFocus);
  setTabKeyNavigation(false);
  setDragEnabled(true);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DragDrop);
  // Qt's own drop indicator stays off because paintEvent() draws the frame around the target.
  setDropIndicatorShown(false);
  setMouseTracking(false);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  verticalHeader()->setMinimumSectionSize(kRowHeight);
  QHeaderView* header = horizontalHeader();
  header->setSectionsMovable(false);
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(true);
  header->setHighlightSections(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setAutoFillBackground(true);
  app_kit::tint(this, QPalette::Base, kit::palette().surface);
  app_kit::tint(viewport(), QPalette::Base, kit::palette().surface);
  coordinator.setTable(this);
}

// Needs a model, as selectionModel() is null before one is set. The selection is a list of cell
// ranges in no promised order, and one row can lie in several of them: ranges 4 to 5, 1 to 1 and 4
// to 4 give 4, 5, 1, 4 and come out as 1, 4, 5.
std::vector<int> FilesTableView::selectedRowNumbers() const {
  std::vector<int> rows;
  for (const QItemSelectionRange& range : selectionModel()->selection())
    for (int row = range.top(); row <= range.bottom(); ++row) rows.push_back(row);
  std::ranges::sort(rows);
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

void FilesTableView::mousePressEvent(QMouseEvent* event) {
  const int row = rowAt(event->position().toPoint().y());
  // A press below the last row gives -1 from rowAt() and clears the pressed row, so no drag starts
  // from empty space.
  pressedRow_ = row >= 0 ? std::optional(row) : std::nullopt;
  // The second press of a double click keeps what the first one saw.
  const QPoint at = event->position().toPoint();
  // Zero in lastPress_ means no press so far. The press must be close to the last one in both time
  // and place: with an interval of 400 ms, presses at 1000 and 1250 on the same spot are a pair,
  // while one at 1700 after them starts anew.
  const bool second = lastPress_ != 0 && event->timestamp() - lastPress_ <= ulong(QApplication::doubleClickInterval()) &&
                      (at - lastPressAt_).manhattanLength() < QApplication::startDragDistance();
  // Must be read before the base handler below, which may change the selection. With rows 2, 3 and
  // 4 selected, a double click on 3 keeps {2, 3, 4} here, though the first click has by then
  // narrowed the selection to row 3.
  if (!second) selectedBeforeClick_ = selectedRowNumbers();
  lastPress_ = event->timestamp();
  lastPressAt_ = at;
  pressRecorded_ = true;
  setFocus(Qt::MouseFocusReason);
  QTableView::mousePressEvent(event);
}

void FilesTableView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QTableView::mouseDoubleClickEvent(event);
  const int row = rowAt(event->position().toPoint().y());
  // A double click that came without its presses finds the selection as it is.
  const std::vector<int> before = pressRecorded_ ? selectedBeforeClick_ : selectedRowNumbers();
  // The recorded selection serves one double click; the next needs a press of its own or falls
  // back to the current selection.
  pressRecorded_ = false;
  if (coordinator_) coordinator_->doubleClicked(row, before);
  event->accept();
}

void FilesTableView::keyPressEvent(QKeyEvent* event) {
  // The coordinator sees each key first; what it declines goes on to Qt's table navigation.
  if (coordinator_ && coordinator_->handleKey(event)) {
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void FilesTableView::contextMenuEvent(QContextMenuEvent* event) {
  setFocus(Qt::OtherFocusReason);
  event->accept();
  if (menu_) menu_->close();
  // A menu with WA_DeleteOnClose is deleted later, not inside close(), so the pointer is cleared
  // by hand; otherwise menu() would still return the closed menu if one of the returns below is
  // taken.
  menu_ = nullptr;
  if (!coordinator_ || !coordinator_->shown()) return;
  const int row = rowAt(event->pos().y());
  const int count = static_cast<int>(coordinator_->items().size());
  std::vector<FileItem> items;
  if (row < 0 || row >= count) {
    if (!selectedRowNumbers().empty()) coordinator_->selectRows({});
  } else {
    // A right click inside the selection keeps it, and one outside selects that row alone. The
    // items are read afterwards, so the menu acts on what the table then shows as selected.
    if (!selectionModel()->isRowSelected(row, QModelIndex())) coordinator_->selectRows({row});
    items = coordinator_->selectedItems();
  }
  const auto& actions = coordinator_->shown()->actions;
  if (!actions.menu) return;
  const auto entries = actions.menu(items);
  if (entries.empty()) return;
  menu_ = new FileMenu(entries, this);
  menu_->setAttribute(Qt::WA_DeleteOnClose);
  menu_->popup(event->globalPos());
}

std::vector<FileItem> FilesTableView::draggedItems() const {
  if (!pressedRow_ || !coordinator_) return {};
  const auto selected = selectedRowNumbers();
  const bool inSelection = std::ranges::find(selected, *pressedRow_) != selected.end();
  const std::vector<int> rows = inSelection ? selected : std::vector<int>{*pressedRow_};
  std::vector<FileItem> items;
  const auto& all = coordinator_->items();
  // pressedRow_ changes only with a press, so it can point past the end of a list that has since
  // become shorter; such rows are dropped.
  for (int row : rows)
    if (row >= 0 && row < static_cast<int>(all.size())) items.push_back(all[static_cast<std::size_t>(row)]);
  return items;
}

void FilesTableView::startDrag(Qt::DropActions) {
  if (!coordinator_ || !coordinator_->shown()) return;
  const auto items = draggedItems();
  // Items can only be there when pressedRow_ holds a value, which the row rectangle below relies
  // on.
  if (items.empty()) return;
  std::vector<DragPiece> pieces;
  for (const auto& item : items) pieces.push_back(pasteboardWriter(item, coordinator_->shown()->host));
  auto* drag = new QDrag(this);
  QMimeData* data = dragData(pieces);
  // The offered actions come from the data, not from the argument Qt passes in. They are read
  // before the drag takes ownership of the data.
  const Qt::DropActions offered = dragActions(*data);
  drag->setMimeData(data);
  // The pressed row as it looks on screen stands for what is dragged.
  const QRect rowRect = visualRect(model()->index(*pressedRow_, 0)).united(
      visualRect(model()->index(*pressedRow_, model()->columnCount() - 1)));
  if (rowRect.isValid() && viewport()->rect().intersects(rowRect)) {
    drag->setPixmap(viewport()->grab(rowRect));
    // Keeps the picture under the pointer where it was grabbed: a row whose top left is at (0, 88)
    // and a pointer at (120, 100) give the hot spot (120, 12).
    drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - rowRect.topLeft());
  }
  drag->exec(offered, Qt::CopyAction);
}

std::optional<std::size_t> FilesTableView::ontoRowAt(int y) const {
  const int row = rowAt(y);
  if (row < 0) return std::nullopt;
  const int top = rowViewportPosition(row);
  const int height = rowHeight(row);
  // For a row 44 high the edge is 8, so with its top at 88 the values 96 to 123 are onto the row,
  // and 88 to 95 and 124 to 131 are between rows. The floor of 2 counts for rows lower than 11.
  const double edge = std::max(2.0, height * kBetweenRowsShare);
  if (y < top + edge || y >= top + height - edge) return std::nullopt;
  return static_cast<std::size_t>(row);
}

// Works out the choice afresh for each event, so a drop follows the modifiers and position at
// release and not the last highlight. With `drop` false it only answers and highlights; with true
// it also hands the choice over.
bool FilesTableView::dropOver(QDropEvent* event, bool drop) {
  const QMimeData* data = event->mimeData();
  const bool fromThisProcess = origin_ ? origin_(event) : event->source() != nullptr;
  const auto onto = ontoRowAt(event->position().toPoint().y());
  const bool copyAsked = event->modifiers().testFlag(Qt::AltModifier);
  const auto choice = coordinator_ && data != nullptr
                          ? coordinator_->chooseDrop(*data, fromThisProcess, onto, copyAsked)
                          : std::nullopt;
  // Also taken when the coordinator is gone or there is no data, so the code below can use
  // coordinator_ without another test.
  if (!choice) {
    setDropHighlight(std::nullopt);
    event->ignore();
    return false;
  }
  event->setDropAction(choice->moves ? Qt::MoveAction : Qt::CopyAction);
  event->accept();
  if (!drop) {
    setDropHighlight(choice->row ? static_cast<int>(*choice->row) : -1);
    return true;
  }
  // The highlight goes before the coordinator acts, so no frame remains whatever takeDrop() does
  // to the list.
  setDropHighlight(std::nullopt);
  coordinator_->takeDrop(*choice, copyAsked);
  return true;
}

void FilesTableView::dragEnterEvent(QDragEnterEvent* event) { dropOver(event, false); }
void FilesTableView::dragMoveEvent(QDragMoveEvent* event) { dropOver(event, false); }

void FilesTableView::dragLeaveEvent(QDragLeaveEvent* event) {
  setDropHighlight(std::nullopt);
  event->accept();
}

void FilesTableView::dropEvent(QDropEvent* event) { dropOver(event, true); }

// Drag moves come often, so an unchanged target asks for no repaint. A changed one repaints the
// whole viewport, since the old and new frames may lie on different rows.
void FilesTableView::setDropHighlight(std::optional<int> highlight) {
  if (dropHighlight_ == highlight) return;
  dropHighlight_ = highlight;
  viewport()->update();
}

void FilesTableView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // The width is that of the table's contents, with the vertical scroll bar's share included, not
  // the viewport's.
  if (coordinator_) coordinator_->fitColumns(contentsRect().width());
}

void FilesTableView::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  if (!dropHighlight_) return;
  QRectF frame = viewport()->rect();
  if (*dropHighlight_ >= 0) {
    frame = QRectF(0, rowViewportPosition(*dropHighlight_), viewport()->width(), rowHeight(*dropHighlight_));
  }
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(app_kit::resolved(kit::palette().accent), kTableDropFrameWidth));
  // The pen is centred on its path, so half its width is taken off each side: for a row from 88 to
  // 132 the path runs from 89 to 131 and the stroke stays inside the row.
  const qreal inset = kTableDropFrameWidth / 2;
  painter.drawRoundedRect(frame.adjusted(inset, inset, -inset, -inset), kTableDropFrameRadius, kTableDropFrameRadius);
}

}  // namespace norvo::app_files

#include "moc_files_table_view.cpp"
