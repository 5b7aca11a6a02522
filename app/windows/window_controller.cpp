/*
 * Builds one app window as a splitter of sidebar, content and side panel, and keeps it in step
 * with a window model. Changes run one way: an action changes the model, the model's notification
 * runs the follow step in watchModel, and that refreshes the strip, sidebar selection, title and
 * panel. Splitter drags go the other way, from column widths back into the window state and the
 * model. Closing is a two-pass affair: the first close event may put up a question and be refused,
 * and agreeing closes again. Dialog callbacks hold the window weakly, since they can be answered
 * after it has gone.
 */
#include "app/windows/window_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

#include "app/panel/terminal_side_panel.h"
#include "app/terminal/terminal_view.h"
#include "app/windows/desk_actions.h"
#include "app/windows/dialog_panel.h"
#include "app/windows/app_sidebar.h"
#include "app/windows/least_views.h"
#include "app/kit/sidebar_metrics.h"
#include "app/windows/window_tab_strip.h"
#include "app/windows/window_content.h"
#include "app/windows/window_context.h"
#include "app/windows/window_set.h"
#include "connect/trust_dialogs.h"
#include "desks/shell_facts.h"
#include "app/hosts/team_views.h"
#include "desks/tab_marks.h"
#include "filebrowser/file_transfers.h"
#include "platform/app_folders.h"

namespace norvo::app_windows {

using desks::SidebarDestination;

namespace {
// One count for the whole process, shared by the windows; closePaneInUse raises it.
int beepCount = 0;

// Cuts blanks from both ends and keeps those inside. For "  api \n" the first kept index is 2 and
// the last is 4, so 4 - 2 + 1 = 3 characters remain: "api". Text of blanks alone gives an empty
// string, which applyDeskName stores as no name.
std::string trimmed(const std::string& text) {
  const char* blanks = " \t\n\r\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}
}  // namespace

// Both toggleSidebar and each step of a splitter drag call this, so an unchanged value returns
// early and the strip is not refreshed for every pixel moved.
void MacWindowState::setSidebarHidden(bool hidden) {
  if (hidden == sidebarHidden_) return;
  sidebarHidden_ = hidden;
  notify();
}

// The three columns must exist before watchModel, which runs its follow step at once and touches
// content, sidebar and panel.
MacWindowController::MacWindowController(std::shared_ptr<desks::WindowModel> model, MacWindows& windows,
                                         MacContext& context)
    : model_(std::move(model)), windows_(windows), context_(context) {
  // Closing hides the window without deleting it, so the object still stands when closeEvent hands
  // it to the window set.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setMinimumSize(kMinWidth, kMinHeight);
  resize(kWidth, kHeight);
  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setChildrenCollapsible(true);

  AppSidebar::Actions sidebarActions;
  sidebarActions.open = [this](SidebarDestination page) { openSidebarPage(page); };
  sidebarActions.openSettings = [this] { context_.openSettings(); };
  sidebarActions.collapse = [this] { toggleSidebar(); };
  sidebarActions.openPlace = [this](const std::string& path) { openPlace(path); };
  sidebar_ = new AppSidebar(sidebarSources(), std::move(sidebarActions), app_kit::SidebarMetrics::shared(), split_);
  sidebar_->setMinimumWidth(kSidebarMin);
  sidebar_->setMaximumWidth(kSidebarMax);
  split_->addWidget(sidebar_);

  content_ = new MacWindowContent(*this, split_);
  content_->setMinimumWidth(kContentMin);
  split_->addWidget(content_);

  // The side panel is built when it first opens: a window starts with it
  // closed, and its segments cost the first window's drawing time.
  panel_ = new QWidget(split_);
  panel_->setFixedWidth(kPanelWidth);
  split_->addWidget(panel_);
  // The sidebar and the panel may be dragged down to width 0, which panelSplitMoved reads as
  // hidden or closed; the content may not.
  split_->setCollapsible(0, true);
  split_->setCollapsible(1, false);
  split_->setCollapsible(2, true);
  // Width gained when the window grows goes to the content alone.
  split_->setStretchFactor(0, 0);
  split_->setStretchFactor(1, 1);
  split_->setStretchFactor(2, 0);
  // 17% of 1100 is 187, below the least sidebar width of 220, so the columns start at 220, 880 and
  // 0, which add up to 1100.
  split_->setSizes({static_cast<int>(kWidth * 0.17) < kSidebarMin ? kSidebarMin : static_cast<int>(kWidth * 0.17),
                    kWidth - kSidebarMin, 0});
  panel_->hide();
  // The splitter sends this for a moved handle, not for setSizes or setVisible, so toggleSidebar
  // and syncSidePanel do not come back through panelSplitMoved.
  connect(split_, &QSplitter::splitterMoved, this, [this] { panelSplitMoved(); });
  setCentralWidget(split_);
  resize(kWidth, kHeight);

  watchModel();
  updateTitle();
  syncSidePanel();
  if (context_.teams != nullptr) invitationAlert_ = new app_hosts::TeamInvitationAlert(*context_.teams, this);
}

MacWindowController::~MacWindowController() = default;

// The lambdas capture the context, not the window, and read it at each call, so counts and names
// are current. The sync pointer is instead copied here: one set on the context after the window is
// made does not reach this sidebar.
AppSidebar::Sources MacWindowController::sidebarSources() {
  MacContext* context = &context_;
  AppSidebar::Sources sources;
  // Hosts of the book plus config hosts not saved in it, so a host in both counts once.
  sources.hostCount = [context] {
    return static_cast<int>(context->connect.book().hosts.size() + context->connect.unsavedConfigHosts().size());
  };
  sources.knownHostCount = [context] { return static_cast<int>(context->connect.trustedKeys().size()); };
  sources.forwardCount = [context] { return context->forwards.runningCount(); };
  sources.forwardsChanged = &context->forwards;
  sources.running = &context->running;
  sources.sync = context->sync;
  sources.deviceName = [context] { return context->session->deviceName().name(); };
  sources.deviceNameChanged = &context->session->deviceName();
  sources.syncEnabled = [context] { return context->syncEnabled(); };
  sources.files = model_->filesPanes().get();
  sources.connect = &context->connect;
  return sources;
}

void MacWindowController::fillMoreMenu(QMenu& menu) { paneMenu().fill(menu); }

void MacWindowController::watchModel() {
  // Brings the whole window in line with the model; it runs at each model notification and once at
  // the end of watchModel.
  auto follow = [this] {
    // Subscriptions belong to the desks of the moment. Dropping them all and subscribing afresh
    // covers desks that were added or removed, and keeps a desk from being watched twice.
    deskWatches_.clear();
    for (const auto& desk : model_->tabs()) {
      // A change within a desk touches just its tab and the title; the content is refreshed on
      // model changes.
      deskWatches_.push_back(desk->subscribe([this] {
        content_->strip()->refresh();
        updateTitle();
      }));
    }
    content_->refresh();
    // No row is marked while a desk is in front. With no desks at all the page's row is marked,
    // even if the model does not ask for a page.
    sidebar_->setSelection(canShowDesk() ? std::nullopt : std::optional(model_->page()));
    updateTitle();
    syncSidePanel();
  };
  modelWatch_ = model_->subscribe(follow);
  auto counts = [this] { sidebar_->refresh(); };
  // These three fields feed the host and known-host counts in sidebarSources.
  for (auto field : {connect::ConnectField::kBook, connect::ConnectField::kConfigHosts,
                     connect::ConnectField::kTrustedKeys})
    countWatches_.push_back(context_.connect.observe(field).subscribe(counts));
  stateWatch_ = state_.subscribe([this] { content_->strip()->setSidebarHidden(state_.sidebarHidden()); });
  // Subscribing covers later changes; this call applies the model as it stands now.
  follow();
}

// The gate for desk actions: a desk hidden behind a sidebar page must not be changed by a shortcut
// meant for what is on screen.
bool MacWindowController::canShowDesk() const { return !model_->showsHosts() && !model_->tabs().empty(); }

void MacWindowController::updateTitle() {
  QString title;
  if (canShowDesk()) {
    const desks::WindowTab* desk = model_->selectedDesk();
    title = desk != nullptr ? QString::fromStdString(model_->title(*desk)) : QStringLiteral(NORVO_APP_DISPLAY_NAME);
  } else {
    title = pageTitle(model_->page());
  }
  // All desks are looked at, not just the selected one, so a shell waiting on a desk out of sight
  // still marks the window. The loop stops at the first, so the mark is put in front once: "●
  // build", however many wait.
  for (const auto& desk : model_->tabs()) {
    desks::TabMarks marks;
    for (const auto& [id, handle] : desk->handles())
      if (handle) marks.add(*handle);
    if (marks.waiting) {
      title.prepend(QStringLiteral("● "));
      break;
    }
  }
  if (windowTitle() != title) setWindowTitle(title);
}

// Swaps the empty column for the real panel on the first call that finds snippets and history, and
// returns the same panel from then on. Without either it returns the empty column and may still
// build later.
QWidget* MacWindowController::sidePanel() {
  if (panelBuilt_ || context_.snippets == nullptr || !context_.history) return panel_;
  // Tests that make windows without the app's snippets and history keep
  // the empty column.
  panelBuilt_ = true;
  app_panel::PanelSources panelSources{context_.session, *context_.snippets, context_.connect, context_.history(),
                                       [this](const ::terminal::v1::TerminalPort& port, const session::TerminalHandle& handle) {
                                         context_.openPort(port.port(), port.process(), handle, this);
                                       },
                                       platform::homeFolder()};
  auto* panel = new app_panel::TerminalSidePanel(std::move(panelSources), model_);
  panel->setFixedWidth(kPanelWidth);
  // replaceWidget gives the old column back without a parent, so it must be deleted here. The new
  // panel takes over its place and its hidden state, and syncSidePanel then shows it.
  delete split_->replaceWidget(split_->indexOf(panel_), panel);
  panel_ = panel;
  return panel_;
}

// The panel needs both the model's wish and a desk in front. Going to a sidebar page hides it but
// leaves panelOpen as it was, so it returns with the desk.
void MacWindowController::syncSidePanel() {
  const bool open = model_->panelOpen() && canShowDesk();
  if (open) sidePanel();
  if (panel_->isVisible() == open) return;
  panel_->setVisible(open);
  // The column starts collapsed to nothing: opening gives it its width,
  // taken from the content.
  QList<int> sizes = split_->sizes();
  if (open && sizes.size() == 3 && sizes[2] < kPanelWidth) {
    // From 220, 880 and 0 this gives 220, 570 and 310. A content of 500 would drop to 190, so it
    // is held at 280; the sizes then exceed the window and the splitter scales them to fit.
    sizes[1] = std::max(kContentMin, sizes[1] - (kPanelWidth - sizes[2]));
    sizes[2] = kPanelWidth;
    split_->setSizes(sizes);
  }
}

void MacWindowController::panelSplitMoved() {
  const QList<int> sizes = split_->sizes();
  // A sidebar dragged to nothing counts as hidden, as if toggled, so the strip hears of both the
  // same way.
  state_.setSidebarHidden(sizes.value(0) == 0);
  // A panel collapsed by its divider closes the panel in the model.
  if (!canShowDesk()) return;
  // Behind a sidebar page the panel is hidden for another reason, hence the return above: dragging
  // the sidebar there must not close the panel in the model.
  const bool collapsed = sizes.value(2) == 0 || !panel_->isVisible();
  // Equal values mean the two disagree: panelOpen true with a collapsed column sets it to false.
  // When they agree the model is left alone, which spares a notification per drag step.
  if (model_->panelOpen() == collapsed) model_->setPanelOpen(!collapsed);
}

// The qualified name is needed: inside the class, plain split is the accessor of the splitter.
void MacWindowController::splitPane(layout::SplitAxis axis) { app_windows::split(*model_, axis); }

void MacWindowController::equalizeSplits() { model_->equalizeSplits(); }

void MacWindowController::toggleZoomPane() {
  desks::WindowTab* desk = model_->selectedDesk();
  if (model_->canZoomPane() && desk != nullptr) desk->tab().toggleZoom();
}

// With a page in front there is no pane to add a tab to, so a new desk is opened instead.
void MacWindowController::newTabInPane() {
  if (canShowDesk()) model_->newTabInPane();
  else model_->newDesk();
}

// The new desk takes after the focused pane if a desk is in front; otherwise there is nothing to
// take after.
void MacWindowController::openNewDesk() {
  if (canShowDesk()) model_->newDeskLikeFocused();
  else model_->newDesk();
}

void MacWindowController::selectDeskAt(int index) {
  // Positions count from 0: with three desks 0 to 2 select one, and anything else is ignored.
  if (index >= 0 && index < static_cast<int>(model_->tabs().size())) model_->selectDesk(index);
}

void MacWindowController::renameSelectedDesk() {
  desks::WindowTab* desk = model_->selectedDesk();
  if (desk != nullptr && canShowDesk()) askRename(*desk);
}

void MacWindowController::takeKeyboardBack() {
  if (desks::WindowTab* desk = model_->showsDesk() ? model_->selectedDesk() : nullptr) {
    // Focusing the pane that already has the desk's focus hands it the keyboard without changing
    // which pane is in use.
    desk->tab().focus(desk->tab().focus());
  } else if (QWidget* page = centralWidget()) {
    page->setFocus(Qt::OtherFocusReason);
  }
}

// Does one of three things: asks to close the focused pane of the desk in front, beeps when desks
// lie behind a sidebar page, or closes a window that has no desks.
void MacWindowController::closePaneInUse() {
  if (canShowDesk()) {
    desks::WindowTab* desk = model_->selectedDesk();
    if (model_->showsDesk() && desk != nullptr) model_->askToClosePane(desk->tab().focus(), false);
    return;
  }
  if (!model_->tabs().empty()) {
    // The pane that would close is out of sight here, so nothing is closed.
    ++beepCount;
    QApplication::beep();
    return;
  }
  // With no desks askToClose agrees at once, so the window goes without a question.
  close();
}

void MacWindowController::closeTabInFront() {
  if (canShowDesk()) model_->askToCloseDesk(model_->selected(), false);
}

// The model picks the shell; when it names none, nothing happens.
void MacWindowController::endShellInUse() {
  if (session::TerminalHandle* shell = model_->endShellInUse())
    model_->askToClosePane(desks::PaneID::terminal(shell->id()), true);
}

int MacWindowController::beeps() { return beepCount; }

// Builds both dialogs up front: the warning's action carries the finished forget question, so the
// second needs nothing from the shell when it appears.
void MacWindowController::showKeyChanged(std::uint64_t terminalID) {
  const session::TerminalHandle* shell = nullptr;
  for (const auto& desk : model_->tabs()) {
    if ((shell = desk->handle(terminalID)) != nullptr) break;
  }
  // The shell may have left this window, or its key trouble may be settled, by the time this is
  // called.
  if (shell == nullptr || !shell->hostKeyChanged()) return;
  // A copy, because the dialogs outlive this call and perhaps the shell.
  const core::v1::HostKeyChanged changed = *shell->hostKeyChanged();
  QPointer<MacWindowController> self(this);
  const connect::DialogNames names = context_.dialogNames();
  kit::DialogContent forget = connect::forgetKeyDialog(changed.host(), [self, terminalID] {
    if (self) self->model().forgetKeyAndReconnect(terminalID);
  }, names.syncing());
  kit::DialogContent content = connect::hostKeyChangedDialog(
      changed,
      [self, forget] {
        // A later turn, once this dialog has gone; without the window the
        // question stands on its own.
        QMetaObject::invokeMethod(
            qApp, [self, forget] { MacDialog::make(forget, self.data())->show(); }, Qt::QueuedConnection);
      },
      names);
  MacDialog::make(std::move(content), this)->show();
}

void MacWindowController::runAgain(const std::string& command, session::TerminalHandle& shell) {
  context_.session->write(command, true, shell.id());
  // Sent apart from the command and after it, so the return acts as a key press and not as part of
  // the pasted text.
  context_.session->write("\r", false, shell.id());
  context_.showPane(shell);
}

void MacWindowController::runSnippet(const snippets::Snippet& snippet, session::TerminalHandle& shell) {
  context_.session->write(snippet.text, true, shell.id());
  // Without Return the snippet stays at the prompt, where the user can edit it before running it.
  if (snippet.pressReturn) context_.session->write("\r", false, shell.id());
  context_.showPane(shell);
}

void MacWindowController::askRename(desks::WindowTab& desk) {
  // The dialog may outlast the desk, so the desk's shared owner is looked up to get a weak
  // reference. A desk that is not in this window finds none, and no dialog appears.
  std::weak_ptr<desks::WindowTab> weakDesk;
  for (const auto& d : model_->tabs())
    if (d.get() == &desk) weakDesk = d;
  if (weakDesk.expired()) return;
  QPointer<MacWindowController> self(this);
  // Shared by two buttons: Rename passes the field's text, and Clear Name passes an empty one
  // whatever the field holds.
  auto apply = [self, weakDesk](const std::string& text) {
    if (auto d = weakDesk.lock(); self && d) self->applyDeskName(*d, text);
  };
  kit::DialogContent content(kit::DialogContent::Glyph{"✎", kit::DialogContent::Tone::kTint}, "Rename Desk",
                             {{"Cancel", kit::DialogContent::Action::Kind::kSecondary, [](const std::string&) {}},
                              {"Clear Name", kit::DialogContent::Action::Kind::kSecondary,
                               [apply](const std::string&) { apply(""); }},
                              {"Rename", kit::DialogContent::Action::Kind::kPrimary, apply}});
  content.paragraphs = {
      "The name stays whatever runs on the desk, until you clear it. Empty: the desk is named after what runs on it."};
  kit::DialogContent::Field field;
  field.label = "Name";
  field.initial = desk.tab().name();
  // The prompt shows the title taken from the desk's first shell, a hint of what an unnamed desk
  // would be called. A desk without shells gets no prompt.
  if (const session::TerminalHandle* first = desk.firstHandle()) {
    const desks::ShellFacts facts = desks::WindowModel::shellFacts(*first);
    field.prompt = desks::TabModel::paneTitle(&facts, model_->displayName(first));
  }
  content.field = std::move(field);
  MacDialog::make(std::move(content), this)->show();
}

// Made afresh at each call. The menu shares the model but holds the window weakly, so its actions
// do nothing once the window is gone.
app_panes::PaneMenu MacWindowController::paneMenu() {
  app_panes::PaneMenu menu;
  menu.model = model_;
  QPointer<MacWindowController> self(this);
  menu.rename = [self](desks::WindowTab& desk) {
    if (self) self->askRename(desk);
  };
  menu.sendFile = [self] {
    if (self) self->sendFilesToHost();
  };
  // Find goes to whatever has the keyboard, as its shortcut would; the menu's
  // button never takes the keyboard, so that is the terminal last typed in.
  menu.find = [self] {
    // The cast gives null when the keyboard is in something other than a terminal, and Find then
    // does nothing.
    auto* terminal = qobject_cast<app_terminal::TerminalView*>(self ? self->focusWidget() : nullptr);
    if (terminal != nullptr) terminal->runAction(terminalkit::TerminalAction::find);
  };
  return menu;
}

void MacWindowController::sendFilesToHost() {
  if (!model_->canSendFiles() || model_->app().session() == nullptr) return;
  const desks::WindowTab* desk = model_->selectedDesk();
  const session::TerminalHandle* front = desk->focusedHandle();
  // focusedHandle gives a plain pointer; the desk's map has the shared one, which is needed to
  // notice later that the shell has gone.
  const auto it = front != nullptr ? desk->handles().find(front->id()) : desk->handles().end();
  if (it == desk->handles().end()) return;
  // Weak, so an open file panel does not keep an ended shell alive.
  std::weak_ptr<session::TerminalHandle> shell = it->second;
  // A sheet of this window: several files, no folders. The panel has no
  // message line of its own, so its title carries the question.
  auto* panel = new QFileDialog(this);
  panel->setFileMode(QFileDialog::ExistingFiles);
  panel->setAcceptMode(QFileDialog::AcceptOpen);
  panel->setLabelText(QFileDialog::Accept, QStringLiteral("Send"));
  panel->setWindowTitle(QString::fromStdString("Choose files to send to " + model_->displayName(front)));
  panel->setWindowModality(Qt::WindowModal);
  panel->setAttribute(Qt::WA_DeleteOnClose);
  // The panel is this window's child, so it goes with the window and the
  // answer never reaches a controller that has gone.
  connect(panel, &QFileDialog::filesSelected, this, [this, shell](const QStringList& files) {
    // The panel can stay open for long, so shell and session are checked again before anything is
    // copied.
    auto handle = shell.lock();
    if (!handle || model_->app().session() == nullptr) return;
    // Copies first, so a chosen file may move or go while its upload runs.
    std::vector<std::string> paths;
    for (const QString& path : files) paths.push_back(path.toStdString());
    filebrowser::uploadStaged(filebrowser::StagedFile::stageAll(paths), handle, *model_->app().session());
  });
  panel->open();
}

// Blank text becomes an empty name, which hands the title back to what runs on the desk. The
// change is saved with the app's layout.
void MacWindowController::applyDeskName(desks::WindowTab& desk, const std::string& text) {
  desk.tab().setName(trimmed(text));
  model_->app().scheduleSave();
}

// The path leads through the tree to the split whose shares change; the tree with the new
// fractions then replaces the desk's old one.
void MacWindowController::resizeSplit(desks::WindowTab& desk, const std::vector<std::size_t>& path,
                                      const std::vector<double>& fractions) {
  desk.tab().setTree(desk.tab().tree().settingFractions(fractions, path));
  model_->app().scheduleSave();
}

void MacWindowController::openSidebarPage(SidebarDestination page) {
  // Running shells have no page of their own; they are listed with the hosts, so that row opens
  // the hosts page.
  model_->setPage(page == SidebarDestination::kRunning ? SidebarDestination::kHosts : page);
  // This is what puts the page in the desk's place; choosing the page alone would leave a desk in
  // front.
  model_->setShowsHosts(true);
}

void MacWindowController::openPlace(const std::string& path) {
  openSidebarPage(SidebarDestination::kFiles);
  const auto& panes = model_->filesPanes();
  if (!panes) return;
  // The keys then act on the folder the user went to, as after a click in it.
  const auto& pane = panes->active();
  pane->go(path, true);
  // A counter rather than a flag: going from 4 to 5 makes a new request each time, with nothing to
  // reset after the keyboard has moved.
  pane->keyboardRequest.set(pane->keyboardRequest() + 1);
}

// Changes the model alone. Pressed on a sidebar page, it is remembered and takes effect once a
// desk is in front.
void MacWindowController::togglePanel() { model_->setPanelOpen(!model_->panelOpen()); }

void MacWindowController::toggleSidebar() {
  QList<int> sizes = split_->sizes();
  if (sizes.size() < 3) return;
  const bool hidden = sizes[0] == 0;
  sidebar_->setVisible(hidden);
  // Set by hand, since hiding a column moves no handle and panelSplitMoved does not run. At width
  // 220 hidden is false, so the sidebar goes and the state becomes true.
  state_.setSidebarHidden(!hidden);
}

// For 1 the text speaks of "Its desk's shells"; for 3 it reads "Its 3 desks' shells end, as
// closing each desk ends them." Both finish with the same sentence on other devices' shells.
QString MacWindowController::closeQuestionText(std::size_t desks) {
  const QString ending = QStringLiteral(" Shells another device started keep running.");
  if (desks == 1) return QStringLiteral("Its desk's shells end, as closing the desk ends them.") + ending;
  return QStringLiteral("Its %1 desks' shells end, as closing each desk ends them.").arg(desks) + ending;
}

// False means "not now", not "no": the dialog does not block, and its answer arrives later.
// Quitting, an earlier agreement and a window without desks pass unasked.
bool MacWindowController::askToClose() {
  if (windows_.isQuitting() || closeAgreed_ || model_->tabs().empty()) return true;
  // A second close attempt while the question is up is refused without a second dialog.
  if (asking_) return false;
  asking_ = true;
  QPointer<MacWindowController> self(this);
  kit::DialogContent content(kit::DialogContent::Glyph{"?", kit::DialogContent::Tone::kNeutral}, "Close this window?",
                             {{"Cancel", kit::DialogContent::Action::Kind::kSecondary,
                               [self](const std::string&) {
                                 if (self) self->asking_ = false;
                               }},
                              {"Close", kit::DialogContent::Action::Kind::kPrimary, [self](const std::string&) {
                                 if (!self) return;
                                 self->asking_ = false;
                                 // Must be set before close, whose event comes back into
                                 // askToClose and would otherwise ask again.
                                 self->closeAgreed_ = true;
                                 self->close();
                               }}});
  content.paragraphs = {closeQuestionText(model_->tabs().size()).toStdString()};
  // Leaving the dialog without a button must clear the flag too, or the window could never ask,
  // and so never close, again.
  content.cancel = [self] {
    if (self) self->asking_ = false;
  };
  MacDialog::make(std::move(content), this)->show();
  return false;
}

void MacWindowController::closeEvent(QCloseEvent* event) {
  // A repeated close event is accepted without telling the model and the window set a second time.
  if (closed_) return event->accept();
  if (!askToClose()) return event->ignore();
  // Set before the model and the window set are told, so moves, resizes and activations that
  // follow no longer reach the window set.
  closed_ = true;
  event->accept();
  // While the app quits the shells stay with their keepers.
  if (windows_.isQuitting()) model_->closePages();
  else model_->windowWillClose();
  // Comes last, after the model has dealt with its shells or pages.
  windows_.windowClosed(*this);
}

void MacWindowController::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (!closed_) windows_.scheduleSave();
}

void MacWindowController::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (!closed_) windows_.scheduleSave();
}

// Qt makes a window's native window again when the first web page enters
// it, to draw it with OpenGL; the window is deactivated as the old one goes.
// The front window takes the keyboard back once its new one shows (without
// a window manager nothing else would give it back).
bool MacWindowController::event(QEvent* event) {
  // The id also changes when the old native window goes, and is then 0; the new one is what
  // matters here.
  if (event->type() == QEvent::WinIdChange && internalWinId() != 0) {
    // The first native window is not a remade one, so it takes no focus. A later one does so if no
    // window of the app is active and this one was last in front, so it never pulls the keyboard
    // from another of the app's windows.
    if (nativeMade_ && !closed_ && QApplication::activeWindow() == nullptr && windows_.lastFront() == this)
      activateWindow();
    nativeMade_ = true;
  }
  return QMainWindow::event(event);
}

void MacWindowController::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Activation changes come for losing the front as well as gaining it; just the gain is reported,
  // and not by a window already closed.
  if (event->type() != QEvent::ActivationChange || !isActiveWindow() || closed_) return;
  windows_.becameKey(*this);
}

}  // namespace norvo::app_windows

#include "moc_window_controller.cpp"
