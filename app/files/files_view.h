// FilesView: one files pane over one FilesModel. While no host is open it
// shows the host picker; once one is open, the pane's layout
// (FilesPaneLayout: toolbar, content, status line), whose content slot
// holds the pane's list table and icon grid. Around that content the pane owns its passing
// presentation state (a dialog, the text viewer, the in-app preview, the
// file importer) and, while shown, its two tasks
// (filebrowser/files_pane_tasks.h).
#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/textviewer/file_text_opener.h"
#include "app/textviewer/file_text_view.h"
#include "base/observable.h"
#include "connect/connect_model.h"
#include "filebrowser/file_commands.h"
#include "filebrowser/file_pane_menus.h"
#include "filebrowser/files_dialogs.h"
#include "filebrowser/files_item_looks.h"
#include "filebrowser/files_pane_look.h"
#include "filebrowser/files_pane_tasks.h"
#include "filebrowser/files_panes.h"
#include "kit/dialog.h"
#include "terminalkit/font_choice.h"
#include "terminalkit/theme.h"

class QStackedLayout;
class QVBoxLayout;

namespace norvo::app_kit {
class DialogSheet;
}

namespace norvo::app_files {

class FileInfoSheetView;
class FilesCollection;
class FilesGrid;
class FilesHostPicker;
class FilesPaneLayout;
class FilesPaneToolbar;
class FolderChooserSheet;
class FilesStatusLine;
class FilesTableCoordinator;
class FilesTableView;
struct FilesPlacesSetup;

// What every pane of a window shares: the app's services and looks.
struct FilesContext {
  connect::ConnectModel* connect = nullptr;
  std::shared_ptr<platform::MainQueue> queue;
  filebrowser::FileTexts texts;
  // The text viewer's looks: the terminal's; none takes the basic pair.
  std::optional<terminalkit::TerminalThemePair> themes;
  terminalkit::TerminalFontChoice font;
  // This computer's Downloads folder; none: the user's.
  std::function<std::string()> downloads;
  // Shows a file of this computer in the file manager; none: over the session bus.
  std::function<void(const std::string&)> reveal;
};

// The app's writing of sizes and times in the files pane.
filebrowser::FileTexts filesTexts();

class FilesView : public QWidget {
  Q_OBJECT

 public:
  struct Setup {
    std::shared_ptr<filebrowser::FilesModel> model;
    std::function<std::string()> search;  // the pane's search text
    std::function<void(std::string)> setSearch;  // none: the pane keeps its own text, read in place of `search`
    std::shared_ptr<filebrowser::FilesModel> other;
    filebrowser::FilesPanes* panes = nullptr;  // its split switch; none offers one pane only
    std::optional<filebrowser::FileSide> side;  // none for the only pane
    bool active = true;
    std::function<void()> switchSide;
    std::function<void()> closePane;
    // The file importer: hands the picked files of this computer on, or
    // nothing when cancelled; none shows the importer dialog.
    std::function<void(std::function<void(const std::vector<std::string>&)>)> importFiles;
  };

  FilesView(Setup setup, const FilesContext& context, QWidget* parent = nullptr);
  ~FilesView() override;

  const std::shared_ptr<filebrowser::FilesModel>& model() const { return setup_.model; }
  // The page tells the pane that its search text changed.
  void searchChanged();
  void setActive(bool active);

  // ---- Presentation state
  kit::DialogItem& dialog() { return dialog_; }
  app_kit::DialogSheet* dialogSheet() const { return sheet_; }
  // Opens an entry: a folder is gone into, a file looked at.
  void openItem(const filebrowser::FileItem& item);
  // `FilesView.open` and `FilesView.quickLook`: the list's and grid's item actions.
  filebrowser::FilesItemLooks looks();
  // `viewing`: the text viewer over the item; the viewer is closed with its Done.
  void view(const filebrowser::FileItem& item);
  app_textviewer::FileTextView* viewer() const { return viewer_; }
  // `preview`: the in-app window over a file of this computer.
  void preview(const QString& localPath);
  QWidget* previewWindow() const { return preview_; }
  // Ctrl+L: the toolbar's location field, for a typed folder.
  void openLocation();
  // Gives the keyboard to the list or the grid, whichever is shown; to
  // the host picker while no host is open.
  void takeKeyboard();
  // `pickingFiles`: the file importer; picked files go up into the shown folder.
  void pickFiles();
  QFileDialog* importer() const { return importer_; }

  // ---- Parts, for tests
  FilesHostPicker* picker() const { return picker_; }
  FilesPaneLayout* paneLayout() const { return paneLayout_; }
  FilesPaneToolbar* toolbar() const;
  FilesTableView* table() const { return table_; }
  FilesStatusLine* statusLine() const;
  const filebrowser::FilesPaneTasks* tasks() const { return tasks_.get(); }
  FilesCollection* collection() const { return collection_; }
  FilesGrid* grid() const { return grid_; }

  // The icon grid stands in the list's place: icons asked for, no subfolder
  // search, not the Trash.
  bool showsGrid() const;

  // ---- Collection actions (files_view_actions.cpp)
  // What the list does to files, through the pane's model.
  filebrowser::FilesCollectionActions collectionActions();
  // The context menu of `items`; of the folder itself for none.
  std::vector<filebrowser::FileMenuEntry> menuFor(const std::vector<filebrowser::FileItem>& items);

  // ---- The menus' sheets and commands (files_view_menus.cpp)
  // `choosing`: the folder chooser for the question, over the pane's window.
  void choose(filebrowser::PlaceQuestion question);
  FolderChooserSheet* chooserSheet() const;
  // `info`: the Get Info sheet of the item; nothing while no host is open.
  void getInfo(const filebrowser::FileItem& item);
  FileInfoSheetView* infoSheet() const;
  // Fetches each item and puts it in Downloads under a free name, then shows it.
  void downloadToDownloads(const std::vector<filebrowser::FileItem>& items);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* makeLayout();
  FilesPaneLayout* makePaneLayout(QWidget* parent);
  filebrowser::FilesPaneInputs paneInputs() const;
  void searchEdited(std::string text);
  FilesPlacesSetup placesSetup();
  void showContent();
  void fillList();
  // ---- The list layout (files_view_table.cpp)
  FilesTableView* makeTable(QWidget* parent);
  // Declares the table's value; `shown` when the caller already has the shown items.
  void applyTable(std::optional<filebrowser::ShownItems> shown = std::nullopt);
  void nameTakenChanged();
  void fitCollection();
  app_textviewer::FileTextOpening textOpening(const filebrowser::FileItem& item);
  filebrowser::FilePaneCommands paneCommands();
  std::vector<filebrowser::FileItem> selectedInOrder() const;
  // The icon grid's hook (files_view_grid.cpp): made beside the list in the
  // layout's content slot, and given `shown` while the pane shows icons.
  void fitGrid();
  bool showGridOrList(const filebrowser::ShownItems& shown);

  Setup setup_;
  const FilesContext& context_;
  std::vector<base::Observable::Subscription> watches_;
  std::unique_ptr<filebrowser::FilesPaneTasks> tasks_;
  std::optional<std::uint64_t> seenQuestion_;
  kit::DialogItem dialog_;
  app_kit::DialogSheet* sheet_;
  QStackedLayout* stack_;
  FilesHostPicker* picker_;
  QWidget* layout_;
  FilesPaneLayout* paneLayout_ = nullptr;
  std::string ownSearch_;  // the search text of a pane given no setter
  FilesTableCoordinator* tableCoordinator_ = nullptr;
  FilesTableView* table_ = nullptr;
  FilesCollection* collection_ = nullptr;
  FilesGrid* grid_ = nullptr;
  QPointer<app_textviewer::FileTextView> viewer_;
  QPointer<QWidget> preview_;
  QPointer<QFileDialog> importer_;
  QPointer<FolderChooserSheet> chooser_;
  QPointer<FileInfoSheetView> info_;
};

}  // namespace norvo::app_files
