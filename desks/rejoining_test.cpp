// Rejoining, watching and reopening a pane's shell: the pane keeps its
// place, stack position and tab name under the new terminal id; a
// remembered resume command waits for the user's Return.
#include <gtest/gtest.h>

#include "desks/testing/shells_fixture.h"

namespace norvo::desks {
namespace {

using namespace testing;

class RejoiningTest : public ShellsTest {
 protected:
  // A desk of a stack [first, second] beside third, focused on `second`;
  // the second tab named "logs".
  std::shared_ptr<WindowTab> stackedDesk(const std::vector<std::shared_ptr<TerminalHandle>>& s) {
    auto desk = deskOf(s[0]);
    // The map is copied, extended and set back before the tree changes, so no pane names a shell
    // the desk does not hold.
    WindowTab::Handles handles = desk->handles();
    handles[s[1]->id()] = s[1];
    handles[s[2]->id()] = s[2];
    desk->setHandles(handles);
    // The split has to come first: the second shell is then stacked on the first one's pane, which
    // leaves the third alone beside them.
    desk->tab().setTree(desk->tab().tree().splitting(T(s[0]->id()), T(s[2]->id()), SplitAxis::kHorizontal, false));
    desk->tab().addTab(T(s[1]->id()), T(s[0]->id()));
    desk->tab().setTabName(T(s[1]->id()), "logs");
    return desk;
  }
  // Without a destination this is a shell on this computer. The keeper id is well formed, so
  // rejoin will adopt it.
  std::shared_ptr<TerminalHandle> kept(std::optional<cv1::Destination> where = std::nullopt) {
    auto h = filedShell(std::move(where));
    h->setKeeperID(std::string(kKeeper));
    h->setKeeperStartedByID(std::string(kThisDevice));
    return h;
  }
};

TEST_F(RejoiningTest, WatchingGivesThePaneANewIDInTheSamePlace) {
  std::vector<std::shared_ptr<TerminalHandle>> shells = {kept(), kept(), kept()};
  auto desk = stackedDesk(shells);
  const std::uint64_t old = shells[1]->id();
  // Building the desk may save and send too; clearing both leaves only what watching causes.
  app_.saves = 0;
  sent_->clear();
  window_->watch(old);

  // The terminals are ordered by id and new ids grow, so the last entry is the handle just made.
  const auto added = session().terminals().rbegin()->second;
  ASSERT_NE(added->id(), old);
  EXPECT_TRUE(added->joined());
  EXPECT_EQ(added->keeperID(), kKeeper);
  EXPECT_EQ(desk->handle(added->id()), added.get());
  EXPECT_FALSE(desk->handle(old));
  const TabModel& tab = desk->tab();
  EXPECT_EQ(tab.stack(T(added->id())), (std::vector<PaneID>{T(shells[0]->id()), T(added->id())}));
  // Each stack appears as one leaf, its front tab, so the new id stands where the old one did.
  EXPECT_EQ(tab.tree().leaves(), (std::vector<PaneID>{T(added->id()), T(shells[2]->id())}));
  EXPECT_EQ(tab.tabNames().at(T(added->id())), "logs");
  // replaceShell moves the focus only because the old pane had it.
  EXPECT_EQ(tab.focus(), T(added->id()));
  EXPECT_EQ(app_.saves, 1);
  const auto sent = taken();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().open_local().terminal_id(), added->id());
  EXPECT_EQ(sent.back().open_local().adopt(), kKeeper);
  EXPECT_TRUE(sent.back().open_local().join());

  // Taking back replaces the handle once more, so the newest terminal is looked up again instead
  // of reading added.
  window_->takeBack(added->id());
  EXPECT_FALSE(session().terminals().rbegin()->second->joined());
}

TEST_F(RejoiningTest, RejoiningLeavesAFocusedPageAndRefusesAStrangeKeeperID) {
  auto a = kept();
  auto desk = deskOf(a);
  // The page takes the focus here, so the shell's pane is replaced without being the focused one.
  auto page = window_->openPageBeside("https://example.org", T(a->id()), a.get(), *desk);
  window_->takeBack(a->id());
  EXPECT_EQ(desk->tab().focus(), P(page->id()));
  auto added = desk->focusedHandle();
  ASSERT_NE(added, nullptr);

  // rejoin's callback returns null for this id before asking the session, and replaceShell then
  // stops before it touches the handles or saves.
  added->setKeeperID("not-a-keeper");
  sent_->clear();
  app_.saves = 0;
  window_->takeBack(added->id());
  EXPECT_TRUE(taken().empty());
  EXPECT_EQ(desk->focusedHandle(), added);
  EXPECT_EQ(app_.saves, 0);
  // No desk holds this id, so the loop runs out without a change.
  window_->rejoin(12345, false);
  EXPECT_EQ(app_.saves, 0);
}

TEST_F(RejoiningTest, ReopeningAHostShellStartsInTheRememberedFolderAndWaitsForReturn) {
  struct Case {
    std::string saved, last, folder;
  } cases[] = {{"/srv/app", "/tmp", "/srv/app"}, {"", "/tmp", "/tmp"}, {"", "", ""}};
  // The saved folder wins over the last one seen, which is used only if nothing was saved. With
  // neither, the working directory is sent empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    auto old = filedShell(to("me", "box.example"));
    old->setSavedDirectory(c.saved);
    old->setDirectory(c.last);
    // The literal is split after \x9b because the digit 1 would otherwise be read as part of the
    // hex escape. ESC, CR, LF, DEL and the pair C2 9B are dropped, while the printable remains of
    // the sequences and the é stay.
    old->setSavedResume("claude --resume\x1b[2J\r\n\x7f\xc2\x9b" "1;2H ok\xc3\xa9");
    auto desk = deskOf(old);
    sent_->clear();
    window_->reopen(old->id());
    const auto added = desk->focusedHandle();
    ASSERT_NE(added, old.get());
    ASSERT_TRUE(added->destination());
    EXPECT_EQ(added->origin(), box_.id.text());
    const auto sent = taken();
    // The remembered command is in neither message. It waits in the session's type-ahead, and
    // without its line break it cannot submit itself.
    ASSERT_EQ(sent.size(), 2u);
    expectSame(sent[0], parsed(filled(R"(open_host { terminal { terminal_id: $ID working_directory: "$DIR"
        shell_integration: true origin: "$BOX" triggers { id: "t1" pattern: "done" highlight: true } }
        destination { host: "box.example" user: "me" } })",
                                      {{"$ID", std::to_string(added->id())},
                                       {"$DIR", c.folder},
                                       {"$BOX", box_.id.text()}})));
    EXPECT_EQ(sent[1].close().terminal_id(), old->id());
    EXPECT_EQ(session().typeAhead().at(added->id()), "claude --resume[2J1;2H ok\xc3\xa9");
  }

  // A shell without a destination makes startAgain return null, so the pane keeps its old handle.
  auto here = kept();
  deskOf(here);
  sent_->clear();
  window_->reopen(here->id());
  EXPECT_TRUE(taken().empty()) << "a shell here is not started again";
  EXPECT_FALSE(window_->startAgain(here));
}

TEST_F(RejoiningTest, ControlsAreStrippedFromWhatIsTyped) {
  // Only control characters go, not whole escape sequences: "]0;x" survives without its ESC and
  // BEL. C2 85 is a C1 control and is dropped, but C2 A0 lies just past that range and stays. 9B
  // and FF cannot start a character, and E2 82 lacks its third byte, so that row comes out empty.
  const struct {
    std::string in, out;
  } cases[] = {
      {"ls -la", "ls -la"},
      {"a\rb\nc\td", "abcd"},
      {"\x1b]0;x\x07y", "]0;xy"},
      {"\x7f\xc2\x85z\xc2\xa0", "z\xc2\xa0"},
      {"\x9b\xff\xe2\x82", ""},
      {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutControls(c.in), c.out) << c.in;
}

TEST_F(RejoiningTest, ForgettingAChangedKeyAsksTheCoreAgainAndTrustsNothing) {
  cv1::Destination box = to("me", "box.example");
  box.set_keeper(true);
  auto shell = kept(box);
  auto desk = deskOf(shell);
  std::vector<std::string> forgotten;
  session().onHostKeyForgotten = [&](const std::string& host) { forgotten.push_back(host); };
  sent_->clear();
  // Without a changed key the method returns before forgetting or rejoining anything.
  window_->forgetKeyAndReconnect(shell->id());
  EXPECT_TRUE(taken().empty()) << "no changed key, nothing to forget";

  cv1::HostKeyChanged changed;
  changed.set_terminal_id(shell->id());
  changed.set_host("box.example");
  changed.set_fingerprint("SHA256:new");
  shell->setHostKeyChanged(changed);
  window_->forgetKeyAndReconnect(shell->id());
  EXPECT_EQ(forgotten, std::vector<std::string>{"box.example"});
  const auto sent = taken();
  // The order matters: the key is forgotten before the host is opened again, so the new connection
  // is not held to the old one.
  ASSERT_EQ(sent.size(), 3u);
  expectSame(sent[0], parsed(R"(forget_host_key { host: "box.example" })"));
  // Rejoining detaches from the old terminal where reopening closes it, so the kept shell lives on
  // to be adopted under the same keeper id.
  EXPECT_EQ(sent[1].detach().terminal_id(), shell->id());
  EXPECT_EQ(sent[2].open_host().terminal().adopt(), kKeeper);
  EXPECT_FALSE(sent[2].open_host().terminal().join());
  EXPECT_EQ(desk->focusedHandle()->keeperID(), kKeeper);
  for (const auto& m : sent) EXPECT_FALSE(m.has_trust_host_keys());
}

}  // namespace
}  // namespace norvo::desks
