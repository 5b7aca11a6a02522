/*
 * Drives whole windows through their calls, clicks, keys and posted events, and checks the result
 * in three places: the window's model, the widgets on show, and the messages for the core recorded
 * in `sent_`. Each test takes its window from `windows_`, fills it with desks of test shells and
 * then acts as a user would. Answers from outside are set by hand on the handles or played as core
 * messages, and time passes where a test advances `queue_`. Tests that count messages clear
 * `sent_` after their setup or start without any of that kind. Questions are shown as cards that a
 * helper finds and answers by the title of an action, and work the window posts for later needs
 * the event loop run before it can be seen.
 */
#include "app/windows/window_controller.h"

#include <gtest/gtest.h>

#include <QMouseEvent>

#include <QApplication>
#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "app/help/help_view.h"
#include "app/forwards/port_forwarding_view.h"
#include "app/hosts/card_grid.h"
#include "app/hosts/host_card.h"
#include "app/hosts/hosts_view.h"
#include "app/kit/components.h"
#include "app/kit/dialog_view.h"
#include "app/pages/page_pane.h"
#include "app/windows/dialog_panel.h"
#include "app/windows/least_views.h"
#include "app/windows/window_content.h"
#include "app/windows/window_tab_strip.h"
#include "app/files/files_page.h"
#include "app/files/files_pane_toolbar.h"
#include "app/files/files_places_views.h"
#include "app/files/files_view.h"
#include "app/windows/windows_fixture.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "settings/terminal_settings_store.h"

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;
using testing::WindowsTest;

// The fixture of these tests; the class under test is `MacWindowController`. The helpers are
// static because they work only on the widgets handed to them.
class WindowController : public WindowsTest {
 protected:
  // Counts the terminals really on screen. Qt reports a widget visible only while its ancestors
  // are too, so the window must be shown first or the count is 0.
  static std::size_t shownTerminals(QWidget& panes) {
    std::size_t n = 0;
    for (auto* t : panes.findChildren<PaneContent*>()) n += t->isVisible() ? 1 : 0;
    return n;
  }
  // The dialog shown last over `window`, and its card.
  static app_kit::NVDialog* shownCard(QWidget& window) {
    app_kit::NVDialog* found = nullptr;
    // The loop does not stop at the first match, so a later card replaces an earlier one. An
    // answered card is passed over even if it is still a visible child; without that test an old
    // question could be taken for a new one.
    for (auto* card : window.findChildren<app_kit::NVDialog*>())
      if (card->isVisible() && !card->answered()) found = card;
    return found;
  }
  // Answers as a press on the action called `title` would. The default `text` is a null QString
  // and leaves the entry alone, so cards without an entry can be answered too; an empty string
  // that is not null would clear the entry.
  static void answer(app_kit::NVDialog& card, const std::string& title, const QString& text = {}) {
    if (!text.isNull()) card.entry()->setText(text);
    // `choose` takes the action's position, so the title is turned into an index here and the
    // first match wins. A test need not know the order of the buttons.
    for (std::size_t i = 0; i < card.content().actions.size(); ++i)
      if (card.content().actions[i].title == title) return card.choose(i);
    // FAIL leaves only this helper. The calling test is marked failed but runs on with the card
    // unanswered.
    FAIL() << "no action " << title;
  }
};

// Closing a tab or a desk whose shell runs a program asks first, naming
// it: Cancel keeps everything, End ends it, and "Don't ask again" turns the
// question off in the settings. A shell at its prompt, and a kept shell that
// is only let go, close without a question.
TEST_F(WindowController, ClosingAShellThatRunsAProgramAsksFirst) {
  settings::TerminalSettingsStore store(*defaults_, folder_.str());
  context_->settings = &store;
  MacWindowController& window = windows_->newWindow();
  window.show();
  // Makes the shell at position `at` of the desk's handles look as if it runs `program`. The
  // position follows the order of the handles and must be below their number, as the iterator is
  // advanced without a check.
  const auto running = [](const std::shared_ptr<desks::WindowTab>& d, std::size_t at, const std::string& program) {
    auto it = d->handles().begin();
    std::advance(it, static_cast<std::ptrdiff_t>(at));
    tv1::TerminalInfo info;
    info.set_program(program);
    it->second->setInfo(info);
    it->second->setState(session::TerminalHandle::Running{});
    return it->second;
  };
  auto work = desk({"k1", "k2"});
  window.model().addDesk(work, true);
  auto vim = running(work, 0, "vim");
  running(work, 1, "bash");
  // The close acts on the pane in use, so the focus decides which shell is asked about. The other
  // pane reports only its shell, bash, and a question naming vim proves the right one was picked.
  work->tab().focus(desks::PaneID::terminal(vim->id()));
  // Drops what the setup sent, so the counts below start from zero.
  sent_->clear();

  window.closePaneInUse();
  app_kit::NVDialog* card = shownCard(window);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->content().title, "End \u201cvim\u201d?");
  ASSERT_FALSE(card->content().paragraphs.empty());
  EXPECT_NE(card->content().paragraphs[0].find("not saved is lost"), std::string::npos);
  answer(*card, "Cancel");
  EXPECT_EQ(work->tab().allPanes().size(), 2u);
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kClose).empty());

  // The same close again after Cancel must bring a new question. The card is fetched afresh, as
  // the answered one no longer counts.
  window.closePaneInUse();
  card = shownCard(window);
  ASSERT_NE(card, nullptr);
  answer(*card, "End");
  ASSERT_EQ(sent_->of(cv1::AppToCore::kClose).size(), 1u);
  EXPECT_EQ(sent_->of(cv1::AppToCore::kClose)[0].close().terminal_id(), vim->id());
  // The shell at its prompt goes with its desk, unasked.
  window.closeTabInFront();
  EXPECT_EQ(shownCard(window), nullptr);
  EXPECT_TRUE(window.model().tabs().empty());

  // Another device's kept shell is let go, not ended: nothing to ask.
  auto kept = desk({"k3"});
  window.model().addDesk(kept, true);
  // Two facts meet here: a program runs, which alone would ask, and another device started the
  // keeper, which turns the close into a detach. The second one wins, so one kDetach goes out and
  // no card appears.
  running(kept, 0, "top")->setKeeperStartedByID("OTHER-DEVICE");
  sent_->clear();
  window.closeTabInFront();
  EXPECT_EQ(shownCard(window), nullptr);
  EXPECT_EQ(sent_->of(cv1::AppToCore::kDetach).size(), 1u);

  // "Don't ask again", kept in the settings.
  auto job = desk({"k4"});
  window.model().addDesk(job, true);
  running(job, 0, "sleep");
  window.closeTabInFront();
  card = shownCard(window);
  ASSERT_NE(card, nullptr);
  ASSERT_TRUE(card->content().check.has_value());
  // The box is ticked before the answer, as the setting is to change along with "End".
  card->content().check->box->on = true;
  answer(*card, "End");
  EXPECT_FALSE(store.askBeforeEnding());
  // Reads the defaults past the store, so the answer is known to be written under its key and not
  // only remembered by this store. An optional holding false differs from an empty one, so a
  // missing value would not pass.
  EXPECT_EQ(defaults_->getBool(settings::TerminalSettingsStore::kAskBeforeEndingKey), std::optional(false));
  auto later = desk({"k5"});
  window.model().addDesk(later, true);
  // A running program again, the same case that asked for "sleep" above; only the setting has
  // changed in between.
  running(later, 0, "less");
  window.closeTabInFront();
  EXPECT_EQ(shownCard(window), nullptr);
  EXPECT_TRUE(window.model().tabs().empty());
  // The store is a local of this test and the fixture outlives it, so the context must not keep
  // its address.
  context_->settings = nullptr;
}

// The pane's "Forget Old Key…" shows what changed; only the second question's
// "Forget Key" forgets the host's keys and connects again.
TEST_F(WindowController, AChangedHostKeyIsForgottenOnlyAfterBothQuestions) {
  MacWindowController& window = windows_->newWindow();
  auto d = desk({"k1"});
  window.model().addDesk(d, true);
  window.show();
  const std::shared_ptr<session::TerminalHandle> shell = d->handles().begin()->second;
  window.showKeyChanged(shell->id());
  EXPECT_EQ(shownCard(window), nullptr) << "no changed key, no dialog";

  cv1::HostKeyChanged changed;
  changed.set_terminal_id(shell->id());
  changed.set_host("build.example");
  changed.set_fingerprint("SHA256:new");
  changed.set_trusted_fingerprint("SHA256:old");
  shell->setHostKeyChanged(changed);
  // The changed key is already set on the real shell, so the silence here comes from the unknown
  // id and not from a missing change.
  window.showKeyChanged(shell->id() + 1000);
  EXPECT_EQ(shownCard(window), nullptr) << "a shell of no desk here";

  sent_->clear();
  window.showKeyChanged(shell->id());
  app_kit::NVDialog* card = shownCard(window);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->content().title, "build.example's host key changed");
  // After Cancel the posted events are run before looking again. A second question would come only
  // in a later turn, so its absence proves nothing until then.
  answer(*card, "Cancel");
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(shownCard(window), nullptr);

  window.showKeyChanged(shell->id());
  // The first answer only posts the second question. Right after it no card is open, and
  // sendPostedEvents brings the next one.
  answer(*shownCard(window), "Forget Old Key\u2026");
  EXPECT_EQ(shownCard(window), nullptr) << "the second question waits for a later turn";
  QCoreApplication::sendPostedEvents();
  card = shownCard(window);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->content().title, "Forget build.example's old key?");
  // Agreeing to the first question has sent nothing yet; the host's key is forgotten on the second
  // answer alone.
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kForgetHostKey).empty());
  answer(*card, "Forget Key");
  const auto forgotten = sent_->of(cv1::AppToCore::kForgetHostKey);
  ASSERT_EQ(forgotten.size(), 1u);
  EXPECT_EQ(forgotten.front().forget_host_key().host(), "build.example");
  EXPECT_EQ(forgotten.front().forget_host_key().key(), "");
}

// The command and the Return go as two writes. Where a shell has bracketed paste on, a carriage
// return inside the paste is mere text and would not run the line, so it has to follow as typed
// input.
TEST_F(WindowController, RunAgainPastesTheCommandTypesReturnAndShowsThePane) {
  MacWindowController& window = windows_->newWindow();
  auto d = desk({"k1"});
  window.model().addDesk(d, true);
  session::TerminalHandle& shell = *d->handles().begin()->second;
  std::vector<session::TerminalHandle*> shown;
  // Stands in for the app's way of bringing a pane to the front and notes which handle was asked
  // for. Addresses are compared, so it must be this very shell and not an equal one.
  context_->showPane = [&](session::TerminalHandle& h) { shown.push_back(&h); };
  sent_->clear();
  window.runAgain("make -j8 test", shell);
  const auto writes = sent_->of(cv1::AppToCore::kWrite);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].write().data(), "make -j8 test");
  EXPECT_TRUE(writes[0].write().paste());
  EXPECT_EQ(writes[1].write().data(), "\r");
  EXPECT_FALSE(writes[1].write().paste());
  for (const auto& w : writes) EXPECT_EQ(w.write().terminal_id(), shell.id());
  EXPECT_EQ(shown, std::vector<session::TerminalHandle*>{&shell});
}

// The sizes are read before the window is shown and the visibility after it, as isVisible is false
// for every child of a hidden window. The sidebar may be between 220 and 280 wide.
TEST_F(WindowController, ANewWindowHasItsSizesItsSidebarAndACollapsedSidePanel) {
  MacWindowController& window = windows_->newWindow();
  EXPECT_EQ(window.size(), QSize(1100, 720));
  EXPECT_EQ(window.minimumSize(), QSize(560, 360));
  EXPECT_EQ(window.sidebar()->minimumWidth(), 220);
  EXPECT_EQ(window.sidebar()->maximumWidth(), 280);
  EXPECT_EQ(window.sidePanel()->width(), 310);
  window.show();
  EXPECT_TRUE(window.sidebar()->isVisible());
  EXPECT_FALSE(window.sidePanel()->isVisible());
  EXPECT_FALSE(window.state().sidebarHidden());
  EXPECT_EQ(window.state().trafficLightsWidth(), 0);
}

// One desk and three desks ask with their texts; Cancel keeps all, Close
// closes without a second question; no desk or a quitting app asks nothing.
TEST_F(WindowController, AsksBeforeClosingAWindowWithDesks) {
  // The text depends on the number of desks: 1 gives "Its desk's shells" without a number, 3 gives
  // "Its 3 desks' shells" with it.
  EXPECT_EQ(MacWindowController::closeQuestionText(1).toStdString(),
            "Its desk's shells end, as closing the desk ends them. Shells another device started keep running.");
  EXPECT_EQ(MacWindowController::closeQuestionText(3).toStdString(),
            "Its 3 desks' shells end, as closing each desk ends them. Shells another device started keep running.");

  MacWindowController& window = windows_->newWindow();
  window.model().addDesk(desk({"k1"}), true);
  window.show();
  // QWidget::close returns false when the close event is refused. The window refuses it while it
  // asks, and the answer on the card decides later.
  EXPECT_FALSE(window.close());
  app_kit::NVDialog* card = shownCard(window);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->content().title, "Close this window?");
  answer(*card, "Cancel");
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.model().tabs().size(), 1u);
  EXPECT_EQ(windows_->controllers().size(), 1u);
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kClose).empty());

  EXPECT_FALSE(window.close());
  card = shownCard(window);
  ASSERT_NE(card, nullptr);
  // "Close" takes the window out of the list of controllers, so the test does not touch `window`
  // or `card` after this line.
  answer(*card, "Close");
  EXPECT_TRUE(windows_->controllers().empty());
  // The shell this device started ends with its window.
  EXPECT_EQ(sent_->of(cv1::AppToCore::kClose).size(), 1u);

  MacWindowController& empty = windows_->newWindow();
  empty.show();
  EXPECT_TRUE(empty.close());

  MacWindowController& quitting = windows_->newWindow();
  quitting.model().addDesk(desk({"k2"}), true);
  quitting.show();
  // Quitting is set before the close, since the window has a desk and would otherwise ask. Neither
  // a close nor a detach may go out for its shell. It stands last because nothing here ends the
  // quitting state again.
  windows_->setQuitting();
  sent_->clear();
  EXPECT_TRUE(quitting.close());
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kClose).empty());
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kDetach).empty());
}

// A page covers the desks, so closing must not reach a desk the user can't see: the tab count
// stays 1 through both ways of closing. A new tab is different, as it adds a desk and leaves the
// page.
TEST_F(WindowController, OnTheSidebarPageCloseTabBeepsAndNewTabOpensADesk) {
  MacWindowController& window = windows_->newWindow();
  window.model().addDesk(desk({"k1"}), true);
  window.openSidebarPage(desks::SidebarDestination::kRunning);
  // Asked for the running page, the window ends up on the hosts page.
  EXPECT_EQ(window.model().page(), desks::SidebarDestination::kHosts);
  EXPECT_TRUE(window.model().showsHosts());
  // The count of beeps is static and shared by all windows, so it is compared with its value from
  // just before and not with a fixed number.
  const int beeps = MacWindowController::beeps();
  window.closePaneInUse();
  EXPECT_EQ(MacWindowController::beeps(), beeps + 1);
  EXPECT_EQ(window.model().tabs().size(), 1u);
  window.closeTabInFront();
  EXPECT_EQ(window.model().tabs().size(), 1u);

  window.newTabInPane();
  EXPECT_EQ(window.model().tabs().size(), 2u);
  EXPECT_FALSE(window.model().showsHosts());
  const auto opens = sent_->of(cv1::AppToCore::kOpenLocal);
  ASSERT_EQ(opens.size(), 1u);
  EXPECT_EQ(opens[0].open_local().working_directory(), "");
}

// The automatic title is noted before any name is given, because it can only be compared again
// once the name is cleared. The directory is set first, so that the title is not read before the
// shell has one.
TEST_F(WindowController, RenameTrimsAndClearNameBringsBackTheAutomaticTitle) {
  MacWindowController& window = windows_->newWindow();
  auto d = desk({"k1"});
  d->firstHandle()->setDirectory("/srv/www");
  window.model().addDesk(d, true);
  window.show();
  const std::string automatic = window.model().deskTitles()[0];

  window.renameSelectedDesk();
  app_kit::NVDialog* card = shownCard(window);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->content().title, "Rename Desk");
  // Blanks at both ends and the line break go, so "  build \n" is stored as "build".
  answer(*card, "Rename", QStringLiteral("  build \n"));
  EXPECT_EQ(d->tab().name(), "build");
  EXPECT_EQ(window.model().deskTitles()[0], "build");

  window.renameSelectedDesk();
  card = shownCard(window);
  ASSERT_NE(card, nullptr);
  // The second dialog starts with the present name in its entry, ready for editing.
  EXPECT_EQ(card->entry()->text().toStdString(), "build");
  // Clearing empties the tab's own name, and the title list then falls back to the automatic
  // title.
  answer(*card, "Clear Name");
  EXPECT_EQ(d->tab().name(), "");
  EXPECT_EQ(window.model().deskTitles()[0], automatic);
}

// The model and the splitter have to agree in both directions: the toggle opens the column, and a
// column dragged shut must switch the model off, or the next toggle would seem to do nothing.
TEST_F(WindowController, CollapsingTheSidePanelTurnsItOffInTheModel) {
  MacWindowController& window = windows_->newWindow();
  window.model().addDesk(desk({"k1"}), true);
  window.show();
  window.togglePanel();
  EXPECT_TRUE(window.model().panelOpen());
  EXPECT_TRUE(window.sidePanel()->isVisible());
  // The divider dragged to the edge collapses the column.
  QList<int> sizes = window.split()->sizes();
  // The columns are the sidebar, the content and the side panel. The panel's width goes to the
  // content so that the sum stays the same: 220, 570, 310 would become 220, 880, 0.
  sizes[1] += sizes[2];
  sizes[2] = 0;
  window.split()->setSizes(sizes);
  // setSizes does not emit splitterMoved, which Qt keeps for a divider moved by the user, so the
  // test emits it. Index 2 is the divider before the third column, and the position is the width
  // of the two columns to its left.
  emit window.split()->splitterMoved(sizes[0] + sizes[1], 2);
  EXPECT_FALSE(window.model().panelOpen());

  // On the sidebar page the panel stays shut whatever the model says.
  window.model().setShowsHosts(true);
  window.model().setPanelOpen(true);
  EXPECT_FALSE(window.sidePanel()->isVisible());
}

// With a page up the title is the page's, and adding a desk to the front changes it to the desk's.
TEST_F(WindowController, TheTitleFollowsTheDeskOrThePage) {
  MacWindowController& window = windows_->newWindow();
  window.model().setPage(desks::SidebarDestination::kFiles);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("SFTP"));
  auto d = desk({"k1"});
  d->firstHandle()->setDirectory("/srv/www");
  window.model().addDesk(d, true);
  EXPECT_EQ(window.windowTitle().toStdString(), window.model().title(*d));
  // `attention` is a copy, so the change reaches the handle, and through it the title, only with
  // setAttention.
  auto attention = d->firstHandle()->attention();
  attention.unread = true;
  d->firstHandle()->setAttention(attention);
  EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("● ")));
}

// ---- The content column

TEST_F(WindowController, AWindowWithoutDesksShowsItsPageAndMarksItInTheSidebar) {
  MacWindowController& window = windows_->newWindow();
  // Turning the page off has no effect on what is seen while there is no desk to show instead: the
  // hosts page stays and keeps its mark in the sidebar.
  window.model().setShowsHosts(false);
  ASSERT_NE(window.content()->page(), nullptr);
  EXPECT_EQ(window.content()->page()->page(), desks::SidebarDestination::kHosts);
  EXPECT_EQ(window.sidebar()->selection(), desks::SidebarDestination::kHosts);
  window.model().addDesk(desk({"k1"}), true);
  // The content column holds either a page or panes. With a desk in front the page is gone, and no
  // page row of the sidebar stays marked.
  EXPECT_EQ(window.content()->page(), nullptr);
  ASSERT_NE(window.content()->panes(), nullptr);
  EXPECT_EQ(window.sidebar()->selection(), std::nullopt);
}

// The window hands the sidebar its files panes: on the files page the
// active pane's places stand under SFTP, and a place picked there opens in
// that pane on the files page, remembered for Back.
TEST_F(WindowController, ThePlacesOfTheActiveFilesPaneOpenFromTheSidebar) {
  MacWindowController& window = windows_->newWindow();
  window.show();
  const auto& panes = window.model().filesPanes();
  ASSERT_NE(panes, nullptr);
  panes->left()->open(filebrowser::thisComputer(), "This computer", std::nullopt, "/srv");
  // The folder and the trash folder are set by hand, so that the pane has a place to go Back to
  // and a Trash place to offer.
  panes->left()->path.set("/srv");
  panes->left()->trashFolder.set("/home/u/.local/share/Trash/files");
  // Starts from another page to show that the places are there only with the files page, and to
  // make the click below a real change of page.
  window.model().setPage(desks::SidebarDestination::kHosts);
  EXPECT_EQ(window.sidebar()->places(), nullptr);
  QTest::mouseClick(window.sidebar()->row(desks::SidebarDestination::kFiles), Qt::LeftButton);
  ASSERT_NE(window.sidebar()->places(), nullptr);
  auto* trash = window.sidebar()->places()->findChild<QWidget*>("files.place.Trash");
  ASSERT_NE(trash, nullptr);
  QTest::mouseClick(trash, Qt::LeftButton);
  EXPECT_EQ(window.model().page(), desks::SidebarDestination::kFiles);
  const auto asked = sent_->of(cv1::AppToCore::kListFolder);
  ASSERT_FALSE(asked.empty());
  // Opening "/srv" may have asked for a listing as well, so the last request is the one that
  // belongs to the click.
  EXPECT_EQ(asked.back().list_folder().path(), "/home/u/.local/share/Trash/files");
  EXPECT_EQ(panes->left()->backStack(), std::vector<std::string>{"/srv"});
}

// Ctrl+F on a page gives the keyboard to its search field, as any Linux
// program's find does; on the Files page to the active pane's. On a desk the
// key stays the shell's.
TEST_F(WindowController, CtrlFOnAPageGoesToItsSearchFieldAndOnADeskToTheShell) {
  using desks::SidebarDestination;
  MacWindowController& window = windows_->newWindow();
  window.show();
  // Qt has no focus widget until a window of the app is active. Without this wait each search
  // below could come back null for that reason alone.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.model().filesPanes()->left()->open(filebrowser::thisComputer(), "This computer", std::nullopt, "/srv");
  // The search field that has the keyboard after Ctrl+F, if any.
  auto find = [&]() -> app_kit::NVSearchField* {
    // Takes the focus off the field the last round left it in; otherwise a key that does nothing
    // would still seem to work.
    window.setFocus();
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    // The keyboard goes to the QLineEdit inside the search field, so the field is its parent. Any
    // other focus, such as a terminal's, gives null.
    return field != nullptr ? qobject_cast<app_kit::NVSearchField*>(field->parentWidget()) : nullptr;
  };
  for (const auto page : {SidebarDestination::kHosts, SidebarDestination::kKnownHosts}) {
    window.model().setPage(page);
    ASSERT_NE(window.content()->page(), nullptr);
    app_kit::NVSearchField* search = find();
    ASSERT_NE(search, nullptr) << "page " << static_cast<int>(page);
    // The field must lie in the page now shown, not in one left over from the round before.
    EXPECT_TRUE(window.content()->page()->isAncestorOf(search));
  }
  window.model().setPage(SidebarDestination::kFiles);
  ASSERT_NE(window.content()->page()->filesPage(), nullptr);
  EXPECT_EQ(find(), window.content()->page()->filesPage()->leftPane()->toolbar()->searchField());

  window.model().addDesk(desk({"k1"}), true);
  ASSERT_EQ(window.content()->page(), nullptr);
  EXPECT_EQ(find(), nullptr);
}

// The Help menu and the sidebar's Help row only switch the window to its
// help page: the window's help history stays as it was.
TEST_F(WindowController, HelpShowsTheHelpPageAndLeavesItsHistoryAlone) {
  MacWindowController& window = windows_->newWindow();
  window.model().addDesk(desk({"k1"}), true);
  window.show();
  // A missing topic and the serial are marks on the history, set before Help is shown, so that any
  // change made by showing it can be seen.
  window.model().help.setMissing("notes.md");
  const auto serial = window.model().help.serial();
  windows_->showPage(desks::SidebarDestination::kHelp, &window);
  EXPECT_EQ(window.model().page(), desks::SidebarDestination::kHelp);
  EXPECT_TRUE(window.model().showsHosts());
  ASSERT_NE(window.content()->page(), nullptr);
  app_help::HelpView* help = window.content()->page()->helpView();
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->objectName(), "help.page");
  EXPECT_EQ(window.model().help.serial(), serial);
  EXPECT_EQ(window.model().help.missing(), "notes.md");

  // Leaves Help first, so that the click in the sidebar has to bring the page back.
  window.model().setPage(desks::SidebarDestination::kHosts);
  QTest::mouseClick(window.sidebar()->row(desks::SidebarDestination::kHelp), Qt::LeftButton);
  ASSERT_NE(window.content()->page()->helpView(), nullptr);
  EXPECT_EQ(window.model().help.serial(), serial);
}

// The number of visible terminals goes 3, 1, 3 with the zoom and then 2 when a handle is gone.
// Zoom hides the other panes and does not remove them, as the second toggle shows.
TEST_F(WindowController, AZoomedDeskShowsOnePaneAndAMissingShellLeavesAnEmptyPlace) {
  MacWindowController& window = windows_->newWindow();
  auto d = desk({"k1", "k2", "k3"});
  window.model().addDesk(d, true);
  window.show();
  MacPanes* panes = window.content()->panes();
  ASSERT_NE(panes, nullptr);
  EXPECT_EQ(panes->terminals().size(), 3u);
  d->tab().toggleZoom();
  EXPECT_EQ(shownTerminals(*panes), 1u);
  d->tab().toggleZoom();
  EXPECT_EQ(shownTerminals(*panes), 3u);

  // A shell taken out of the handles only: its place stays, empty.
  auto handles = d->handles();
  // The handles are changed in a copy and set back whole. The desk's tree still names all three
  // panes, so three stacks remain while only two terminals are visible.
  handles.erase(handles.begin());
  d->setHandles(handles);
  EXPECT_EQ(shownTerminals(*panes), 2u);
  EXPECT_EQ(panes->findChildren<PaneStack*>().size(), 3u);
}

// A page opened beside a shell shows as its pane in the window, focused; its
// Try Again loads the page again and its Close
// Page closes the page in the window's model.
TEST_F(WindowController, APageBesideAShellShowsAsItsPaneAndClosesThroughTheWindow) {
  MacWindowController& window = windows_->newWindow();
  auto d = desk({"k1"});
  window.model().addDesk(d, true);
  window.show();
  auto page = window.model().openPage(3000, "/docs", *d->handles().begin()->second, *d, true, false);
  MacPanes* panes = window.content()->panes();
  ASSERT_NE(panes, nullptr);
  app_pages::PagePane* pane = panes->page(page->id());
  ASSERT_NE(pane, nullptr);
  EXPECT_TRUE(pane->isVisible());
  EXPECT_EQ(pane->objectName(), "page.3000");
  EXPECT_EQ(pane->addressField()->text(), "http://localhost:3000/docs");
  EXPECT_EQ(d->tab().focus(), desks::PaneID::page(page->id()));
  // Opening the page may have counted loads already, so Try Again is measured from here and must
  // add exactly one.
  const auto loads = page->loads();
  page->setProblem("The forward of port 3000 stopped.");
  pane->retryButton()->click();
  EXPECT_EQ(page->loads(), loads + 1);
  pane->closeButton()->click();
  EXPECT_TRUE(d->tab().pages().empty());
  // `page` shares ownership, so the page can still be asked after the desk has dropped it.
  EXPECT_TRUE(page->closed());
  // The closed page's place gives up its pane at once.
  EXPECT_EQ(panes->page(page->id()), nullptr);
}

// With "Open Web Links Beside the Shell" on, a web address clicked in a
// shell opens as a page split beside it, on the shell's host.
TEST_F(WindowController, AWebLinkInAShellOpensBesideItWhileTheSettingIsOn) {
  settings::TerminalSettingsStore store(*defaults_, folder_.str());
  context_->settings = &store;
  MacWindowController& window = windows_->newWindow();
  auto d = desk({"k1"});
  window.model().addDesk(d, true);
  window.show();
  // The setting is turned on after the shell is already shown, so it has to take effect for panes
  // that exist and not only for new ones.
  store.setWebLinksBeside(true);
  MacPanes* panes = window.content()->panes();
  ASSERT_NE(panes, nullptr);
  ASSERT_EQ(panes->terminals().size(), 1u);
  PaneContent* shell = panes->terminals().front();
  shell->openLink({app_panes::LinkTarget::Kind::kWeb, QUrl("https://example.org/docs?a=1"), {}});
  ASSERT_EQ(d->tab().pages().size(), 1u);
  const auto page = d->tab().pages().begin()->second;
  // The address is kept as clicked, with its host and its query.
  EXPECT_EQ(page->url(), "https://example.org/docs?a=1");
  EXPECT_EQ(d->tab().allPanes().size(), 2u) << "split beside the shell";
  EXPECT_EQ(d->tab().focus(), desks::PaneID::page(page->id()));
  ASSERT_NE(panes->page(page->id()), nullptr);
  EXPECT_TRUE(panes->page(page->id())->isVisible());
}

// Saves are delayed on the test's clock. The layout is restored and the clock advanced before the
// count of writes is taken, so that saves caused by the setup are done and not mistaken for the
// drag's.
TEST_F(WindowController, DraggingADividerStoresTheFractionsAndSavesOnce) {
  windows_->restore({});
  queue_->advance(1s);
  MacWindowController& window = *windows_->controllers().front();
  auto d = desk({"k1", "k2"});
  window.model().addDesk(d, true);
  window.show();
  queue_->advance(1s);
  const int writes = windows_->writes();
  // An empty path names the root of the split tree, which here is the one split between the two
  // shells.
  app_panes::SplitNode* node = window.content()->panes()->splitView()->nodeAt({});
  ASSERT_NE(node, nullptr);
  app_panes::SplitHandle* handle = node->handles().at(0);
  QWidget* top = handle->window();
  const QPointF start = QPointF(handle->mapTo(top, QPoint(5, 5)));
  auto mouse = [&](QEvent::Type type, QPointF scene, Qt::MouseButtons buttons) {
    // The handle itself moves while it is dragged, so its local position is worked out anew for
    // each event from the position in the window.
    const QPointF local = scene - QPointF(handle->mapTo(top, QPoint(0, 0)));
    QMouseEvent event(type, local, scene, handle->mapToGlobal(local),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(handle, &event);
  };
  const double total = desks::SplitGeometry::available(node->length(), 2);
  // Many moves: each is stored in the desk's tree at once, and the layout
  // is written once after the pause.
  mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
  for (int step = 1; step <= 20; ++step) {
    mouse(QEvent::MouseMove, start + QPointF(-step * 5, 0), Qt::LeftButton);
    const auto* split = d->tab().tree().asSplit();
    ASSERT_NE(split, nullptr);
    // Each step is measured from where the press began, 5 pixels further left each time, and
    // starts from a half. With 800 pixels to share, step 1 gives 0.5 - 5/800 = 0.49375 and step 20
    // gives 0.5 - 100/800 = 0.375.
    EXPECT_NEAR(split->fractions[0], 0.5 - step * 5 / total, 1e-9);
    // Twenty steps of 100ms make two seconds, longer than the pause after which the layout is
    // written. The count is still unchanged after the release, so the moves must keep putting the
    // write off.
    queue_->advance(100ms);
  }
  mouse(QEvent::MouseButtonRelease, start + QPointF(-100, 0), Qt::NoButton);
  EXPECT_EQ(window.content()->panes()->splitView()->nodeAt({}), node);  // the drag kept its view
  EXPECT_EQ(windows_->writes(), writes);
  queue_->advance(1s);
  EXPECT_EQ(windows_->writes(), writes + 1);
}

// The book is filled before the window is made, and the click ends in the replaced `connectTo`, so
// no real connection is tried.
TEST_F(WindowController, TheHostsPageShowsTheBookAndOpensAHost) {
  hosts::HostBook book;
  hosts::SavedHost host;
  host.label = "web";
  host.address = "web.example";
  host.user = "me";
  book.hosts.push_back(host);
  context_->connect.replaceBook(book);
  std::string asked;
  context_->connectTo = [&](const cv1::Destination& d, QWidget*) { asked = d.user() + "@" + d.host(); };
  MacWindowController& window = windows_->newWindow();
  window.show();
  app_hosts::HostsView* page = window.content()->page()->hostsView();
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->hostGrid(), nullptr);
  ASSERT_EQ(page->hostGrid()->count(), 1);
  auto* card = qobject_cast<app_hosts::HostCard*>(page->hostGrid()->cell(0));
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("web"));
  QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(60, 30));
  EXPECT_EQ(asked, "me@web.example");

  // The page's search is the window's.
  QTest::keyClicks(page->searchField()->field(), "zz");
  EXPECT_EQ(window.model().search(), "zz");
  window.model().setSearch("we");
  EXPECT_EQ(page->searchField()->text(), QStringLiteral("we"));
}

// ---- Opening a shell's port

TEST_F(WindowController, APortOpensInTheBrowserHereAndThroughAForwardOnAHost) {
  std::vector<std::string> opened;
  context_->openURL = [&](const std::string& url) { opened.push_back(url); };
  // Lists each forward as text, such as "box:8080 python", with " kept" added when its destination
  // has the keeper flag set.
  auto forwards = [&] {
    std::vector<std::string> out;
    for (const auto& f : context_->forwards.forwards())
      out.push_back(f.destination.host() + ":" + std::to_string(f.remotePort) + " " + f.process +
                    (f.destination.keeper() ? " kept" : ""));
    return out;
  };
  std::vector<desks::SidebarDestination> shown;
  context_->show = [&](desks::SidebarDestination page, QWidget*) { shown.push_back(page); };

  auto local = shell("k1");
  context_->openPort(3000, "node", *local, nullptr);
  // A shell on this computer needs no forward: its port is opened at localhost directly.
  EXPECT_EQ(opened, std::vector<std::string>{"http://localhost:3000"});
  EXPECT_TRUE(forwards().empty());

  cv1::Destination destination = sshTo("box");
  destination.set_keeper(true);
  auto remote = open(session_->takeTerminalID(), destination);
  context_->openPort(8080, "python", *remote, nullptr);
  // The shell's destination had the keeper flag, yet the text ends without " kept": the forward's
  // destination does not carry the flag over.
  EXPECT_EQ(forwards(), (std::vector<std::string>{"box:8080 python"}));
  ASSERT_EQ(sent_->of(cv1::AppToCore::kStartForward).size(), 1u);
  // The start request leaves the local port at 0 and does not reuse the remote 8080.
  EXPECT_EQ(sent_->of(cv1::AppToCore::kStartForward)[0].start_forward().local_port(), 0u);
  EXPECT_EQ(shown, (std::vector<desks::SidebarDestination>{desks::SidebarDestination::kForwarding}));
  // The browser is not called for the remote port at this point. The forward has only been asked
  // to start, and the forwarding page is shown meanwhile.
  EXPECT_EQ(opened.size(), 1u);

  // A telnet link's port is on the far host: nothing here opens it.
  auto telnet = shell("");
  telnet->setTelnet(session::TelnetTarget{"router", 23});
  context_->openPort(80, "httpd", *telnet, nullptr);
  EXPECT_EQ(opened.size(), 1u);
  EXPECT_EQ(forwards().size(), 1u);
}

// The forwarding page of a window lists the app's forwards, and the sidebar
// counts the running ones as they change.
TEST_F(WindowController, TheForwardingPageAndItsCountFollowTheForwards) {
  MacWindowController& window = windows_->newWindow();
  window.show();
  window.model().setPage(desks::SidebarDestination::kForwarding);
  QCoreApplication::processEvents();
  ASSERT_NE(window.content()->page(), nullptr);
  app_forwards::PortForwardingView* page = window.content()->page()->forwardingView();
  ASSERT_NE(page, nullptr);
  SidebarRow* count = window.sidebar()->row(desks::SidebarDestination::kForwarding);
  EXPECT_EQ(count->look().count, 0);
  // The forward gets its row as soon as it is started, while the sidebar's count waits for the
  // core to report it running.
  const auto f = context_->forwards.start(sshTo("box"), 3000, 0, "node", std::nullopt);
  EXPECT_EQ(page->runningRows().size(), 1u);
  EXPECT_EQ(count->look().count, 0) << "a starting forward is not counted";
  cv1::CoreToApp m;
  // The id ties the core's message to the forward started above; it is this report that moves the
  // count from 0 to 1.
  m.mutable_forward()->set_forward_id(f.id);
  m.mutable_forward()->set_state(cv1::Forward::STATE_RUNNING);
  m.mutable_forward()->set_local_port(3000);
  play(m);
  EXPECT_EQ(count->look().count, 1);
}

// ---- Dialog panels

TEST_F(WindowController, ADialogIsASheetOfItsWindowOrAPanelOfItsOwnAndClosesOnce) {
  MacWindowController& window = windows_->newWindow();
  window.show();
  // The registry of open dialogs is shared by the whole program, so the test compares with the
  // count it finds.
  const std::size_t open = MacDialog::openCount();
  int closes = 0;
  {
    auto dialog = MacDialog::make(kit::DialogContent(kit::DialogContent::Glyph{"!"}, "Sheet", {{"OK", {}, {}}}), &window);
    dialog->onClose = [&] { ++closes; };
    dialog->show();
    EXPECT_TRUE(dialog->isSheet());
    EXPECT_EQ(dialog->panel()->windowModality(), Qt::WindowModal);
  }
  // The registry keeps the shown dialog alive.
  EXPECT_EQ(MacDialog::openCount(), open + 1);
  app_kit::NVDialog* card = shownCard(window);
  ASSERT_NE(card, nullptr);
  // Choosing an action closes the dialog, which runs `onClose` once and takes it out of the
  // registry.
  card->choose(0);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(MacDialog::openCount(), open);

  QWidget* gone = new QWidget();
  auto orphan = MacDialog::make(kit::DialogContent(kit::DialogContent::Glyph{"!"}, "Panel"), gone);
  // The parent dies between make and show. The dialog must have noticed by then, and it comes up
  // as a panel of its own instead of a sheet.
  delete gone;
  orphan->onClose = [&] { ++closes; };
  orphan->show();
  EXPECT_FALSE(orphan->isSheet());
  EXPECT_TRUE(orphan->panel()->isVisible());
  orphan->close();
  // The second close must do nothing: `closes` goes from 1 to 2, not 3. The test's own pointer
  // keeps the dialog, so its panel can still be asked below.
  orphan->close();
  EXPECT_EQ(closes, 2);
  EXPECT_FALSE(orphan->panel()->isVisible());
}

// The strip's "More" menu is the pane menu of the shown desk.
TEST_F(WindowController, TheStripsMoreMenuIsThePaneMenu) {
  MacWindowController& window = windows_->newWindow();
  auto a = desk({"k1", "k2"});
  window.model().addDesk(a, true);
  // The second desk goes in without coming to the front, so the menu belongs to `a`. It also makes
  // the place of the new desk visible: index 1 lies between the two, whereas the end would be
  // index 2.
  window.model().addDesk(desk({"k3"}), false);
  window.show();

  QToolButton* button = window.content()->strip()->moreButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->objectName().toStdString(), "tab.menu");
  QMenu* menu = button->menu();
  // Qt emits this signal when a menu is about to open. The test emits it without opening the menu,
  // so that actions made at that moment are there to be found.
  emit menu->aboutToShow();
  QAction* move = nullptr;
  for (QAction* action : menu->actions())
    if (action->text() == "Move to New Desk") move = action;
  ASSERT_NE(move, nullptr);
  EXPECT_TRUE(menu->actions().front()->text() == "Rename Desk…");
  move->trigger();
  QCoreApplication::processEvents();
  ASSERT_EQ(window.model().tabs().size(), 3u);
  EXPECT_EQ(window.model().tabs()[1]->tab().allPanes().size(), 1u) << "right after its own desk";
  EXPECT_EQ(a->tab().allPanes().size(), 1u);
  // The shell changes desks alive; taking its pane out of the old desk must not end it.
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kClose).empty());
}

// Send Files: a sheet of the window asking for several files, whose "Send"
// uploads a copy of each chosen file to the front shell's host; a shell
// here, or one not running, gets no panel.
TEST_F(WindowController, SendFilesAsksInASheetAndSendsEachChosenFileToTheFrontShellsHost) {
  base::testing::TempDir files("nv-send");
  base::testing::TempDir caches("nv-caches");
  // Points the cache folder into a temporary one before anything is sent, so the copies land where
  // the test can look and leave the user's cache alone.
  base::testing::ScopedEnv cacheHome("XDG_CACHE_HOME", caches.str());
  // Each file holds its own name as its content, which later tells whether the right bytes were
  // copied under the right name.
  for (const char* name : {"a.txt", "b.txt"}) std::ofstream(files.path() / name) << name;
  MacWindowController& window = windows_->newWindow();
  auto remote = open(session_->takeTerminalID(), sshTo("box"));
  auto d = std::make_shared<desks::WindowTab>(remote);
  window.model().addDesk(d, true);
  window.show();

  // One state before the shell runs and one after it has ended; in both the call must return
  // without a panel.
  for (const auto& state : std::vector<session::TerminalHandle::State>{session::TerminalHandle::Opening{},
                                                                       session::TerminalHandle::Exited{0, ""}}) {
    remote->setState(state);
    window.sendFilesToHost();
    EXPECT_EQ(window.findChild<QFileDialog*>(), nullptr) << "a shell that is not running takes no files";
  }
  remote->setState(session::TerminalHandle::Running{});
  sent_->clear();
  window.sendFilesToHost();
  auto* panel = window.findChild<QFileDialog*>();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
  EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_EQ(panel->labelText(QFileDialog::Accept).toStdString(), "Send");
  EXPECT_EQ(panel->windowTitle().toStdString(), "Choose files to send to " + window.model().displayName(remote.get()));
  EXPECT_TRUE(sent_->of(cv1::AppToCore::kUpload).empty()) << "nothing goes before the answer";

  panel->setDirectory(QString::fromStdString(files.path().string()));
  // A QFileDialog for several files takes them as quoted names in one line, relative to the folder
  // set just before.
  panel->selectFile(QStringLiteral("\"a.txt\" \"b.txt\""));
  QPushButton* send = nullptr;
  for (auto* button : panel->findChildren<QPushButton*>())
    if (button->text() == "Send") send = button;
  ASSERT_NE(send, nullptr);
  // Presses the real button, so the whole path from the accepted dialog to the uploads is run.
  send->click();
  const auto uploads = sent_->of(cv1::AppToCore::kUpload);
  ASSERT_EQ(uploads.size(), 2u);
  for (std::size_t i = 0; i < uploads.size(); ++i) {
    const std::string name = i == 0 ? "a.txt" : "b.txt";
    // A copy of its own, so the chosen file may move while the upload runs.
    const std::filesystem::path copy = uploads[i].upload().local_path();
    EXPECT_EQ(copy.filename().string(), name);
    // The copy lies two levels below the uploads folder's parent path check: between that folder
    // and the file is one more folder, so the file can keep its own name.
    EXPECT_EQ(copy.parent_path().parent_path(), caches.path() / "Norvo-Uploads");
    std::ifstream in(copy);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), name);
    EXPECT_EQ(uploads[i].upload().name(), name);
    EXPECT_EQ(uploads[i].upload().terminal_id(), remote->id()) << "the core finds the shell's host";
  }
}

}  // namespace
}  // namespace norvo::app_windows

