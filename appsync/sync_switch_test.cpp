// The sync switch and the start of the driver, on an in-memory cloud
// service; the closures on the stores; this device's keys in other
// people's teams.
#include <gtest/gtest.h>

#include "appsync/testing/app_sync_fixture.h"
#include "appsync/testing/cloud_sync_probe.h"
#include "identity/keychain_identity_store.h"
#include "platform/owner_check.h"
#include "platform/secret_store.h"

namespace norvo::appsync {
namespace {

using namespace std::chrono_literals;
using PhaseKind = connect::SyncPhase::Kind;

// Drives AppSync through a queue that the test steps by hand, so each check falls at a known
// point: before the first report of trusted keys, after it, with the switch off, and after AppSync
// is destroyed. Driver starts, container requests and zone reads are counted to show what did not
// happen as well as what did. A second fixture loads this device's keys and checks what
// publishDevice writes into the teams of the book. The closing table calls teamsToPublish
// directly, with no AppSync or service.
const sync::TrustedKey kKnown{"known.example", "ssh-ed25519 AAAAknown"};

class SyncSwitchTest : public testing::AppSyncTest {
 protected:
  // Needs an AppSync that has a driver, since driver() is dereferenced unchecked. Starting the
  // driver is up to the caller: a report has to come first, or the phase never gets to kUpToDate.
  bool settles(AppSync& s) {
    return queue_->runUntil([&] { return s.driver()->phase().kind == PhaseKind::kUpToDate; }, 20s);
  }
  // A book with one group whose team another user owns.
  hosts::Uuid othersTeam(hosts::TeamShare::Role role = hosts::TeamShare::Role::kEditor) {
    // The book is edited as a copy and put back whole, so a copy taken before another change would
    // undo that change.
    hosts::HostBook book = connect_.book();
    hosts::HostGroup group;
    group.id = hosts::Uuid::random();
    group.name = "Servers";
    book.putGroup(group);
    hosts::GroupTeam team;
    // A non-empty owner is what makes the team someone else's; an own team leaves it empty.
    team.owner = "someone-else";
    team.share = hosts::TeamShare{role, {}, false};
    book.setTeam(team, group.id);
    connect_.replaceBook(std::move(book));
    return group.id;
  }
};

TEST_F(SyncSwitchTest, TheDriverStartsRightAfterTheFirstReportAndNeverBefore) {
  AppSync& s = make(true);
  ASSERT_NE(s.cloud(), nullptr);
  EXPECT_TRUE(s.enabled());  // on until the user turns it off
  // Running everything already queued shows that construction alone left no work behind that would
  // ask for the container.
  queue_->runPending();
  EXPECT_EQ(containersAsked_, 0);
  EXPECT_EQ(s.driverStarts(), 0);
  report({kKnown});
  EXPECT_EQ(s.driverStarts(), 1);
  ASSERT_TRUE(settles(s));
  EXPECT_EQ(containersAsked_, 1);
  // Later reports ask for a send; they start nothing.
  report({kKnown});
  EXPECT_EQ(s.driverStarts(), 1);
}

TEST_F(SyncSwitchTest, TurnedOnBeforeTheFirstReportItWaitsForIt) {
  AppSync& s = make(true);
  // Off and on again passes through setEnabled(true) with no report yet. If that call started the
  // driver, the count below would be 1 instead of 0.
  s.setEnabled(false);
  s.setEnabled(true);
  queue_->runPending();
  EXPECT_EQ(s.driverStarts(), 0);
  EXPECT_EQ(containersAsked_, 0);
  // A report without keys counts as the first one too: what the driver waits for is the report,
  // not its content.
  report({});
  EXPECT_EQ(s.driverStarts(), 1);
  // Turned on twice more, it starts twice more.
  s.setEnabled(true);
  // Turning on what is already on still restarts the driver: one start from the report plus two
  // from these calls makes 3.
  s.setEnabled(true);
  EXPECT_EQ(s.driverStarts(), 3);
}

TEST_F(SyncSwitchTest, OffStopsTheDriverAndEndsTheWaitForTeamHosts) {
  for (const bool cloud : {true, false}) {
    SCOPED_TRACE(cloud ? "with a driver" : "without one");
    // AppSync gets this model as a plain pointer, so the model is declared first and outlives it.
    connect::ConnectModel model;
    std::vector<bool> told;
    model.watchTeamHosts(false, [&](const auto&, bool known) { told.push_back(known); });
    AppSync::Options options;
    options.connect = &model;
    options.session = session_;
    options.supportFolder = folder_.str();
    options.cloudAllowed = cloud;
    options.cloudPlatform.queue = queue_;
    options.cloudPlatform.container = [this](const std::string&) { return service_.device(user_); };
    auto s = AppSync::make(std::move(options));
    // Only an AppSync that may use the cloud has team hosts to wait for; without one the wait is
    // over as soon as make returns.
    EXPECT_EQ(s->waitingForTeamHosts(), cloud);
    report({});
    if (cloud) {
      // The phase has to leave kOff first, or finding kOff after the switch would prove nothing.
      ASSERT_TRUE(queue_->runUntil([&] { return s->driver()->phase().kind != PhaseKind::kOff; }, 20s));
    }
    s->setEnabled(false);
    // The fallback passed here is true, so reading false shows that the switch was really stored.
    EXPECT_FALSE(defaults_->readBool(connect::kSyncEnabledKey, true));
    if (cloud) {
      EXPECT_EQ(s->driver()->phase().kind, PhaseKind::kOff);
    }
    EXPECT_TRUE(model.teamHostsKnown());
    // The watcher hears "not known" once and "known" once in both passes; a repeated notice would
    // lengthen the list and fail the test.
    EXPECT_EQ(told, (std::vector<bool>{false, true}));
    EXPECT_FALSE(s->waitingForTeamHosts());
    s->setEnabled(true);
    s.reset();
    // The stored switch outlives the AppSync of this pass, so it is removed to let the next pass
    // begin from the default.
    defaults_->remove(connect::kSyncEnabledKey);
  }
}

// A key trusted here reaches the service with its mark; the closures ask
// for sends only while the driver exists and do nothing once AppSync is gone.
TEST_F(SyncSwitchTest, LocalChangesGoOutAndClosuresHoldAppSyncWeakly) {
  AppSync& s = make(true);
  // An empty report lets the driver settle first, so the key reported next is a local change made
  // while it is running.
  report({});
  ASSERT_TRUE(settles(s));
  report({kKnown});
  EXPECT_EQ(s.trustTable().at(kKnown).device, "Ada's laptop");
  // The send is held back by kSendDelay, so the queue's clock has to move on before the record can
  // be expected.
  queue_->advance(sync::CloudSync::kSendDelay);
  // A separate device handle of the same user reads what the service holds, not what AppSync
  // remembers.
  auto db = service_.device(user_)->privateDatabase();
  const auto name = sync::SyncedItem::hostKey(kKnown).recordName();
  ASSERT_TRUE(queue_->runUntil(
      [&] {
        // A failed read, an empty answer and an error for this one record all mean "not there
        // yet", and the loop reads again.
        auto read = db->records({clouddb::RecordID{name, sync::SyncZone::personal().zoneID()}});
        return read && !read->empty() && read->front().result.has_value();
      },
      20s));
  const auto stored = db->records({clouddb::RecordID{name, sync::SyncZone::personal().zoneID()}});
  const auto item = sync::SyncedItem::fromRecord(*stored->front().result);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->as<sync::HostKey>()->trust->device, "Ada's laptop");

  // The closures are copied out while AppSync exists, so they can still be called after the reset
  // whatever becomes of the originals.
  auto onChange = connect_.onChange;
  auto looked = connect_.onTeamLooked;
  auto ended = connect_.onTeamEnded;
  auto reports = session_->onTrustedHostKeys;
  ASSERT_TRUE(onChange && looked && ended && reports);
  sync_.reset();
  onChange();
  looked(hosts::Uuid::random());
  ended(hosts::Uuid::random());
  reports({}, 0);
}

TEST_F(SyncSwitchTest, LookingAtATeamReadsItsZoneOnlyWhileSyncIsOn) {
  const hosts::Uuid group = othersTeam();
  AppSync& s = make(true);
  report({});
  ASSERT_TRUE(settles(s));
  // Taken after settling, so the zone reads of the first sync are already in the count and only
  // later ones can raise it.
  const int before = sync::CloudSyncProbe::zoneReads(*s.driver());
  s.setEnabled(false);
  connect_.teamLooked(group);
  queue_->runPending();
  EXPECT_EQ(sync::CloudSyncProbe::zoneReads(*s.driver()), before);
  s.setEnabled(true);
  ASSERT_TRUE(queue_->runUntil([&] { return s.driver()->phase().kind != PhaseKind::kOff; }, 20s));
  ASSERT_TRUE(settles(s));
  connect_.teamLooked(group);
  EXPECT_TRUE(queue_->runUntil([&] { return sync::CloudSyncProbe::zoneReads(*s.driver()) > before; }, 20s));
}

class PublishDeviceTest : public SyncSwitchTest {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs, so that the setup finds the keys' store in the test folder
    // and a scripted owner check instead of the real ones.
    keys_ = identity::KeychainIdentityStore::Backing{platform::makeFileSecretStore(folder_.str() + "/secrets"),
                                                     std::make_shared<platform::ScriptedOwnerCheck>()};
    SyncSwitchTest::SetUp();
    session_->startMessage(std::nullopt);  // loads this device's keys
    ASSERT_TRUE(session_->identity());
  }
  // Key type, a space and the base64 key: the one-line form in which a team's member key stores
  // it.
  std::string login() const {
    return std::string(session_->identity()->keyType()) + " " + session_->identity()->publicKeyBase64();
  }
  std::string listing() const {
    return std::string(session_->listingIdentity()->keyType()) + " " + session_->listingIdentity()->publicKeyBase64();
  }
  const hosts::GroupTeam& team(const hosts::Uuid& group) const { return connect_.book().teams.at(group); }
};

TEST_F(PublishDeviceTest, ThisDevicesKeysGoIntoEditableTeamsOfOtherOwners) {
  AppSync& s = make();
  const std::string& device = session_->deviceID();
  const hosts::Uuid editable = othersTeam();
  const hosts::Uuid viewer = othersTeam(hosts::TeamShare::Role::kViewer);
  // Copied only after both othersTeam calls, as each of them replaces the book; an earlier copy
  // would drop their teams when it is put back.
  hosts::HostBook book = connect_.book();
  hosts::HostGroup mine;
  mine.id = hosts::Uuid::random();
  mine.name = "Mine";
  const hosts::Uuid own = mine.id;
  book.putGroup(mine);
  book.setTeam(hosts::GroupTeam{}, own);
  connect_.replaceBook(std::move(book));

  s.publishDevice();
  ASSERT_EQ(team(editable).memberKeys.size(), 1u);
  const hosts::TeamMemberKey written = team(editable).memberKeys[0];
  EXPECT_EQ(written.deviceID, device);
  EXPECT_EQ(written.deviceName, "Ada's laptop");
  EXPECT_EQ(written.key, login());
  EXPECT_EQ(written.listingKey, listing());
  EXPECT_EQ(written.modified, (hosts::Date{800'000'000.5}));
  EXPECT_TRUE(team(viewer).memberKeys.empty());
  EXPECT_TRUE(team(own).memberKeys.empty());

  // Unchanged: nothing is written, so the book does not change.
  int changes = 0;
  auto watch = connect_.observe(connect::ConnectField::kBook).subscribe([&] { ++changes; });
  s.publishDevice();
  EXPECT_EQ(changes, 0);

  // A new device name replaces this device's key.
  session_->deviceName().setCustomName("Ada's desk");
  s.publishDevice();
  // Still one key: the entry with this device's ID is replaced, not joined by a second.
  ASSERT_EQ(team(editable).memberKeys.size(), 1u);
  EXPECT_EQ(team(editable).memberKeys[0].deviceName, "Ada's desk");
}

// Which teams get this device's keys, one team per row.
TEST(TeamsToPublish, EditableTeamsOfOtherOwnersWhoseKeyDiffers) {
  const DeviceKeys keys{"DEV-1", "Ada's laptop", "ssh-ed25519 AAAAlogin", ""};
  // Equal to keys in all four compared values. The date has no counterpart in DeviceKeys, so it
  // cannot make a key count as changed.
  const hosts::TeamMemberKey same{"DEV-1", "Ada's laptop", "ssh-ed25519 AAAAlogin", "", hosts::Date{1}, {}};
  // Takes the key by value, so each row alters its own copy and same stays as it is for the
  // others.
  auto with = [](hosts::TeamMemberKey key, auto change) {
    change(key);
    return key;
  };
  using Role = hosts::TeamShare::Role;
  struct Row {
    std::string name;
    std::string owner;
    std::optional<Role> role;
    std::vector<hosts::TeamMemberKey> held;
    bool published;
  };
  // A team is listed when its owner is someone else, its role is known and allows editing, and the
  // first key held for this device is missing or different. With {same, old name} the first match
  // is same, so the result is empty although the second differs.
  const std::vector<Row> rows = {
      {"an own team", "", Role::kOwner, {}, false},
      {"a viewer's team", "them", Role::kViewer, {}, false},
      {"a team without share state", "them", std::nullopt, {}, false},
      {"an editor's team without this device", "them", Role::kEditor, {}, true},
      // No listing key: the empty line equals a stored empty one.
      {"an unchanged key", "them", Role::kEditor, {same}, false},
      {"a new device name", "them", Role::kEditor, {with(same, [](auto& k) { k.deviceName = "old"; })}, true},
      {"a new login key", "them", Role::kEditor, {with(same, [](auto& k) { k.key = "ssh-ed25519 AAAAold"; })}, true},
      {"a listing key where there is none", "them", Role::kEditor,
       {with(same, [](auto& k) { k.listingKey = "ssh-ed25519 AAAAlist"; })}, true},
      {"only the first key of this device counts", "them", Role::kEditor,
       {same, with(same, [](auto& k) { k.deviceName = "old"; })}, false},
      {"another device's key", "them", Role::kEditor, {with(same, [](auto& k) { k.deviceID = "DEV-2"; })}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    hosts::HostBook book;
    const hosts::Uuid group = hosts::Uuid::random();
    hosts::GroupTeam team;
    team.owner = row.owner;
    if (row.role) team.share = hosts::TeamShare{*row.role, {}, false};
    team.memberKeys = row.held;
    // Only the team is stored, with no host group under that ID; the choice is made from the teams
    // alone.
    book.teams[group] = team;
    EXPECT_EQ(teamsToPublish(book, keys), row.published ? std::vector<hosts::Uuid>{group} : std::vector<hosts::Uuid>{});
  }
}

}  // namespace
}  // namespace norvo::appsync
