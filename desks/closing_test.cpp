// Closing panes, desks and windows: which shells end and which are let go,
// the pages that close with them, where the selection and focus go.
#include <gtest/gtest.h>

#include "desks/ending_question.h"
#include "desks/testing/shells_fixture.h"

namespace norvo::desks {
namespace {

using namespace testing;

// Tests build desks from shells of a chosen origin, close something, then compare the messages
// that reached the core with the state left in the window.
class ClosingTest : public ShellsTest {
 protected:
  // A shell in a keeper the given device started; none: no keeper.
  std::shared_ptr<TerminalHandle> keptBy(std::optional<std::string_view> device) {
    // With no device, neither the keeper nor its starter is set, and such a shell is expected to
    // be treated as started here. `kThisDevice` and `kOtherDevice` give the two sides of that
    // rule.
    auto h = filedShell();
    if (device) {
      h->setKeeperID(std::string(kKeeper));
      h->setKeeperStartedByID(std::string(*device));
    }
    return h;
  }
  // What reached the core for each terminal: "close" or "detach".
  std::map<std::uint64_t, std::string> verdicts() {
    // Verdicts are appended, not assigned: a shell closed twice would read "closeclose" and one
    // both closed and let go "closedetach", so comparing with a single word also proves that one
    // message was sent.
    std::map<std::uint64_t, std::string> out;
    for (const auto& m : taken()) {
      if (m.has_close()) out[m.close().terminal_id()] += "close";
      if (m.has_detach()) out[m.detach().terminal_id()] += "detach";
    }
    return out;
  }
  // One desk holding the shells side by side.
  std::shared_ptr<WindowTab> deskWith(const std::vector<std::shared_ptr<TerminalHandle>>& shells) {
    // The first shell brings the desk; the others are split off the last leaf one after another,
    // so the leaves stand in the order of `shells`. Tests that compare pane lists or program names
    // rely on that order.
    auto desk = deskOf(shells.front());
    WindowTab::Handles handles = desk->handles();
    for (std::size_t i = 1; i < shells.size(); ++i) {
      const PaneID last = desk->tab().tree().leaves().back();
      desk->tab().setTree(desk->tab().tree().splitting(last, T(shells[i]->id()), SplitAxis::kHorizontal, false));
      handles[shells[i]->id()] = shells[i];
    }
    // Set once the tree is complete, with a handle for each new terminal leaf.
    desk->setHandles(handles);
    return desk;
  }
  // With `asTab` the page is stacked on a pane and adds no split; without it the page gets a place
  // beside the shell.
  std::shared_ptr<WebPage> portPage(WindowTab& desk, const TerminalHandle& shell, std::uint32_t port, bool asTab) {
    return window_->openPage(port, "/", shell, desk, false, asTab);
  }
};

TEST_F(ClosingTest, ShellsStartedHereEndAndOthersAreLetGoUnlessEnded) {
  // The window is empty again after each round, so the new desk is at index 0 both times.
  for (bool end : {false, true}) {
    SCOPED_TRACE(end);
    auto mine = keptBy(kThisDevice);
    auto plain = keptBy(std::nullopt);
    auto theirs = keptBy(kOtherDevice);
    deskWith({mine, plain, theirs});
    sent_->clear();
    window_->closeDesk(0, end);
    // Just the other device's shell depends on `end`. The one without a keeper ends either way,
    // like the one started here.
    const std::map<std::uint64_t, std::string> want = {
        {mine->id(), "close"}, {plain->id(), "close"}, {theirs->id(), end ? "close" : "detach"}};
    EXPECT_EQ(verdicts(), want);
    // With `end` the shell was sent a close and is still listed; without it the detach has already
    // removed it.
    EXPECT_EQ(session().terminal(theirs->id()) != nullptr, end) << "a shell let go leaves the session at once";
    EXPECT_TRUE(session().terminal(mine->id())) << "an ended shell stays until the core reports it closed";
    EXPECT_TRUE(window_->tabs().empty());
  }
}

TEST_F(ClosingTest, ClosingADeskKeepsTheSelectionOnItsDeskWhereItCan) {
  // Desks A, B, C; which is selected, which closes, and what is selected then.
  const struct {
    int selected, closed, after;
    char shown;
  } cases[] = {{2, 0, 1, 'C'}, {1, 0, 1, 'C'}, {2, 2, 1, 'B'}, {0, 1, 0, 'A'}};
  // Two of the rows traced: with C selected at 2 and A closed, min(2, 1) is 1, where C now stands.
  // With A selected at 0 and B closed, min(0, 1) leaves 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.shown));
    // A window of its own for each case, so that indexes start from 0 and no desk of an earlier
    // case is counted.
    auto window = WindowModel::make("w", app_);
    std::map<WindowTab*, char> names;
    // Desks are told apart by address, since their indexes shift when one closes. An unknown
    // address would yield a zero character and fail the comparison below.
    for (char name : {'A', 'B', 'C'}) names[deskOf(filedShell(), window.get()).get()] = name;
    window->selectDesk(c.selected);
    // Reset after the set-up, so the count checked below is that of the close alone.
    app_.saves = 0;
    window->closeDesk(c.closed, false);
    EXPECT_EQ(window->selected(), c.after);
    EXPECT_EQ(names[window->selectedDesk()], c.shown);
    EXPECT_EQ(app_.saves, 1);
  }
  auto only = WindowModel::make("w", app_);
  deskOf(filedShell(), only.get());
  // Past the end and negative: both must leave the one desk in place.
  only->closeDesk(5, false);
  only->closeDesk(-1, false);
  EXPECT_EQ(only->tabs().size(), 1u);
  only->closeDesk(0, false);
  EXPECT_TRUE(only->tabs().empty());
  // The list is empty here, and the selection must be 0 rather than -1.
  EXPECT_EQ(only->selected(), 0);
}

TEST_F(ClosingTest, ClosingTheLastShellOfADeskClosesItsPagesAndTheDesk) {
  auto shell = keptBy(std::nullopt);
  auto desk = deskOf(shell);
  // One page of each kind, stacked and split, because the desk's closing has to reach both.
  auto tab = portPage(*desk, *shell, 8080, true);
  auto beside = portPage(*desk, *shell, 3000, false);
  sent_->clear();
  // The pane is named, not the desk: both other panes are pages, so `closePane` finds no other
  // shell and hands over to `closeDesk`.
  window_->closePane(T(shell->id()), false);
  EXPECT_TRUE(window_->tabs().empty());
  EXPECT_TRUE(tab->closed());
  EXPECT_TRUE(beside->closed());
  EXPECT_TRUE(app_.registry.pages().empty());
  // The shell gets a single close, although the call passed through two methods.
  EXPECT_EQ(verdicts(), (std::map<std::uint64_t, std::string>{{shell->id(), "close"}}));
}

TEST_F(ClosingTest, ClosingAStackedPageChangesNoSplit) {
  auto a = keptBy(std::nullopt);
  auto b = keptBy(std::nullopt);
  auto desk = deskWith({a, b});
  auto page = portPage(*desk, *a, 8080, true);
  // Taken after the page was opened, so an equal tree afterwards shows that closing a stacked page
  // leaves the splits alone.
  const PaneTree before = desk->tab().tree();
  app_.saves = 0;
  window_->closePane(P(page->id()), false);
  EXPECT_TRUE(page->closed());
  EXPECT_FALSE(desk->tab().pages().contains(page->id()));
  EXPECT_EQ(desk->tab().tree(), before);
  // `allPanes` lists stacked panes too, so this shows the page has left its stack as well as the
  // desk's map.
  EXPECT_EQ(desk->tab().allPanes(), (std::vector<PaneID>{T(a->id()), T(b->id())}));
  EXPECT_TRUE(taken().empty()) << "no shell is touched";
  EXPECT_EQ(app_.saves, 1);
}

TEST_F(ClosingTest, ClosingAPaneMovesTheFocusOnlyWhenItHadIt) {
  auto a = keptBy(std::nullopt);
  auto b = keptBy(std::nullopt);
  auto c = keptBy(kOtherDevice);
  auto desk = deskWith({a, b, c});
  // The focus is put on the first shell, so that closing the third must not move it and closing
  // the first must.
  desk->tab().focus(T(a->id()));
  window_->closePane(T(c->id()), false);
  EXPECT_EQ(desk->tab().focus(), T(a->id()));
  EXPECT_FALSE(desk->handle(c->id()));
  EXPECT_EQ(verdicts(), (std::map<std::uint64_t, std::string>{{c->id(), "detach"}}));

  window_->closePane(T(a->id()), false);
  // The second shell is the one pane left, so the focus has nowhere else to go.
  EXPECT_EQ(desk->tab().focus(), T(b->id()));
  EXPECT_EQ(desk->tab().tree().leaves(), std::vector<PaneID>{T(b->id())});
  EXPECT_EQ(desk->handles().size(), 1u);

  // Numbers that no desk holds, once as a shell and once as a page: the search finds no desk and
  // the call returns.
  window_->closePane(T(999), false);
  window_->closePane(P(999), false);
  EXPECT_EQ(desk->handles().size(), 1u);
}

TEST_F(ClosingTest, EndShellOffersOnlyAHeldShellOfAnotherDevicesKeeper) {
  // `may` is the answer expected from all three ways of asking: of the window for the handle, of
  // the desk for its shells, and of the window for the shell in focus.
  struct Case {
    std::string name;
    std::optional<std::string_view> device;
    bool joined;
    TerminalHandle::State state;
    bool gone;
    bool may;
  };
  // The first row is the one that may be ended. Each row after it changes a single condition, so a
  // failure points at the check that was lost.
  const std::vector<Case> cases = {
      {"another device's, held", kOtherDevice, false, TerminalHandle::Running{}, false, true},
      {"started here", kThisDevice, false, TerminalHandle::Running{}, false, false},
      {"no keeper", std::nullopt, false, TerminalHandle::Running{}, false, false},
      {"watched", kOtherDevice, true, TerminalHandle::Running{}, false, false},
      {"exited", kOtherDevice, false, TerminalHandle::Exited{0, ""}, false, false},
      {"gone", kOtherDevice, false, TerminalHandle::Running{}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = keptBy(c.device);
    h->setJoined(c.joined);
    h->setState(c.state);
    // Gone is set beside the state, which still says running; a check of the state alone would
    // pass this shell.
    if (c.gone) h->setGone(TerminalHandle::HostRestarted{});
    // A desk with this one shell, so the desk's answer is the shell's. It becomes the selected
    // desk, which `endShellInUse` looks at; those of earlier cases stay in the window.
    auto desk = deskOf(h);
    EXPECT_EQ(window_->mayEnd(h.get()), c.may);
    EXPECT_EQ(desk->hasShellsToEnd(kThisDevice), c.may);
    EXPECT_EQ(window_->endShellInUse(), c.may ? h.get() : nullptr);
  }
  // `endShellInUse` relies on this when a page has the focus and there is no handle to pass.
  EXPECT_FALSE(window_->mayEnd(nullptr));
  window_->setShowsHosts(true);
  EXPECT_EQ(window_->endShellInUse(), nullptr);
}

TEST_F(ClosingTest, EndedDesksAreThoseWhoseShellsAllEnded) {
  auto exited = [&] {
    auto h = keptBy(std::nullopt);
    h->setState(TerminalHandle::Exited{1, ""});
    return h;
  };
  auto gone = keptBy(kThisDevice);
  gone->setGone(TerminalHandle::Ended{});
  // Both ways of being over, exited and gone, count as ended, also when mixed in one desk.
  auto allEnded = deskWith({exited(), gone});
  // One running shell is enough to keep a desk off the list.
  deskWith({exited(), keptBy(std::nullopt)});
  // A desk without shells has none that still runs, so a plain "all ended" test would wrongly take
  // it in; it must not be listed.
  auto pagesOnly = std::make_shared<WindowTab>(hosts::Uuid::random(), TabModel(P(1), P(1)), WindowTab::Handles{});
  window_->addDesk(pagesOnly, false);
  EXPECT_EQ(window_->endedDesks(), std::vector<std::shared_ptr<WindowTab>>{allEnded});
}

// What a close would end, named by the shells' foreground programs: only
// shells that end (this device's, or any with "End"), only programs other
// than a plain shell, only shells still running; a desk's last shell takes
// the whole desk.
TEST_F(ClosingTest, TheProgramsAClosingWouldEnd) {
  auto program = [](const std::shared_ptr<TerminalHandle>& h, const char* name) {
    tv1::TerminalInfo info;
    info.set_program(name);
    h->setInfo(info);
    return h;
  };
  // A full path with arguments, which must come out as plain "vim". The others cover a login
  // shell's name, another device's shell and one that has exited.
  auto vim = program(keptBy(kThisDevice), "/usr/bin/vim -n notes.txt");
  auto bash = program(keptBy(std::nullopt), "-bash");
  auto top = program(keptBy(kOtherDevice), "top");
  auto ended = program(keptBy(kThisDevice), "less");
  ended->setState(TerminalHandle::Exited{0, ""});
  auto desk = deskWith({vim, bash, top, ended});
  using Names = std::vector<std::string>;
  EXPECT_EQ(window_->programsEnding(*desk, false), (Names{"vim"}));
  // `end` adds the other device's program, in pane order. The exited shell stays out even so, as
  // it has nothing left to lose.
  EXPECT_EQ(window_->programsEnding(*desk, true), (Names{"vim", "top"}));
  EXPECT_EQ(window_->programsEnding(T(vim->id()), false), (Names{"vim"}));
  EXPECT_EQ(window_->programsEnding(T(top->id()), false), Names{}) << "let go, it keeps running";
  EXPECT_EQ(window_->programsEnding(T(top->id()), true), (Names{"top"}));
  EXPECT_EQ(window_->programsEnding(T(bash->id()), false), Names{});
  auto alone = program(keptBy(std::nullopt), "htop");
  auto second = deskOf(alone);
  // The only shell of its desk, so the answer comes by way of the whole desk and must still be
  // this one name.
  EXPECT_EQ(window_->programsEnding(T(alone->id()), false), (Names{"htop"}));

  // Two desks closed together ask once; a no leaves both.
  app_.endAnswer = false;
  // Both desks have a program that would end, yet one entry is expected in `asked`, holding the
  // names of both.
  window_->askToCloseDesks({desk, second}, false);
  EXPECT_EQ(app_.asked, (std::vector<Names>{{"vim", "htop"}}));
  EXPECT_EQ(window_->tabs().size(), 2u);
  app_.endAnswer = true;
  // Closing the first desk moves the second from index 1 to 0; both still go, because each is
  // looked up again just before it closes.
  window_->askToCloseDesks({desk, second}, false);
  EXPECT_TRUE(window_->tabs().empty());
}

// The question names each program once, the first three of many.
TEST(EndingQuestion, NamesThePrograms) {
  struct Case {
    std::vector<std::string> programs;
    std::string title, paragraph;
  };
  // The repeated "vim" is named once but counted as two shells, which also turns "it" into "them".
  // Of five programs three are named, and 5 - 3 gives the "2 more". An empty paragraph means that
  // the text is not compared.
  const Case cases[] = {
      {{"vim"}, "End \u201cvim\u201d?",
       "\u201cvim\u201d still runs in this shell. Closing ends it, and whatever it has not saved is lost."},
      {{"vim", "vim"}, "End \u201cvim\u201d?",
       "\u201cvim\u201d still runs in 2 shells. Closing ends them, and whatever they have not saved is lost."},
      {{"vim", "top"}, "End \u201cvim\u201d and \u201ctop\u201d?",
       "\u201cvim\u201d and \u201ctop\u201d still run in these shells. Closing ends them, and whatever they have not "
       "saved is lost."},
      {{"a", "b", "c", "d", "e"}, "End \u201ca\u201d, \u201cb\u201d, \u201cc\u201d and 2 more?", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    bool ended = false;
    // The callback's argument is ignored: what matters is whether it is called at all.
    const kit::DialogContent question = endingQuestion(c.programs, [&](bool) { ended = true; });
    EXPECT_EQ(question.title, c.title);
    if (!c.paragraph.empty()) {
      EXPECT_EQ(question.paragraphs, std::vector<std::string>{c.paragraph});
    }
    ASSERT_EQ(question.actions.size(), 2u);
    EXPECT_EQ(question.actions[0].title, "Cancel");
    // Cancel is run first, while `ended` can still show that it did not call back.
    question.actions[0].run("");
    EXPECT_FALSE(ended);
    question.actions[1].run("");
    EXPECT_TRUE(ended);
  }
}

TEST_F(ClosingTest, AWindowClosedWhileTheAppQuitsTouchesNoShell) {
  auto mine = keptBy(kThisDevice);
  auto theirs = keptBy(kOtherDevice);
  auto desk = deskWith({mine, theirs});
  auto page = portPage(*desk, *mine, 8080, true);
  // A second desk, which becomes the selected one at index 1. Its shell is the third filed here,
  // hence `mine->id() + 2` below.
  deskOf(keptBy(std::nullopt));
  sent_->clear();
  app_.saves = 0;
  // The first of two steps: the page closes, while the shells, both desks, the selection and the
  // save count stay as they were.
  window_->closePages();
  EXPECT_TRUE(page->closed());
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(window_->tabs().size(), 2u);
  EXPECT_EQ(window_->selected(), 1);
  EXPECT_EQ(app_.saves, 0);

  // The second step does reach the shells, by the same rule as a desk closed without `end`, and
  // still schedules no save.
  window_->windowWillClose();
  EXPECT_EQ(verdicts(), (std::map<std::uint64_t, std::string>{
                            {mine->id(), "close"}, {theirs->id(), "detach"}, {mine->id() + 2, "close"}}));
  EXPECT_TRUE(window_->tabs().empty());
  EXPECT_EQ(window_->selected(), 0);
  EXPECT_EQ(app_.saves, 0);
}

}  // namespace
}  // namespace norvo::desks
