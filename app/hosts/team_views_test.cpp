// The team controls offscreen, against a sharing the test scripts: the
// group page's items and what they present, the share sheet's progress and
// button, the people dialog (invite, permission, removal, the link), the
// stop and leave confirmations with a failed leave, the invitation failure
// in every window and the question asked before joining. `make screenshots`
// saves each in light and dark.
#include "app/hosts/team_views.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QMainWindow>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/hosts/hosts_view.h"
#include "app/kit/testing/appearances.h"
#include "base/testing/temp_dir.h"
#include "connect/connect_model.h"
#include "connect/testing/scripted_sync.h"
#include "hosts/host_book_store.h"
#include "hosts/testing/sample_book.h"
#include "session/testing/fixed_running_shells.h"

namespace norvo::app_hosts {
namespace {

using connect::PreparedShare;
using connect::SharePerson;
using hosts::testing::idOf;
using Role = hosts::TeamShare::Role;

const hosts::HostGroup kTeamViewsGroup{idOf(31, 2), "Lab", {}, "", {}, {}};

PreparedShare teamViewsShare() {
  return PreparedShare{kTeamViewsGroup.id,
                       {SharePerson{"", "Me", "me@example.org", true, true, true},
                        SharePerson{"u-ann", "Ann Lee", "ann@example.org", false, true, true},
                        SharePerson{"", "", "bo@example.org", false, false, false}}};
}

// An empty owner stands for the user's own share, a filled one such as "ann" for a team someone
// else shares. The tests rely on that split for which items appear and whether a share is read.
hosts::GroupTeam teamViewsTeam(std::string owner, Role role) {
  hosts::GroupTeam team;
  team.owner = std::move(owner);
  team.share = hosts::TeamShare{role, {}, false};
  return team;
}

// Searches nested children too, since a message box keeps its buttons inside a button box. A
// button counts while it is visible, so a dialog that was never shown gives null.
QPushButton* buttonLabelled(QWidget* in, const QString& label) {
  for (auto* b : in->findChildren<QPushButton*>())
    if (b->text() == label && b->isVisible()) return b;
  return nullptr;
}

// The view is declared last and therefore destroyed first, while the model, sync, sharing and
// shells its callbacks point to still exist. The directory precedes the model because the model's
// initializer uses its path.
class TeamViews : public ::testing::Test {
 protected:
  // The hosts page of a book holding the group, opened on the group's page.
  HostsView& openGroup(std::optional<hosts::GroupTeam> team) {
    hosts::HostBook book;
    book.groups = {kTeamViewsGroup};
    // Without a team the map gets no entry at all, which is how the book says a group is unshared.
    if (team) book.teams[kTeamViewsGroup.id] = *team;
    model_.replaceBook(std::move(book));
    // Set before the view exists, so a look made as the items first appear is caught. The list is
    // not emptied between openings, so it adds up over a whole test.
    model_.onTeamLooked = [this](const hosts::Uuid& id) { looked_.push_back(id.text()); };
    // The new view is complete before the assignment destroys the old one. A reference returned by
    // an earlier openGroup dangles from here on, which is why tests that open a second group go on
    // through view_.
    view_ = std::make_unique<HostsView>(model_, running_, connect::HostsActions{},
                                        SearchBinding{[] { return std::string(); }, [](std::string) {}});
    HostsView::Sheets sheets;
    // Hands out the production dialogs with the scripted sharing behind them; `done` is the page's
    // callback for the end of a presentation.
    sheets.team = [this](const hosts::HostGroup& group, connect::TeamPresentation presenting, auto done,
                         QWidget* parent) {
      return teamPresentation(group, presenting, model_, &sharing_, std::move(done), parent);
    };
    sheets.teamActions = [this](const hosts::HostGroup& group, auto present, QWidget* parent) {
      TeamActions::Sources sources;
      sources.connect = &model_;
      sources.sync = &sync_;
      sources.deviceKey = [] { return std::optional<std::string>("ssh-ed25519 AAAAkey dev"); };
      sources.appName = "Norvo";
      // Clicking an item thus sets the page's presentation, and the page in turn asks the team
      // factory above for the dialog.
      sources.present = std::move(present);
      return new TeamActions(group, std::move(sources), parent);
    };
    // The factories go in before the group is opened, so they are there when the page needs its
    // items. Processing events afterwards lets pending show and layout work finish before a test
    // looks.
    view_->setSheets(std::move(sheets));
    view_->resize(900, 640);
    view_->show();
    view_->page().setOpenGroup(kTeamViewsGroup.id);
    QApplication::processEvents();
    return *view_;
  }
  // Asks the view for its items anew each time, so a redraw is seen. An absent TeamActions gives
  // the same empty list as one without items, hence the separate null check in the first test.
  std::vector<QString> labels() const {
    std::vector<QString> out;
    if (auto* actions = qobject_cast<TeamActions*>(view_->teamActions()))
      for (auto* b : actions->buttons()) out.push_back(b->text());
    return out;
  }

  base::testing::TempDir dir_{"nv-teamviews"};
  connect::ConnectModel model_{connect::ConnectModel::Options{
      std::make_shared<hosts::HostBookStore>(dir_.str() + "/hosts.json"), {}, {}, {}, {}, {}}};
  // Order matters in these three members: the shells are made from the queue, and the reference is
  // bound to the shells.
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<session::testing::FixedRunningShells> runningShells_ =
      session::testing::FixedRunningShells::make(queue_);
  session::testing::FixedRunningShells& running_ = *runningShells_;
  connect::testing::ScriptedSync sync_;
  connect::testing::ScriptedTeamSharing sharing_;
  std::vector<std::string> looked_;
  std::unique_ptr<HostsView> view_;
};

TEST_F(TeamViews, TheGroupPageShowsTheItemsAndTheyPresentTheirSheets) {
  auto& view = openGroup(std::nullopt);
  ASSERT_NE(view.teamActions(), nullptr);
  EXPECT_EQ(labels(), std::vector<QString>{"Share\u2026"});
  EXPECT_TRUE(looked_.empty()) << "no team to look at";
  EXPECT_EQ(view.teamActions()->findChild<QPushButton*>("group.share")->text(), "Share\u2026");
  QTest::mouseClick(view.teamActions()->findChild<QPushButton*>("group.share"), Qt::LeftButton);
  EXPECT_EQ(view.page().teamPresenting(), connect::TeamPresentation::kShare);
  ASSERT_NE(qobject_cast<TeamShareSheet*>(view.teamSheet()), nullptr);
  // The page holds the presentation, not the sheet, so closing the sheet has to reach back and
  // reset it.
  view.teamSheet()->reject();
  EXPECT_FALSE(view.page().teamPresenting());

  // No events are processed between the switch and the check, so the items must go within the
  // change notification itself.
  sync_.setEnabled(false);
  EXPECT_TRUE(labels().empty()) << "turning sync off takes the items away";
  EXPECT_FALSE(view.teamActions()->isVisible());
  // The same sync serves the pages opened below; left off, they would show no items.
  sync_.setEnabled(true);

  openGroup(teamViewsTeam("", Role::kOwner));
  EXPECT_EQ(labels(), (std::vector<QString>{"Manage Sharing\u2026", "Stop Sharing\u2026"}));
  // The unshared opening above added nothing, so one entry is the whole history. Drawing again
  // must not add a second, or every refresh would count as a look.
  EXPECT_EQ(looked_, std::vector<std::string>{kTeamViewsGroup.id.text()}) << "appearing looks at the team, once";
  view_->render();
  EXPECT_EQ(looked_.size(), 1u);
  // The role decides here: a viewer is offered the key item beside leaving, an editor leaving
  // alone.
  openGroup(teamViewsTeam("ann", Role::kViewer));
  EXPECT_EQ(labels(), (std::vector<QString>{"Send My Key\u2026", "Leave Team\u2026"}));
  openGroup(teamViewsTeam("ann", Role::kEditor));
  EXPECT_EQ(labels(), std::vector<QString>{"Leave Team\u2026"});
}

// "Send My Key…" copies this device's key, or hands it to the desktop's
// e-mail program (a stub on PATH here) with its subject and message.
TEST_F(TeamViews, SendMyKeyCopiesOrHandsTheKeyToTheEmailProgram) {
  base::testing::TempDir bin("nv-team-bin");
  const std::string out = bin.str() + "/args";
  {
    // The inner block closes the stream, so the script is written out in full before anything runs
    // it.
    std::ofstream stub(bin.str() + "/xdg-email");
    // The script prints one argument per line to a temporary name and then renames it. The rename
    // makes the file appear complete, so waiting for it to exist is enough and a half-written one
    // is never read.
    stub << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << out << ".tmp && mv " << out
         << ".tmp " << out << "\n";
  }
  // A new file has no execute permission, and the PATH search passes over files that cannot be
  // run.
  std::filesystem::permissions(bin.str() + "/xdg-email", std::filesystem::perms::owner_all);
  const QByteArray path = qgetenv("PATH");
  // Put in front, so the stub is found before an installed xdg-email.
  qputenv("PATH", QByteArray::fromStdString(bin.str()) + ":" + path);

  auto& view = openGroup(teamViewsTeam("ann", Role::kViewer));
  auto* actions = qobject_cast<TeamActions*>(view.teamActions());
  ASSERT_NE(actions, nullptr);
  // Every call clicks the button again, and the last child menu is taken in case an earlier one
  // has not been deleted yet. The popup is hidden at once so that it does not hold the input, and
  // its actions can still be triggered.
  auto menuItem = [&](const QString& text) -> QAction* {
    QTest::mouseClick(actions->button("Send My Key\u2026"), Qt::LeftButton);
    const auto menus = actions->findChildren<QMenu*>("team.sendKeyMenu");
    if (menus.isEmpty()) return nullptr;
    QMenu* menu = menus.back();
    menu->hide();
    for (QAction* a : menu->actions())
      if (a->text() == text) return a;
    return nullptr;
  };
  QAction* copy = menuItem("Copy");
  ASSERT_NE(copy, nullptr);
  copy->trigger();
  EXPECT_EQ(QApplication::clipboard()->text(), "ssh-ed25519 AAAAkey dev");
  QAction* email = menuItem("Send by E-mail\u2026");
  ASSERT_NE(email, nullptr);
  email->trigger();
  // The e-mail program is a process of its own, so its output is waited for, for at most five
  // seconds. PATH is put back after that, once the stub has been started.
  EXPECT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(out); }, 5000));
  qputenv("PATH", path);
  std::ifstream in(out);
  const std::string args((std::istreambuf_iterator<char>(in)), {});
  // No address follows the body: the recipient is left to the e-mail program. The blank line
  // belongs to the message, while the last newline is the one printf adds after each argument.
  EXPECT_EQ(args,
            "--utf8\n--subject\nMy key for Lab\n--body\nThis is my device's key for Lab in Norvo. In Norvo, open a "
            "host's Who May Log In\u2026 and paste it there.\n\nssh-ed25519 AAAAkey dev\n");
}

TEST_F(TeamViews, TheShareSheetReadsAnOwnShareFirstScreenshot) {
  // Unshared: nothing to read, the button at once.
  TeamShareSheet fresh(kTeamViewsGroup, std::nullopt, &sharing_, [] {});
  // Showing is what starts the sheet's work, through showEvent. With no team there is no indicator
  // at all, a null pointer and not a hidden widget.
  fresh.show();
  EXPECT_EQ(fresh.titleLabel()->text(), "Share Lab");
  EXPECT_EQ(fresh.progress(), nullptr);
  EXPECT_EQ(fresh.inviteButton()->text(), "Invite People\u2026");
  EXPECT_TRUE(fresh.inviteButton()->isVisible());
  EXPECT_TRUE(sharing_.calls.empty());
  app_kit::testing::saveInBothAppearances(fresh, "team-share-sheet-unshared");

  int done = 0;
  // An owner of "" makes this the user's own share, so the sheet must read it before it can offer
  // to manage people.
  TeamShareSheet shared(kTeamViewsGroup, teamViewsTeam("", Role::kOwner), &sharing_, [&] { ++done; });
  shared.show();
  EXPECT_EQ(shared.titleLabel()->text(), "Sharing Lab");
  ASSERT_NE(shared.progress(), nullptr);
  EXPECT_TRUE(shared.progress()->isVisible());
  EXPECT_FALSE(shared.inviteButton()->isVisible());
  app_kit::testing::saveInBothAppearances(shared, "team-share-sheet-reading");
  // The scripted sharing keeps the sheet's callback, so the reading state lasts until the test
  // answers. The check comes first because calling an empty callback would end the test with an
  // exception.
  ASSERT_TRUE(sharing_.existing);
  sharing_.existing(teamViewsShare());
  EXPECT_FALSE(shared.progress()->isVisible());
  EXPECT_EQ(shared.inviteButton()->text(), "Manage People\u2026");
  EXPECT_TRUE(shared.inviteButton()->isVisible());
  app_kit::testing::saveInBothAppearances(shared, "team-share-sheet-shared");
  QTest::mouseClick(shared.confirmButton(), Qt::LeftButton);
  EXPECT_EQ(done, 1);

  // Someone else's group: no share of one's own is read.
  sharing_.calls.clear();
  TeamShareSheet foreign(kTeamViewsGroup, teamViewsTeam("ann", Role::kEditor), &sharing_, [] {});
  // With owner "ann" the button shows at once, as in the unshared case, and the call list stays
  // empty.
  foreign.show();
  EXPECT_TRUE(foreign.inviteButton()->isVisible());
  EXPECT_TRUE(sharing_.calls.empty());
}

TEST_F(TeamViews, ThePeopleDialogInvitesChangesAndRemovesScreenshot) {
  TeamPeopleDialog dialog(connect::TeamInvite(kTeamViewsGroup, teamViewsShare(), sharing_), sharing_);
  dialog.resize(560, 420);
  dialog.show();
  EXPECT_NE(dialog.peopleRows()->findChild<QWidget*>("team.person.Ann Lee"), nullptr);
  EXPECT_NE(dialog.peopleRows()->findChild<QWidget*>("team.person.bo@example.org"), nullptr);
  // The search goes through all rows, and two hits for three people means that Ann and Bo have a
  // button.
  EXPECT_EQ(dialog.peopleRows()->findChildren<QPushButton*>("team.removePerson").size(), 2u) << "not the owner";
  app_kit::testing::saveInBothAppearances(dialog, "team-people");

  QTest::keyClicks(dialog.contactField(), "cy@example.org");
  // Index 0 is viewing and index 1 changing; the recorded call below ends in "change", where an
  // untouched choice gives "view".
  dialog.permissionChoice()->setCurrentIndex(1);
  QTest::mouseClick(dialog.inviteButton(), Qt::LeftButton);
  EXPECT_EQ(sharing_.calls, std::vector<std::string>{"invite cy@example.org change"});
  EXPECT_TRUE(dialog.linkField()->isVisible());
  EXPECT_EQ(dialog.linkNote()->text(), "Send cy@example.org this link. It works once, for one person:");
  EXPECT_EQ(dialog.linkField()->toPlainText().toStdString(), dialog.link());
  EXPECT_TRUE(dialog.link().starts_with("norvo:https://127.0.0.1:1/invite/"));
  // All of it shows: the field is as high as the lines it wraps to.
  QApplication::processEvents();
  // A scroll range of 0 means that no wrapped line lies outside the field.
  EXPECT_EQ(dialog.linkField()->verticalScrollBar()->maximum(), 0) << "the link is cut";
  dialog.linkField()->selectAll();
  // Qt puts a paragraph separator where a selection crosses a line break, so equality also shows
  // that the link wraps without breaks being put into its text.
  EXPECT_EQ(dialog.linkField()->textCursor().selectedText().toStdString(), dialog.link()) << "selectable whole";
  QTest::mouseClick(dialog.copyLinkButton(), Qt::LeftButton);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), dialog.link());
  ASSERT_TRUE(dialog.share());
  // Three people at the start and Cy make four.
  EXPECT_EQ(dialog.share()->people.size(), 4u);
  app_kit::testing::saveInBothAppearances(dialog, "team-people-link");

  sharing_.calls.clear();
  auto* bo = dialog.peopleRows()->findChild<QWidget*>("team.person.bo@example.org");
  ASSERT_NE(bo, nullptr);
  auto* choice = bo->findChild<QComboBox*>("team.personPermission");
  choice->setCurrentIndex(1);
  // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
  // the test emits it to complete the imitation.
  emit choice->activated(1);
  // Looked up again because a changed share redraws the rows, and the earlier pointer may belong
  // to a row that is gone.
  bo = dialog.peopleRows()->findChild<QWidget*>("team.person.bo@example.org");
  QTest::mouseClick(bo->findChild<QPushButton*>("team.removePerson"), Qt::LeftButton);
  EXPECT_EQ(sharing_.calls, (std::vector<std::string>{"permission bo@example.org change", "remove bo@example.org"}));
  EXPECT_EQ(dialog.share()->people.size(), 3u);
  EXPECT_TRUE(dialog.linkField()->isVisible()) << "Cy's link stays while Cy does";

  // Cy taken off: the link made for Cy no longer works and is not offered.
  auto* cy = dialog.peopleRows()->findChild<QWidget*>("team.person.cy@example.org");
  ASSERT_NE(cy, nullptr);
  QTest::mouseClick(cy->findChild<QPushButton*>("team.removePerson"), Qt::LeftButton);
  // Four people less Bo and Cy leave the owner and Ann.
  EXPECT_EQ(dialog.share()->people.size(), 2u);
  EXPECT_FALSE(dialog.linkField()->isVisible());
  EXPECT_TRUE(dialog.link().empty());
}

TEST_F(TeamViews, AnUnsharedGroupIsSharedOnlyWhenTheUserInvites) {
  TeamPeopleDialog dialog(connect::TeamInvite(kTeamViewsGroup, std::nullopt, sharing_), sharing_);
  dialog.show();
  EXPECT_TRUE(sharing_.calls.empty());
  QTest::keyClicks(dialog.contactField(), "cy@example.org");
  QTest::mouseClick(dialog.inviteButton(), Qt::LeftButton);
  // The order counts: the share has to exist before anyone can be invited to it. Opening the
  // dialog and typing an address made neither call.
  EXPECT_EQ(sharing_.calls, (std::vector<std::string>{"share Lab", "invite cy@example.org view"}));
}

TEST_F(TeamViews, StopAndLeaveConfirmAndAFailedLeaveShowsUntilOKScreenshot) {
  auto& view = openGroup(teamViewsTeam("", Role::kOwner));
  // Sets the presentation directly, as a click on the item would, so this test does not depend on
  // the items.
  view.page().setTeamPresenting(connect::TeamPresentation::kStop);
  auto* stop = qobject_cast<QMessageBox*>(view.teamSheet());
  ASSERT_NE(stop, nullptr);
  EXPECT_EQ(stop->text(), "Stop sharing Lab?");
  EXPECT_EQ(stop->informativeText(), "The people it is shared with lose the group and its hosts. It stays yours.");
  app_kit::testing::saveInBothAppearances(*stop, "team-stop-question");
  QTest::mouseClick(buttonLabelled(stop, "Stop Sharing"), Qt::LeftButton);
  EXPECT_EQ(sharing_.calls, std::vector<std::string>{"stopSharing"});
  EXPECT_FALSE(view.page().teamPresenting());

  // This destroys the page that `view` refers to. The recorded "stopSharing" is then cleared, so
  // that an empty list below means nothing was left.
  openGroup(teamViewsTeam("ann", Role::kViewer));
  sharing_.calls.clear();
  // Cancelling leaves nothing.
  view_->page().setTeamPresenting(connect::TeamPresentation::kLeave);
  auto* leave = qobject_cast<QMessageBox*>(view_->teamSheet());
  ASSERT_NE(leave, nullptr);
  EXPECT_EQ(leave->text(), "Leave Lab?");
  app_kit::testing::saveInBothAppearances(*leave, "team-leave-question");
  // Rejecting is also what Escape does, so it has to count as a no and still end the presentation.
  leave->reject();
  EXPECT_TRUE(sharing_.calls.empty());
  EXPECT_FALSE(view_->page().teamPresenting());

  // From here the scripted sharing answers a leave with this text, which the alert must carry as
  // its detail.
  sharing_.leaveFailure = "The sync service could not be reached.";
  view_->page().setTeamPresenting(connect::TeamPresentation::kLeave);
  leave = qobject_cast<QMessageBox*>(view_->teamSheet());
  QTest::mouseClick(buttonLabelled(leave, "Leave"), Qt::LeftButton);
  EXPECT_EQ(sharing_.calls, std::vector<std::string>{"leave"});
  // Found under the view by object name, because the confirmation that caused it has already been
  // answered.
  auto* alert = view_->findChild<QMessageBox*>("team.leaveFailure");
  ASSERT_NE(alert, nullptr);
  // An offscreen window may not report exposure, so being visible is accepted too.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(alert) || alert->isVisible());
  EXPECT_EQ(alert->text(), "The team could not be left");
  EXPECT_EQ(alert->informativeText(), "The sync service could not be reached.");
  QPointer<QMessageBox> gone = alert;
  QTest::mouseClick(alert->button(QMessageBox::Ok), Qt::LeftButton);
  // The alert is deleted from the event loop and not within the click, so the guarded pointer is
  // watched until it turns null.
  EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }));
}

TEST_F(TeamViews, AnInvitationFailureShowsInEveryWindowUntilOK) {
  QMainWindow one, two;
  one.show();
  two.show();
  // Both alerts follow one sharing and keep no failure of their own, which is what lets an answer
  // in either window close both.
  TeamInvitationAlert first(sharing_, &one), second(sharing_, &two);
  for (const std::string reason :
       {"This link is not an invitation, or it was cut short.", "This invitation has been used.",
        "This invitation was revoked.",
        "The invitation is from the sync service at https://b.example, and this device syncs through https://a.example."}) {
    SCOPED_TRACE(reason);
    // The boxes must be up when this returns, since the checks below run without processing
    // events.
    sharing_.setAcceptFailure(reason);
    ASSERT_NE(first.shown(), nullptr);
    ASSERT_NE(second.shown(), nullptr);
    EXPECT_EQ(first.shown()->text(), "The invitation could not be opened");
    EXPECT_EQ(second.shown()->informativeText(), QString::fromStdString(reason));
    QTest::mouseClick(second.shown()->button(QMessageBox::Ok), Qt::LeftButton);
    EXPECT_FALSE(sharing_.failure);
    // Waiting for both boxes to go keeps the rounds apart; a leftover box would otherwise pass for
    // the next reason's alert.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !first.shown() && !second.shown(); }));
  }
}

TEST_F(TeamViews, JoiningIsAskedAndADeclinedLinkChangesNothingScreenshot) {
  int joined = 0;
  connect::InvitationOffer offer{"norvo:x", "Ada Lovelace", "ada@example.org", "Lab", false, [&] { ++joined; }};
  QMainWindow window;
  window.show();
  QMessageBox* ask = askToJoin(offer, "Norvo", &window);
  // askToJoin returns the box unopened. open() shows it without blocking, so the test can go on to
  // answer it.
  ask->open();
  EXPECT_EQ(ask->text(), "Join Lab?");
  EXPECT_TRUE(ask->informativeText().contains("Ada Lovelace (ada@example.org)"));
  app_kit::testing::saveInBothAppearances(*ask, "team-join-question");
  ask->reject();
  EXPECT_EQ(joined, 0);
  // A second box is made because the first has been answered. The counter still stands at 0, so
  // the 1 below comes from this click alone.
  ask = askToJoin(offer, "Norvo", &window);
  ask->open();
  QTest::mouseClick(buttonLabelled(ask, "Join"), Qt::LeftButton);
  EXPECT_EQ(joined, 1);
}

}  // namespace
}  // namespace norvo::app_hosts
