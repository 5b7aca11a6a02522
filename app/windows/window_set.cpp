/*
 * Keeps the app's open windows, finds the one an action belongs to, and saves and restores their
 * layout. controllers_ lists the open windows as they were made, while order_ lists them front
 * first; a new window enters order_ only when it is activated, brought forward or shown behind the
 * front one. Saves are gathered by a timer and write nothing until restore has read the file.
 * restore shares out the kept shells among the saved windows, builds the front window and leaves
 * the others to a chain of timers. Until they are built, those windows are written back with each
 * save.
 */
#include "app/windows/window_set.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "app/windows/desk_actions.h"
#include "app/windows/dialog_panel.h"
#include "app/windows/start_times.h"
#include "app/windows/window_context.h"
#include "app/windows/window_controller.h"
#include "desks/ending_question.h"
#include "desks/layout_capture.h"
#include "hosts/uuid.h"
#include "platform/boot_time.h"
#include "platform/system_log.h"
#include "settings/terminal_settings_store.h"

namespace norvo::app_windows {

using layout::SavedPane;
using layout::SavedWindow;
using session::TerminalHandle;

// store_ reads the path from options_, not from the parameter, which has been moved from by then.
// This relies on options_ being declared before store_.
MacWindows::MacWindows(MacContext& context, Options options)
    : context_(context), options_(std::move(options)), store_(options_.layoutPath) {
  if (!options_.appActive) options_.appActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };
}

// The lists are emptied before any window is deleted, so a lookup made while a window is torn down
// finds no half-destroyed one. The prepared window is in neither list and is released on its own.
MacWindows::~MacWindows() {
  cancelPendingSave();
  prepared_.reset();
  auto all = controllers_;
  controllers_.clear();
  order_.clear();
  for (auto* c : all) delete c;
}

session::TerminalSession* MacWindows::session() { return context_.session.get(); }
desks::ConnectModel& MacWindows::connect() { return context_.connect; }
desks::WebPages& MacWindows::pages() { return context_.pages; }

desks::WindowModel* MacWindows::model(std::string_view id) {
  for (auto* c : controllers_)
    if (c->model().id() == id) return &c->model();
  return nullptr;
}

// Without settings, or with the question turned off, proceed runs before this returns. Otherwise
// it runs from the question's answer, so a caller must not count on it having run. A model that
// belongs to no open window leaves asker null, and the question then has no window to stand over.
void MacWindows::askBeforeEnding(desks::WindowModel& window, std::vector<std::string> programs,
                                 std::function<void()> proceed) {
  settings::TerminalSettingsStore* settings = context_.settings;
  if (settings == nullptr || !settings->askBeforeEnding()) return proceed();
  MacWindowController* asker = nullptr;
  for (auto* c : controllers_)
    if (&c->model() == &window) asker = c;
  auto question = desks::endingQuestion(programs, [settings, proceed = std::move(proceed)](bool dontAskAgain) {
    if (dontAskAgain) settings->setAskBeforeEnding(false);
    proceed();
  });
  MacDialog::make(std::move(question), asker)->show();
}

// Null does not mean that no window is open: a window from newWindow that was never shown or
// activated is not in order_ yet.
MacWindowController* MacWindows::lastFront() const {
  for (auto* c : order_)
    if (std::find(controllers_.begin(), controllers_.end(), c) != controllers_.end()) return c;
  return nullptr;
}

// The prepared window is handed out only while restore allows it, so another caller cannot take it
// early. release() passes it from the unique_ptr to controllers_, whose windows are deleted by the
// destructor or after windowClosed.
MacWindowController& MacWindows::newWindow() {
  MacWindowController* controller = nullptr;
  if (takesPrepared_ && prepared_) {
    controller = prepared_.release();
  } else {
    auto model = desks::WindowModel::make(hosts::Uuid::random().text(), *this);
    controller = new MacWindowController(std::move(model), *this, context_);
  }
  controllers_.push_back(controller);
  if (onNewWindow) onNewWindow(*controller);
  return *controller;
}

MacWindowController& MacWindows::newWindowWithShell() {
  MacWindowController& c = newWindow();
  newDesk(c.model());
  // Centred before bringToFront shows it, so the window does not appear in one place and then jump
  // to another.
  centre(c);
  bringToFront(c);
  return c;
}

MacWindowController& MacWindows::newWindowOnHosts() {
  MacWindowController& c = newWindow();
  c.model().setPage(desks::SidebarDestination::kHosts);
  c.model().setShowsHosts(true);
  centre(c);
  bringToFront(c);
  return c;
}

// A widget inside a window is first resolved to its top-level window. If that is not one of the
// set's windows, a separate dialog for instance, the search falls back to the last front window.
MacWindowController& MacWindows::controller(QWidget* window) {
  QWidget* target = window != nullptr ? window->window() : QApplication::activeWindow();
  for (auto* c : controllers_)
    if (target != nullptr && c == target) return *c;
  if (auto* front = lastFront()) return *front;
  MacWindowController& made = newWindow();
  centre(made);
  return made;
}

MacWindowController* MacWindows::controllerHolding(const TerminalHandle& handle) const {
  for (auto* c : controllers_) {
    for (const auto& desk : c->model().tabs()) {
      auto it = desk->handles().find(handle.id());
      // The identifier alone is not enough: the desk must hold this very object, not another
      // handle with the same number.
      if (it != desk->handles().end() && it->second.get() == &handle) return c;
    }
  }
  return nullptr;
}

void MacWindows::showPage(desks::SidebarDestination page, QWidget* window) {
  // The hosts page shows what ~/.ssh/config holds now.
  if (context_.session && context_.session->coreRunning()) context_.session->rereadSSHConfig();
  // This may be a window made just now and not yet shown; bringToFront below shows it.
  MacWindowController& c = controller(window);
  c.model().setPage(page == desks::SidebarDestination::kRunning ? desks::SidebarDestination::kHosts : page);
  c.model().setShowsHosts(true);
  bringToFront(c);
}

void MacWindows::reopenShown(const TerminalHandle& handle, bool joins) {
  MacWindowController* c = controllerHolding(handle);
  if (c == nullptr) return;
  c->model().show(handle);
  c->model().rejoin(handle.id(), joins);
  bringToFront(*c);
}

void MacWindows::openLocalPage(desks::WebPage& page, const desks::LocalPage& local) {
  for (auto* c : controllers_) c->model().openLocalPage(local, page);
}

// Matches by number alone, unlike controllerHolding. If two desks hold the same number, the desk
// in the window made first wins. The pointers are borrowed and last only as long as that window
// and desk.
std::optional<std::pair<desks::WindowModel*, desks::WindowTab*>> MacWindows::place(std::uint64_t terminalID) const {
  for (auto* c : controllers_)
    for (const auto& desk : c->model().tabs())
      if (desk->handles().count(terminalID) > 0) return std::pair{&c->model(), desk.get()};
  return std::nullopt;
}

// The tracker keeps a reference to the attention model, so the model must outlive the set or be
// taken out first with a null call.
void MacWindows::setAttention(attention::Attention* tracker) {
  tracker_.reset();
  if (tracker != nullptr) tracker_.emplace(*tracker);
}

TerminalHandle* MacWindows::paneInUse() const {
  MacWindowController* front = lastFront();
  if (front == nullptr) return nullptr;
  desks::WindowTab* desk = front->model().selectedDesk();
  return desk != nullptr ? desk->focusedHandle() : nullptr;
}

std::vector<std::shared_ptr<TerminalHandle>> MacWindows::allHandles() const {
  std::vector<std::shared_ptr<TerminalHandle>> all;
  for (auto* c : controllers_)
    for (const auto& desk : c->model().tabs())
      for (const auto& [id, handle] : desk->handles()) all.push_back(handle);
  return all;
}

// Three things must hold at once: the app is active, the window holding the handle is the active
// one, and its model is showing the handle. A pane in a window behind another is therefore not in
// view.
bool MacWindows::isInView(const TerminalHandle& handle) const {
  if (!options_.appActive()) return false;
  MacWindowController* c = controllerHolding(handle);
  return c != nullptr && c->isActiveWindow() && c->model().isShowing(handle);
}

// Spells out what isInView decides on, for example "active=true key=true hosts=false
// focus=terminal(3) same=true shows=true". same is false when the handle sits in another desk of
// the window than the selected one. Without a window holding it, the text ends at "window=none".
std::string MacWindows::whyInView(const TerminalHandle& handle) const {
  auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
  std::string text = "active=" + flag(options_.appActive());
  MacWindowController* c = controllerHolding(handle);
  if (c == nullptr) return text + " window=none";
  const desks::WindowModel& m = c->model();
  text += " key=" + flag(c->isActiveWindow());
  text += " hosts=" + flag(m.showsHosts() || m.tabs().empty());
  text += " focus=";
  const desks::WindowTab* desk = m.selectedDesk();
  if (desk == nullptr) {
    text += "none";
  } else {
    const desks::PaneID focus = desk->tab().focus();
    text += (focus.isTerminal() ? "terminal(" : "page(") + std::to_string(focus.number) + ")";
  }
  bool same = false;
  if (desk != nullptr) {
    auto it = desk->handles().find(handle.id());
    same = it != desk->handles().end() && it->second.get() == &handle;
  }
  text += " same=" + flag(same);
  text += " shows=" + flag(m.isShowing(handle));
  return text;
}

// The window leaves both lists before onWindowClosed runs, so the callback finds only the windows
// that remain. deleteLater puts off the deletion until control is back in the event loop, as the
// controller's own code may still be running up the call stack.
void MacWindows::windowClosed(MacWindowController& controller) {
  std::erase(controllers_, &controller);
  std::erase(order_, &controller);
  scheduleSave();
  if (onWindowClosed) onWindowClosed(controller);
  controller.deleteLater();
}

// Erasing before inserting moves the window instead of listing it twice: with A, B, C in order,
// activating C gives C, A, B.
void MacWindows::becameKey(MacWindowController& controller) {
  std::erase(order_, &controller);
  order_.insert(order_.begin(), &controller);
  scheduleSave();
  // The user now sees the window's focused pane.
  if (!tracker_) return;
  if (TerminalHandle* front = controller.model().frontHandle()) tracker_->model.seen(*front);
}

void MacWindows::bringToFront(MacWindowController& controller) {
  controller.show();
  controller.raise();
  // This is only a request, which the window system may answer later or refuse. The order is
  // therefore updated here as well; a becameKey that follows repeats the move without harm.
  controller.activateWindow();
  // The set's own order: a window brought forward is in front at once.
  std::erase(order_, &controller);
  order_.insert(order_.begin(), &controller);
}

// ---- Saving

void MacWindows::scheduleSave() {
  if (!options_.queue) return;
  // Each call starts a timer of its own, and only the newest still matches pendingSave_ when it
  // fires. With calls at 0 and 200 ms, the first timer finds generation 2 at 300 ms and does
  // nothing, and the second saves at 500 ms. Numbers start at 1, which leaves 0 to mean that no
  // save is pending.
  const std::uint64_t generation = ++saveGeneration_;
  pendingSave_ = generation;
  // The timer can fire after the set is gone. The weak pointer is checked first, before any member
  // is read through this.
  std::weak_ptr<int> alive = alive_;
  options_.queue->postAfter(kSaveDelay, [this, alive, generation] {
    if (alive.expired() || pendingSave_ != generation) return;
    pendingSave_ = 0;
    save();
  });
}

// A timer already posted still fires, but its generation no longer matches and it does nothing.
void MacWindows::cancelPendingSave() { pendingSave_ = 0; }

std::string MacWindows::bootID() { return platform::macBootTime().value_or(""); }

void MacWindows::save() {
  // Before the restore has run the file still holds the windows it will
  // bring back; writing now would lose them.
  if (!restored_) return;
  const std::string boot = options_.bootID();
  std::vector<MacWindowController*> windows;
  // Front first, so the file keeps the stacking order. Windows that were never in front are
  // missing from order_ and follow in the order they were made.
  for (auto* c : order_)
    if (std::find(controllers_.begin(), controllers_.end(), c) != controllers_.end()) windows.push_back(c);
  for (auto* c : controllers_)
    if (std::find(windows.begin(), windows.end(), c) == windows.end()) windows.push_back(c);
  layout::SavedLayout saved;
  for (auto* c : windows) {
    auto window = desks::savedWindow(c->model());
    if (!window) continue;
    // geometry() leaves out the window's decorations, as does the setGeometry that puts the frame
    // back, so a window does not drift from one start to the next.
    const QRect frame = c->geometry();
    window->frame = std::vector<double>{static_cast<double>(frame.x()), static_cast<double>(frame.y()),
                                        static_cast<double>(frame.width()), static_cast<double>(frame.height())};
    // Only windows open now get this boot's identifier. Those in later_ and pending_ are written
    // with the one they were loaded with.
    window->boot = boot;
    saved.windows.push_back(std::move(*window));
  }
  // Windows the restore has yet to rebuild stand right behind the front one.
  auto at = saved.windows.begin() + std::min<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(saved.windows.size()));
  // insert returns the new element and makes the old iterator invalid, so the position is taken
  // anew each time and moved past it. With F and X open and L1 and L2 waiting, the file gets F,
  // L1, L2, X. With no window open, the waiting ones start the list.
  for (const auto& r : later_) at = std::next(saved.windows.insert(at, r.window));
  for (const auto& held : pending_) saved.windows.push_back(held);
  ++writes_;
  // A failed write is only logged, and the desks are still published below. Each save writes the
  // whole layout, so the next one makes up for it.
  if (auto written = store_.save(saved); !written)
    platform::systemLog(platform::SystemLogLevel::error, "Norvo", "layout",
                        "Norvo: the layout could not be saved: " + written.error().text());
  std::vector<const desks::WindowModel*> models;
  for (auto* c : windows) models.push_back(&c->model());
  sharing_.publish(models);
}

// ---- Restoring

void MacWindows::restore(const std::vector<tv1::KeptTerminal>& kept) {
  session::TerminalSession* session = context_.session.get();
  layout::SavedLayout saved = store_.load();
  // From here on save may write. The file has been read, and windows that are not built yet reach
  // the next save through later_ and pending_.
  restored_ = true;
  // The keepers that still run, and those another client holds now.
  std::set<std::string> live;
  std::set<std::string> heldElsewhere;
  const std::string device = session != nullptr ? session->deviceID() : std::string();
  for (const auto& k : kept) {
    if (k.exited()) continue;
    live.insert(k.keeper_id());
    // A shell counts as held elsewhere only with a named holder other than this device. With
    // device DEV-1, one attached by DEV-2 counts, while one attached by DEV-1 or without a
    // holder's ID does not.
    if (k.attached() && !k.held_by_id().empty() && k.held_by_id() != device) heldElsewhere.insert(k.keeper_id());
  }
  const std::string boot = options_.bootID();

  // The first saved pane naming a running shell takes it.
  std::vector<Rebuild> windows;
  for (const SavedWindow& window : saved.windows) {
    // These windows are set aside whole. They claim no shell and wait for the answer to the
    // question below.
    if (window.lostInRestart(boot, live)) {
      pending_.push_back(window);
      continue;
    }
    Rebuild r{window, {}, {}};
    for (const SavedPane& pane : window.shellPanes()) {
      // erase returns 1 only for the first pane that names a running shell. A second pane with the
      // same keeper, or one whose shell has ended, gets 0 and no claim. Panes of a saved host
      // claim nothing here.
      if (pane.host || live.erase(pane.keeper) == 0) continue;
      r.keepers.insert(pane.keeper);
      if (heldElsewhere.contains(pane.keeper)) r.watched.insert(pane.keeper);
    }
    windows.push_back(std::move(r));
  }

  // Only the front window is built now: building all of them before any
  // shows kept the first one from the screen for long.
  MacWindowController* front = nullptr;
  std::size_t next = 0;
  // Lets the front window take the prepared one. A saved window with no desk left makes no
  // controller, so the prepared one stays for the next try and the loop moves on.
  takesPrepared_ = true;
  while (front == nullptr && next < windows.size()) front = rebuild(windows[next++], true);
  // Filled before the question is asked: a save made while its box is open still finds these
  // windows and writes them back.
  later_.assign(std::make_move_iterator(windows.begin() + static_cast<std::ptrdiff_t>(next)),
                std::make_move_iterator(windows.end()));

  // Kept shells no saved pane named get desks of their own in the front window.
  std::vector<std::string> leftover;
  // Claimed shells have left live, so only those that no window took remain. Walking kept rather
  // than live keeps the order in which the shells were reported.
  for (const auto& k : kept)
    if (!k.exited() && live.contains(k.keeper_id())) leftover.push_back(k.keeper_id());
  if (!leftover.empty() && session != nullptr) {
    if (front == nullptr) front = &newWindow();
    for (const auto& keeper : leftover) {
      live.erase(keeper);
      front->model().addDesk(std::make_shared<desks::WindowTab>(joinLocalShell(*session, keeper, heldElsewhere.contains(keeper))),
                             false);
    }
  }

  // The question's answer makes windows of its own.
  takesPrepared_ = false;
  if (!pending_.empty()) askToReopen();

  // Windows reopened by the answer do not set front. If nothing else was rebuilt, a window on the
  // hosts page is made here and comes before them.
  if (front == nullptr) {
    takesPrepared_ = true;
    front = &newWindow();
    centre(*front);
  }
  dropPreparedWindow();
  // The front window ends on its hosts page; its desks stay a click away.
  if (front->pos() == QPoint(0, 0)) centre(*front);
  front->model().setPage(desks::SidebarDestination::kHosts);
  front->model().setShowsHosts(true);
  bringToFront(*front);
  scheduleSave();
  // Without a queue there is no timer to wait for, so the rest are built before this returns, in
  // the same order from the back.
  if (!options_.queue) {
    while (!later_.empty()) {
      Rebuild r = std::move(later_.back());
      later_.pop_back();
      if (auto* c = rebuild(r)) showBehindFront(*c);
    }
    return;
  }
  rebuildNextLater();
}

// Does nothing once a window is prepared or the restore has run. The window stays out of
// controllers_, so no lookup finds it and onNewWindow is not called until newWindow hands it out.
void MacWindows::prepareFrontWindow() {
  if (prepared_ || restored_) return;
  auto model = desks::WindowModel::make(hosts::Uuid::random().text(), *this);
  // Where the restore leaves its front window: on the hosts page.
  model->setPage(desks::SidebarDestination::kHosts);
  model->setShowsHosts(true);
  prepared_ = std::make_unique<MacWindowController>(std::move(model), *this, context_);
}

void MacWindows::dropPreparedWindow() {
  takesPrepared_ = false;
  prepared_.reset();
}

// Uses up saved.keepers as it goes, so a Rebuild serves for one call only. A pane whose shell was
// not claimed for this window gets null instead of joining one that belongs to another window.
MacWindowController* MacWindows::rebuild(Rebuild& saved, bool onHosts) {
  session::TerminalSession* session = context_.session.get();
  auto join = [&](const SavedPane& pane) -> std::shared_ptr<TerminalHandle> {
    if (session == nullptr) return nullptr;
    if (pane.host) return desks::openSavedHost(pane, *session);
    if (saved.keepers.erase(pane.keeper) == 0) return nullptr;
    auto handle = joinLocalShell(*session, pane.keeper, pane.watching || saved.watched.contains(pane.keeper));
    handle->setSavedDirectory(pane.directory);
    handle->setSavedResume(pane.resume);
    return handle;
  };
  return rebuildWindow(saved.window, join, onHosts);
}

void MacWindows::rebuildNextLater() {
  if (later_.empty()) return;
  // After a timer rather than as a queued call: what the core sends meanwhile
  // (the front window's screens) and the paints go first.
  options_.queue->postAfter(kRebuildPause, [this, alive = std::weak_ptr<int>(alive_)] {
    // A quit meanwhile writes the windows not yet built back to the file.
    if (alive.expired() || quitting_ || later_.empty()) return;
    // Taken off later_ before it is built, so a save does not write the window twice, once as open
    // and once as waiting.
    Rebuild r = std::move(later_.back());
    later_.pop_back();
    if (auto* c = rebuild(r)) showBehindFront(*c);
    // The number is the window's place behind the front one. With three waiting, the first built
    // leaves two and reports 3, and the last reports 1.
    markStartStage(fmt::format("window behind {} built", later_.size() + 1));
    if (later_.empty()) scheduleSave();
    rebuildNextLater();
  });
}

void MacWindows::showBehindFront(MacWindowController& controller) {
  // Keeps show() from taking the focus from the front window. It is switched off again right
  // after, so later shows activate the window as usual.
  controller.setAttribute(Qt::WA_ShowWithoutActivating);
  controller.show();
  controller.setAttribute(Qt::WA_ShowWithoutActivating, false);
  MacWindowController* front = lastFront();
  // Raised only while the app is active; otherwise the front window could jump above the window of
  // another app that the user is working in.
  if (front != nullptr && front != &controller && options_.appActive()) front->raise();
  // Built from the back, each window goes right behind the front one.
  std::erase(order_, &controller);
  // With F and L2 in order, L1 goes in between them, so building from the back ends in the saved
  // order. The minimum gives position 0 when the list is empty.
  order_.insert(order_.begin() + std::min<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(order_.size())), &controller);
}

// The desks are built before any window is made, so a saved window with none left returns null and
// leaves no empty window behind.
MacWindowController* MacWindows::rebuildWindow(
    const SavedWindow& saved, const std::function<std::shared_ptr<TerminalHandle>(const SavedPane&)>& open,
    bool onHosts) {
  std::vector<std::shared_ptr<desks::WindowTab>> desks;
  // The saved selection follows its desk among those that came back: the
  // desk itself, else the next one that did, else the last before it.
  std::optional<std::size_t> selected;
  for (std::size_t i = 0; i < saved.tabs.size(); ++i) {
    auto desk = desks::rebuildDesk(saved.tabs[i], open);
    if (!desk) continue;
    // With four desks saved, desk 1 selected and desks 1 and 2 lost, desk 3 is the first at or
    // after the selection and is selected as index 1. If desk 3 is lost too, value_or below picks
    // the last desk that came back, index 0.
    if (!selected && static_cast<std::int64_t>(i) >= saved.selected) selected = desks.size();
    desks.push_back(std::move(desk));
  }
  if (desks.empty()) return nullptr;
  MacWindowController& c = newWindow();
  const int select = static_cast<int>(selected.value_or(desks.size() - 1));
  if (onHosts) {
    // The page before the desks: a selected desk shown for a moment would
    // build its panes, the terminals' views among them, only to put them
    // away again before the first frame.
    c.model().setPage(desks::SidebarDestination::kHosts);
    c.model().setShowsHosts(true);
  }
  for (auto& desk : desks) c.model().addDesk(std::move(desk), false);
  if (onHosts) {
    c.model().setSelected(select);
    // As selectDesk tells it, the desk's front shell counts as seen.
    desks::WindowTab* desk = c.model().selectedDesk();
    session::TerminalHandle* shown = desk != nullptr ? desk->focusedHandle() : nullptr;
    if (attention() != nullptr && shown != nullptr) attention()->seen(*shown);
  } else {
    c.model().selectDesk(select);
  }
  place(c, saved.frame);
  return &c;
}

// A frame is x, y, width and height; with any other count the window is centred instead. Fractions
// are cut off. Where the app may not place windows, only the size is used.
void MacWindows::place(MacWindowController& controller, const std::optional<std::vector<double>>& frame) {
  if (!frame || frame->size() != 4) return centre(controller);
  const auto& f = *frame;
  const QSize size(static_cast<int>(f[2]), static_cast<int>(f[3]));
  if (options_.placesWindows) controller.setGeometry(QRect(QPoint(static_cast<int>(f[0]), static_cast<int>(f[1])), size));
  else controller.resize(size);
}

// Uses the screen area left free by panels and docks. A window of 800 by 600 in a free area of
// 1920 by 1080 starting at 0,0 lands at 560,240. Without a primary screen it stays where it is.
void MacWindows::centre(MacWindowController& controller) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  QRect frame = controller.geometry();
  frame.moveCenter(screen->availableGeometry().center());
  if (options_.placesWindows) controller.move(frame.topLeft());
}

QString MacWindows::reopenQuestion(std::size_t windows, std::size_t shells, std::size_t agents) {
  QString text = QStringLiteral("Before it did, %1 had %2 window%3 with %4 shell%5 open. Reopen them, each shell in the "
                                "folder it was in?")
                     .arg(QStringLiteral(NORVO_APP_DISPLAY_NAME))
                     .arg(windows)
                     .arg(windows == 1 ? "" : "s")
                     .arg(shells)
                     .arg(shells == 1 ? "" : "s");
  // Has a %1 of its own, so it is built apart and joined on after the markers of the first text
  // are filled. With three shells and one agent it says "one of them"; with two agents, "2 of
  // them".
  if (agents != 0) {
    text += QStringLiteral(" A coding agent ran in ");
    text += agents == 1 ? QStringLiteral("one of them") : QStringLiteral("%1 of them").arg(agents);
    text += QStringLiteral(": the command that resumes its conversation will be typed in, ready to run with Return.");
  }
  return text;
}

void MacWindows::askToReopen() {
  std::size_t shells = 0;
  std::size_t agents = 0;
  for (const auto& w : pending_)
    for (const auto& pane : w.shellPanes()) {
      ++shells;
      // A saved resume command is what marks a pane as having run an agent.
      if (!pane.resume.empty()) ++agents;
    }
  const QString text = reopenQuestion(pending_.size(), shells, agents);
  // Also the result when the box is closed without Reopen or Don't Reopen. pending_ then stays as
  // it is, and later saves keep these windows in the file.
  ReopenAnswer answer = ReopenAnswer::kNotNow;
  if (options_.askReopen) {
    answer = options_.askReopen(text);
  } else {
    QMessageBox box;
    box.setIcon(QMessageBox::Question);
    box.setText(QStringLiteral("Your computer restarted"));
    box.setInformativeText(text);
    QPushButton* reopen = box.addButton(QStringLiteral("Reopen"), QMessageBox::AcceptRole);
    QPushButton* dont = box.addButton(QStringLiteral("Don't Reopen"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    box.setDefaultButton(reopen);
    box.exec();
    answer = box.clickedButton() == reopen ? ReopenAnswer::kReopen
             : box.clickedButton() == dont ? ReopenAnswer::kDontReopen
                                           : ReopenAnswer::kNotNow;
  }
  if (answer == ReopenAnswer::kReopen) {
    std::vector<SavedWindow> windows = std::move(pending_);
    // A moved-from vector may hold anything, so it is cleared. From here on the windows are saved
    // as open ones and no longer as pending.
    pending_.clear();
    session::TerminalSession* session = context_.session.get();
    auto reopen = [session](const SavedPane& pane) -> std::shared_ptr<TerminalHandle> {
      if (session == nullptr) return nullptr;
      // The shells of before ended with the restart, so each pane gets a new one in its saved
      // folder rather than joining a keeper.
      auto handle = openLocalShell(*session, pane.directory);
      handle->setDirectory(pane.directory.empty() ? std::string() : pane.directory);
      if (!pane.resume.empty()) session->typeWhenReady(pane.resume, handle);
      return handle;
    };
    for (const auto& w : windows)
      if (auto* c = rebuildWindow(w, reopen)) c->show();
  } else if (answer == ReopenAnswer::kDontReopen) {
    // Forgets the windows for good: the next save writes the file without them.
    pending_.clear();
  }
  scheduleSave();
}

}  // namespace norvo::app_windows
