// PaneMenu: the commands for the focused pane of a window's shown desk,
// built afresh from the window model each time the menu opens. Each item
// reads its shown and enabled state then; each action checks its condition
// again when chosen and does nothing when it no longer holds. The port items
// of a running serial console write their command into its input, where the
// keeper's console bridge takes it out. Main thread only.
#pragma once

#include <QMenu>
#include <functional>
#include <memory>
#include <string_view>

#include "desks/window_model.h"

namespace norvo::app_panes {

// The bytes of a serial-port command as a console's input carries them.
std::string portCommand(std::string_view word);

struct PaneMenu {
  std::weak_ptr<desks::WindowModel> model;
  // Starts renaming a desk.
  std::function<void(desks::WindowTab&)> rename;
  // Starts sending files to the focused shell's host.
  std::function<void()> sendFile;
  // Starts sending photos; the item is left out while this is empty.
  std::function<void()> sendPhoto;
  // Opens the find bar.
  std::function<void()> find;

  // Replaces the menu's items with the model's current ones; none when no
  // desk is selected. Each action carries its symbol's name as the
  // property "symbol".
  void fill(QMenu& menu) const;
  // A menu that fills itself each time it is about to show.
  QMenu* make(QWidget* parent) const;
};

}  // namespace norvo::app_panes
