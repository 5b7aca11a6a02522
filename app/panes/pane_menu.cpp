/*
 * Turns a window model's present state into menu rows, and each row into a closure that looks that
 * state up anew when it is chosen. The closures hold weak pointers to the model and the desk, ids
 * and copies of the callbacks, so an open menu keeps neither window nor desk alive and can outlast
 * the PaneMenu that filled it. A command that can't run now is either greyed or left out,
 * depending on the command.
 */
#include "app/panes/pane_menu.h"

#include <QAction>

#include "app/kit/artwork.h"
#include "session/terminal_session.h"

namespace norvo::app_panes {

using desks::PaneID;
using desks::WindowModel;
using desks::WindowTab;

// An OSC escape sequence: ESC ], the number 7503, a semicolon, the word and a closing BEL. "break"
// gives ESC ]7503;break BEL, 13 bytes.
std::string portCommand(std::string_view word) {
  std::string out = "\x1b]7503;";
  out += word;
  out += '\x07';
  return out;
}

namespace {

using ModelRef = std::weak_ptr<WindowModel>;

QAction* item(QMenu& menu, const char* title, const char* symbol, bool enabled, std::function<void()> run) {
  QAction* action = menu.addAction(app_kit::symbolIcon(symbol), QString::fromUtf8(title));
  action->setProperty("symbol", QString::fromLatin1(symbol));
  action->setEnabled(enabled);
  // `run` is called unchecked and an empty std::function would throw, so callers must pass one
  // that holds a function. With the menu as context, the connection ends when the menu goes.
  QObject::connect(action, &QAction::triggered, &menu, [run = std::move(run)] { run(); });
  return action;
}

// Runs `then` with the model when the window is still open.
std::function<void()> with(ModelRef model, std::function<void(WindowModel&)> then) {
  return [model = std::move(model), then = std::move(then)] {
    // `m` keeps the model alive until `then` returns, even if `then` closes the window.
    if (auto m = model.lock()) then(*m);
  };
}

// The desk is still one of the window's.
std::shared_ptr<WindowTab> held(const WindowModel& model, const std::weak_ptr<WindowTab>& desk) {
  // An expired desk ends as null. A live one counts only while it is in tabs(), since something
  // else may still hold a desk the window has let go.
  auto d = desk.lock();
  for (const auto& t : model.tabs())
    if (t == d) return d;
  return nullptr;
}

std::shared_ptr<WindowTab> selected(const WindowModel& model) {
  const int index = model.selected();
  return index >= 0 && index < static_cast<int>(model.tabs().size()) ? model.tabs()[static_cast<std::size_t>(index)]
                                                                     : nullptr;
}

void portItems(QMenu& menu, WindowModel& m, const ModelRef& model) {
  session::TerminalHandle* console = m.focusedSerialConsole();
  if (console == nullptr) return;
  menu.addSeparator();
  // The closures keep the id, not the handle pointer, because the console can go while the menu is
  // open.
  const std::uint64_t id = console->id();
  // The command goes to the console the menu was built for, as it stands.
  auto write = [model, id](const char* word) {
    return with(model, [id, word](WindowModel& w) {
      if (auto* session = w.app().session()) session->write(portCommand(word), false, id);
    });
  };
  item(menu, "Release Port", "eject", true, write("release"));
  item(menu, "Reopen Port", "cable.connector", true, write("reopen"));
  item(menu, "Send Break", "bolt", true, write("break"));
}

}  // namespace

void PaneMenu::fill(QMenu& menu) const {
  // Cleared before the checks, so a menu whose window or desk has gone comes out empty instead of
  // keeping old rows.
  menu.clear();
  auto m = model.lock();
  if (!m) return;
  std::shared_ptr<WindowTab> desk = selected(*m);
  if (!desk) return;
  std::weak_ptr<WindowTab> weakDesk = desk;

  item(menu, "Rename Desk…", "pencil", true, with(model, [rename = rename, weakDesk](WindowModel& w) {
         if (auto d = held(w, weakDesk); d && rename) rename(*d);
       }));
  const bool canSend = m->canSendFiles();
  item(menu, "Send File to Host…", "doc", canSend, [send = sendFile] {
    if (send) send();
  });
  if (sendPhoto) item(menu, "Send Photo to Host…", "photo", canSend, sendPhoto);
  menu.addSeparator();

  const session::TerminalHandle* focused = desk->focusedHandle();
  item(menu, "Open Folder in SFTP", "arrow.up.arrow.down",
       focused != nullptr && focused->destination(),
       with(model, [weakDesk](WindowModel& w) {
         auto d = held(w, weakDesk);
         const session::TerminalHandle* shell = d ? d->focusedHandle() : nullptr;
         if (shell != nullptr && shell->destination()) w.openShellFolderInFiles(*shell);
       }));
  item(menu, "Find…", "magnifyingglass", true, [find = find] {
    if (find) find();
  });
  const bool zoomed = m->isPaneZoomed();
  item(menu, zoomed ? "Show All Panes" : "Zoom Pane",
       zoomed ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right", m->canZoomPane(),
       with(model, [](WindowModel& w) {
         if (w.canZoomPane() && w.selectedDesk() != nullptr) w.selectedDesk()->tab().toggleZoom();
       }));
  item(menu, "Equalize Splits", "square.split.2x2", m->hasSplits(), with(model, [](WindowModel& w) {
         w.equalizeSplits();
       }));
  const bool previous = m->canSwapPane(-1);
  const bool next = m->canSwapPane(+1);
  if (previous || next) {
    // `this` is used only while fill runs; the closure that swap returns holds its own copies of
    // the model reference and the offset.
    auto swap = [this](int offset) {
      return with(model, [offset](WindowModel& w) {
        if (w.canSwapPane(offset)) w.swapPane(offset);
      });
    };
    item(menu, "Swap with Previous Pane", "arrow.left.arrow.right", previous, swap(-1));
    item(menu, "Swap with Next Pane", "arrow.right.arrow.left", next, swap(+1));
  }
  // allPanes() counts stacked panes too, so two tabs in one place can be moved although neither
  // swap row is shown.
  if (desk->tab().allPanes().size() >= 2) {
    item(menu, "Move to New Desk", "rectangle", true, with(model, [weakDesk](WindowModel& w) {
           if (auto d = held(w, weakDesk)) w.moveToNewDesk(d->tab().focus(), *d);
         }));
  }
  portItems(menu, *m, model);
  menu.addSeparator();

  item(menu, "Close Tab", "xmark", true, with(model, [](WindowModel& w) {
         if (w.showsDesk() && w.selectedDesk() != nullptr) w.askToClosePane(w.selectedDesk()->tab().focus(), false);
       }));
  if (m->endShellInUse() != nullptr) {
    item(menu, "End Shell", "stop.circle", true, with(model, [](WindowModel& w) {
           // Asked again rather than captured: a shell that has exited since the menu was built
           // yields null, and nothing is closed.
           if (session::TerminalHandle* shell = w.endShellInUse()) w.askToClosePane(PaneID::terminal(shell->id()), true);
         }));
  }
}

QMenu* PaneMenu::make(QWidget* parent) const {
  auto* menu = new QMenu(parent);
  // The closure copies the whole PaneMenu, so the caller's may be a temporary. The menu has no
  // items until it is first about to show.
  QObject::connect(menu, &QMenu::aboutToShow, menu, [self = *this, menu] { self.fill(*menu); });
  return menu;
}

}  // namespace norvo::app_panes
