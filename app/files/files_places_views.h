// The places of a files pane, shown two ways: FilesPlacesSection, rows under
// the pane (a header with the host's tile and name, the host's places and
// Trash, then "Favourites" and "Disks" when they have entries), and
// FilesPlacesMenu, the same entries as a menu that also adds or removes the
// current folder as a favourite and lets the pane leave its host.
//
// Both build their entries anew from the model, the host book and the
// picked folders on every change (filebrowser/files_places.h) and keep no
// copy. A row opens its folder on a click, takes host items dragged from a
// files pane of this process (Alt held copies), and has a context menu by
// its kind.
#pragma once

#include <QMenu>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/observable.h"
#include "connect/connect_model.h"
#include "filebrowser/files_model.h"
#include "filebrowser/files_places.h"

class QDropEvent;
class QVBoxLayout;

namespace norvo::app_files {

// What both views act on.
struct FilesPlacesSetup {
  std::shared_ptr<filebrowser::FilesModel> model;
  connect::ConnectModel* connect = nullptr;
  std::function<void(const std::string& path)> open;  // opens a folder in the pane
  filebrowser::PickedFolders* picked = &filebrowser::PickedFolders::shared();
  // Whether a drop's drag started in this process; none asks the event for
  // its source widget, which only an in-process drag has.
  std::function<bool(const QDropEvent&)> fromThisProcess;
};

// One row of the section.
class FilesPlaceRow : public QWidget {
  Q_OBJECT

 public:
  FilesPlaceRow(filebrowser::FilesPlace place, const FilesPlacesSetup& setup, double rowText, double rowHeight,
                QWidget* parent = nullptr);
  const filebrowser::FilesPlace& place() const { return place_; }
  bool marked() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::vector<filebrowser::HostItem> dropped(const QDropEvent& event) const;

  filebrowser::FilesPlace place_;
  const FilesPlacesSetup& setup_;
  double rowText_;
  double rowHeight_;
};

class FilesPlacesSection : public QWidget {
  Q_OBJECT

 public:
  // `rowText` and `rowHeight`: the source list's text size and row height.
  FilesPlacesSection(FilesPlacesSetup setup, double rowText, double rowHeight, QWidget* parent = nullptr);
  void setMetrics(double rowText, double rowHeight);
  // The rows shown, top to bottom.
  std::vector<FilesPlaceRow*> rows() const;

 private:
  void rebuild();
  QWidget* header(const QString& title, int top);

  FilesPlacesSetup setup_;
  double rowText_;
  double rowHeight_;
  QVBoxLayout* column_;
  std::vector<base::Observable::Subscription> watches_;
};

class FilesPlacesMenu : public QMenu {
  Q_OBJECT

 public:
  // With `addFolder`, the menu offers "Add Folder…".
  FilesPlacesMenu(FilesPlacesSetup setup, std::function<void()> addFolder = nullptr, QWidget* parent = nullptr);

 private:
  void fill();

  FilesPlacesSetup setup_;
  std::function<void()> addFolder_;
};

}  // namespace norvo::app_files
