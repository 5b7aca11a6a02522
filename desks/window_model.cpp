/*
 * Keeps one window's strip of desks and its selection, and turns requests to switch, focus, split
 * or open pages into changes on the desks' tab models. Desks live in tabs_ and selected_ is an
 * index into it, while showsHosts_ covers the desk without touching that index, so most queries go
 * through showsDesk() or selectedDesk() first. Titles are worked out together on demand and cached
 * in titles_; subscriptions on the desks and the host book drop the cache. A change to the strip
 * has to renew the desk subscriptions before observers are told.
 */
#include "desks/window_model.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "session/start_message.h"

namespace norvo::desks {

std::shared_ptr<WindowModel> WindowModel::make(std::string id, WindowServices& app) {
  // The constructor is private, so std::make_shared cannot reach it. The hooks are set here and
  // not in the constructor because a weak hold needs the shared_ptr to exist first.
  std::shared_ptr<WindowModel> model(new WindowModel(std::move(id), app));
  // The hooks may outlive the window: they hold it weakly and give nothing
  // once it is gone.
  std::weak_ptr<WindowModel> weak = model;
  model->find_->terminals = [weak] {
    auto window = weak.lock();
    return window ? window->findTerminals() : std::vector<terminalkit::TerminalModel*>{};
  };
  model->find_->showTerminal = [weak](terminalkit::TerminalID id) {
    if (auto window = weak.lock()) window->findShow(id.rawValue);
  };
  return model;
}

WindowModel::WindowModel(std::string id, WindowServices& app) : id_(std::move(id)), app_(app) {
  // Titles contain saved host names through displayName(), so a change of the book makes the
  // cached ones stale.
  bookWatch_ = app_.connect().observe(connect::ConnectField::kBook).subscribe([this] { titles_.reset(); });
  filesPanes();
}

const std::shared_ptr<filebrowser::FilesPanes>& WindowModel::filesPanes() {
  // Once made, the panes stay: a session that appears later fills an empty filesPanes_, but a
  // different one never replaces it. The session must itself be owned by a shared_ptr for
  // shared_from_this().
  if (session::TerminalSession* session = app_.session(); !filesPanes_ && session != nullptr)
    filesPanes_ = filebrowser::FilesPanes::make(session->shared_from_this(), session->queue());
  return filesPanes_;
}

// The index is stored unchecked. selectedDesk() does the range check, so an index outside the
// strip reads as no desk.
void WindowModel::setSelected(int index) { assign(selected_, index); }
void WindowModel::setShowsHosts(bool shows) { assign(showsHosts_, shows); }
void WindowModel::setShowsPanesOneAtATime(bool one) { assign(showsPanesOneAtATime_, one); }
void WindowModel::setDeskRearranged(int count) { assign(deskRearranged_, count); }
void WindowModel::setSearch(std::string text) { assign(search_, std::move(text)); }
void WindowModel::setPanelOpen(bool open) { assign(panelOpen_, open); }
void WindowModel::setPanelSegment(SidePanelSegment segment) { assign(panelSegment_, segment); }
void WindowModel::setRenaming(std::shared_ptr<WindowTab> desk) { assign(renaming_, std::move(desk)); }

void WindowModel::setPage(SidebarDestination page) {
  // Choosing the current page again must leave the typed search alone, so it returns before the
  // search is emptied.
  if (page == page_) return;
  page_ = page;
  notify();
  setSearch({});
}

// Queries.

int WindowModel::indexOf(const WindowTab& desk) const {
  // Desks are compared by address, so another desk with equal contents is not found.
  for (std::size_t i = 0; i < tabs_.size(); ++i)
    if (tabs_[i].get() == &desk) return static_cast<int>(i);
  return -1;
}

// The pointer is borrowed from tabs_ and holds only while the desk stays in the strip. It is given
// even while the sidebar page covers the desk; callers that need a visible desk ask showsDesk().
WindowTab* WindowModel::selectedDesk() const {
  if (selected_ < 0 || selected_ >= static_cast<int>(tabs_.size())) return nullptr;
  return tabs_[static_cast<std::size_t>(selected_)].get();
}

bool WindowModel::showsDesk() const { return !showsHosts_ && !tabs_.empty() && selectedDesk() != nullptr; }

session::TerminalHandle* WindowModel::frontHandle() const {
  return showsDesk() ? selectedDesk()->focusedHandle() : nullptr;
}

bool WindowModel::isShowing(const session::TerminalHandle& handle) const {
  if (!showsDesk()) return false;
  const WindowTab& desk = *selectedDesk();
  // The id alone does not settle it: the desk must hold this very handle under that id.
  return desk.tab().focus() == PaneID::terminal(handle.id()) && desk.handle(handle.id()) == &handle;
}

std::string WindowModel::title(const WindowTab& desk) const {
  // A desk of this window takes its title from the shared list, which is worked out with all its
  // neighbours in view. Any other desk is titled on its own below.
  if (const int i = indexOf(desk); i >= 0) return deskTitles()[static_cast<std::size_t>(i)];
  const session::TerminalHandle* first = desk.firstHandle();
  if (first == nullptr) return desk.tab().title(nullptr, "");
  const ShellFacts facts = shellFacts(*first);
  return desk.tab().title(&facts, displayName(first));
}

std::string WindowModel::displayName(const session::TerminalHandle* handle) const {
  if (handle == nullptr) return {};
  // The name saved in the host book wins over the label the handle carries.
  if (auto host = app_.connect().savedHost(handle->origin(), handle->destination())) return host->title();
  return handle->hostLabel();
}

bool WindowModel::canSendFiles() const {
  const session::TerminalHandle* front = frontHandle();
  return front != nullptr && front->isRemote() &&
         std::holds_alternative<session::TerminalHandle::Running>(front->state());
}

bool WindowModel::canZoomPane() const {
  const WindowTab* desk = selectedDesk();
  // With panes shown one at a time there is nothing to zoom, so that mode rules it out even for a
  // split desk.
  return !showsHosts_ && !tabs_.empty() && !showsPanesOneAtATime_ && desk != nullptr && desk->tab().tree().isSplit();
}

bool WindowModel::canSplit() const {
  if (!showsDesk()) return false;
  const PaneID focus = selectedDesk()->tab().focus();
  return focus.isTerminal() && selectedDesk()->handle(focus.number) != nullptr;
}

bool WindowModel::isPaneZoomed() const { return showsDesk() && selectedDesk()->tab().isZoomed(); }

bool WindowModel::hasSplits() const { return showsDesk() && selectedDesk()->tab().tree().isSplit(); }

// Models come in strip order, then in each desk's pane order. Pages and panes without a handle are
// left out, and the pointers own nothing.
std::vector<terminalkit::TerminalModel*> WindowModel::terminalModels(
    const std::vector<std::shared_ptr<WindowTab>>& tabs) {
  std::vector<terminalkit::TerminalModel*> out;
  for (const auto& desk : tabs)
    for (const PaneID& pane : desk->tab().allPanes())
      if (session::TerminalHandle* handle = pane.isTerminal() ? desk->handle(pane.number) : nullptr)
        out.push_back(&handle->model());
  return out;
}

// Titles and front shells.

ShellFacts WindowModel::shellFacts(const session::TerminalHandle& handle) {
  ShellFacts facts;
  facts.remote = handle.isRemote();
  facts.console = handle.console().has_value();
  facts.hostLabel = handle.hostLabel();
  // The directory in the shell's info comes first; the handle's own one stands in while that is
  // empty.
  facts.folder = handle.info().directory().empty() ? handle.directory() : handle.info().directory();
  const char* localHome = std::getenv("HOME");
  // A remote folder is shortened against the home on its host, not the one here. HOME may be
  // unset, and building a std::string from a null pointer is undefined, hence the empty fallback.
  const std::string home = facts.remote ? handle.hostHome() : std::string(localHome ? localHome : "");
  facts.tildeFolder = session::tildePath(facts.folder, home);
  facts.title = handle.title();
  facts.program = handle.info().program();
  return facts;
}

// Call this after any change to which desks tabs_ holds or to their order: the cached titles are
// matched to desks by index, and a new desk is not watched until the subscriptions are rebuilt.
void WindowModel::watchDesks() {
  titles_.reset();
  deskWatches_.clear();
  for (const auto& desk : tabs_) deskWatches_.push_back(desk->subscribe([this] { titles_.reset(); }));
}

// The reference points into the cache and dies with the next reset, so copy a title that must
// outlast a change.
const std::vector<std::string>& WindowModel::deskTitles() const {
  if (titles_) return *titles_;
  // Sized in full up front because the inputs keep pointers to its elements; growing it in the
  // loop would leave them dangling.
  std::vector<ShellFacts> facts(tabs_.size());
  std::vector<TabModel::TitleInput> inputs;
  inputs.reserve(tabs_.size());
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    const session::TerminalHandle* first = tabs_[i]->firstHandle();
    if (first != nullptr) facts[i] = shellFacts(*first);
    inputs.push_back({&tabs_[i]->tab(), first ? &facts[i] : nullptr, displayName(first)});
  }
  titles_ = TabModel::titles(inputs);
  return *titles_;
}

namespace {

// What a shell's tab shows before any host prefix.
std::string tabName(const session::TerminalHandle& handle) {
  const ShellFacts facts = WindowModel::shellFacts(handle);
  // A console goes by its title. Otherwise a running program names the tab, unless it is one of
  // the known shells; then the folder's last part does. A known shell in "~/src/app" shows "app".
  if (facts.console && !facts.title.empty()) return facts.title;
  if (!facts.program.empty() && !shellProgramNames().contains(facts.program)) return facts.program;
  if (std::string last = lastPathComponent(facts.tildeFolder); !last.empty()) return last;
  return facts.title.empty() ? "shell" : facts.title;
}

}  // namespace

std::string WindowModel::paneTabTitle(PaneID pane, const WindowTab& desk) const {
  const TabModel& tab = desk.tab();
  // A name given to the pane's tab beats every automatic one, for pages and shells alike.
  if (auto named = tab.tabNames().find(pane); named != tab.tabNames().end()) return named->second;
  if (pane.isPage()) {
    auto page = tab.pages().find(pane.number);
    if (page == tab.pages().end() || !page->second) return "Page";
    return page->second->title().empty() ? page->second->address() : page->second->title();
  }
  const session::TerminalHandle* handle = desk.handle(pane.number);
  if (handle == nullptr) return "Shell";
  const std::string name = tabName(*handle);

  // A host prefix only where the stack mixes hosts. A shell on this
  // computer has no host name and keeps its name alone there.
  std::set<std::string> hosts;
  for (const PaneID& p : tab.stack(tab.place(pane).value_or(pane)))
    if (const session::TerminalHandle* h = p.isTerminal() ? desk.handle(p.number) : nullptr)
      hosts.insert(displayName(h));
  // The empty name of a local shell counts as a host too. In a stack of one local shell and one on
  // "web", hosts is {"", "web"}: the remote tab gets the prefix "web", the local one returns its
  // bare name. Two shells under the same display name count once and add no prefix.
  const std::string own = displayName(handle);
  if (hosts.size() < 2 || own.empty()) return name;
  return own + std::string(kTitleSeparator) + name;
}

kit::TileLook WindowModel::deskLook(const WindowTab& desk) const {
  if (const session::TerminalHandle* shell = desk.focusedHandle()) {
    const auto facts = shell->hostFacts();
    return app_.connect().look(shell->destination(), connect::HostFacts{facts.system, facts.platform, facts.os, facts.machine},
                               shell->origin());
  }
  // A desk with no focused shell has no host to take a look from, so it gets a neutral grey tile.
  kit::TileLook look;
  look.face = kit::TileFace::ofGlyph("?");
  look.colour = hosts::TileColour::grayColour();
  return look;
}

bool WindowModel::hasFocusedShell() const {
  const WindowTab* desk = selectedDesk();
  return !showsHosts_ && !tabs_.empty() && desk != nullptr && desk->focusedHandle() != nullptr;
}

session::TerminalHandle* WindowModel::focusedSerialConsole() const {
  // This check also guarantees that both the desk and its focused handle exist, so the next lines
  // may dereference them.
  if (!hasFocusedShell()) return nullptr;
  session::TerminalHandle* shell = selectedDesk()->focusedHandle();
  const bool running = std::holds_alternative<session::TerminalHandle::Running>(shell->state());
  const bool serial = shell->console() && shell->console()->kind == hosts::HostConnection::kSerial;
  return running && serial ? shell : nullptr;
}

// Changes.

void WindowModel::addDesk(std::shared_ptr<WindowTab> desk, bool select) {
  if (!desk) return;
  tabs_.push_back(std::move(desk));
  // Runs before notify() so that an observer asking for titles at once gets a list as long as the
  // new strip.
  watchDesks();
  notify();
  if (select) {
    // The desk is already in the strip, so the last index is valid: with three desks it is 2.
    setSelected(static_cast<int>(tabs_.size()) - 1);
    setShowsHosts(false);
  }
  app_.scheduleSave();
}

void WindowModel::selectDesk(int index) {
  // The check lets selectedDesk() be dereferenced below. Choosing the desk already selected is not
  // cut short: it still leaves the sidebar page and tells the attention tracker that the front
  // shell was seen.
  if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
  setSelected(index);
  setShowsHosts(false);
  AttentionTracker* attention = app_.attention();
  session::TerminalHandle* front = selectedDesk()->focusedHandle();
  if (attention != nullptr && front != nullptr) attention->seen(*front);
  app_.scheduleSave();
}

void WindowModel::cycleDesk(int offset) {
  // The sidebar page stands at position 0, in front of the desks.
  const long n = static_cast<long>(tabs_.size()) + 1;
  const long current = showsHosts_ || tabs_.empty() ? 0 : static_cast<long>(selected_) + 1;
  // The remainder of a negative number is negative in C++, so n is added and the remainder taken
  // again. With three desks n is 4; one step back from the sidebar gives -1, then 3, which is desk
  // index 2, the last. Without desks n is 1 and the target is always the sidebar.
  const long target = ((current + offset) % n + n) % n;
  if (target == 0) setShowsHosts(true);
  else selectDesk(static_cast<int>(target - 1));
}

void WindowModel::cycleTab(int offset) {
  if (!showsDesk()) return;
  selectedDesk()->tab().cycleTab(offset);
  app_.scheduleSave();
}

void WindowModel::show(const session::TerminalHandle& handle) {
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    // Compares the handle itself, so a desk that holds a different handle under the same id is
    // passed over.
    if (tabs_[i]->handle(handle.id()) != &handle) continue;
    setSelected(static_cast<int>(i));
    setShowsHosts(false);
    // A shell behind another pane tab comes to the front of its stack.
    tabs_[i]->tab().show(PaneID::terminal(handle.id()));
    return;
  }
}

void WindowModel::focusPane(PaneID pane, WindowTab& desk) {
  AttentionTracker* attention = app_.attention();
  session::TerminalHandle* shell = pane.isTerminal() ? desk.handle(pane.number) : nullptr;
  // Done before the early return, so focusing the pane that already has the focus still marks its
  // shell as seen.
  if (attention != nullptr && shell != nullptr) attention->seen(*shell);
  if (desk.tab().focus() == pane) return;
  desk.tab().setFocus(pane);
  app_.scheduleSave();
}

void WindowModel::equalizeSplits() {
  if (!hasSplits()) return;
  TabModel& tab = selectedDesk()->tab();
  PaneTree even = tab.tree().evened();
  // Splits that are already even cause neither a tree change nor a save.
  if (even == tab.tree()) return;
  tab.setTree(std::move(even));
  app_.scheduleSave();
}

// Pages beside panes.

namespace {

std::optional<core::v1::Destination> destinationOf(const session::TerminalHandle* shell) {
  return shell != nullptr ? shell->destination() : std::nullopt;
}

}  // namespace

void WindowModel::openShellFolderInFiles(const session::TerminalHandle& shell) {
  // A shell without a destination has no host to browse; the dereference below relies on this
  // check.
  if (!shell.destination()) return;
  std::string folder = shell.info().directory();
  if (folder.empty()) folder = shell.directory();
  if (folder.empty()) folder = "~";
  const auto host = app_.connect().savedHost(shell.origin(), shell.destination());
  // Without a session there are no panes to open the folder in, yet the Files page is still shown.
  if (const auto& panes = filesPanes())
    panes->active()->open(*shell.destination(), displayName(&shell), host ? std::optional(host->id) : std::nullopt,
                           folder);
  setPage(SidebarDestination::kFiles);
  setShowsHosts(true);
}

void WindowModel::openLocalPage(const LocalPage& local, WebPage& page) {
  std::shared_ptr<WindowTab> desk;
  for (const auto& d : tabs_) {
    // Both the id and the object must match, so a different page under the same id does not count.
    auto it = d->tab().pages().find(page.id());
    if (it != d->tab().pages().end() && it->second.get() == &page) {
      desk = d;
      break;
    }
  }
  if (!desk) return;
  TabModel& tab = desk->tab();
  const PaneID reporting = PaneID::page(page.id());
  // Only another page of that port is reused. If the desk's page for the port is the reporting
  // one, a new page is opened below.
  if (auto shown = tab.portPage(local.port, destinationKey(page.destination())); shown && shown.get() != &page) {
    shown->setPath(local.path.empty() ? "/" : local.path);
    shown->load();
    tab.show(PaneID::page(shown->id()));
    app_.scheduleSave();
    return;
  }
  auto added = app_.pages().openPort(page.destination(), local.port, local.path, hosts::Uuid::random().text());
  // The order matters: the desk gets the new page before a pane refers to it, and the old page is
  // removed only after its pane has been replaced.
  tab.setPage(added);
  tab.replacePane(reporting, PaneID::page(added->id()));
  tab.removePage(page.id());
  app_.pages().close(page);
  tab.show(PaneID::page(added->id()));
  app_.scheduleSave();
}

std::shared_ptr<WebPage> WindowModel::openWebTab(PaneID pane, WindowTab& desk) {
  const session::TerminalHandle* shell = nullptr;
  // The new tab belongs to the host of the first shell in the pane's stack. When the stack holds
  // only pages, the desk's focused shell decides, and without one the page has no destination.
  for (const PaneID& p : desk.tab().stack(pane))
    if (p.isTerminal() && (shell = desk.handle(p.number)) != nullptr) break;
  if (shell == nullptr) shell = desk.focusedHandle();

  auto page = app_.pages().openAddress(std::nullopt, destinationOf(shell), hosts::Uuid::random().text());
  desk.tab().setPage(page);
  if (auto at = desk.tab().place(pane)) desk.tab().addTab(PaneID::page(page->id()), *at);
  app_.scheduleSave();
  return page;
}

std::shared_ptr<WebPage> WindowModel::openPageBeside(std::optional<std::string> address, PaneID pane,
                                                     const session::TerminalHandle* shell, WindowTab& desk) {
  auto page = app_.pages().openAddress(std::move(address), destinationOf(shell), hosts::Uuid::random().text());
  TabModel& tab = desk.tab();
  tab.setPage(page);
  // The split is made at the pane's place, since the pane itself may be one tab of a stack. A pane
  // without a place leaves the tree and the focus as they were.
  if (auto at = tab.place(pane)) {
    const PaneID added = PaneID::page(page->id());
    tab.setTree(tab.tree().splitting(*at, added, SplitAxis::kHorizontal, false));
    tab.focus(added);
  }
  app_.scheduleSave();
  return page;
}

// The find hooks.

std::vector<terminalkit::TerminalModel*> WindowModel::findTerminals() const { return terminalModels(tabs_); }

void WindowModel::findShow(std::uint64_t terminalID) {
  for (std::size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i]->handle(terminalID) == nullptr) continue;
    // Selecting also reports the shell as seen and asks for a save, so it is skipped when the desk
    // is already in front; moving between matches in one desk only shifts the focus.
    if (static_cast<int>(i) != selected_ || showsHosts_) selectDesk(static_cast<int>(i));
    tabs_[i]->tab().focus(PaneID::terminal(terminalID));
    return;
  }
}

}  // namespace norvo::desks
