/*
 * Fills the context's function slots with lambdas that turn a request into work on the window set:
 * find a window, let its model open a shell, desk or page, and bring the window forward. The
 * lambdas hold the context and the set as raw pointers. Two paths finish later, the
 * first-connection dialog and the listing of kept shells, so these also hold a lifetime token and
 * a QPointer to their window. Questions that come from the session take a separate route, which
 * finds a window for each when it is asked.
 */
#include "app/windows/context_actions.h"

#include <QApplication>
#include <QPointer>
#include <QUrl>

#include "app/connect/question_panel.h"
#include "app/pages/page_engine.h"
#include "app/windows/dialog_panel.h"
#include "app/windows/window_controller.h"
#include "app/kit/desktop_open.h"
#include "connect/destination_text.h"
#include "connect/question_route.h"
#include "connect/trust_dialogs.h"

namespace norvo::app_windows {

namespace {

using Content = kit::DialogContent;

// The window a dialog goes over: the given one, else the key window.
QWidget* dialogParent(QWidget* window) { return window != nullptr ? window->window() : QApplication::activeWindow(); }

// Opens `destination` with its keeper set to `keep` in a new desk and brings
// the window forward.
void openKeeping(MacWindows& windows, cv1::Destination destination, bool keep, QWidget* window) {
  // The destination was passed by value, so the flag is set on this copy and the caller's stays as
  // it was.
  destination.set_keeper(keep);
  MacWindowController& c = windows.controller(window);
  c.model().openHostInNewDesk(destination);
  windows.bringToFront(c);
}

void connectTo(MacContext& context, MacWindows& windows, const cv1::Destination& destination, QWidget* window) {
  const std::string key = ::norvo::connect::destinationKey(destination);
  // The test is for a stored choice, not for its value: a stored false opens plain shells without
  // asking, and only a key with no choice goes on to the dialog.
  if (auto stored = context.connect.book().keepShellsFor(key)) return openKeeping(windows, destination, *stored, window);
  // The dialog may be answered after this window has gone. The QPointer is then null, and a window
  // is chosen as if none had been given.
  QPointer<QWidget> from = window;
  std::weak_ptr<int> alive = windows.lifetime();
  MacContext* ctx = &context;
  MacWindows* set = &windows;
  auto content = firstConnectionQuestion(destination, context.connect, [=](bool keep) {
    // Must come first: ctx and set are raw pointers, and an expired token means that the window
    // set no longer exists.
    if (alive.expired()) return;
    // Stored before anything opens, so the next connection to the same key finds the choice.
    ctx->connect.rememberKeepChoice(keep, destination);
    openKeeping(*set, destination, keep, from.data());
  });
  MacDialog::make(std::move(content), dialogParent(window))->show();
}

// The cases run from most to least direct: a shell with a handle is shown, one taken from an
// earlier handle is reopened, and a kept record is adopted in a new desk. An entry with none of
// these does nothing.
void openRunning(MacWindows& windows, const session::RunningShell& shell, QWidget* window) {
  if (shell.handle) {
    if (MacWindowController* c = windows.controllerHolding(*shell.handle)) {
      c->model().show(*shell.handle);
      windows.bringToFront(*c);
    }
    // Returns even when no window holds the handle, so a shell that has one is not opened a second
    // time from its kept record.
    return;
  }
  if (shell.takenFrom) return windows.reopenShown(*shell.takenFrom, shell.joins);
  if (!shell.kept) return;
  MacWindowController& c = windows.controller(window);
  desks::WindowModel& model = c.model();
  std::shared_ptr<session::TerminalHandle> handle;
  if (shell.destination) {
    cv1::Destination kept = *shell.destination;
    // A kept shell is reached through the keeper, so the flag is set on the copy whatever the
    // entry's own destination says.
    kept.set_keeper(true);
    handle = model.openHostShell(kept, *shell.kept, shell.hostBoot, shell.joins);
  } else {
    handle = model.openLocalShell(*shell.kept, shell.joins);
  }
  // Without a handle there is nothing to put in a desk, so no empty desk is added and no window
  // comes forward.
  if (!handle) return;
  model.addDesk(std::make_shared<desks::WindowTab>(std::move(handle)), true);
  windows.bringToFront(c);
}

void openConsole(MacWindows& windows, const hosts::SavedHost& host, QWidget* window) {
  MacWindowController& c = windows.controller(window);
  const auto problem = c.model().openConsole(host);
  // Done before the result is looked at, so the window is in front in both cases and a dialog
  // about a problem has a visible window to go over.
  windows.bringToFront(c);
  if (!problem) return;
  MacDialog::make(::norvo::connect::cannotOpenDialog(host.title(), *problem), dialogParent(window))->show();
}

// The listing a notice asked for has come: its shell opens in the window
// that was in front when the notice was opened, else the Running list shows.
void openListed(MacContext& context, MacWindows& windows, const cv1::KeptOnHost& listing,
                const std::optional<cv1::Destination>& destination, const std::string& keeperID, QWidget* window) {
  const auto choice = keptForNotice(listing, keeperID, context.session->deviceID());
  if (!choice) return windows.showPage(desks::SidebarDestination::kRunning, window);
  MacWindowController& c = windows.controller(window);
  desks::WindowModel& model = c.model();
  auto handle = destination ? model.openHostShell(*destination, choice->kept, listing.host_boot(), choice->join)
                            : model.openLocalShell(choice->kept, choice->join);
  // The model can still fail to open a record that qualified. This ends on the Running list too,
  // so opening a notice always leads somewhere.
  if (!handle) return windows.showPage(desks::SidebarDestination::kRunning, window);
  model.addDesk(std::make_shared<desks::WindowTab>(std::move(handle)), true);
  windows.bringToFront(c);
}

void openKept(MacContext& context, MacWindows& windows, const std::optional<std::string>& hostID,
              const std::string& keeperID) {
  MacWindowController* front = windows.lastFront();
  // Remembers the window in front now, as another may be in front when the listing arrives. If
  // this one has closed by then, the pointer is null.
  QPointer<QWidget> remembered = front;
  std::weak_ptr<int> alive = windows.lifetime();
  MacContext* ctx = &context;
  MacWindows* set = &windows;
  std::optional<cv1::Destination> destination;
  if (hostID) {
    const auto host = context.connect.savedHostByID(*hostID);
    // The host may have been removed from the book since the notice was made, in which case there
    // is nowhere to ask for a listing.
    if (!host) return windows.showPage(desks::SidebarDestination::kRunning, front);
    destination = context.connect.destination(*host);
    destination->set_keeper(true);
  }
  // One callback serves both requests below. It captures the optional destination by value, and
  // openListed reads an empty one as a shell on this computer.
  auto done = [=](const cv1::KeptOnHost& listing) {
    if (alive.expired()) return;
    openListed(*ctx, *set, listing, destination, keeperID, remembered.data());
  };
  if (destination) {
    context.session->listKept(*destination, false, std::move(done));
  } else {
    context.session->listKeptHere(std::move(done));
  }
}

}  // namespace

// Only builds the content; the caller shows it. Both buttons share copies of `answer`, and they
// are told apart by the bool they pass.
kit::DialogContent firstConnectionQuestion(const cv1::Destination& destination,
                                           const ::norvo::connect::ConnectModel& connect,
                                           std::function<void(bool keep)> answer) {
  const auto host = connect.host(destination);
  // A host in the book is called by its saved title, any other by the bare host from the
  // destination.
  const std::string name = host ? host->title() : destination.host();
  const std::string app = NORVO_APP_DISPLAY_NAME;
  Content c(connect.look(destination, std::nullopt, ""), "Keep shells running on " + name + "?");
  c.kicker = "First connection · " + ::norvo::connect::destinationKey(destination);
  c.paragraphs = {app +
                  " can put a small program, tovrel-keeper, in ~/.local/share/tovrel on the host. Its shells "
                  "then keep running when the connection drops or " +
                  app +
                  " leaves the screen, and come back with their screen. Without it, a shell there ends with its "
                  "connection."};
  // The order counts, since the tests choose by index: 0 is plain shells, 1 keeps them running.
  c.actions = {{"Plain Shells", Content::Action::Kind::kSecondary, [answer](const std::string&) { answer(false); }},
               {"Keep Shells Running", Content::Action::Kind::kPrimary,
                [answer](const std::string&) { answer(true); }}};
  c.foot = "Asked once for this host. Change it in the host's editor.";
  // Does nothing, so a dismissal stores no choice and the next connection asks again.
  c.cancel = [] {};
  return c;
}

std::optional<KeptChoice> keptForNotice(const cv1::KeptOnHost& listing, std::string_view keeperID,
                                        std::string_view deviceID) {
  // An error outweighs any records that came with it.
  if (!listing.error().empty()) return std::nullopt;
  for (const auto& kept : listing.kept()) {
    // Exited records are skipped rather than ending the search, so a later live record with the
    // same keeper id is still found.
    if (kept.keeper_id() != keeperID || kept.exited()) continue;
    // Both conditions are needed: a record that names another device but is no longer attached is
    // opened without joining.
    return KeptChoice{kept, kept.attached() && kept.held_by_id() != deviceID};
  }
  return std::nullopt;
}

void fillContextActions(MacContext& context, MacWindows& windows, std::function<void()> showSettings) {
  MacContext* ctx = &context;
  MacWindows* set = &windows;
  context.connectTo = [ctx, set](const cv1::Destination& destination, QWidget* window) {
    connectTo(*ctx, *set, destination, window);
  };
  context.openRunning = [set](const session::RunningShell& shell, QWidget* window) {
    openRunning(*set, shell, window);
  };
  context.openConsole = [set](const hosts::SavedHost& host, QWidget* window) { openConsole(*set, host, window); };
  context.reconnectRunning = [set](const session::RunningShell& shell) {
    // An entry without a handle has nothing to reconnect and is passed over.
    if (shell.handle) set->reopenShown(*shell.handle, false);
  };
  context.openDesk = [ctx, set](const layout::ArrangedDesk& desk, std::optional<desks::DeskRoom> room,
                                QWidget* window) {
    MacWindowController& c = set->controller(window);
    set->sharing().openDesk(desk, ctx->running.byID(), room, c.model());
    set->bringToFront(c);
  };
  context.show = [set](desks::SidebarDestination page, QWidget* window) { set->showPage(page, window); };
  context.openURL = [](const std::string& url) {
    // Strict parsing refuses a malformed address instead of repairing it, and an invalid one is
    // dropped without a message.
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (address.isValid()) app_kit::openOnDesktop(address, QApplication::activeWindow());
  };
  context.openSettings = std::move(showSettings);
  context.paneInUse = [set] { return set->paneInUse(); };
  context.showPane = [set](session::TerminalHandle& handle) {
    // The handle may belong to no window any more; then nothing is shown.
    if (auto* c = set->controllerHolding(handle)) {
      c->model().show(handle);
      set->bringToFront(*c);
    }
  };
  context.openKept = [ctx, set](const std::optional<std::string>& hostID, const std::string& keeperID) {
    openKept(*ctx, *set, hostID, keeperID);
  };
  context.place = [set](std::uint64_t terminalID) { return set->place(terminalID); };
  context.pages.onLocal = [set](desks::WebPage& page, const desks::LocalPage& local) {
    set->openLocalPage(page, local);
  };
  app_pages::wirePages(context.pages);
}

void askCoreQuestions(MacContext& context, MacWindows& windows, std::shared_ptr<platform::MainQueue> queue) {
  MacWindows* set = &windows;
  context.questions = ::norvo::connect::routeQuestions(
      context.session, context.connect, std::move(queue), app_connect::questionPresenter(), context.dialogNames(),
      [set](const session::TerminalHandle* h) -> ::norvo::connect::WindowRef {
        QWidget* window = h != nullptr ? set->controllerHolding(*h) : nullptr;
        // Reached when the question names no terminal and also when no window holds the terminal
        // it names. With no window last in front, the result stays null.
        if (window == nullptr) window = set->lastFront();
        return window;
      });
}

}  // namespace norvo::app_windows
