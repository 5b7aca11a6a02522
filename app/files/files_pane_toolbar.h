// FilesPaneToolbar: the toolbar row of a files pane with an open host, left
// to right: Back, Forward and Enclosing Folder; the path bar (the places
// menu under the host's name, then one button per part of the path, each a
// drop target for host items); the search scope picker while there is
// something to search for; the search field; the folder menu; Close Pane or
// Show Two Panes; Upload.
//
// The row keeps nothing of its own: `refresh` reads the model and the
// pane's inputs again (filebrowser/files_pane_look.h holds the rules), and
// the row refreshes itself on every change of the model fields it shows.
// The path bar is a scroll area without bars that keeps its trailing edge,
// the current folder, in view, with an ellipsis over its head while the
// head is cut off. Ctrl+L puts a location field in its place (showLocation):
// a typed path, completed from the host's folders, goes there with Return;
// Escape or leaving the field gives the path bar back. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/files/file_menu.h"
#include "app/files/files_places_views.h"
#include "app/files/host_item_drop_target.h"
#include "base/observable.h"
#include "filebrowser/files_model.h"
#include "filebrowser/files_pane_look.h"

class QAbstractButton;
class QCompleter;
class QLineEdit;
class QStringListModel;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace norvo::app_kit {
class NVSearchField;
}

namespace norvo::app_files {

class FilesPaneToolbar : public QWidget {
  Q_OBJECT

 public:
  struct Setup {
    std::shared_ptr<filebrowser::FilesModel> model;
    FilesPlacesSetup places;  // the places menu's; its `open` remembers the folder left
    std::function<filebrowser::FilesPaneInputs()> inputs;  // the pane's search text, split and close
    std::function<void(std::string)> setSearch;
    std::function<std::vector<filebrowser::FileMenuEntry>()> folderMenu;
    std::function<void()> closePane;
    std::function<void()> showTwoPanes;
    std::function<void()> upload;  // opens the file importer
    // Whether a drop on a path part comes from this process; none asks Qt.
    HostItemDropTarget::Origin origin;
  };

  explicit FilesPaneToolbar(Setup setup, QWidget* parent = nullptr);
  ~FilesPaneToolbar() override;

  // Reads the model and the pane's inputs again.
  void refresh();

  // Opens the folder menu under its button.
  FileMenu* showFolderMenu();
  // The location field in the path bar's place, holding the folder shown.
  void showLocation();
  QLineEdit* locationField() const { return location_; }
  // Whether the path bar's head is cut off, as its ellipsis shows.
  bool pathCut() const;
  // Tests only: Qt sets a drop's source only during a real drag of this
  // process, so synthesized drops on the path say where they come from here.
  void setOriginForTests(HostItemDropTarget::Origin origin);

  // ---- Parts, for tests
  QToolButton* backButton() const { return back_; }
  QToolButton* forwardButton() const { return forward_; }
  QToolButton* enclosingButton() const { return enclosing_; }
  QToolButton* placesButton() const { return places_; }
  // The path parts' buttons, root first.
  const std::vector<QPushButton*>& partButtons() const { return parts_; }
  HostItemDropTarget* partTarget(std::size_t index) const { return targets_.at(index); }
  QScrollArea* pathScroll() const { return scroll_; }
  QWidget* scopePicker() const { return scope_; }
  QAbstractButton* scopeButton(filebrowser::FileSearchScope scope) const;
  app_kit::NVSearchField* searchField() const { return search_; }
  QToolButton* folderButton() const { return folder_; }
  FileMenu* folderMenu() const { return menu_; }
  QToolButton* closePaneButton() const { return close_; }
  QToolButton* splitButton() const { return split_; }
  QPushButton* uploadButton() const { return upload_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QToolButton* iconButton(const QString& title, const char* symbol, const char* id);
  QWidget* makePathBar();
  QWidget* makeScopePicker();
  QPushButton* makeUpload();
  void fillPath();
  void paintIcons(const filebrowser::FilesToolbarLook& look);
  void keepTrailingEdge();
  QWidget* makeLocation();
  void hideLocation();
  void goToLocation();
  void completeLocation(const QString& typed);

  Setup setup_;
  std::vector<base::Observable::Subscription> watches_;
  std::vector<std::pair<QToolButton*, const char*>> symbols_;  // the icon buttons and their symbols
  QHBoxLayout* row_;
  QToolButton* back_;
  QToolButton* forward_;
  QToolButton* enclosing_;
  QScrollArea* scroll_ = nullptr;
  QWidget* pathContent_ = nullptr;
  QHBoxLayout* pathRow_ = nullptr;
  QToolButton* places_ = nullptr;
  std::vector<QPushButton*> parts_;
  std::vector<HostItemDropTarget*> targets_;
  std::vector<std::pair<std::string, std::string>> shownParts_;
  QWidget* scope_ = nullptr;
  app_kit::NVSearchField* search_;
  QToolButton* folder_;
  QPointer<FileMenu> menu_;
  QToolButton* close_;
  QToolButton* split_;
  QPushButton* upload_ = nullptr;
  QLabel* pathHead_ = nullptr;  // the ellipsis over a cut head
  QLineEdit* location_ = nullptr;
  QCompleter* completer_ = nullptr;
  QStringListModel* completions_ = nullptr;
  QString listedFolder_;  // the folder the completions are of
};

}  // namespace norvo::app_files
