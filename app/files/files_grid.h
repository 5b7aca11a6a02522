// FilesGrid: the icon layout of a files pane, one scrolling widget that lays
// out fixed 100-point tiles (a 72-point picture, the name in at most two
// lines cut in the middle) and paints only the rows in view, so a folder of
// any size costs one screenful.
//
// The widget is the whole grid: it takes the keyboard, the mouse, drags and
// drops itself. Clicks select on release, so a drag that starts on a
// selected tile carries the whole selection; the rules live in
// filebrowser/files_grid.h and the keys in FilesGridKeys, whose snapshot is
// stored afresh when the grid is shown and whenever its items, selection,
// columns or pane's focus change. Folder tiles take drops into themselves
// (never the folder itself), everything else goes to the folder shown.
// Main thread only.
#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QPointer>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/files/file_menu.h"
#include "app/files/files_collection.h"
#include "filebrowser/files_drop_delegate.h"
#include "filebrowser/files_grid.h"
#include "kit/colour.h"

class QDrag;
class QDropEvent;
class QMimeData;

namespace norvo::app_files {

// A tile's name colour: the accent when selected in the active pane, dim
// for a broken link, else the text colour.
const kit::AdaptiveColour& tileNameColour(const filebrowser::FileItem& item, bool selected, bool active);

class FilesGrid : public QAbstractScrollArea, public FilesEditing {
  Q_OBJECT

 public:
  // Copies of the dragged tile in a drag's picture, at most.
  static constexpr int kDragImageCopies = 12;
  static constexpr int kDragStep = 6;          // points right and down per copy
  static constexpr int kDragDistance = 4;      // points before a press becomes a drag
  static constexpr double kTileRadius = 8;     // selection and a folder's drop frame
  static constexpr double kFrameRadius = 6;    // the background's drop frame
  static constexpr double kPictureRadius = 4;  // a thumbnail's corners
  static constexpr double kNameSize = 12;

  struct Setup {
    std::function<filebrowser::FilesCollectionActions()> actions;  // fresh each time
    std::function<std::string()> host;                             // the pane's host key
    std::function<std::string()> folder;                           // the folder shown
    filebrowser::Field<std::set<std::string>>* selection = nullptr;
    // The item's cached thumbnail; a null image while there is none.
    std::function<QImage(const filebrowser::FileItem&)> thumbnail;
    // Whether a drop comes from a drag of this process; none asks Qt.
    std::function<bool(const QDropEvent*)> origin;
    // Runs a drag; none runs a QDrag. Tests record instead.
    std::function<void(QMimeData*, const QPixmap&, Qt::DropActions)> drag;
    // The type-select clock; none reads the steady clock.
    std::function<filebrowser::TypeSelectRun::Clock::time_point()> now;
  };

  explicit FilesGrid(Setup setup, QWidget* parent = nullptr);

  void setItems(filebrowser::ShownItems items);
  const filebrowser::ShownItems& items() const { return rules_.items(); }
  // The owner tells the grid of a new selection, focus or keyboard request.
  void selectionChanged();
  void actionsChanged();

  // ---- Geometry, in viewport coordinates
  int tileHeight() const;
  QRect tileRect(std::size_t index) const;
  std::optional<std::size_t> indexAt(QPoint at) const;

  // ---- Menu bar edits (FilesEditing)
  bool canEdit(const filebrowser::FileEdit& edit) const override;
  bool edit(const filebrowser::FileEdit& edit) override;
  std::optional<std::string> editTitle(const filebrowser::FileEdit& edit) const override;

  // ---- State, for tests and the benchmark
  filebrowser::FilesGrid& rules() { return rules_; }
  filebrowser::FilesGridKeys& keys() { return keys_; }
  FileMenu* menu() const { return menu_; }
  bool backgroundTargeted() const { return backgroundTargeted_; }
  std::optional<std::size_t> targetedTile() const { return targetedTile_; }
  // Tiles drawn by the last paint.
  int paintedTiles() const { return paintedTiles_; }
  // A tile drawn alone, as a drag shows it.
  QPixmap tilePicture(std::size_t index) const;

 protected:
  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  struct Press {
    QPoint at;
    std::size_t index;
  };
  void installGrid();
  void takeKeyboard();
  void layoutChanged();
  std::optional<filebrowser::FilesGridKeys::Key> classify(const QKeyEvent& event) const;
  bool usesKey(const QKeyEvent& event) const;
  std::optional<filebrowser::FileEdit> linuxEdit(const QKeyEvent& event) const;
  filebrowser::TypeSelectRun::Clock::time_point now() const;
  void showMenu(QPoint at, const std::vector<filebrowser::FileItem>& items);
  void beginDrag(const Press& press);
  filebrowser::FilesDropDelegate dropTarget(QPoint at, std::optional<std::size_t>* tile) const;
  bool dragOver(QDropEvent* event, bool drop);
  void setTargets(bool background, std::optional<std::size_t> tile);
  void paintTile(QPainter& painter, std::size_t index, const QRect& rect) const;
  const QStringList& nameLines(const filebrowser::FileItem& item, bool selected) const;
  const QPixmap& iconFor(const filebrowser::FileItem& item) const;

  Setup setup_;
  filebrowser::FilesGrid rules_;
  filebrowser::FilesGridKeys keys_;
  std::int64_t seenRequest_ = 0;
  bool backgroundTargeted_ = false;
  std::optional<std::size_t> targetedTile_;
  std::optional<Press> pressed_;
  bool dragging_ = false;
  int paintedTiles_ = 0;
  mutable int tileHeight_ = 0;
  QPointer<FileMenu> menu_;
  mutable QHash<QString, QStringList> names_;
  mutable QHash<QString, QPixmap> icons_;
};

}  // namespace norvo::app_files
