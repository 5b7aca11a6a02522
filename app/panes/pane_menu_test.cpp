// The pane menu over real window models: which rows show and which are
// enabled for each kind of desk, what the port items write, and choices
// whose condition went away since the menu was built.
#include "app/panes/pane_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "desks/testing/desk_shapes.h"

namespace norvo::app_panes {
namespace {

using namespace desks::testing;
using desks::PaneEdge;
using session::TerminalHandle;
namespace tv1 = ::terminal::v1;

// Each helper fills a fresh QMenu from window_ and never shows it, so the rows stay as they were
// built until the helper returns. The callbacks only log their names, which lets a test check what
// ran and in which order.
class PaneMenuTest : public DeskShapes {
 protected:
  // The rows as "title" or "title(off)", dividers as "-", joined by "|".
  std::string rows() {
    QMenu menu;
    paneMenu().fill(menu);
    std::string out;
    for (QAction* a : menu.actions()) {
      if (!out.empty()) out += "|";
      out += a->isSeparator() ? "-" : a->text().toStdString() + (a->isEnabled() ? "" : "(off)");
    }
    return out;
  }
  // sendPhoto stays empty here, so the photo row is missing from rows() and choose(), and the
  // fixed row positions used below depend on that.
  PaneMenu paneMenu() {
    PaneMenu m;
    m.model = window_;
    m.rename = [this](desks::WindowTab&) { calls_.push_back("rename"); };
    m.sendFile = [this] { calls_.push_back("sendFile"); };
    m.find = [this] { calls_.push_back("find"); };
    return m;
  }
  // Builds the menu now and chooses `title` from it later, after `meanwhile`.
  void choose(const std::string& title, const std::function<void()>& meanwhile = [] {}) {
    // The order is the point: the action is built and found first, then `meanwhile` changes the
    // model, then the old action is triggered. Its closure must therefore cope with a state it was
    // not built for.
    QMenu menu;
    paneMenu().fill(menu);
    QAction* chosen = nullptr;
    for (QAction* a : menu.actions())
      if (a->text().toStdString() == title) chosen = a;
    // A failed ASSERT returns from choose() only, so the calling test carries on, but the null
    // action is not triggered.
    ASSERT_NE(chosen, nullptr) << title;
    meanwhile();
    chosen->trigger();
  }
  // The kind decides whether the port rows appear: a serial console gets them, a telnet one
  // doesn't.
  std::shared_ptr<TerminalHandle> console(char name, hosts::HostConnection kind) {
    auto h = shell(name);
    h->setConsole(session::Console{kind, {"console"}});
    return h;
  }
  std::vector<std::string> calls_;
};

// The rows of a desk with one pane and no host. Cases that should add nothing reuse it, and the
// End Shell case appends to it, as that row comes last.
constexpr const char* kSingle =
    "Rename Desk…|Send File to Host…(off)|-|Open Folder in SFTP(off)|Find…|Zoom Pane(off)|Equalize Splits(off)|-|"
    "Close Tab";

TEST_F(PaneMenuTest, RowsFollowTheShownDesk) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string rows;
  };
  const std::vector<Case> cases = {
      {"no desk selected: an empty menu", [] {}, ""},
      {"a single local pane: no swap, no move, nothing for a host", [this] { desk('A'); }, kSingle},
      {"the first of two panes: only Next swaps",
       [this] {
         // A is left of B and focused, so nothing lies before it: canSwapPane(-1) is false and
         // canSwapPane(+1) true. Both rows still show, because one enabled swap brings in the
         // pair.
         auto d = desk('A');
         beside(*d, 'A', 'B', PaneEdge::kRight);
         d->tab().focus(pane('A'));
       },
       "Rename Desk…|Send File to Host…(off)|-|Open Folder in SFTP(off)|Find…|Zoom Pane|Equalize Splits|"
       "Swap with Previous Pane(off)|Swap with Next Pane|Move to New Desk|-|Close Tab"},
      {"the last of two panes: only Previous swaps",
       [this] {
         auto d = desk('A');
         beside(*d, 'A', 'B', PaneEdge::kRight);
         d->tab().focus(pane('B'));
       },
       "Rename Desk…|Send File to Host…(off)|-|Open Folder in SFTP(off)|Find…|Zoom Pane|Equalize Splits|"
       "Swap with Previous Pane|Swap with Next Pane(off)|Move to New Desk|-|Close Tab"},
      {"a zoomed pane shows all panes again",
       [this] {
         auto d = desk('A');
         beside(*d, 'A', 'B', PaneEdge::kRight);
         // No pane is focused by hand here, and the expected swap rows match the case above where
         // B has the focus. Zooming changes the zoom row's title and leaves the swap rows as they
         // were.
         d->tab().toggleZoom();
       },
       "Rename Desk…|Send File to Host…(off)|-|Open Folder in SFTP(off)|Find…|Show All Panes|Equalize Splits|"
       "Swap with Previous Pane|Swap with Next Pane(off)|Move to New Desk|-|Close Tab"},
      {"two panes stacked in one place: move, but no zoom or swap",
       [this] {
         auto d = desk('A');
         // Both panes share one place, so there is no split to even out, but allPanes() still has
         // two entries and the move row appears.
         stacked(*d, 'A', 'B');
       },
       "Rename Desk…|Send File to Host…(off)|-|Open Folder in SFTP(off)|Find…|Zoom Pane(off)|Equalize Splits(off)|"
       "Move to New Desk|-|Close Tab"},
      {"a running shell on a host can send files and open its folder",
       [this] { deskOf(filedShell(to("me", "box.example"))); },
       "Rename Desk…|Send File to Host…|-|Open Folder in SFTP|Find…|Zoom Pane(off)|Equalize Splits(off)|-|"
       "Close Tab"},
      {"a running serial console adds the port items after their divider",
       [this] { deskOf(console('S', hosts::HostConnection::kSerial)); },
       "Rename Desk…|Send File to Host…(off)|-|Open Folder in SFTP(off)|Find…|Zoom Pane(off)|"
       "Equalize Splits(off)|-|Release Port|Reopen Port|Send Break|-|Close Tab"},
      {"a telnet console has no port items", [this] { deskOf(console('S', hosts::HostConnection::kTelnet)); },
       kSingle},
      {"an ended serial console has no port items",
       [this] {
         auto h = console('S', hosts::HostConnection::kSerial);
         // The handle is still a serial console, so it is the ended state alone that removes the
         // port rows.
         h->setState(TerminalHandle::Exited{});
         deskOf(h);
       },
       kSingle},
      {"a shell kept by another device's keeper may be ended",
       [this] {
         auto h = shell('K');
         h->setKeeperID(std::string(kKeeper));
         // This and the next case differ only in who started the keeper: another device's gives an
         // End Shell row, this device's gives none.
         h->setKeeperStartedByID(std::string(kOtherDevice));
         deskOf(h);
       },
       std::string(kSingle) + "|End Shell"},
      {"a shell this device's keeper started only closes",
       [this] {
         auto h = shell('K');
         h->setKeeperID(std::string(kKeeper));
         h->setKeeperStartedByID(std::string(kThisDevice));
         deskOf(h);
       },
       kSingle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window model and an empty names_ for each case, since the cases reuse letters such as
    // 'A' and must not see each other's desks.
    window_ = desks::WindowModel::make("window", app_);
    names_.clear();
    c.arrange();
    EXPECT_EQ(rows(), c.rows);
  }
}

TEST_F(PaneMenuTest, TheZoomRowsSymbolFollowsTheZoom) {
  auto d = desk('A');
  beside(*d, 'A', 'B', PaneEdge::kRight);
  // The passes build on each other: the first zooms the desk by choosing "Zoom Pane", and the
  // second starts from that and undoes it.
  for (bool zoomed : {false, true}) {
    QMenu menu;
    paneMenu().fill(menu);
    // Dividers count as actions: Rename 0, Send File 1, divider 2, Open Folder 3, Find 4, zoom row
    // 5. A row added above it moves this index.
    const auto symbol = menu.actions()[5]->property("symbol").toString().toStdString();
    EXPECT_EQ(symbol, zoomed ? "arrow.down.right.and.arrow.up.left" : "arrow.up.left.and.arrow.down.right");
    choose(zoomed ? "Show All Panes" : "Zoom Pane");
    EXPECT_EQ(d->tab().isZoomed(), !zoomed);
  }
}

TEST_F(PaneMenuTest, APhotoRowOnlyWithItsClosure) {
  // A shell on a host makes canSendFiles() true; on a local desk the photo row would be disabled
  // and its trigger would do nothing.
  deskOf(filedShell(to("me", "box.example")));
  PaneMenu m = paneMenu();
  m.sendPhoto = [this] { calls_.push_back("sendPhoto"); };
  QMenu menu;
  m.fill(menu);
  ASSERT_EQ(menu.actions()[2]->text().toStdString(), "Send Photo to Host…");
  menu.actions()[2]->trigger();
  // choose() builds its own menu without the photo callback, yet logs to the same calls_, so the
  // three names line up in the order chosen.
  choose("Rename Desk…");
  choose("Find…");
  EXPECT_EQ(calls_, (std::vector<std::string>{"sendPhoto", "rename", "find"}));
}

TEST_F(PaneMenuTest, PortCommandsReachTheConsolesInput) {
  auto h = console('S', hosts::HostConnection::kSerial);
  deskOf(h);
  // `word` is a std::string so that == compares text and + joins it to the literals; with const
  // char* both would work on pointers.
  for (const std::string word : {"release", "reopen", "break"}) {
    SCOPED_TRACE(word);
    const std::string title = word == "release" ? "Release Port" : word == "reopen" ? "Reopen Port" : "Send Break";
    // Empties the messages gathered so far, from opening the desk or the previous round, so that
    // one() finds just this write.
    taken();
    choose(title);
    const auto m = one();
    ASSERT_TRUE(m.has_write());
    EXPECT_EQ(m.write().terminal_id(), h->id());
    EXPECT_EQ(m.write().data(), "\x1b]7503;" + word + "\x07");
    EXPECT_FALSE(m.write().paste());
  }
}

TEST_F(PaneMenuTest, AChoiceWhoseConditionWentAwayDoesNothing) {
  auto d = desk('A');
  // The other pane goes before the choice: nothing to swap, zoom or even.
  const std::vector<std::pair<std::string, char>> cases = {
      {"Swap with Next Pane", 'B'}, {"Zoom Pane", 'C'}, {"Equalize Splits", 'D'}};
  // Each round adds a second pane, focuses A so that all three rows are enabled when the menu is
  // built, and closes the added pane before the choice. That leaves A alone again for the next
  // round.
  for (const auto& [title, other] : cases) {
    SCOPED_TRACE(title);
    beside(*d, 'A', other, PaneEdge::kRight);
    d->tab().focus(pane('A'));
    // `other = other` makes a plain variable of the structured binding, which a C++17 lambda can't
    // capture directly.
    choose(title, [&, other = other] { window_->closePane(pane(other), false); });
    EXPECT_EQ(text(*window_), "A*");
  }

  // "End Shell" for a shell that exits before the choice: nothing is closed.
  auto k = shell('K');
  k->setKeeperID(std::string(kKeeper));
  k->setKeeperStartedByID(std::string(kOtherDevice));
  window_ = desks::WindowModel::make("window", app_);
  deskOf(k);
  taken();
  // The row was there when the menu was built; after the exit endShellInUse() gives null, so the
  // desk stays and no message goes out.
  choose("End Shell", [&] { k->setState(TerminalHandle::Exited{}); });
  EXPECT_EQ(window_->tabs().size(), 1u);
  EXPECT_TRUE(taken().empty());
}

TEST_F(PaneMenuTest, ClosingAndEndingAndMoving) {
  // Close Tab ends a shell this device started.
  auto here = shell('H');
  deskOf(here);
  // Drops what opening the desk sent, so the close message checked below can come only from the
  // choice.
  taken();
  choose("Close Tab");
  EXPECT_TRUE(window_->tabs().empty());
  EXPECT_TRUE(one().has_close());

  // End Shell ends one kept by another device's keeper; Close Tab would let it go.
  auto kept = shell('K');
  kept->setKeeperID(std::string(kKeeper));
  kept->setKeeperStartedByID(std::string(kOtherDevice));
  deskOf(kept);
  taken();
  choose("End Shell");
  EXPECT_TRUE(window_->tabs().empty());
  EXPECT_TRUE(one().has_close());

  // Move to New Desk: the focused pane into a desk right after its own.
  auto d = desk('A');
  stacked(*d, 'A', 'B');
  // The move takes the desk's focused pane, so B must have the focus for A to be the one that
  // stays.
  d->tab().focus(pane('B'));
  choose("Move to New Desk");
  ASSERT_EQ(window_->tabs().size(), 2u);
  EXPECT_EQ(text(*window_->tabs()[0]), "A");
  EXPECT_EQ(text(*window_->tabs()[1]), "B*");
}

TEST_F(PaneMenuTest, OpenFolderInSFTPOpensTheShellsFolderInTheFilesPage) {
  auto h = filedShell(to("me", "box.example"));
  tv1::TerminalInfo info;
  info.set_directory("/srv/app");
  h->setInfo(info);
  deskOf(h);
  choose("Open Folder in SFTP");
  EXPECT_TRUE(window_->showsHosts());
  EXPECT_EQ(window_->page(), desks::SidebarDestination::kFiles);
  const auto& pane = *window_->filesPanes()->active();
  // Stops the test before the next line dereferences an empty destination.
  ASSERT_TRUE(pane.destination());
  EXPECT_EQ(pane.destination()->host(), "box.example");
}

}  // namespace
}  // namespace norvo::app_panes
