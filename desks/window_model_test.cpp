/*
 * Drives a WindowModel through recorded app services and reads back what it did: selection, focus,
 * pane trees, titles, notifications and requested saves. The services object stands in for the
 * window set and lends the window its connect model and page registry, so what a test puts in
 * those is what the window sees. Shells are plain handles whose state is set by hand, with no
 * session behind them. Desks are built first and then given to the window, and since that can
 * itself ask for a save, several tests set the save counter back to zero before the step they
 * measure.
 */
#include "desks/window_model.h"

#include <gtest/gtest.h>

#include "platform/main_queue.h"
#include "desks/testing/pane_ids.h"

namespace norvo::desks {
namespace {

using session::TerminalHandle;
namespace tv1 = ::terminal::v1;
using testing::T;
using testing::P;

// The window set's side, recording what the window asks of it.
struct Services : WindowServices, AttentionTracker {
  ConnectModel connectModel;
  WebPages registry;
  int saves = 0;
  // Cleared to run the window without an attention tracker: attention() then returns null, and
  // selecting a desk must still work and save.
  bool tracking = true;
  std::vector<std::uint64_t> seenIDs;

  session::TerminalSession* session() override { return nullptr; }
  ConnectModel& connect() override { return connectModel; }
  WebPages& pages() override { return registry; }
  AttentionTracker* attention() override { return tracking ? this : nullptr; }
  // Counts every request without coalescing, so a test sees exactly how often the window asked.
  void scheduleSave() override { ++saves; }
  WindowModel* model(std::string_view) override { return nullptr; }
  // Answers yes at once, within the call, so nothing waits for a user.
  void askBeforeEnding(WindowModel&, std::vector<std::string>, std::function<void()> proceed) override { proceed(); }
  void seen(TerminalHandle& handle) override { seenIDs.push_back(handle.id()); }
};

cv1::Destination to(std::string user, std::string host) {
  cv1::Destination d;
  d.set_user(std::move(user));
  d.set_host(std::move(host));
  return d;
}

class WindowTest : public ::testing::Test {
 protected:
  // Without `where` the shell counts as one of this computer. It is set to Running directly, since
  // no session is there to move it on from its first state.
  std::shared_ptr<TerminalHandle> shell(std::uint64_t id, std::optional<cv1::Destination> where = std::nullopt) {
    auto h = std::make_shared<TerminalHandle>(id, std::move(where), queue_);
    h->setState(TerminalHandle::Running{});
    return h;
  }
  // A desk of one shell per id, side by side, focused on the first.
  std::shared_ptr<WindowTab> desk(std::vector<std::shared_ptr<TerminalHandle>> shells) {
    std::vector<PaneTree> leaves;
    WindowTab::Handles handles;
    for (const auto& h : shells) {
      leaves.emplace_back(T(h->id()));
      handles[h->id()] = h;
    }
    // A split is built only for two or more leaves; a single pane is the tree itself. Fractions
    // are equal shares, so four shells get 0.25 each. The list must not be empty, as the first
    // shell is read for the focus.
    PaneTree tree = leaves.size() == 1 ? leaves.front()
                                       : PaneTree::split(SplitAxis::kHorizontal, leaves,
                                                         std::vector<double>(leaves.size(), 1.0 / leaves.size()));
    return std::make_shared<WindowTab>(hosts::Uuid::random(), TabModel(tree, T(shells.front()->id())), handles);
  }
  // `n` desks of one shell each (ids 1 … n), the first selected; saves reset.
  std::vector<std::shared_ptr<WindowTab>> desks(int n) {
    std::vector<std::shared_ptr<WindowTab>> out;
    for (int i = 1; i <= n; ++i) {
      out.push_back(std::make_shared<WindowTab>(shell(static_cast<std::uint64_t>(i))));
      // Adding with false leaves the selection at index 0, which is why the first desk ends up
      // selected.
      window_->addDesk(out.back(), false);
    }
    app_.saves = 0;
    return out;
  }
  struct Watched {
    // The callback captures this object, so a Watched must stay where it was built. `count` is
    // declared before `sub` so that it is set before the subscription starts and outlives it on
    // destruction.
    explicit Watched(base::Observable& m) : sub(m.subscribe([this] { ++count; })) {}
    int count = 0;
    base::Observable::Subscription sub;
  };

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  Services app_;
  // Declared after the services so that it is destroyed before them: the window holds them without
  // owning them.
  std::shared_ptr<WindowModel> window_ = WindowModel::make("window", app_);
};

TEST_F(WindowTest, WithoutDesksNothingIsShownAndCyclingShowsTheSidebar) {
  EXPECT_EQ(window_->selectedDesk(), nullptr);
  EXPECT_EQ(window_->frontHandle(), nullptr);
  EXPECT_FALSE(window_->showsDesk());
  window_->cycleDesk(-1);
  EXPECT_TRUE(window_->showsHosts());
  // Hidden again so that the forward step is tested on its own and not satisfied by the backward
  // one.
  window_->setShowsHosts(false);
  window_->cycleDesk(1);
  EXPECT_TRUE(window_->showsHosts());
  EXPECT_EQ(app_.saves, 0);
}

// With three desks the ring has four positions: sidebar 0, desks 1 to 3. Forward from 0 shows
// index 0, back from 0 wraps to position 3, index 2, and forward from there wraps to the sidebar
// while the selected index stays 2.
TEST_F(WindowTest, CycleDeskTakesTheSidebarAsPositionZero) {
  desks(3);
  window_->setShowsHosts(true);
  window_->cycleDesk(1);
  EXPECT_EQ(window_->selected(), 0);
  EXPECT_FALSE(window_->showsHosts());
  window_->setShowsHosts(true);
  window_->cycleDesk(-1);
  EXPECT_EQ(window_->selected(), 2);
  EXPECT_EQ(app_.saves, 2);
  window_->cycleDesk(1);
  EXPECT_TRUE(window_->showsHosts());
  EXPECT_EQ(window_->selected(), 2) << "stepping back returns to the same desk";
  EXPECT_EQ(app_.saves, 2) << "showing the sidebar saves nothing";
}

TEST_F(WindowTest, SelectDeskTakesOnlyAValidIndex) {
  auto all = desks(3);
  Watched seen(*window_);
  // The valid range is 0 to 2, so these are the nearest misses on either side. A refused index
  // must leave no trace: no notification, no save, no shell marked as seen.
  for (int bad : {-1, 3}) window_->selectDesk(bad);
  EXPECT_EQ(seen.count, 0);
  EXPECT_EQ(app_.saves, 0);
  EXPECT_TRUE(app_.seenIDs.empty());

  window_->selectDesk(2);
  EXPECT_EQ(window_->selectedDesk(), all[2].get());
  EXPECT_EQ(app_.seenIDs, std::vector<std::uint64_t>{3});
  EXPECT_EQ(app_.saves, 1);
  app_.tracking = false;
  window_->selectDesk(2);
  EXPECT_EQ(app_.saves, 2) << "selecting saves even without a change";
  // Unlike selectDesk, setSelected takes an index past the end; selectedDesk() must then give null
  // instead of reading beyond the list.
  window_->setSelected(7);
  EXPECT_EQ(window_->selectedDesk(), nullptr);
  EXPECT_FALSE(window_->showsDesk());
}

TEST_F(WindowTest, ShowFindsTheShellByIdentityOnly) {
  auto all = desks(2);
  auto twin = shell(2);  // the same id, another handle
  window_->setShowsHosts(true);
  window_->show(*twin);
  EXPECT_TRUE(window_->showsHosts());
  EXPECT_EQ(window_->selected(), 0);

  window_->show(*all[1]->handle(2));
  EXPECT_EQ(window_->selected(), 1);
  EXPECT_FALSE(window_->showsHosts());
  EXPECT_EQ(all[1]->tab().focusRequest(T(2)), 2);
  EXPECT_TRUE(window_->isShowing(*all[1]->handle(2)));
  EXPECT_FALSE(window_->isShowing(*twin));
  // Unlike selectDesk, show moves the selection without asking for a save or marking the shell as
  // seen.
  EXPECT_EQ(app_.saves, 0);
  EXPECT_TRUE(app_.seenIDs.empty());

  // A shell behind another pane tab of its stack is brought to the front.
  auto stacked = desk({shell(5), shell(6)});
  // The side-by-side tree is replaced by pane 5 alone, and 6 is then stacked with it as a tab.
  // Showing 5 last leaves 6 hidden, so the window has something to bring forward.
  stacked->tab().setTree(PaneTree(T(5)));
  stacked->tab().addTab(T(6), T(5));
  stacked->tab().show(T(5));
  window_->addDesk(stacked, false);
  window_->show(*stacked->handle(6));
  EXPECT_EQ(stacked->tab().shownTree(), PaneTree(T(6)));
  EXPECT_EQ(stacked->tab().focus(), T(6));
}

TEST_F(WindowTest, FocusPaneAndEqualizeSaveOnlyOnAChange) {
  auto d = desk({shell(1), shell(2), shell(3)});
  // Uneven shares, so that the first equalize has something to change.
  d->tab().setTree(PaneTree::split(SplitAxis::kHorizontal, {T(1), T(2), T(3)}, {0.5, 0.3, 0.2}));
  window_->addDesk(d, true);
  app_.saves = 0;

  // Pane 1 already has the focus, so nothing in the layout changes and no save is due.
  window_->focusPane(T(1), *d);
  EXPECT_EQ(app_.saves, 0);
  EXPECT_EQ(app_.seenIDs, std::vector<std::uint64_t>{1}) << "the shell counts as seen all the same";
  window_->focusPane(T(2), *d);
  EXPECT_EQ(d->tab().focus(), T(2));
  EXPECT_EQ(d->tab().focusRequest(T(2)), 0) << "no focus request";
  EXPECT_EQ(app_.saves, 1);

  window_->equalizeSplits();
  EXPECT_EQ(d->tab().tree().asSplit()->fractions, std::vector<double>(3, 1.0 / 3));
  // The shares are already a third each, so this call adds nothing: the two saves are the focus
  // move to pane 2 and the first equalize.
  window_->equalizeSplits();
  EXPECT_EQ(app_.saves, 2);
}

TEST_F(WindowTest, CycleTabSavesWheneverADeskIsShown) {
  auto d = desk({shell(1)});
  // No handle is filed for 2; cycling works on the panes alone.
  d->tab().insert(T(2), TabModel::Placement::tab(T(1)));
  window_->addDesk(d, true);
  EXPECT_EQ(app_.saves, 1) << "adding a desk saves";
  // In the stack [1, 2] a step forward from 2 wraps round to 1.
  window_->cycleTab(1);
  EXPECT_EQ(d->tab().focus(), T(1));
  EXPECT_EQ(app_.saves, 2);
  // With the sidebar up no desk is shown, so the same call neither moves the focus nor saves.
  window_->setShowsHosts(true);
  window_->cycleTab(1);
  EXPECT_EQ(d->tab().focus(), T(1));
  EXPECT_EQ(app_.saves, 2);
}

TEST_F(WindowTest, DisplayNameFindsTheHostByOrigin) {
  hosts::HostBook book;
  hosts::SavedHost box;
  box.id = hosts::Uuid::random();
  box.label = "Build box";
  box.address = "box2.example";  // edited since the shell opened
  book.hosts.push_back(box);
  app_.connectModel.replaceBook(book);

  auto remote = shell(1, to("me", "box.example"));
  // The origin is the saved host's id as text, so the label is still found although the shell was
  // opened to box.example and the book now says box2.example.
  remote->setOrigin(box.id.text());
  auto here = shell(2);
  // An id that matches no host in the book gives an empty name, as a null handle does.
  here->setOrigin(hosts::Uuid::random().text());
  EXPECT_EQ(window_->displayName(remote.get()), "Build box");
  EXPECT_EQ(window_->displayName(here.get()), "");
  EXPECT_EQ(window_->displayName(nullptr), "");
}

TEST_F(WindowTest, SendingFilesNeedsARunningRemoteFrontShell) {
  // The first row meets every condition and each later row breaks just one: a local shell, a shell
  // opening, reconnecting or exited, or the sidebar covering the desk.
  struct Case {
    bool remote;
    TerminalHandle::State state;
    bool sidebar;
    bool expected;
  } cases[] = {
      {true, TerminalHandle::Running{}, false, true},      {false, TerminalHandle::Running{}, false, false},
      {true, TerminalHandle::Opening{}, false, false},     {true, TerminalHandle::Reconnecting{}, false, false},
      {true, TerminalHandle::Exited{0, ""}, false, false}, {true, TerminalHandle::Running{}, true, false},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    // A new window for each row, so no desk or sidebar setting carries over from the one before.
    auto window = WindowModel::make("w", app_);
    auto h = shell(++id, c.remote ? std::optional(to("", "box")) : std::nullopt);
    h->setState(c.state);
    window->addDesk(std::make_shared<WindowTab>(h), true);
    window->setShowsHosts(c.sidebar);
    EXPECT_EQ(window->canSendFiles(), c.expected) << id;
  }
}

TEST_F(WindowTest, ZoomIsOfferedForSeveralPanesShownTogether) {
  window_->addDesk(desk({shell(1)}), true);
  EXPECT_FALSE(window_->canZoomPane());
  window_->addDesk(desk({shell(2), shell(3)}), true);
  EXPECT_TRUE(window_->canZoomPane());
  EXPECT_TRUE(window_->hasSplits());
  window_->selectedDesk()->tab().toggleZoom();
  EXPECT_TRUE(window_->isPaneZoomed());
  // Panes shown one at a time are never together on screen, so zoom is withdrawn even though the
  // tree still has its split.
  window_->setShowsPanesOneAtATime(true);
  EXPECT_FALSE(window_->canZoomPane());
}

TEST_F(WindowTest, ADeskIsTitledByItsFirstShell) {
  auto first = shell(1);
  first->setDirectory("/srv/www");
  auto second = shell(2);
  second->setDirectory("/srv/db");
  auto d = desk({first, second});
  // The pane order is now page 5, shell 1, shell 2. The title comes from the first terminal pane
  // in that order, whatever has the focus.
  d->tab().insert(P(5), TabModel::Placement::split(T(1), PaneEdge::kLeft));
  window_->addDesk(d, true);
  EXPECT_EQ(window_->title(*d), "www") << "the page before it does not speak";

  window_->focusPane(T(2), *d);
  EXPECT_EQ(window_->title(*d), "www");
  EXPECT_EQ(d->focusedHandle(), second.get());
  window_->focusPane(P(5), *d);
  EXPECT_EQ(d->focusedHandle(), second.get()) << "a page leaves the last focused shell in front";

  WindowTab loose(shell(9));
  EXPECT_EQ(window_->title(loose), "Norvo") << "a desk of no window, its shell reporting nothing";
}

TEST_F(WindowTest, DeskTitlesAreKeptUntilADeskOrShellChanges) {
  auto a = shell(1);
  auto b = shell(2);
  a->setDirectory("/a/proj");
  b->setDirectory("/b/proj");
  window_->addDesk(std::make_shared<WindowTab>(a), false);
  window_->addDesk(std::make_shared<WindowTab>(b), false);
  const auto* kept = &window_->deskTitles();
  // Both directories end in "proj", so the second desk gets a number to tell them apart.
  EXPECT_EQ(*kept, (std::vector<std::string>{"proj", "proj 2"}));
  EXPECT_EQ(&window_->deskTitles(), kept);
  EXPECT_EQ(window_->title(*window_->tabs()[1]), "proj 2");

  // The shell's change reaches the desk, which raises its revision and notifies. With the clash
  // gone, "src" carries no number.
  b->setDirectory("/b/src");
  EXPECT_EQ(window_->deskTitles(), (std::vector<std::string>{"proj", "src"}));
  window_->tabs()[0]->tab().setName("Work");
  EXPECT_EQ(window_->deskTitles().front(), "Work");
}

TEST_F(WindowTest, PaneTabTitles) {
  // HOME may be unset, and building a string from null is undefined, so it falls back to empty.
  // The string must outlive the table, which keeps its c_str().
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // The rows follow the order of preference: an interactive shell gives way to its directory,
  // another program is named itself, then comes the reported title, and "shell" is left when
  // nothing is known.
  struct Case {
    const char* program;
    const char* directory;
    const char* title;
    const char* expected;
  } cases[] = {
      {"-zsh", home.c_str(), "", "~"},
      {"bash", "/", "", "/"},
      {"vim", "/etc", "", "vim"},
      {"", "", "make", "make"},
      {"", "", "", "shell"},
  };
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    auto h = shell(++id);
    tv1::TerminalInfo info;
    info.set_program(c.program);
    info.set_directory(c.directory);
    h->setInfo(info);
    h->setTitle(c.title);
    auto d = std::make_shared<WindowTab>(h);
    EXPECT_EQ(window_->paneTabTitle(T(id), *d), c.expected) << c.program << " in " << c.directory;
  }

  auto console = shell(20);
  console->setConsole(session::Console{hosts::HostConnection::kSerial, {}});
  console->setTitle("ttyUSB0");
  auto d = desk({console});
  // Pane 21 is added to the tree only; no handle is filed for it, which gives the generic "Shell".
  d->tab().insert(T(21), TabModel::Placement::tab(T(20)));
  auto page = app_.registry.openAddress("https://example.org/", std::nullopt, "p");
  d->tab().setPage(page);
  d->tab().insert(P(page->id()), TabModel::Placement::tab(T(21)));
  EXPECT_EQ(window_->paneTabTitle(T(20), *d), "ttyUSB0");
  EXPECT_EQ(window_->paneTabTitle(T(21), *d), "Shell") << "the desk does not know that shell";
  EXPECT_EQ(window_->paneTabTitle(P(page->id()), *d), "https://example.org/");
  // A page is named by its address until it has a title; number 99 belongs to no page of the desk
  // and gets the generic "Page".
  page->setTitle("Example");
  EXPECT_EQ(window_->paneTabTitle(P(page->id()), *d), "Example");
  EXPECT_EQ(window_->paneTabTitle(P(99), *d), "Page");
  // A name given to the tab wins over the title the console reports.
  d->tab().setTabName(T(20), "port");
  EXPECT_EQ(window_->paneTabTitle(T(20), *d), "port");
}

TEST_F(WindowTest, AHostPrefixOnlyWhereAStackMixesHosts) {
  auto one = shell(1, to("me", "one"));
  auto two = shell(2, to("me", "two"));
  auto also = shell(3, to("me", "one"));
  auto here = shell(4);
  // The directory equals the host's home, so each of these shells reads as "~".
  for (auto* h : {one.get(), two.get(), also.get()}) h->setHostHome("/home/me"), h->setDirectory("/home/me");
  here->setDirectory("/");
  auto d = desk({one});
  // The desk was built knowing shell 1 only; the others are filed before their panes go in, so
  // that every title can find its shell.
  d->setHandles({{1, one}, {2, two}, {3, also}, {4, here}});
  d->tab().insert(T(3), TabModel::Placement::tab(T(1)));
  EXPECT_EQ(window_->paneTabTitle(T(1), *d), "~") << "one host: no prefix";
  // Shells 1 and 3 share me@one; adding 2 brings a second host into the stack, and from then on
  // remote titles carry the prefix.
  d->tab().insert(T(2), TabModel::Placement::tab(T(3)));
  d->tab().insert(T(4), TabModel::Placement::tab(T(2)));
  EXPECT_EQ(window_->paneTabTitle(T(1), *d), "me@one \u00b7 ~");
  EXPECT_EQ(window_->paneTabTitle(T(2), *d), "me@two \u00b7 ~");
  EXPECT_EQ(window_->paneTabTitle(T(4), *d), "/") << "a shell here reads as its name alone";
}

TEST_F(WindowTest, DeskLookAndFocusedShells) {
  auto page = app_.registry.openAddress(std::nullopt, std::nullopt, "p");
  // A desk with a page and no shells has no host to draw, so its tile falls back to a gray
  // question mark.
  auto pagesOnly = std::make_shared<WindowTab>(hosts::Uuid::random(), TabModel(P(page->id()), P(page->id())),
                                               WindowTab::Handles{});
  const kit::TileLook unknown = window_->deskLook(*pagesOnly);
  EXPECT_EQ(*unknown.face.glyph(), "?");
  EXPECT_TRUE(unknown.colour.gray);
  EXPECT_FALSE(unknown.os);
  EXPECT_FALSE(unknown.chosen);

  auto serial = shell(1);
  serial->setConsole(session::Console{hosts::HostConnection::kSerial, {}});
  window_->addDesk(std::make_shared<WindowTab>(serial), true);
  EXPECT_TRUE(window_->hasFocusedShell());
  EXPECT_EQ(window_->focusedSerialConsole(), serial.get());
  // The console keeps the focus while reconnecting, but is offered only when it runs and its desk
  // is on screen.
  serial->setState(TerminalHandle::Reconnecting{});
  EXPECT_EQ(window_->focusedSerialConsole(), nullptr);
  serial->setState(TerminalHandle::Running{});
  window_->setShowsHosts(true);
  EXPECT_FALSE(window_->hasFocusedShell());
  EXPECT_EQ(window_->focusedSerialConsole(), nullptr);
}

TEST_F(WindowTest, AWebTabReachesTheHostOfItsStack) {
  auto remote = shell(1, to("me", "box"));
  auto here = shell(2);
  auto d = desk({here});
  d->setHandles({{1, remote}, {2, here}});
  d->tab().insert(T(1), TabModel::Placement::tab(T(2)), T(2));  // [1, 2]: the host's shell first
  window_->addDesk(d, true);
  app_.saves = 0;

  // Opened from the remote shell's tab, the page takes that shell's destination, lands right after
  // it in the stack and gets the focus, all for one save.
  auto page = window_->openWebTab(T(1), *d);
  ASSERT_TRUE(page && page->destination());
  EXPECT_EQ(page->destination()->host(), "box");
  EXPECT_TRUE(page->isWeb());
  EXPECT_EQ(d->tab().pages().at(page->id()), page);
  EXPECT_EQ(d->tab().stack(P(page->id())), (std::vector<PaneID>{T(1), P(page->id()), T(2)}));
  EXPECT_EQ(d->tab().focus(), P(page->id()));
  EXPECT_EQ(app_.saves, 1);

  // A place of pages only: the desk's focused shell, or this computer.
  auto other = desk({shell(3, to("me", "far"))});
  auto beside = window_->openPageBeside(std::nullopt, T(3), nullptr, *other);
  // The page beside shell 3 has a place of its own with no shell in it, so the destination comes
  // from the desk's focused shell, "far".
  auto tab = window_->openWebTab(P(beside->id()), *other);
  ASSERT_TRUE(tab->destination());
  EXPECT_EQ(tab->destination()->host(), "far");
  auto lone = std::make_shared<WindowTab>(hosts::Uuid::random(), TabModel(P(beside->id()), P(beside->id())),
                                          WindowTab::Handles{});
  EXPECT_FALSE(window_->openWebTab(P(beside->id()), *lone)->destination());
  // A copy taken before the call, to show that the panes stay as they were.
  const auto shown = lone->tab().allPanes();
  auto unplaced = window_->openWebTab(P(404), *lone);
  EXPECT_TRUE(lone->tab().pages().contains(unplaced->id())) << "a pane without a place: filed, not shown";
  EXPECT_EQ(lone->tab().allPanes(), shown);
}

TEST_F(WindowTest, APageBesideAPaneSplitsItsPlace) {
  auto a = shell(1);
  auto b = shell(2);
  auto d = desk({a, b});
  window_->addDesk(d, true);
  app_.saves = 0;
  // The tree already splits horizontally, so the page joins that split and halves its neighbour's
  // share: 0.5 becomes 0.25 and 0.25, and shell 2 keeps 0.5.
  auto page = window_->openPageBeside(std::nullopt, T(1), a.get(), *d);
  EXPECT_EQ(d->tab().tree(),
            PaneTree::split(SplitAxis::kHorizontal, {T(1), P(page->id()), T(2)}, {0.25, 0.25, 0.5}));
  EXPECT_EQ(d->tab().focus(), P(page->id()));
  EXPECT_EQ(app_.saves, 1);

  auto c = desk({shell(3), shell(4)});
  // Here the split runs the other way, so the page cannot join it: pane 4's place becomes a nested
  // horizontal split of two halves, and the outer shares stay.
  c->tab().setTree(PaneTree::split(SplitAxis::kVertical, {T(3), T(4)}, {0.5, 0.5}));
  auto link = window_->openPageBeside("https://example.org/", T(4), nullptr, *c);
  EXPECT_EQ(c->tab().tree(),
            PaneTree::split(SplitAxis::kVertical,
                            {T(3), PaneTree::split(SplitAxis::kHorizontal, {T(4), P(link->id())}, {0.5, 0.5})},
                            {0.5, 0.5}));
  EXPECT_EQ(link->address(), "https://example.org/");
}

TEST_F(WindowTest, FindHooksHoldTheWindowWeakly) {
  auto all = desks(2);
  window_->setShowsHosts(true);
  auto find = window_->find();
  EXPECT_EQ(find->terminals(), (std::vector<terminalkit::TerminalModel*>{&all[0]->handle(1)->model(),
                                                                          &all[1]->handle(2)->model()}));
  find->showTerminal(terminalkit::TerminalID{2});
  EXPECT_EQ(window_->selected(), 1);
  EXPECT_FALSE(window_->showsHosts());
  EXPECT_EQ(all[1]->tab().focusRequest(T(2)), 2);
  // An id no desk holds leaves the selection alone.
  find->showTerminal(terminalkit::TerminalID{77});
  EXPECT_EQ(window_->selected(), 1);

  // Drops the test's reference to the window while `find` lives on. A strong reference in the
  // hooks would keep the window alive and the list below filled.
  window_.reset();
  EXPECT_TRUE(find->terminals().empty());
  find->showTerminal(terminalkit::TerminalID{1});  // nothing to show it in, and no crash
}

TEST_F(WindowTest, ChangingThePageEmptiesTheSearch) {
  window_->setSearch("prod");
  // Hosts is already the current page, so this is no change and the search text survives; the move
  // to history is what empties it.
  window_->setPage(SidebarDestination::kHosts);
  EXPECT_EQ(window_->search(), "prod");
  window_->setPage(SidebarDestination::kHistory);
  EXPECT_EQ(window_->search(), "");

  // Each setter below is given the value already held, which must neither notify nor save.
  Watched seen(*window_);
  window_->setPanelOpen(false);
  window_->setPanelSegment(SidePanelSegment::kSnippets);
  window_->setSearch("");
  window_->setShowsPanesOneAtATime(false);
  EXPECT_EQ(seen.count, 0);
  EXPECT_EQ(app_.saves, 0);
}

}  // namespace
}  // namespace norvo::desks
