// FilesCollection: what the files list and the icon grid share on Qt, fitted
// to one item view as event filters: the pane's keys, its context menu,
// files dragged out and drops taken in, and the Edit menu's way in.
//
// Keys follow the app's Command mapping (filebrowser/file_commands.h): Tab
// and Shift+Tab (Qt's Backtab) switch sides, taken before the focus chain;
// F5 to F8; Ctrl+Alt+Shift+N a new folder and Ctrl+Alt+V "Move Item Here",
// both by physical key (the X key code where there is one, else the Qt key),
// so they sit at the same place on every layout; Ctrl+Shift+arrow copies and
// Ctrl+Alt+Shift+arrow moves into the other pane; Ctrl+Shift+Down opens. A
// key whose command is not possible now goes on to the view's own handling.
//
// Then the Linux keys (FilesKey): Ctrl+C, Ctrl+X, Ctrl+V, Ctrl+A, Ctrl+Z,
// Ctrl+Shift+Z, Ctrl+Y, F2, Delete, Shift+Delete, Alt+Up, Backspace,
// Alt+Left, Alt+Right, Ctrl+H, Ctrl+L, Ctrl+R and F5 in one pane, matched by
// their symbols as every Linux program does. Each is used up whether its
// command is possible now or not, so that the item view's own Ctrl+C (the
// row's text) or Ctrl+A never act in its place; only Backspace while a name
// is being typed goes on, to type-to-select. The menu bar's editing items
// reach the collection that has the keyboard through `of`. Main thread only.
#pragma once

#include <QAbstractItemView>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/files/file_menu.h"
#include "filebrowser/file_commands.h"

class QDropEvent;
class QKeyEvent;

namespace norvo::app_files {

// The X key codes of the physical N and V keys (evdev code + 8).
inline constexpr quint32 kPhysicalKeyN = 57;
inline constexpr quint32 kPhysicalKeyV = 55;

// The files key of a key press, if it is one.
std::optional<filebrowser::FileShortcut::Key> fileKeyOf(const QKeyEvent& event);
filebrowser::LinuxKeyMods linuxModsOf(const QKeyEvent& event);
// The shortcut of a key press, if any.
std::optional<filebrowser::FileShortcut> fileShortcutOf(const QKeyEvent& event);
// The Linux files key of a key press, if it is one.
std::optional<filebrowser::FilesKey> filesKeyOf(const QKeyEvent& event);
// The Linux command of a key press for a pane with `actions`; none when the
// key has none, or is Backspace while a name is being typed (`typing`).
std::optional<filebrowser::FileEdit> linuxEditOf(const QKeyEvent& event,
                                                 const filebrowser::FilesCollectionActions& actions, bool typing);

// What the menu bar's editing items ask of the files view that has the
// keyboard (the list's collection or the icon grid). A view marks itself
// with this property, holding the QObject that is its FilesEditing.
inline constexpr char kFilesEditingProperty[] = "norvoFilesCollection";
class FilesEditing {
 public:
  virtual ~FilesEditing() = default;
  virtual bool canEdit(const filebrowser::FileEdit& edit) const = 0;
  virtual bool edit(const filebrowser::FileEdit& edit) = 0;
  virtual std::optional<std::string> editTitle(const filebrowser::FileEdit& edit) const = 0;
};

class FilesCollection : public QObject, public FilesEditing {
  Q_OBJECT

 public:
  struct Source {
    std::function<filebrowser::FilesCollectionActions()> actions;  // fresh each time
    std::function<std::string()> host;                             // the pane's host key
    std::function<std::string()> folder;                           // the folder shown
    std::function<std::optional<filebrowser::FileItem>(QPoint)> itemAt;  // at a point of the viewport
    std::function<std::vector<filebrowser::FileItem>()> selected;        // in listing order
    std::function<void(const std::string& path)> select;                 // only that item
    // Whether a drop comes from a drag of this process; none asks Qt.
    std::function<bool(const QDropEvent*)> origin;
    // Whether a name is being typed for type-to-select; none: never.
    std::function<bool()> typing;
  };

  FilesCollection(QAbstractItemView* view, Source source);

  // The files view (a collection or a grid) `widget` belongs to, if any.
  static FilesEditing* of(const QWidget* widget);

  // The edit commands, under the pane's check.
  bool canEdit(const filebrowser::FileEdit& edit) const override;
  // Runs the command when it is possible now; answers whether it ran.
  bool edit(const filebrowser::FileEdit& edit) override;
  std::optional<std::string> editTitle(const filebrowser::FileEdit& edit) const override;

  // A key press of the view: answers whether the collection used it.
  bool keyPressed(QKeyEvent* event);
  // Tests only: Qt sets a drop's source only during a real drag of this
  // process, so synthesized drops say where they come from here.
  void setOriginForTests(std::function<bool(const QDropEvent*)> origin) { source_.origin = std::move(origin); }
  // Shows the context menu for what lies at `at` in the viewport.
  void showMenu(QPoint at);
  FileMenu* menu() const { return menu_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool claimsKey(const QKeyEvent& event) const;
  bool typing() const;
  bool dragOver(QDropEvent* event, bool drop);
  void startDrag();
  bool fromThisProcess(const QDropEvent* event) const;

  QAbstractItemView* view_;
  Source source_;
  QPointer<FileMenu> menu_;
  std::optional<QPoint> pressed_;
};

}  // namespace norvo::app_files
