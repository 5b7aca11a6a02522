// The window context's actions over a window set whose core the test plays:
// the first-connection question and its stored choice, the Running list's
// shells, consoles, the pane in use and a notice's kept shell.
#include "app/windows/context_actions.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <algorithm>

#include "app/kit/dialog_view.h"
#include "app/testing/screenshot.h"
#include "app/windows/dialog_panel.h"
#include "app/windows/windows_fixture.h"

namespace norvo::app_windows {
namespace {

using testing::WindowsTest;

// Puts the real actions over the fixture's windows. A case calls the context's functions as the
// interface would, then reads in sent_ what the session asked of the core, or in cards() what the
// user would see.
class ContextActions : public WindowsTest {
 protected:
  void SetUp() override {
    WindowsTest::SetUp();
    fillContextActions(*context_, *windows_, [this] { ++settingsShown_; });
    // Drops what setting up has sent, so a case finds only the messages it caused.
    sent_->clear();
  }
  void TearDown() override {
    // Dialogs a case left open go with their answers unheard.
    for (auto* card : cards()) card->parentWidget()->deleteLater();
    QApplication::processEvents();
    WindowsTest::TearDown();
  }
  // The dialog cards on screen, each once (a sheet is a window of its own
  // and a child of its window).
  static std::vector<app_kit::NVDialog*> cards() {
    std::vector<app_kit::NVDialog*> out;
    for (QWidget* top : QApplication::topLevelWidgets())
      for (auto* card : top->findChildren<app_kit::NVDialog*>())
        if (card->isVisible() && std::find(out.begin(), out.end(), card) == out.end()) out.push_back(card);
    return out;
  }
  // The port is kept as given, 0 included, so a case can tell an unset port from 22 in what is
  // sent.
  static cv1::Destination to(const std::string& user, const std::string& host, std::uint32_t port) {
    cv1::Destination d;
    d.set_user(user);
    d.set_host(host);
    d.set_port(port);
    return d;
  }
  // The hosts the session asked the core to open, with their keeper flag.
  std::vector<std::string> opened() const {
    // Entries read like "box:22 kept" or "box:2222 plain", in the order of sending. The port is
    // the one in the message, so 0 stays "box:0".
    std::vector<std::string> out;
    for (const auto& m : sent_->of(cv1::AppToCore::kOpenHost)) {
      const auto& d = m.open_host().destination();
      out.push_back(d.host() + ":" + std::to_string(d.port()) + (d.keeper() ? " kept" : " plain"));
    }
    return out;
  }
  // No value means that the key was never answered, which differs from a stored false.
  std::optional<bool> stored(const cv1::Destination& d) const {
    return context_->connect.book().keepShellsFor(::norvo::connect::destinationKey(d));
  }

  int settingsShown_ = 0;
};

// Asked once per key: port 0 and 22 share one, 2222 is another. Each answer
// stores its choice and opens with it; a dismissal stores and opens nothing.
TEST_F(ContextActions, TheFirstConnectionIsAskedOncePerKeyAndOpensWithTheChoice) {
  MacWindowController& window = windows_->newWindow();
  struct Step {
    cv1::Destination destination;
    std::optional<std::size_t> answer;  // the button chosen; none: dismissed
    bool asks;
    std::vector<std::string> opens;
  };
  // The steps build on each other and must stay in this order. The first dismisses, so the second
  // is still asked; the second stores true, so the third opens at once although its port is 0 and
  // not 22. Port 2222 then starts afresh with its own question.
  const std::vector<Step> steps = {
      {to("me", "box", 22), std::nullopt, true, {}},
      {to("me", "box", 22), 1, true, {"box:22 kept"}},
      {to("me", "box", 0), std::nullopt, false, {"box:0 kept"}},
      {to("me", "box", 2222), 0, true, {"box:2222 plain"}},
      {to("me", "box", 2222), std::nullopt, false, {"box:2222 plain"}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& step = steps[i];
    // Cleared in each round, since the check at the end compares everything sent with what this
    // one step should open.
    sent_->clear();
    context_->connectTo(step.destination, &window);
    const auto shown = cards();
    // An assertion rather than an expectation, because shown.front() below needs a card to be
    // there.
    ASSERT_EQ(shown.size(), step.asks ? 1u : 0u);
    if (step.asks) {
      const auto& content = shown.front()->content();
      EXPECT_EQ(content.title, "Keep shells running on box?");
      EXPECT_EQ(content.kicker, "First connection · " + ::norvo::connect::destinationKey(step.destination));
      // Either form will do, as a dialog can block the whole application or just its own window.
      EXPECT_TRUE(shown.front()->window()->isModal() || shown.front()->window()->windowModality() == Qt::WindowModal);
      if (step.answer) {
        shown.front()->choose(*step.answer);
      } else {
        shown.front()->escape();
      }
      // Lets the dialog finish closing before the test looks for cards that are still visible.
      QApplication::processEvents();
      EXPECT_TRUE(cards().empty());
    }
    EXPECT_EQ(opened(), step.opens);
  }
  EXPECT_EQ(stored(to("me", "box", 22)), std::optional(true));
  EXPECT_EQ(stored(to("me", "box", 2222)), std::optional(false));
}

TEST_F(ContextActions, TheQuestionNamesTheSavedHostAndTheApp) {
  hosts::HostBook book;
  hosts::SavedHost host;
  host.id = hosts::Uuid::random();
  host.label = "Build box";
  host.address = "build.example";
  host.user = "me";
  book.hosts.push_back(host);
  context_->connect.replaceBook(book);
  // The title takes the label of the saved host, while the kicker keeps the destination's key,
  // which for port 0 has no port in it.
  const auto content = firstConnectionQuestion(to("me", "build.example", 0), context_->connect, [](bool) {});
  EXPECT_EQ(content.title, "Keep shells running on Build box?");
  EXPECT_EQ(content.kicker, "First connection · me@build.example");
  ASSERT_EQ(content.paragraphs.size(), 1u);
  // The whole text is compared, so a change of wording in firstConnectionQuestion must be made
  // here as well. It also needs the app's display name to be "Norvo" in the build that runs the
  // test.
  EXPECT_EQ(content.paragraphs[0],
            "Norvo can put a small program, tovrel-keeper, in ~/.local/share/tovrel on the host. Its shells then "
            "keep running when the connection drops or Norvo leaves the screen, and come back with their screen. "
            "Without it, a shell there ends with its connection.");
  ASSERT_EQ(content.actions.size(), 2u);
  EXPECT_EQ(content.actions[0].title, "Plain Shells");
  EXPECT_EQ(content.actions[0].kind, kit::DialogContent::Action::Kind::kSecondary);
  EXPECT_EQ(content.actions[1].title, "Keep Shells Running");
  EXPECT_EQ(content.actions[1].kind, kit::DialogContent::Action::Kind::kPrimary);
  EXPECT_EQ(content.foot, "Asked once for this host. Change it in the host's editor.");
}

// A shell already open is shown, not opened again; a kept record opens a
// new one-pane desk; an entry with neither opens nothing.
TEST_F(ContextActions, ARunningShellIsShownWhereOpenElseAdopted) {
  MacWindowController& window = windows_->newWindow();
  auto first = desk({"0123456789abcdef"});
  auto second = desk({"1123456789abcdef"});
  window.model().addDesk(first, true);
  window.model().addDesk(second, true);
  // Making the two desks may have sent requests of its own. From here on, a kOpenLocal can only
  // come from openRunning.
  sent_->clear();

  session::RunningShell open;
  // The first desk's handle is used while the second desk is selected, so the selection has to
  // move from 1 to 0 for the check to pass.
  open.handle = first->handles().begin()->second;
  // No window is given and none is needed, because the one that holds the handle is looked up.
  context_->openRunning(open, nullptr);
  EXPECT_EQ(window.model().selected(), 0);
  EXPECT_EQ(window.model().tabs().size(), 2u);
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kOpenLocal).empty());

  // Without a handle, an earlier handle or a kept record, the entry passes through every case of
  // openRunning, and the count stays at 2.
  session::RunningShell listed;
  context_->openRunning(listed, &window);
  EXPECT_EQ(window.model().tabs().size(), 2u);

  // The same entry now has a kept record and still no destination, so it is adopted as a shell on
  // this computer. The new desk is the third and is selected, hence index 2.
  listed.kept = kept("2123456789abcdef");
  listed.joins = true;
  context_->openRunning(listed, &window);
  ASSERT_EQ(window.model().tabs().size(), 3u);
  EXPECT_EQ(window.model().selected(), 2);
  ASSERT_EQ(adopted(), std::vector<std::string>{"2123456789abcdef"});
  // `joins` has to travel from the entry through the model into the message to the core.
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kOpenLocal).front().open_local().join());
}

TEST_F(ContextActions, AConsoleThatCannotOpenSaysWhyOverItsWindow) {
  MacWindowController& window = windows_->newWindow();
  // An ordinary saved host with just a label and an address; the model refuses it a console and
  // gives the reason that is checked below.
  hosts::SavedHost ssh;
  ssh.label = "Router";
  ssh.address = "router.lan";
  context_->openConsole(ssh, &window);
  const auto shown = cards();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown.front()->content().title, "Router cannot be opened here");
  EXPECT_EQ(shown.front()->content().paragraphs, std::vector<std::string>{std::string(desks::WindowModel::kReachedOverSSH)});
  // The test never shows the window itself, so this holds only because openConsole brings it
  // forward even when the console fails.
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(shown.front()->window()->parentWidget(), &window);
}

TEST_F(ContextActions, ThePaneInUseIsNoneOnceTheLastFrontWindowHasClosed) {
  MacWindowController& window = windows_->newWindow();
  auto d = desk({"0123456789abcdef"});
  window.model().addDesk(d, true);
  // Makes this window the last one in front, which is where the set looks for the pane in use.
  windows_->bringToFront(window);
  EXPECT_EQ(context_->paneInUse(), d->focusedHandle());
  auto place = context_->place(d->focusedHandle()->id());
  ASSERT_TRUE(place);
  EXPECT_EQ(place->first, &window.model());
  EXPECT_EQ(place->second, d.get());
  // An id that belongs to no terminal gives no place, rather than some default window.
  EXPECT_FALSE(context_->place(999));
  // Closed as the app quits, so no close question stands in the way.
  windows_->setQuitting();
  ASSERT_TRUE(window.close());
  // With its window closed, the pane must be reported as null and not as a pointer to a handle
  // that may have gone.
  EXPECT_EQ(context_->paneInUse(), nullptr);
  // Opening the settings needs no window, so it still works after the last one has closed.
  context_->openSettings();
  EXPECT_EQ(settingsShown_, 1);
}

// keptForNotice depends only on its arguments, so a plain TEST without windows or a core is
// enough.
TEST(KeptForNotice, TakesTheFirstLiveRecordAndJoinsWhatAnotherDeviceHolds) {
  auto record = [](const std::string& keeper, bool exited, bool attached, const std::string& holder) {
    tv1::KeptTerminal k;
    k.set_keeper_id(keeper);
    k.set_exited(exited);
    k.set_attached(attached);
    k.set_held_by_id(holder);
    // The start time marks which record was taken: 1 for an exited one, 2 for a live one. Both
    // records of "exited first" have the keeper id "k", so a result of 2 proves that the exited
    // one was skipped.
    k.set_started(exited ? 1 : 2);
    return k;
  };
  struct Case {
    std::string name;
    std::vector<tv1::KeptTerminal> kept;
    std::string error;
    // No value means that no record should be chosen. That includes "listing failed", whose record
    // would qualify if the listing had no error.
    std::optional<int> started;  // of the record taken
    bool join = false;
  };
  const std::vector<Case> cases = {
      {"exited first", {record("k", true, false, ""), record("k", false, false, "")}, "", 2, false},
      {"held elsewhere", {record("k", false, true, "DEV-2")}, "", 2, true},
      {"held here", {record("k", false, true, "DEV-1")}, "", 2, false},
      {"not attached", {record("k", false, false, "DEV-2")}, "", 2, false},
      {"only exited", {record("k", true, false, "")}, "", std::nullopt},
      {"other keeper", {record("j", false, false, "")}, "", std::nullopt},
      {"listing failed", {record("k", false, false, "")}, "host unreachable", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv1::KeptOnHost listing;
    for (const auto& k : c.kept) *listing.add_kept() = k;
    listing.set_error(c.error);
    const auto got = keptForNotice(listing, "k", "DEV-1");
    // Presence is compared before the contents, so got and c.started are both set by the time they
    // are read.
    ASSERT_EQ(got.has_value(), c.started.has_value());
    if (!got) continue;
    EXPECT_EQ(static_cast<int>(got->kept.started()), *c.started);
    EXPECT_EQ(got->join, c.join);
  }
}

// The listing arrives later: its shell opens in the window that was in
// front; an ended one shows the Running list (the hosts page) instead.
TEST_F(ContextActions, ANoticesKeptShellOpensFromTheListingElseTheRunningList) {
  MacWindowController& window = windows_->newWindow();
  // Tells the set that this window is in front without relying on the desktop's real focus.
  // openKept remembers it when the request is made.
  windows_->becameKey(window);
  for (bool exited : {false, true}) {
    SCOPED_TRACE(exited);
    sent_->clear();
    // Reset in each round, so that a true value after the listing comes from that round.
    window.model().setShowsHosts(false);
    // No host id means this computer, so the request must be the listing for `here`.
    context_->openKept(std::nullopt, "0123456789abcdef");
    const auto asks = sent_->of(cv1::AppToCore::kListKept);
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_TRUE(asks.front().list_kept().here());
    cv1::CoreToApp answer;
    // Repeats the id of the request, which is how the session finds the callback waiting for this
    // listing.
    answer.mutable_kept_on_host()->set_request_id(asks.front().list_kept().request_id());
    *answer.mutable_kept_on_host()->add_kept() = kept("0123456789abcdef", exited);
    // Counted before the answer, because the rounds share one window. The first round goes from 0
    // desks to 1, and the second must stay at 1.
    const auto desks = window.model().tabs().size();
    play(answer);
    if (exited) {
      EXPECT_EQ(window.model().tabs().size(), desks);
      EXPECT_TRUE(window.model().showsHosts());
      // The action asks for the Running page, yet the model reports kHosts with its hosts shown,
      // since the Running list is part of the hosts page.
      EXPECT_EQ(window.model().page(), desks::SidebarDestination::kHosts);
    } else {
      EXPECT_EQ(window.model().tabs().size(), desks + 1);
      EXPECT_EQ(adopted(), std::vector<std::string>{"0123456789abcdef"});
    }
  }
}

using ContextScreenshot = ContextActions;

// A picture of the question as a sheet over its window.
TEST_F(ContextScreenshot, TheFirstConnectionQuestionOverItsWindow) {
  MacWindowController& window = windows_->newWindow();
  // A fixed size keeps the picture's dimensions the same from run to run.
  window.resize(1100, 720);
  window.model().setPage(desks::SidebarDestination::kHosts);
  window.model().setShowsHosts(true);
  windows_->bringToFront(window);
  context_->connectTo(to("me", "build.example", 22), &window);
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const auto shown = cards();
  ASSERT_EQ(shown.size(), 1u);
  // The sheet is a window of its own, so a picture of the main window alone would leave it out;
  // both are passed here to be put in one image.
  const QImage image = app_testing::sheetOver(window, *shown.front()->window());
  EXPECT_FALSE(image.isNull());
  app_testing::saveScreenshot(image, "first-connection-question");
}

}  // namespace
}  // namespace norvo::app_windows
