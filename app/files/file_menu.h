// FileMenu: the one QMenu builder of the files list, the icon grid and the
// pane's folder menu.
//
// Dividers never lead, never double and never trail; a submenu is always
// added, even when empty; checkable entries carry the menu's check mark.
// Each action shows its Linux keys (FilesKey) and its own enabled state;
// destructive entries are drawn in the danger colour. The menu owns its
// actions and their closures.
#pragma once

#include <QKeySequence>
#include <QMenu>

#include <string>
#include <vector>

#include "filebrowser/file_commands.h"

namespace norvo::app_files {

// The Qt key of a files key.
Qt::Key qtKeyOf(filebrowser::FilesKey::Name name);
QKeySequence fileKeySequence(const filebrowser::FilesKey& keys);
// A menu entry's symbol in one colour, so it reads in both appearances.
QIcon menuSymbol(const std::string& symbol, const QColor& tint);

class FileMenu : public QMenu {
  Q_OBJECT

 public:
  explicit FileMenu(const std::vector<filebrowser::FileMenuEntry>& entries, QWidget* parent = nullptr);
  // Whether `action` came from a destructive entry.
  static bool destructive(const QAction* action);

 protected:
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;

 private:
  void fill(const std::vector<filebrowser::FileMenuEntry>& entries);
};

}  // namespace norvo::app_files
