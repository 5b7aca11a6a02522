// The main menu's "Snippets": the snippets of the terminal in front (the
// focused shell of the key window's selected desk), each sent into that
// terminal when chosen or by Ctrl+Alt+1 to 9, then "Edit Snippets…".
//
// The list is kept current without waiting for the menu to open: it is
// rebuilt when the key window changes, and when anything the last rebuild
// read changes (the snippet book, the host book, the front window's page,
// desks and focus). A change does not rebuild at once: its first notice
// posts one rebuild to the main queue, tagged with the generation it belongs
// to, so a burst of changes in one turn of the loop rebuilds once and a
// notice from before a key-window change is ignored.
//
// One menu object, shared by every window's menu bar. Main thread only.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "base/observable.h"
#include "connect/connect_model.h"
#include "desks/window_model.h"
#include "platform/main_queue.h"
#include "session/terminal_session.h"
#include "snippets/snippets_model.h"

class QAction;
class QMenu;
class QWindow;

namespace norvo::app_snippets {

class SnippetsMenu : public QObject {
 public:
  struct Services {
    snippets::SnippetsModel& snippets;
    connect::ConnectModel& connect;
    std::shared_ptr<session::TerminalSession> session;
    // Opens the snippets page in the key window (else the last front one).
    std::function<void()> showLibrary;
    // The window model of a terminal window; null for any other window.
    std::function<std::shared_ptr<desks::WindowModel>(QWindow*)> windowModel;
    std::shared_ptr<platform::MainQueue> queue;
  };

  explicit SnippetsMenu(Services services);
  ~SnippetsMenu() override;

  QMenu* menu() const { return menu_.get(); }
  // The key window changed to `window` (null: none of the app's).
  void frontChanged(QWindow* window);
  // The terminal a chosen snippet goes to now; null when none.
  session::TerminalHandle* frontTerminal() const;
  // Sends the snippet with this id into the terminal in front.
  void run(const hosts::Uuid& id);
  // How often the menu was filled, for tests and the benchmark.
  int rebuilds() const { return rebuilds_; }
  // Fills the menu again and follows what it read.
  void track();

 private:
  void rebuild();

  Services services_;
  std::unique_ptr<QMenu> menu_;
  std::weak_ptr<desks::WindowModel> front_;
  std::vector<base::Observable::Subscription> watches_;
  std::shared_ptr<SnippetsMenu*> self_;  // what posted rebuilds find; emptied when the menu goes
  int generation_ = 0;
  int rebuilds_ = 0;
};

// A snippet's title as a menu item shows it: "&" stays a character, never
// a mnemonic, and a tab never splits off a shortcut text.
QString menuTitle(const snippets::Snippet& snippet);

}  // namespace norvo::app_snippets
