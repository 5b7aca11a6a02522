// FilesTableView: the files list as a Qt table over a FilesTableCoordinator.
//
// The table is passive: its delegate paints each row as a files row (the
// whole row washed in the accent while the pane is active, in the inactive
// selection fill while it is not, never in the style's highlight; a
// hairline under every row) with one FileCell per column, and nothing in a
// cell takes the mouse. Rows are 44 points high; the Name column stretches,
// the others are resized by the user and never reordered.
//
// What the table does by itself: it records the row a press lands on, so a
// drag from an unselected row carries that row alone; it remembers the
// selection before a double click's first press, so a double click on one
// of several selected rows opens them all; it builds the context menu; it
// takes drops, highlighting the folder row or the whole list that would
// receive them. Everything else is the coordinator's. Main thread only.
#pragma once

#include <QPointer>
#include <QTableView>

#include <functional>
#include <optional>
#include <vector>

#include "app/files/file_menu.h"
#include "app/files/files_table.h"
#include "filebrowser/file_thumbnails.h"

namespace norvo::app_files {

class FilesTableView : public QTableView {
  Q_OBJECT

 public:
  static constexpr int kRowHeight = 44;
  // The part of a row's height at its top and bottom that counts as
  // between two rows for a drop.
  static constexpr double kBetweenRowsShare = 1 / 5.5;

  // A cached picture of an item, drawn in place of its icon; none for the icon.
  using Thumbnail = std::function<filebrowser::Picture(const filebrowser::FileItem&)>;
  // Whether a drop comes from a drag of this process; none asks Qt.
  using Origin = std::function<bool(const QDropEvent*)>;

  explicit FilesTableView(FilesTableCoordinator& coordinator, QWidget* parent = nullptr);

  FilesTableCoordinator* coordinator() const { return coordinator_; }
  std::optional<int> pressedRow() const { return pressedRow_; }
  void setThumbnail(Thumbnail thumbnail) { thumbnail_ = std::move(thumbnail); }
  const Thumbnail& thumbnail() const { return thumbnail_; }
  void setOrigin(Origin origin) { origin_ = std::move(origin); }

  // The items a drag that starts now carries, in row order: the whole
  // selection when the press was on a selected row, else the pressed row.
  std::vector<filebrowser::FileItem> draggedItems() const;
  // The context menu last opened, while it is up.
  FileMenu* menu() const { return menu_; }
  // What an ongoing drop over the list would go into: a row, or -1 for
  // the whole list; none while no usable drop is over it.
  std::optional<int> dropHighlight() const { return dropHighlight_; }
  // The row `y` (in the viewport) is onto, when it is not between rows.
  std::optional<std::size_t> ontoRowAt(int y) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void startDrag(Qt::DropActions supported) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool dropOver(QDropEvent* event, bool drop);
  void setDropHighlight(std::optional<int> highlight);
  std::vector<int> selectedRowNumbers() const;

  QPointer<FilesTableCoordinator> coordinator_;
  std::optional<int> pressedRow_;
  std::vector<int> selectedBeforeClick_;
  ulong lastPress_ = 0;
  QPoint lastPressAt_;
  bool pressRecorded_ = false;
  Thumbnail thumbnail_;
  Origin origin_;
  QPointer<FileMenu> menu_;
  std::optional<int> dropHighlight_;
};

}  // namespace norvo::app_files
