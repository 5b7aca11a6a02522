// Two people on the real norvo-server (one server for this binary), each
// with a connect model, a session whose core the test plays, AppSync and
// the team sharing over their own account, driven through the team views
// offscreen: A shares a group and invites B read-only; B's link is read,
// declined (nothing changes), then joined; bad links say why; A grants B
// read-write; a leave with the service stopped fails, then B leaves; A
// stops sharing a group B rejoined and B loses it.
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTest>
#include <gtest/gtest.h>

#include "app/hosts/team_views.h"
#include "appsync/team_sharing.h"
#include "appsync/testing/sync_peer.h"
#include "sync/testing/shared_server.h"

namespace norvo::app_hosts {
namespace {

using namespace std::chrono_literals;

// One person's device, with the team sharing over its account.
struct TeamRealPeer : appsync::testing::SyncPeer {
  std::unique_ptr<appsync::DriverTeamSharing> sharing;

  const hosts::GroupTeam* team(const hosts::Uuid& group) const {
    auto it = connect->book().teams.find(group);
    return it == connect->book().teams.end() ? nullptr : &it->second;
  }
  std::optional<std::string> caption(const hosts::Uuid& group) const {
    const auto* t = team(group);
    return connect::teamCaption(t ? std::optional(*t) : std::nullopt);
  }
};

class TeamSharingReal : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = &sync::testing::sharedServer();
    ASSERT_TRUE(server_->running());
    a_.name = server::testing::uniqueAccountName("ada");
    b_.name = server::testing::uniqueAccountName("ben");
    ASSERT_TRUE(a_.device.signIn(*server_, server_->addUser(a_.name, a_.name + "@example.org", "Ada", "Lovelace")));
    ASSERT_TRUE(b_.device.signIn(*server_, server_->addUser(b_.name, b_.name + "@example.org", "Ben", "Ito")));
    for (TeamRealPeer* peer : {&a_, &b_}) start(*peer);
    for (TeamRealPeer* peer : {&a_, &b_}) ASSERT_TRUE(settles(*peer)) << peer->name;
  }
  void TearDown() override {
    for (TeamRealPeer* peer : {&a_, &b_}) {
      peer->sharing.reset();
      peer->stop();
    }
    queue_->runPending();
  }

  void start(TeamRealPeer& peer) {
    peer.start(queue_, peer.name + "'s laptop");
    peer.sharing = std::make_unique<appsync::DriverTeamSharing>(*peer.sync, peer.device.accounts, queue_);
  }

  // Runs the main queue (and Qt's events), moving its clock on so debounced work comes due.
  bool pump(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    return queue_->advanceUntil(
        [&] {
          QApplication::processEvents();
          return done();
        },
        1s, limit);
  }
  bool settles(TeamRealPeer& peer) {
    return pump([&] { return peer.sync->driver()->phase().kind == connect::SyncPhase::Kind::kUpToDate; });
  }

  // A's people dialog over the group's share as the share sheet hands it.
  TeamPeopleDialog* peopleOfA(TeamShareSheet& sheet) {
    sheet.show();
    EXPECT_TRUE(pump([&] { return sheet.shareRead(); }));
    QTest::mouseClick(sheet.inviteButton(), Qt::LeftButton);
    return sheet.peopleDialog();
  }
  std::string inviteB(TeamPeopleDialog& people, bool canChange) {
    QTest::keyClicks(people.contactField(), QString::fromStdString(b_.name + "@example.org"));
    people.permissionChoice()->setCurrentIndex(canChange ? 1 : 0);
    const std::string before = people.link();
    QTest::mouseClick(people.inviteButton(), Qt::LeftButton);
    EXPECT_TRUE(pump([&] { return people.link() != before || people.failureLabel()->isVisible(); }))
        << people.failureLabel()->text().toStdString();
    return people.link();
  }
  // Opens `link` on B; the question B is asked, if any.
  std::optional<connect::InvitationOffer> openOnB(const std::string& link) {
    std::optional<connect::InvitationOffer> asked;
    b_.sharing->setAcceptFailure(std::nullopt);
    connect::openInvitationLink(*b_.sharing, link, [&](const connect::InvitationOffer& offer) { asked = offer; });
    pump([&] { return asked.has_value() || b_.sharing->acceptFailure().has_value(); });
    return asked;
  }

  // A group of the peer's own holding one host, "<name> box".
  static hosts::HostGroup groupWithHost(TeamRealPeer& peer, const std::string& name) {
    hosts::HostGroup group{hosts::Uuid::random(), name, {}, "", {}, {}};
    peer.connect->saveGroup(group);
    hosts::SavedHost host;
    host.id = hosts::Uuid::random();
    host.label = name + " box";
    host.address = name + ".example";
    host.groupID = group.id;
    peer.connect->saveHost(host);
    return group;
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  server::testing::ServerProcess* server_ = nullptr;
  TeamRealPeer a_;
  TeamRealPeer b_;
};

TEST_F(TeamSharingReal, ShareInviteJoinGrantLeaveAndStop) {
  const hosts::HostGroup lab = groupWithHost(a_, "Lab");

  // A shares the group and invites B read-only.
  std::string link;
  {
    TeamShareSheet sheet(lab, std::nullopt, a_.sharing.get(), [] {});
    TeamPeopleDialog* people = peopleOfA(sheet);
    ASSERT_NE(people, nullptr);
    link = inviteB(*people, false);
    ASSERT_TRUE(link.starts_with("norvo:" + server_->address + "/invite/")) << link;
    ASSERT_TRUE(people->share());
    ASSERT_EQ(people->share()->people.size(), 2u);
    EXPECT_EQ(people->share()->people[1].contact, b_.name + "@example.org");
    EXPECT_FALSE(people->share()->people[1].joined) << "B is listed as invited";
    EXPECT_FALSE(people->share()->people[1].canChange);
  }
  ASSERT_TRUE(settles(a_));

  // B reads the link: the question names A and the group; declining changes nothing.
  auto offer = openOnB(link);
  ASSERT_TRUE(offer) << b_.sharing->acceptFailure().value_or("");
  EXPECT_EQ(offer->inviterName, "Ada Lovelace");
  EXPECT_EQ(offer->inviterContact, a_.name + "@example.org");
  EXPECT_EQ(offer->groupName, "Lab");
  EXPECT_FALSE(offer->canChange);
  QMessageBox* ask = askToJoin(*offer, "Norvo", nullptr);
  ask->open();
  ask->reject();
  pump([] { return false; }, 2s);
  EXPECT_TRUE(b_.connect->book().teams.empty());
  EXPECT_TRUE(b_.connect->book().groups.empty());

  // B joins.
  ask = askToJoin(*offer, "Norvo", nullptr);
  ask->open();
  for (auto* b : ask->findChildren<QPushButton*>())
    if (b->text() == "Join") QTest::mouseClick(b, Qt::LeftButton);
  ASSERT_TRUE(pump([&] { return b_.connect->book().hostsInGroup(lab.id).size() == 1; }));
  EXPECT_EQ(b_.caption(lab.id), "Ada Lovelace's team \u00B7 view only");

  // Bad links, as B opens them: each says why and adds nothing.
  auto revoked = a_.device.accounts->invite(sync::SyncZone::team(lab.id, std::string(clouddb::kDefaultOwner)).name,
                                            clouddb::SharePermission::readOnly);
  ASSERT_TRUE(revoked);
  ASSERT_TRUE(a_.device.accounts->revokeInvitation(revoked->id));
  const std::string tail = link.substr(link.find("/invite/"));
  struct Bad {
    std::string name;
    std::string link;
    std::string reason;
  };
  for (const Bad& bad : {Bad{"malformed", "norvo:" + server_->address + "/invite/12", "This link is not an invitation"},
                         Bad{"used", link, "This invitation has been used."},
                         Bad{"revoked", connect::invitationLink(revoked->link), "This invitation was revoked."},
                         Bad{"another service", "norvo:https://127.0.0.9:1" + tail,
                             "The invitation is from the sync service at https://127.0.0.9:1"}}) {
    SCOPED_TRACE(bad.name);
    EXPECT_FALSE(openOnB(bad.link));
    ASSERT_TRUE(b_.sharing->acceptFailure());
    EXPECT_TRUE(b_.sharing->acceptFailure()->starts_with(bad.reason)) << *b_.sharing->acceptFailure();
    EXPECT_EQ(b_.connect->book().teams.size(), 1u);
  }
  b_.sharing->setAcceptFailure(std::nullopt);

  // A link revoked between B's question and B's "Join": the alert gives the
  // service's reason as a sentence, not its error code.
  auto late = a_.device.accounts->invite(sync::SyncZone::team(lab.id, std::string(clouddb::kDefaultOwner)).name,
                                         clouddb::SharePermission::readOnly);
  ASSERT_TRUE(late);
  auto lateOffer = openOnB(connect::invitationLink(late->link));
  ASSERT_TRUE(lateOffer) << b_.sharing->acceptFailure().value_or("");
  ASSERT_TRUE(a_.device.accounts->revokeInvitation(late->id));
  lateOffer->join();
  ASSERT_TRUE(pump([&] { return b_.sharing->acceptFailure().has_value(); }));
  EXPECT_EQ(b_.sharing->acceptFailure(), "This invitation was revoked.");
  b_.sharing->setAcceptFailure(std::nullopt);

  // A grants B read-write; B's caption loses " · view only".
  {
    TeamShareSheet sheet(lab, *a_.team(lab.id), a_.sharing.get(), [] {});
    TeamPeopleDialog* people = peopleOfA(sheet);
    ASSERT_NE(people, nullptr);
    QWidget* row = nullptr;
    ASSERT_TRUE(pump([&] {
      for (auto* w : people->peopleRows()->findChildren<QWidget*>())
        if (w->objectName().startsWith("team.person.") && w->findChild<QComboBox*>()) row = w;
      return row != nullptr;
    }));
    auto* choice = row->findChild<QComboBox*>("team.personPermission");
    choice->setCurrentIndex(1);
    emit choice->activated(1);
    ASSERT_TRUE(pump([&] { return people->isEnabled(); }));
    EXPECT_FALSE(people->failureLabel()->isVisible()) << people->failureLabel()->text().toStdString();
  }
  ASSERT_TRUE(pump([&] { return b_.caption(lab.id) == "Ada Lovelace's team"; })) << b_.caption(lab.id).value_or("");

  // With the service stopped, leaving fails and says so until "OK".
  QWidget page;
  page.show();
  const int port = server_->port;
  server_->stop();
  QMessageBox* leave = qobject_cast<QMessageBox*>(
      teamPresentation(lab, connect::TeamPresentation::kLeave, *b_.connect, b_.sharing.get(), [] {}, &page));
  leave->open();
  for (auto* b : leave->findChildren<QPushButton*>())
    if (b->text() == "Leave") QTest::mouseClick(b, Qt::LeftButton);
  QMessageBox* alert = nullptr;
  ASSERT_TRUE(pump([&] { return (alert = page.findChild<QMessageBox*>("team.leaveFailure")) != nullptr; }));
  EXPECT_EQ(alert->text(), "The team could not be left");
  QPointer<QMessageBox> gone = alert;
  QTest::mouseClick(alert->button(QMessageBox::Ok), Qt::LeftButton);
  EXPECT_TRUE(pump([&] { return gone.isNull(); }, 5s));
  EXPECT_NE(b_.team(lab.id), nullptr) << "the group stays";
  ASSERT_TRUE(server_->start("127.0.0.1:" + std::to_string(port)));

  // B leaves.
  std::optional<std::optional<std::string>> left;
  b_.sharing->leave(lab.id, [&](std::optional<std::string> failure) { left = failure; });
  ASSERT_TRUE(pump([&] { return left.has_value(); }));
  EXPECT_FALSE(*left) << **left;
  ASSERT_TRUE(pump([&] { return b_.connect->book().hostsInGroup(lab.id).empty() && !b_.team(lab.id); }));

  // B rejoins; A stops sharing, and B loses the group at its next fetch.
  {
    TeamShareSheet sheet(lab, *a_.team(lab.id), a_.sharing.get(), [] {});
    TeamPeopleDialog* people = peopleOfA(sheet);
    ASSERT_NE(people, nullptr);
    link = inviteB(*people, false);
  }
  offer = openOnB(link);
  ASSERT_TRUE(offer) << b_.sharing->acceptFailure().value_or("");
  offer->join();
  ASSERT_TRUE(pump([&] { return b_.connect->book().hostsInGroup(lab.id).size() == 1; }));
  a_.sharing->stopSharing(lab.id);
  ASSERT_TRUE(pump([&] { return b_.connect->book().hostsInGroup(lab.id).empty() && !b_.team(lab.id); }));
  EXPECT_EQ(a_.connect->book().hostsInGroup(lab.id).size(), 1u) << "it stays A's";
}

// Signing out keeps what is the user's own: A's shared group stays on A's
// computer, with its host, as A's own and no longer shared; the group B
// shares with A leaves it.
TEST_F(TeamSharingReal, SigningOutKeepsOwnGroupsAndDropsOthers) {
  // Each shares a group with the other, who joins.
  auto shareWith = [&](TeamRealPeer& owner, TeamRealPeer& guest, const hosts::HostGroup& group) {
    TeamShareSheet sheet(group, std::nullopt, owner.sharing.get(), [] {});
    sheet.show();
    ASSERT_TRUE(pump([&] { return sheet.shareRead(); }));
    QTest::mouseClick(sheet.inviteButton(), Qt::LeftButton);
    TeamPeopleDialog* people = sheet.peopleDialog();
    ASSERT_NE(people, nullptr);
    QTest::keyClicks(people->contactField(), QString::fromStdString(guest.name + "@example.org"));
    QTest::mouseClick(people->inviteButton(), Qt::LeftButton);
    ASSERT_TRUE(pump([&] { return !people->link().empty(); })) << people->failureLabel()->text().toStdString();
    std::optional<connect::InvitationOffer> offer;
    connect::openInvitationLink(*guest.sharing, people->link(), [&](const connect::InvitationOffer& o) { offer = o; });
    ASSERT_TRUE(pump([&] { return offer.has_value(); })) << guest.sharing->acceptFailure().value_or("");
    offer->join();
    ASSERT_TRUE(pump([&] { return guest.connect->book().hostsInGroup(group.id).size() == 1; }));
  };
  const hosts::HostGroup lab = groupWithHost(a_, "Lab");
  const hosts::HostGroup ops = groupWithHost(b_, "Ops");
  shareWith(a_, b_, lab);
  shareWith(b_, a_, ops);
  ASSERT_TRUE(pump([&] { return a_.team(lab.id) && a_.team(ops.id) && settles(a_); }));

  // A signs out, as the settings' button does.
  ASSERT_TRUE(a_.device.accounts->signOut());
  a_.sync->driver()->accountChanged();
  ASSERT_TRUE(pump([&] { return a_.connect->book().hostsInGroup(ops.id).empty(); }));
  const hosts::HostBook book = a_.connect->book();
  EXPECT_EQ(book.group(ops.id), nullptr) << "another's group leaves";
  EXPECT_FALSE(book.teams.contains(ops.id));
  ASSERT_NE(book.group(lab.id), nullptr) << "A's own group stays";
  EXPECT_EQ(book.hostsInGroup(lab.id).size(), 1u) << "with its host";
  EXPECT_FALSE(book.teams.contains(lab.id)) << "no longer shared";
  EXPECT_EQ(hosts::HostBookStore(a_.path("hosts.json")).load().hostsInGroup(lab.id).size(), 1u) << "saved so";
  // What A synced stays on the service: B keeps A's group.
  EXPECT_EQ(b_.connect->book().hostsInGroup(lab.id).size(), 1u);
}

// Remove in Manage People takes the person's link with them: B, who read
// the link while invited, is refused at "Join" and again when opening it,
// and nothing of the group reaches B; A's page never says it is shared with B.
TEST_F(TeamSharingReal, RemovingAPersonWithdrawsTheirInvitation) {
  const hosts::HostGroup lab = groupWithHost(a_, "Lab");

  TeamShareSheet sheet(lab, std::nullopt, a_.sharing.get(), [] {});
  TeamPeopleDialog* people = peopleOfA(sheet);
  ASSERT_NE(people, nullptr);
  const std::string link = inviteB(*people, true);
  ASSERT_TRUE(link.starts_with("norvo:" + server_->address + "/invite/")) << link;
  auto offer = openOnB(link);
  ASSERT_TRUE(offer) << b_.sharing->acceptFailure().value_or("");

  // A removes B in the people dialog: the link goes from it too.
  auto* remove = people->peopleRows()->findChild<QPushButton*>("team.removePerson");
  ASSERT_NE(remove, nullptr) << "B's row";
  QTest::mouseClick(remove, Qt::LeftButton);
  ASSERT_TRUE(pump([&] { return people->isEnabled() && people->share() && people->share()->people.size() == 1; }))
      << people->failureLabel()->text().toStdString();
  EXPECT_FALSE(people->linkField()->isVisible()) << "a withdrawn link is not offered";
  EXPECT_TRUE(people->link().empty());
  // The group's caption says so at once, not only after the next sync round.
  EXPECT_EQ(a_.caption(lab.id), "Shared · no one has joined yet");

  // B's "Join" on the question asked before, and the link opened again:
  // removing B revoked it.
  offer->join();
  ASSERT_TRUE(pump([&] { return b_.sharing->acceptFailure().has_value(); }));
  EXPECT_EQ(b_.sharing->acceptFailure(), "This invitation was revoked.");
  EXPECT_FALSE(openOnB(link));
  EXPECT_EQ(b_.sharing->acceptFailure(), "This invitation was revoked.");
  pump([] { return false; }, 3s);
  EXPECT_TRUE(b_.connect->book().teams.empty());
  EXPECT_TRUE(b_.connect->book().groups.empty());
  EXPECT_TRUE(b_.connect->book().hosts.empty());
  // "Up to date" may still be the phase of before the removal, so the
  // caption itself is waited for.
  EXPECT_TRUE(pump([&] { return a_.caption(lab.id) == "Shared · no one has joined yet"; }))
      << a_.caption(lab.id).value_or("");
}

}  // namespace
}  // namespace norvo::app_hosts
