/*
 * Fills a window below its tab strip with either one sidebar page or the panes of the selected
 * desk. MacWindowContent::refresh chooses between them from the window's model and replaces the
 * shown widget only when the page or the desk is another one. MacPage builds the view of one
 * destination and ties it to the shared context and the window's search text. MacPanes turns a
 * desk's pane tree into splits, keeps its terminal and page widgets through rebuilds, and passes
 * focus on afterwards. Pane callbacks hold desks, shells and web pages weakly and check them when
 * they run, while the controller and context are held plainly and must outlive these widgets.
 */
#include "app/windows/window_content.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

#include "app/files/files_page.h"
#include "app/files/files_pane_toolbar.h"
#include "app/files/files_view.h"
#include "app/help/help_view.h"
#include "app/history/history_view.h"
#include "app/forwards/port_forwarding_view.h"
#include "app/hosts/cloud_inventory_sheet.h"
#include "app/hosts/hosts_view.h"
#include "app/hosts/import_hosts_sheet.h"
#include "app/hosts/let_in_sheet.h"
#include "app/hosts/team_views.h"
#include "app/keys/keys_view.h"
#include "app/kit/components.h"
#include "app/settings/about_pane.h"
#include "app/snippets/snippets_view.h"
#include "app/terminal/terminal_view.h"
#include "app/windows/desk_actions.h"
#include "app/windows/dialog_panel.h"
#include "app/windows/drag_drop.h"
#include "app/windows/known_hosts_view.h"
#include "app/windows/least_views.h"
#include "app/windows/window_tab_strip.h"
#include "app/windows/window_context.h"
#include "app/windows/window_controller.h"
#include "app/windows/window_set.h"
#include "app/kit/desktop_open.h"
#include "attention/attention.h"
#include "desks/shell_facts.h"
#include "platform/app_folders.h"
#include "settings/terminal_settings_store.h"

namespace norvo::app_windows {

using desks::PaneID;
using desks::SidebarDestination;

// ---- The sidebar page

namespace {

// What the hosts page asks of its window, through the app's shared context
// and the window's own model.
connect::HostsActions hostsActions(MacWindowController& controller) {
  // The actions copy this plain pointer, so the controller must outlive the hosts view they are
  // given to.
  MacWindowController* c = &controller;
  connect::HostsActions actions;
  actions.connect = [c](const cv1::Destination& destination) { c->context().connectTo(destination, c); };
  actions.openRunning = [c](const session::RunningShell& shell) { c->context().openRunning(shell, c); };
  actions.reconnect = [c](const session::RunningShell& shell) { c->context().reconnectRunning(shell); };
  actions.openDesk = [c](const layout::ArrangedDesk& desk, const layout::DeskRoom& room) {
    c->context().openDesk(desk, room, c);
  };
  actions.openConsole = [c](const hosts::SavedHost& host) { c->context().openConsole(host, c); };
  // Asked anew at each call, and false as long as the context has no sync object.
  actions.syncing = [c] { return c->context().sync != nullptr && c->context().sync->syncing(); };
  return actions;
}

// The window's search text, which every page shares, through a model that
// may go before the page does.
std::function<std::string()> searchGetter(std::weak_ptr<desks::WindowModel> model) {
  // Once the model is gone the text reads as empty, which is the same as no search.
  return [model = std::move(model)] {
    auto m = model.lock();
    return m ? m->search() : std::string();
  };
}

// The writing half of searchGetter: with the model gone, the text is dropped.
std::function<void(std::string)> searchSetter(std::weak_ptr<desks::WindowModel> model) {
  return [model = std::move(model)](std::string text) {
    if (auto m = model.lock()) m->setSearch(std::move(text));
  };
}

}  // namespace

app_help::HelpView* MacPage::helpView(MacWindowController& controller) {
  std::weak_ptr<desks::WindowModel> model = controller.model().shared_from_this();
  app_help::HelpView::Sources sources;
  // The place in the help is kept in the window's model, so it outlasts this view, which refresh()
  // throws away when another page is shown.
  sources.navigation = &controller.model().help;
  const std::optional<helpbook::HelpLibrary>& library = helpbook::helpLibrary(app_settings::appVersionText());
  // The view gets a pointer to the library, not a copy, or null when there is none.
  sources.library = library ? &*library : nullptr;
  sources.folder = helpbook::helpFolder();
  sources.appName = std::string(desks::kAppDisplayName);
  app_help::HelpView::Search search;
  search.get = searchGetter(model);
  search.set = searchSetter(model);
  // The text is read and written through the weak functions above, but changes are heard from the
  // model itself.
  search.changed = &controller.model();
  MacContext* context = &controller.context();
  help_ = new app_help::HelpView(std::move(sources), std::move(search),
                                 [context](const std::string& url) { context->openURL(url); }, this);
  return help_;
}

// Calls context.history without a check, so it must be set: the constructor tests that before it
// comes here. Running a command again does nothing once the window has gone.
app_history::HistoryView* MacPage::historyView(MacWindowController& controller) {
  MacContext& context = controller.context();
  std::weak_ptr<desks::WindowModel> model = controller.model().shared_from_this();
  QPointer<MacWindowController> window(&controller);
  app_history::HistoryView::Sources sources{
      context.history(), context.connect, context.paneInUse,
      [window](const std::string& command, session::TerminalHandle& shell) {
        if (window) window->runAgain(command, shell);
      }};
  app_history::HistoryView::Search search;
  search.get = searchGetter(model);
  search.set = searchSetter(model);
  search.changed = &controller.model();
  history_ = new app_history::HistoryView(std::move(sources), std::move(search), this);
  return history_;
}

// Puts the keyboard into the search field the user would expect. The files page can show two
// panes, each with its own field, so there the active pane decides and not the first field found.
void MacPage::focusSearch() {
  app_kit::NVSearchField* search = nullptr;
  if (files_ != nullptr) {
    for (app_files::FilesView* pane : {files_->leftPane(), files_->rightPane()})
      if (pane != nullptr && pane->isVisible() && pane->model() == files_->panes().active())
        search = pane->toolbar()->searchField();
  } else {
    // Other pages are searched through their child widgets, hidden ones included, and the first
    // visible field is taken.
    const auto fields = findChildren<app_kit::NVSearchField*>();
    const auto shown = std::find_if(fields.begin(), fields.end(), [](const auto* f) { return f->isVisible(); });
    if (shown != fields.end()) search = *shown;
  }
  // With no field on show, the keyboard stays where it is.
  if (search == nullptr || !search->isVisible()) return;
  search->field()->setFocus(Qt::ShortcutFocusReason);
  // The old search is selected, so typing replaces it.
  search->field()->selectAll();
}

app_files::FilesPage* MacPage::filesPage(MacWindowController& controller) {
  MacContext& context = controller.context();
  std::weak_ptr<desks::WindowModel> model = controller.model().shared_from_this();
  app_files::FilesContext files;
  files.connect = &context.connect;
  files.queue = context.session ? context.session->queue() : nullptr;
  files.texts = app_files::filesTexts();
  // Themes and font are read once, as the page is made. Without a settings store the fields keep
  // their defaults.
  if (context.settings != nullptr) {
    const terminalkit::TerminalSettings settings = context.settings->terminalSettings();
    files.themes = settings.themes;
    files.font = settings.font;
  }
  app_files::FilesPage::Search search{searchGetter(model), searchSetter(model), &controller.model()};
  files_ = new app_files::FilesPage(controller.model().filesPanes(), std::move(files), std::move(search), true, this);
  return files_;
}

// Each branch builds the view for one destination, adds it to the column and returns. The files,
// history and snippets branches also need their data to be there. A destination that no branch
// takes, or whose data is absent, gets the plain heading at the end.
MacPage::MacPage(MacWindowController& controller, SidebarDestination page, QWidget* parent)
    : QWidget(parent), page_(page) {
  // Ctrl+F finds, as in any Linux program: a page shows no terminal, so the
  // plain Ctrl key is no shell's here. Only while the page is shown.
  auto* find = new QAction(this);
  find->setObjectName(QStringLiteral("page.find"));
  find->setShortcut(QKeySequence::Find);
  // The shortcut works wherever the focus lies in the window, not just inside the page.
  find->setShortcutContext(Qt::WindowShortcut);
  connect(find, &QAction::triggered, this, &MacPage::focusSearch);
  // A shortcut only fires once its action belongs to a widget, so making the action is not enough.
  addAction(find);
  auto* column = new QVBoxLayout(this);
  // Hosts and running shells get the same view, built the same way. Going from one to the other
  // still makes a new MacPage, because refresh() compares destinations.
  if (page == SidebarDestination::kHosts || page == SidebarDestination::kRunning) {
    column->setContentsMargins(0, 0, 0, 0);
    MacContext& context = controller.context();
    std::weak_ptr<desks::WindowModel> model = controller.model().shared_from_this();
    hosts_ = new app_hosts::HostsView(context.connect, context.running, hostsActions(controller),
                                      app_hosts::SearchBinding{searchGetter(model), searchSetter(model)}, this);
    // Set after the view is made, because leastDeskRoom takes the view itself.
    hosts_->leastDeskRoom = app_hosts::leastDeskRoom(context.settings, hosts_);
    // The sheets are made on demand by these functions. Capturing `context` by reference binds
    // them to the shared MacContext and not to the local name, so they stay valid after the
    // constructor returns, for as long as the context lives.
    app_hosts::HostsView::Sheets sheets;
    sheets.source = [&context](const ::norvo::connect::HostSource& source, auto done, QWidget* parent) -> QDialog* {
      if (source.kind == ::norvo::connect::HostSource::Kind::kCloud)
        return new app_hosts::CloudInventorySheet(context.connect, source.provider, source.existing, done, parent);
      // The import sheet's callback takes no argument, so `done` is given an empty value. The
      // cloud sheet above is handed `done` itself.
      return new app_hosts::ImportHostsSheet(context.connect, context.session, [done] { done(std::nullopt); }, parent);
    };
    sheets.letIn = [&context](const hosts::SavedHost& host, std::function<void()> done, QWidget* parent) -> QDialog* {
      auto state = ::norvo::connect::LetInSheet::make(host, context.connect,
                                                     ::norvo::connect::hostKeysThrough(context.session), std::move(done));
      return new app_hosts::LetInSheet(std::move(state), context.connect, parent);
    };
    sheets.team = [&context](const hosts::HostGroup& group, ::norvo::connect::TeamPresentation presenting,
                             std::function<void()> done, QWidget* parent) -> QDialog* {
      return app_hosts::teamPresentation(group, presenting, context.connect, context.teams, std::move(done), parent);
    };
    sheets.teamActions = [&context](const hosts::HostGroup& group,
                                    std::function<void(::norvo::connect::TeamPresentation)> present,
                                    QWidget* parent) -> QWidget* {
      app_hosts::TeamActions::Sources sources;
      sources.connect = &context.connect;
      sources.sync = context.sync;
      // The identity is looked up at each call, so a key that arrives after the sheet is built is
      // still found. Until then the answer is empty.
      sources.deviceKey = [session = context.session]() -> std::optional<std::string> {
        if (!session->identity()) return std::nullopt;
        return session->identity()->authorizedKey();
      };
      sources.appName = std::string(desks::kAppDisplayName);
      sources.present = std::move(present);
      return new app_hosts::TeamActions(group, std::move(sources), parent);
    };
    hosts_->setSheets(std::move(sheets));
    column->addWidget(hosts_, 1);
    // Brings a search changed elsewhere into the field. Text typed in the field is already the
    // model's text by the time of the notice, so the comparison keeps typing from setting off a
    // second search.
    searchWatch_ = controller.model().subscribe([this, model] {
      auto m = model.lock();
      if (m && hosts_->searchField()->text().toStdString() != m->search()) hosts_->searchChanged();
    });
    return;
  }
  if (page == SidebarDestination::kFiles && controller.model().filesPanes()) {
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(filesPage(controller), 1);
    return;
  }
  if (page == SidebarDestination::kKnownHosts) {
    column->setContentsMargins(0, 0, 0, 0);
    MacContext& context = controller.context();
    std::weak_ptr<desks::WindowModel> model = controller.model().shared_from_this();
    KnownHostsView::Sources sources;
    sources.session = context.session;
    sources.connect = &context.connect;
    sources.sync = context.sync;
    sources.records = &context.records;
    sources.names = context.dialogNames();
    KnownHostsView::Search search;
    search.get = searchGetter(model);
    search.set = searchSetter(model);
    search.changed = &controller.model();
    knownHosts_ = new KnownHostsView(std::move(sources), std::move(search), this);
    column->addWidget(knownHosts_, 1);
    return;
  }
  if (page == SidebarDestination::kKeys) {
    // The page shows the device key the session holds as it opens.
    column->setContentsMargins(0, 0, 0, 0);
    MacContext& context = controller.context();
    app_keys::KeysView::Sources sources;
    sources.identity = context.session->identity();
    sources.session = context.session;
    sources.records = &context.records;
    sources.connect = &context.connect;
    sources.appName = std::string(desks::kAppDisplayName);
    sources.push = context.keysPush;
    keys_ = new app_keys::KeysView(std::move(sources), this);
    column->addWidget(keys_, 1);
    return;
  }
  if (page == SidebarDestination::kHelp) {
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(helpView(controller), 1);
    return;
  }
  if (page == SidebarDestination::kForwarding) {
    column->setContentsMargins(0, 0, 0, 0);
    MacContext& context = controller.context();
    forwarding_ = new app_forwards::PortForwardingView(context.forwards, context.connect,
                                                       [this](const QUrl& url) { app_kit::openOnDesktop(url, this); }, this);
    column->addWidget(forwarding_, 1);
    return;
  }
  if (page == SidebarDestination::kHistory && controller.context().history) {
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(historyView(controller), 1);
    return;
  }
  if (page == SidebarDestination::kSnippets && controller.context().snippets != nullptr) {
    column->setContentsMargins(0, 0, 0, 0);
    MacContext& context = controller.context();
    std::weak_ptr<desks::WindowModel> model = controller.model().shared_from_this();
    app_snippets::SnippetsView::Sources sources{*context.snippets, context.connect, [&context] {
                                                  return context.sync != nullptr && context.sync->syncing();
                                                }};
    sources.syncChanged = context.sync;
    QPointer<MacWindowController> window(&controller);
    // The shell is looked up at the moment of the click. False means that nothing was run, either
    // for want of a shell in use or because the window is gone.
    sources.run = [&context, window](const snippets::Snippet& snippet) {
      session::TerminalHandle* shell = context.paneInUse();
      if (shell == nullptr || !window) return false;
      window->runSnippet(snippet, *shell);
      return true;
    };
    app_snippets::SnippetsView::Search search;
    search.get = searchGetter(model);
    search.set = searchSetter(model);
    search.changed = &controller.model();
    // No member keeps this view: the page owns it as its Qt parent, and focusSearch looks through
    // the page's children.
    column->addWidget(new app_snippets::SnippetsView(std::move(sources), std::move(search), this), 1);
    return;
  }
  // Reached when no branch above has returned: just the page's title at the top, with the stretch
  // taking the rest of the height.
  column->setContentsMargins(24, 16, 24, 16);
  auto* heading = new QLabel(pageTitle(page), this);
  QFont font = heading->font();
  // A 10 point font becomes 16 points.
  font.setPointSizeF(font.pointSizeF() * 1.6);
  font.setBold(true);
  heading->setFont(font);
  column->addWidget(heading);
  column->addStretch(1);
}

// ---- The panes of a desk

MacPanes::MacPanes(MacWindowController& controller, std::shared_ptr<desks::WindowTab> desk, QWidget* parent)
    : QWidget(parent), controller_(controller), desk_(std::move(desk)) {
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  rebuild();
  // The rebuild comes first, so that followFocus also reaches the widgets it has just made.
  deskWatch_ = desk_->subscribe([this] {
    rebuild();
    followFocus();
  });
  // A changed setting is pushed to the terminals that exist. Those made later read the store in
  // makeContent.
  if (settings::TerminalSettingsStore* store = controller_.context().settings) {
    settingsWatch_ = store->changes().subscribe([this, store] {
      for (PaneContent* view : terminals()) view->setSettings(store->terminalSettings(), store->showStatusLine());
    });
  }
  followFocus();
}

MacPanes::~MacPanes() = default;

// Null both for an ID this desk has no terminal for and for an entry whose widget has been
// deleted, since the map holds guarded pointers.
PaneContent* MacPanes::terminal(std::uint64_t id) const {
  auto it = terminals_.find(id);
  return it == terminals_.end() ? nullptr : it->second.data();
}

app_pages::PagePane* MacPanes::page(std::uint64_t id) const {
  auto it = pages_.find(id);
  return it == pages_.end() ? nullptr : it->second.data();
}

// Leaves out entries whose widget has been deleted.
std::vector<PaneContent*> MacPanes::terminals() const {
  std::vector<PaneContent*> out;
  for (const auto& [id, view] : terminals_)
    if (view) out.push_back(view);
  return out;
}

// Brings the widgets in line with the desk and runs at each of its notices. It ends early when
// nothing visible changed, then tries to move only the dividers, and builds new splits only when
// both fail. Terminals and web pages are moved into the new splits rather than made again.
void MacPanes::rebuild() {
  const desks::TabModel& tab = desk_->tab();
  desks::PaneTree shown = tab.shownTree();
  // Stacks change what a place shows without changing the tree.
  std::uint64_t stacks = 0;
  for (const auto& [key, list] : tab.stacks()) stacks = stacks * 31 + std::hash<PaneID>{}(key) + list.size();
  // Each step multiplies the sum so far and adds the next number, so IDs and their order both
  // count. Without stacks, shells 3 and 5 give 0 * 31 + 3 = 3, then 3 * 31 + 5 = 98, and a page 2
  // makes that 98 * 37 + 2 + 1 = 3629. Overflow just wraps round.
  for (const auto& [id, handle] : desk_->handles()) stacks = stacks * 31 + id;
  // So do pages opened and closed: a closed page's place must give up its pane.
  for (const auto& [id, page] : tab.pages()) stacks = stacks * 37 + id + 1;
  // The first call never stops here, as no tree has been shown yet.
  if (shownTree_ && *shownTree_ == shown && stacks == stacksRevision_) return;
  // Only new fractions (a divider drag): the split view shows them in
  // place, so the drag keeps its handle.
  if (shownTree_ && split_ != nullptr && stacks == stacksRevision_ && split_->takeFractions(shown)) {
    // The next notice must be compared with the fractions now on screen, not with those from
    // before the drag.
    shownTree_ = shown;
    return;
  }
  // Noted before any widget moves: a focus change during the rebuild can bring another notice,
  // which then finds the same state and stops at the check above.
  shownTree_ = shown;
  stacksRevision_ = stacks;
  // Hiding the terminals below would hand the keyboard on along the focus
  // chain, to whichever pane comes next, which would take the desk's focus
  // with it: it waits here instead, and goes back to the desk's focused
  // pane once the splits are made.
  QWidget* focused = QApplication::focusWidget();
  const bool hadKeyboard = focused != nullptr && isAncestorOf(focused);
  if (hadKeyboard) setFocus(Qt::OtherFocusReason);
  // The terminals move to the new splits; the old ones go with their places.
  for (auto& [id, view] : terminals_)
    if (view) view->setParent(this), view->hide();
  for (auto& [id, view] : pages_)
    if (view) view->setParent(this), view->hide();
  if (split_ != nullptr) {
    layout_->removeWidget(split_);
    // Deleting a widget deletes its children, so the terminals and pages had to be taken out of
    // the old splits first.
    delete split_;
  }
  // The split view asks leaf() for the widget of each place. A dragged divider goes to the
  // controller, with the path to its split in the tree, and comes back as a change of the desk
  // that takeFractions can show in place.
  split_ = new PaneSplitView(
      shown, [this](PaneID pane) { return leaf(pane); },
      [this](const std::vector<std::size_t>& path, const std::vector<double>& fractions) {
        controller_.resizeSplit(*desk_, path, fractions);
      },
      this);
  layout_->addWidget(split_);
  split_->show();
  // Shells that left the desk take their terminals with them.
  for (auto it = terminals_.begin(); it != terminals_.end();) {
    // An entry goes when its widget is already deleted or its shell is no longer on the desk.
    // erase() returns the next entry, so only the other branch steps on.
    if (!it->second || desk_->handle(it->first) == nullptr) {
      if (it->second) it->second->deleteLater();
      it = terminals_.erase(it);
    } else {
      // Placed terminals show with their places; those left out stay hidden.
      it->second->setVisible(it->second->parent() != this);
      ++it;
    }
  }
  // Pages closed or moved away take their panes; their web views stay with
  // the pages.
  const desks::TabModel::Pages& pages = desk_->tab().pages();
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (!it->second || !pages.contains(it->first)) {
      if (it->second) it->second->deleteLater();
      it = pages_.erase(it);
    } else {
      it->second->setVisible(it->second->parent() != this);
      ++it;
    }
  }
  // Only when the keyboard was in here before: a rebuild must not take it from a field elsewhere
  // in the window.
  if (hadKeyboard) keepKeyboard();
}

// Gives the keyboard to the desk's focused pane after a rebuild. When that pane has no widget, or
// is a page without a web view yet, the keyboard stays with MacPanes, which took it before the
// splits were changed.
void MacPanes::keepKeyboard() {
  const PaneID focus = desk_->tab().focus();
  if (focus.isPage()) {
    if (app_pages::PagePane* shown = page(focus.number); shown != nullptr && shown->host()->view() != nullptr)
      shown->host()->view()->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (!focus.isTerminal()) return;
  // A terminal that already has the keyboard is left alone.
  if (PaneContent* view = terminal(focus.number); view != nullptr && QApplication::focusWidget() != view->terminal())
    view->terminal()->takeKeyboard();
}

// Called by the split view for each place in the tree. A pane seen before gets its existing widget
// back, so a terminal keeps its contents when the splits change.
QWidget* MacPanes::leaf(PaneID pane) {
  QWidget* content = nullptr;
  if (pane.isTerminal()) {
    if (auto handleIt = desk_->handles().find(pane.number); handleIt != desk_->handles().end()) {
      // A new ID makes an empty entry here, which the next line fills. An entry whose widget was
      // deleted is filled again in the same way.
      QPointer<PaneContent>& view = terminals_[pane.number];
      if (!view) view = makeContent(pane, handleIt->second);
      content = view;
    }
  } else if (pane.isPage()) {
    const desks::TabModel::Pages& pages = desk_->tab().pages();
    if (auto pageIt = pages.find(pane.number); pageIt != pages.end() && pageIt->second) {
      QPointer<app_pages::PagePane>& view = pages_[pane.number];
      if (!view) view = makePage(pane, pageIt->second);
      content = view;
    }
  }
  // A missing shell or page leaves an empty place.
  auto model = controller_.model().weak_from_this();
  return new app_panes::PaneStack(model, desk_, pane, content, placeDrags(model, desk_, pane));
}

// Builds the terminal widget for a shell and ties its hooks to the window. The hooks keep the
// shell's ID or a weak pointer, and the desk weakly, so a widget waiting for deletion does not
// keep a closed desk alive through them.
PaneContent* MacPanes::makeContent(PaneID pane, const std::shared_ptr<session::TerminalHandle>& handle) {
  MacWindowController* c = &controller_;
  std::weak_ptr<desks::WindowTab> weakDesk = desk_;
  const std::uint64_t id = handle->id();
  PaneContent::Hooks hooks;
  // Only gaining focus is reported. A pane that loses it says nothing, since the one that gains it
  // speaks for itself.
  hooks.focusChanged = [c, weakDesk, pane](bool in) {
    if (auto d = weakDesk.lock(); in && d) c->model().focusPane(pane, *d);
  };
  hooks.takeBack = [c, id] { c->model().takeBack(id); };
  hooks.watch = [c, id] { c->model().watch(id); };
  hooks.reopen = [c, id] { c->model().reopen(id); };
  hooks.forgetHostKey = [c, id] { c->showKeyChanged(id); };
  std::weak_ptr<session::TerminalHandle> weakHandle = handle;
  hooks.forwardPort = [c, weakHandle](const tv1::TerminalPort& port) {
    if (auto h = weakHandle.lock()) c->context().openPort(port.port(), port.process(), *h, c);
  };
  hooks.openPage = [c, weakDesk, weakHandle](int port, const std::string& path) {
    auto d = weakDesk.lock();
    auto h = weakHandle.lock();
    // The port is checked before the cast: as an unsigned 32-bit number, -1 would become
    // 4294967295.
    if (d && h && port > 0) c->model().openPage(static_cast<std::uint32_t>(port), path, *h, *d, true, false);
  };
  // Read at each click, so the setting holds for the shells already open.
  hooks.openWeb = [c, weakDesk, weakHandle, pane](const QUrl& url) {
    const settings::TerminalSettingsStore* store = c->context().settings;
    auto d = weakDesk.lock();
    auto h = weakHandle.lock();
    // False says that no page was opened here: the setting is off, there is no store, or the desk
    // or shell has gone.
    if (store == nullptr || !store->webLinksBeside() || !d || !h) return false;
    c->model().openPageBeside(url.toString(QUrl::FullyEncoded).toStdString(), pane, h.get(), *d);
    return true;
  };
  PaneContent::Options options;
  options.hostName = controller_.model().displayName(handle.get());
  options.facts.deviceID = controller_.context().session->deviceID();
  options.facts.deviceName = controller_.context().session->deviceName().name();
  options.facts.home = platform::homeFolder();
  options.find = controller_.model().find();
  options.menuKeys = controller_.context().menuKeys;
  // These are the starting values. Later changes arrive through the settings watch set up in the
  // constructor.
  if (const settings::TerminalSettingsStore* store = controller_.context().settings) {
    options.settings = store->terminalSettings();
    options.showStatusLine = store->showStatusLine();
  }
  return new PaneContent(handle, controller_.context().session, std::move(hooks), std::move(options));
}

// The counterpart of makeContent for a web page, with the desk and the page held weakly in its
// actions.
app_pages::PagePane* MacPanes::makePage(PaneID pane, const std::shared_ptr<desks::WebPage>& page) {
  MacWindowController* c = &controller_;
  std::weak_ptr<desks::WindowTab> weakDesk = desk_;
  std::weak_ptr<desks::WebPage> weakPage = page;
  app_pages::PagePane::Actions actions;
  actions.tookFocus = [c, weakDesk, pane] {
    if (auto d = weakDesk.lock()) c->model().focusPane(pane, *d);
  };
  actions.retry = [c, weakPage] {
    auto p = weakPage.lock();
    if (!p) return;
    // A page that shows a port of a host is reached through a forward, which is started again
    // before the page loads. An ordinary web page is just loaded.
    if (!p->isWeb() && p->destination()) c->context().forwards.startForPage(*p->destination(), static_cast<int>(p->port()), p->id());
    p->load();
  };
  actions.openInBrowser = [c](const QUrl& address) {
    // Only the page's own web address leaves for the browser.
    if (address.scheme() == QLatin1String("http") || address.scheme() == QLatin1String("https"))
      app_kit::openOnDesktop(address, c);
  };
  actions.close = [c, pane] { c->model().askToClosePane(pane, false); };
  const settings::TerminalSettingsStore* store = controller_.context().settings;
  // Passed as a function, so a newly chosen search engine counts from the next use and no new pane
  // is needed.
  auto engine = [store] { return store != nullptr ? store->searchEngine() : settings::SearchEngine::google; };
  auto* view = new app_pages::PagePane(page, engine, std::move(actions));
  view->setFocusRequest(desk_->tab().focusRequest(pane));
  return view;
}

// Hands the desk's focus requests to the widgets. It runs after each rebuild that a notice of the
// desk sets off, and once at the end of the constructor.
void MacPanes::followFocus() {
  const desks::TabModel& tab = desk_->tab();
  for (const auto& [id, view] : pages_)
    if (view) view->setFocusRequest(tab.focusRequest(PaneID::page(id)));
  for (const auto& [id, view] : terminals_) {
    if (!view) continue;
    const int request = tab.focusRequest(PaneID::terminal(id));
    // Pages are given their request number whatever it is, but a terminal only while it is the
    // desk's focused pane and a request has been made. A terminal that merely was focused earlier
    // is not called back.
    if (request > 0 && tab.focus() == PaneID::terminal(id)) view->setFocusRequest(request);
  }
}

// ---- The content column

MacWindowContent::MacWindowContent(MacWindowController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
  // The strip sits on top at its own height, and the layout below it takes all the rest.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  MacWindowController* c = &controller;
  WindowTabStrip::Actions actions;
  actions.rename = [c](desks::WindowTab& desk) { c->askRename(desk); };
  actions.newTab = [c] { c->openNewDesk(); };
  actions.toggleSidebar = [c] { c->toggleSidebar(); };
  actions.togglePanel = [c] { c->togglePanel(); };
  actions.menu = [c](QMenu& menu) { c->fillMoreMenu(menu); };
  WindowTabStrip::Options options;
  options.leadingInset = controller.state().trafficLightsWidth();
  strip_ = new WindowTabStrip(controller.model(), options, std::move(actions), this);
  strip_->setNotices(controller.windows().attentionModel());
  column->addWidget(strip_);
  // Holds the page or the panes, one at a time. refresh() swaps them.
  main_ = new QVBoxLayout();
  main_->setContentsMargins(0, 0, 0, 0);
  column->addLayout(main_, 1);
  keyFailure_ = std::make_unique<DeviceKeyFailureAlert>(controller.context().records, &controller);
  // Comes last, because refresh() uses both the strip and the main layout.
  refresh();
}

MacWindowContent::~MacWindowContent() = default;

namespace {

// Takes `shown` out of the window at once and deletes it on a later turn:
// it may be handling the event that led here. Return in the hosts page's
// search field opens a shell, and the desk then takes the page's place
// while the field is still inside its key press.
template <class View>
void retire(QPointer<View>& shown, QBoxLayout& from) {
  // Does nothing when there is no widget. Otherwise the caller's pointer is cleared at once, so a
  // replacement can be stored while the old widget still waits to be deleted.
  if (!shown) return;
  from.removeWidget(shown);
  // Taking a widget out of its layout does not hide it: it would go on being drawn over its
  // replacement until it is deleted.
  shown->hide();
  shown->deleteLater();
  shown = nullptr;
}

}  // namespace

// Brings the column in line with the model and can be called at any change: when the right page or
// desk is already up, only the strip is refreshed. Showing a page drops the desk's widgets but not
// its shells, whose handles the desk holds, and MacPanes is built from them again on the way back.
void MacWindowContent::refresh() {
  desks::WindowModel& model = controller_.model();
  strip_->refresh();
  carryStripDrags(*strip_, model.weak_from_this());
  // Without any desk a page is shown, whatever the model asks for.
  const bool pageShown = model.showsHosts() || model.tabs().empty();
  if (pageShown) {
    retire(panes_, *main_);
    // The same destination keeps its widget, and with it whatever the user has typed or scrolled
    // there.
    if (page_ && page_->page() == model.page()) return;
    retire(page_, *main_);
    page_ = new MacPage(controller_, model.page(), this);
    main_->addWidget(page_);
    page_->show();
    return;
  }
  retire(page_, *main_);
  const int selected = model.selected();
  // An index outside the tabs gives no desk: with three tabs, 0 to 2 are valid, while -1 and 3 are
  // not.
  std::shared_ptr<desks::WindowTab> desk =
      selected >= 0 && selected < static_cast<int>(model.tabs().size()) ? model.tabs()[selected] : nullptr;
  // The same desk keeps its panes, since MacPanes follows changes inside the desk by its own
  // subscription.
  if (panes_ && desk && &panes_->desk() == desk.get()) return;
  retire(panes_, *main_);
  // With no valid selection, the space below the strip stays empty until the next refresh.
  if (!desk) return;
  panes_ = new MacPanes(controller_, desk, this);
  main_->addWidget(panes_);
  panes_->show();
}

}  // namespace norvo::app_windows

#include "moc_window_content.cpp"
