// The menu bar: one registry of actions, from which each window gets a menu
// bar of its own. An item goes to the focused view when that view takes it,
// else to the window's controller, else to the app controller. Items follow
// what they act on: their states are worked out again whenever the keyboard
// moves, the window's model changes, a menu opens or a key is about to be
// matched, so a key never meets a stale state. A key of a disabled item does
// nothing: it never reaches a shell. Hidden items are not drawn but keep
// their keys.
//
// Keys: the desktop keeps Super, and plain Control keys belong to the shell,
// so Command becomes Ctrl+Shift, Command+Shift becomes Ctrl+Alt+Shift,
// Command+Option and Command+Control become Ctrl+Alt; desk steps are
// Ctrl+PageUp and Ctrl+PageDown; Control-only items keep their keys. While
// a files list or grid has the keyboard, the editing items show the plain
// Ctrl keys that the collection takes there (Ctrl+C, Ctrl+Z, Ctrl+Shift+Z
// for Redo...), as a Linux file manager's menus do.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <functional>
#include <vector>

#include "desks/pane_state.h"

class QMenuBar;

namespace norvo::app_windows {

class AppController;
class MacWindowController;

// A key as the menu table writes it, Command-based.
struct MenuKey {
  enum Mod : unsigned { kNone = 0, kCommand = 1, kShift = 2, kOption = 4, kControl = 8 };
  unsigned mods = kNone;
  int key = 0;  // a Qt key; 0 for none
};
// The Linux shortcut of a Command-based key.
QKeySequence linuxShortcut(MenuKey key);
// Every sequence an item binds: its shortcut, and for "?", which every
// keyboard types with Shift, the same key as X11 reports it, with the Shift
// taken up by the character (Ctrl+Shift+? arrives as Ctrl+?).
QList<QKeySequence> linuxShortcuts(MenuKey key);

class MainMenu {
 public:
  struct Item {
    QString menu;   // empty: a separator in the previous item's menu
    QString title;  // empty: a separator
    MenuKey key;
    bool hidden = false;
    // Runs the item for a window (null when the app has none).
    std::function<void(MacWindowController*)> run;
    std::function<bool(MacWindowController*)> enabled;
    bool checkable = false;
    std::function<bool()> checked;
    // The title as things stand, where it changes (none: `title`).
    std::function<QString(MacWindowController*)> currentTitle;
    // The key as things stand, where it changes with the view that has the
    // keyboard (none: `key` in the app's mapping).
    std::function<QKeySequence(MacWindowController*)> currentKey;
  };

  explicit MainMenu(AppController& app);

  const std::vector<Item>& items() const { return items_; }
  // The keys the items bind, as panes read them, so that terminals leave
  // them to the menus.
  std::vector<desks::PaneKey> paneKeys() const;
  // Gives the window its menu bar.
  void install(MacWindowController& window);

 private:
  void add(QString menu, QString title, MenuKey key, std::function<void(MacWindowController*)> run,
           std::function<bool(MacWindowController*)> enabled = {});
  void separator(QString menu);

  AppController& app_;
  std::vector<Item> items_;
};

}  // namespace norvo::app_windows
