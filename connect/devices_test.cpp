// This device's entry, the standing of the user's devices and what the core
// is told: device operations as a table over recorded sends, then the same
// sends through a session with the real core.
#include <gtest/gtest.h>

#include "connect/testing/model_fixture.h"
#include "corebridge/testing/local_core.h"
#include "platform/owner_check.h"
#include "platform/secret_store.h"
#include "session/terminal_session.h"
#include "session/testing/recording_link.h"

namespace norvo::connect {
namespace {

using testing::idOf;
using testing::savedHost;
using testing::userDevice;

// Reads the listing key's blob without a check, so the device must have a parsable listing key.
hosts::DeviceApproval approval(const hosts::UserDevice& d, std::string by) {
  return {d.deviceID, *d.listingKeyBlob(), "someone", std::move(by), hosts::Date{50}};
}

// Runs the model over a prepared book, while the base fixture records what its callbacks send.
// Expected calls such as "listing 3" or "revoked 4" carry the number of keys sent.
class Devices : public testing::ModelTest {
 protected:
  // DEV-1 is this device; DEV-2 is approved by it, DEV-3 waits, DEV-4 was taken off.
  hosts::HostBook deviceBook(bool thisApproved = true) {
    hosts::HostBook b;
    b.devices = {userDevice("DEV-1", "Mac 1", "1"), userDevice("DEV-2", "Mac 10", "2"), userDevice("DEV-3", "Mac 2", "3"),
                 userDevice("DEV-4", "Mac 4", "4")};
    // Without these two approvals the book holds none at all, so standing() is empty rather than
    // waiting.
    if (thisApproved) b.approvals = {approval(b.devices[0], "DEV-1"), approval(b.devices[1], "DEV-1")};
    // Two revoked keys for one device, so tests start from a count of 2, and taking off one more
    // device adds 2.
    b.revokedKeys = {{"K4", "DEV-4", "Mac 4", "Mac 1", "DEV-1", hosts::Date{60}},
                     {"L4", "DEV-4", "Mac 4", "Mac 1", "DEV-1", hosts::Date{60}}};
    return b;
  }

 public:
  // Counts from 1, so dev(3) is DEV-3. It is public because the table's lambdas reach it through a
  // Devices reference, which a derived test class may not do with a protected member.
  const hosts::UserDevice& dev(int n) { return model_->book().devices.at(n - 1); }
};

TEST_F(Devices, OperationsAndWhatTheyTellTheCore) {
  // Result and calls are checked apart because they can disagree: taking off a revoked device
  // returns true and yet sends nothing.
  struct Row {
    std::string name;
    bool thisApproved;
    std::function<bool(ConnectModel&, Devices&)> op;
    bool result;
    std::vector<std::string> calls;
  } rows[] = {
      {"approve a waiting device", true, [](auto& m, auto& t) { return m.approve(t.dev(3)); }, true,
       {"change", "push", "listing 3"}},
      {"approve an approved device", true, [](auto& m, auto& t) { return m.approve(t.dev(2)); }, false, {}},
      {"approve this device", true, [](auto& m, auto& t) { return m.approve(t.dev(1)); }, false, {}},
      {"approve while this device waits", false, [](auto& m, auto& t) { return m.approve(t.dev(3)); }, false, {}},
      {"take a device off", true, [](auto& m, auto& t) { return m.takeOff(t.dev(2)); }, true,
       {"change", "push", "listing 1", "revoked 4"}},
      {"take a revoked device off again", true, [](auto& m, auto& t) { return m.takeOff(t.dev(4)); }, true, {}},
      {"take this device off", true, [](auto& m, auto& t) { return m.takeOff(t.dev(1)); }, false, {}},
      {"approve only this device while approved", true, [](auto& m, auto&) { return m.approveOnlyThisDevice(); },
       false, {}},
      {"approve only this device before any approval", false,
       [](auto& m, auto&) { return m.approveOnlyThisDevice(); }, false, {}},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new model for each row, so no approval or revocation leaks into the next one.
    auto& m = make(deviceBook(row.thisApproved));
    // Sets the baseline of revoked keys. Without it the first device change would send them as
    // well, and approving DEV-3 would record a revoked call too. The calls made here are then
    // thrown away.
    m.sendKeys();
    takeCalls();
    EXPECT_EQ(row.op(m, *this), row.result);
    EXPECT_EQ(takeCalls(), row.calls);
  }
}

TEST_F(Devices, StandingAndTheFirstApproval) {
  auto b = deviceBook(false);
  // With neither approvals nor revocations, this is the book of a user whose devices have all just
  // been entered.
  b.revokedKeys.clear();
  auto& m = make(b);
  m.sendKeys();
  takeCalls();
  EXPECT_EQ(m.standing(), std::nullopt) << "nobody has approved any device yet";
  // The first approval: the book has none, so this device approves itself and standing() gets a
  // value. The empty revoked list equals the one sendKeys sent, so it stays back.
  m.noteThisDevice();
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"change", "push", "listing 1"})) << "revoked keys unchanged: not sent";
  ASSERT_TRUE(m.standing());
  EXPECT_TRUE(m.standing()->approval());
  EXPECT_EQ(m.book().approvals.size(), 1u) << "only this device approves itself; the others still wait";
  EXPECT_TRUE(m.book().standing(dev(3)).waiting());
  int bookTold = 0;
  auto watch = m.observe(ConnectField::kBook).subscribe([&] { ++bookTold; });
  // This device is approved by now, so the call returns before it notifies, saves or sends.
  m.noteThisDevice();
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_EQ(bookTold, 0) << "nothing approved: the book's watchers are not told";

  std::string names;
  for (const auto& d : m.otherDevices()) names += d.deviceName + ",";
  // "Mac 1" is this device and is left out. A plain text comparison would put "Mac 10" first.
  EXPECT_EQ(names, "Mac 2,Mac 4,Mac 10,");
  EXPECT_TRUE(naturalLess("Mac 2", "Mac 10"));
  EXPECT_FALSE(naturalLess("Mac 10", "Mac 2"));
  // Case and leading zeros do not count: "02" compares as 2, which is below 3.
  EXPECT_TRUE(naturalLess("mac 02", "Mac 3"));
}

TEST_F(Devices, ApprovingOnlyThisDeviceTakesTheOthersOff) {
  auto b = deviceBook(false);
  // DEV-2 approved itself, so the book has an approval but none for this device. That makes
  // standing() waiting instead of empty, which approveOnlyThisDevice requires.
  b.approvals = {approval(b.devices[1], "DEV-2")};
  auto& m = make(b);
  m.sendKeys();
  takeCalls();
  ASSERT_TRUE(m.standing()->waiting());
  EXPECT_TRUE(m.approveOnlyThisDevice());
  // Only this device is left to list. The revoked keys are the 2 of DEV-4 plus 2 each for DEV-2
  // and DEV-3, so 6.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"change", "push", "listing 1", "revoked 6"}));
  EXPECT_TRUE(m.standing()->approval());
}

TEST_F(Devices, ThisDevicesEntryFollowsItsKeysAndName) {
  auto& m = make(deviceBook());
  m.sendKeys();
  takeCalls();
  m.setOwnKeys(OwnKeys{"ssh-ed25519 L1 new listing", "ssh-ed25519 K1 new login", std::nullopt});
  // The name is the one already in the book, so it is the new key texts that make this a change.
  // Both approved devices are still listed afterwards, and the revoked keys stay unsent.
  m.publishOwnKeys("Mac 1");
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"change", "push", "listing 2"}));
  EXPECT_EQ(m.thisDevice()->deviceName, "Mac 1");
  m.publishOwnKeys("Mac 1");
  EXPECT_TRUE(takeCalls().empty()) << "the same name stores nothing";
  // A new name with the same keys is enough to store the entry and send the listing keys, though
  // their number is still 2.
  m.publishOwnKeys("Desk");
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"change", "push", "listing 2"}));
  EXPECT_EQ(stored().devices[0].deviceName, "Desk");
  EXPECT_GT(stored().devices[0].modified, hosts::Date{100});
}

TEST_F(Devices, TeamHostsGoOnlyWhenTheyChange) {
  const hosts::Uuid group = idOf(1, 2);
  hosts::HostBook b;
  // The padding around the jump host, and around the host and user below, must be gone in what is
  // sent.
  b.groups.push_back({group, "shared", {}, " hop ", {}, {}});
  hosts::GroupTeam team;
  team.owner = "zoe";
  // The editor role matters further down: as an editor, this user may save a host into the shared
  // group.
  team.share = hosts::TeamShare{hosts::TeamShare::Role::kEditor, {}, false};
  b.teams[group] = team;
  auto shared = savedHost(1, " db ", " ann ", 2200);
  shared.groupID = group;
  // The second host has no group, so it must stay out of the list until it is moved.
  b.hosts = {shared, savedHost(2, "mine")};
  auto& m = make(b);
  std::vector<std::string> sent;
  // The watcher hears the list at once, before any edit, and as incomplete because false was
  // passed.
  m.watchTeamHosts(false, [&](const std::vector<cv1::Destination>& hosts, bool known) {
    std::string text;
    for (const auto& h : hosts) text += destinationKey(h) + " jump=" + h.jump() + " ";
    sent.push_back(text + (known ? "complete" : "incomplete"));
  });
  // The host has no jump host of its own here; "hop" comes from its group.
  EXPECT_EQ(sent, std::vector<std::string>{"ann@db:2200 jump=hop incomplete"});
  // The edit does go through the book, but the list for the team comes out the same and is dropped
  // by the comparison.
  m.saveHost(savedHost(3, "unrelated"));
  EXPECT_EQ(sent.size(), 1u) << "an unrelated edit sends nothing";
  m.setTeamHostsKnown(true);
  m.publishTeamHosts();
  EXPECT_EQ(sent.back(), "ann@db:2200 jump=hop complete") << "the same list again, now complete";
  auto moved = savedHost(2, "mine");
  // Moving the host into the shared group puts it on the list, with the group's jump host.
  moved.groupID = group;
  m.saveHost(moved);
  EXPECT_EQ(sent.back(), "ann@db:2200 jump=hop mine jump=hop complete");
  // One sending each for the first list, the turn to complete and the moved host.
  EXPECT_EQ(sent.size(), 3u);
}

TEST_F(Devices, TeamRecordsOfSharedGroups) {
  const hosts::Uuid own = idOf(1, 2), theirs = idOf(2, 2);
  hosts::HostBook b;
  b.groups.push_back({own, "own", {}, "", {}, {}});
  b.groups.push_back({theirs, "theirs", {}, "", {}, {}});
  auto inTheirs = savedHost(1, "db");
  inTheirs.groupID = theirs;
  b.hosts = {inTheirs};
  auto& m = make(b);
  m.startTeam(own);
  // The second start finds the record and returns early, so one change is recorded, not two.
  m.startTeam(own);
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"change"});
  // The group has no team record yet; this first report makes one owned by "zoe".
  m.updateTeamShare(theirs, "zoe", hosts::TeamShare::Role::kEditor, {{"Zoe", "z@x", hosts::TeamShare::Role::kOwner, true, "u1"}}, false);
  // The same person, but with a blank name. The stored name is filled back in, so the share equals
  // the stored one and nothing is written.
  m.updateTeamShare(theirs, "zoe", hosts::TeamShare::Role::kEditor, {{"", "", hosts::TeamShare::Role::kOwner, true, "u1"}}, false);
  EXPECT_TRUE(takeCalls().empty()) << "share changes are saved without onChange; the second keeps the name";
  EXPECT_EQ(m.book().teams.at(theirs).share->people.at(0).name, "Zoe");
  // The record's owner is "zoe", so this report is dropped and the editor role stays.
  m.updateTeamShare(theirs, "yan", hosts::TeamShare::Role::kViewer, {}, false);
  EXPECT_EQ(m.book().teams.at(theirs).share->role, hosts::TeamShare::Role::kEditor) << "another owner's report";
  m.setTeamMemberKeys(hosts::TeamMemberKey{"DEV-1", "Mac 1", "ssh-ed25519 K1", "", hosts::Date{1}, {}}, std::nullopt, own);
  EXPECT_EQ(m.book().teams.at(own).memberKeys.size(), 1u);
  // Without a key, the device ID alone removes that device's member key.
  m.setTeamMemberKeys(std::nullopt, "DEV-1", own);
  EXPECT_TRUE(m.book().teams.at(own).memberKeys.empty());
  m.teamLooked(own);
  // No team record exists for this group, so nothing is reported. The two changes below come from
  // putting the member key and removing it.
  m.teamLooked(idOf(9, 2));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"change", "change", "teamLooked " + own.text()}));
  // Neither call may end this team: the first ends only teams without an owner, the second names
  // the wrong one.
  m.endOwnTeam(theirs);
  m.endTeam(theirs, "yan");
  EXPECT_TRUE(m.book().teams.contains(theirs));
  // With the right owner the whole group goes, and the host in it goes too.
  m.endTeam(theirs, "zoe");
  EXPECT_EQ(m.book().group(theirs), nullptr);
  EXPECT_TRUE(m.book().hosts.empty());
  EXPECT_TRUE(takeCalls().empty()) << "a team's end is saved without callbacks";
  m.endOwnTeam(own);
  EXPECT_FALSE(m.book().teams.contains(own));
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"change"});
}

// The same sends with the real core behind the session.
class DevicesIntegration : public corebridge::testing::LocalCoreTest {
 protected:
  // The session is stopped and released before the base class tears down the core it talks to. It
  // may be null if the test failed before making it.
  void TearDown() override {
    if (session_) session_->stop();
    session_.reset();
    LocalCoreTest::TearDown();
  }
  std::size_t count(cv1::AppToCore::KindCase kind) const { return sent_->of(kind).size(); }

  // Declared ahead of the session, so these shared parts are also destroyed after it.
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MemoryDefaults> defaults_ =
      std::make_shared<platform::MemoryDefaults>(std::map<std::string, platform::Defaults::Value>{
          {"app.deviceName", std::string("test box")}, {"app.deviceID", std::string("DEV-1")}});
  std::shared_ptr<session::testing::Sent> sent_ = std::make_shared<session::testing::Sent>();
  std::shared_ptr<session::TerminalSession> session_;
  base::testing::TempDir dir_{"nv-connect"};
};

TEST_F(DevicesIntegration, BindKeysAndDeviceChangesReachTheCore) {
  session::TerminalSession::Options options;
  options.queue = queue_;
  options.defaults = defaults_;
  options.bundle = session::AppBundle{"0.1.0", "1", {corebridge::testing::kKeeperProgram}};
  options.keys = identity::KeychainIdentityStore::Backing{platform::makeFileSecretStore(dir_.str() + "/secrets"),
                                                          std::make_shared<platform::ScriptedOwnerCheck>()};
  options.makeLink = [this](session::CoreLink::Handler handler) {
    // The tap records what the app sends and stands before the bridge link to the real core, so
    // the messages can be counted.
    return std::make_unique<session::testing::TapLink>(session::bridgeLink(handler), sent_);
  };
  session_ = session::TerminalSession::make(std::move(options));
  session_->start();
  // The core's answers arrive through the manual queue, so it has to be run until this machine is
  // known, for at most 60 seconds.
  ASSERT_TRUE(queue_->runUntil([&] { return !session_->thisMachine().empty(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(session_->listingIdentity()) << "the session made this device's keys";

  hosts::HostBook b;
  // This device has no entry in the book, so bindKeys has to write one.
  b.devices = {userDevice("DEV-2", "Mac 2", "2"), userDevice("DEV-3", "Mac 3", "3")};
  ASSERT_TRUE(hosts::HostBookStore(dir_.str() + "/hosts.json").save(b));
  ConnectModel::Options modelOptions;
  modelOptions.store = std::make_shared<hosts::HostBookStore>(dir_.str() + "/hosts.json");
  modelOptions.defaults = defaults_;
  modelOptions.deviceName = [this] { return session_->deviceName().name(); };
  ConnectModel m(std::move(modelOptions));
  std::weak_ptr<session::TerminalSession> weak = session_;
  m.watchTeamHosts(true, [weak](const std::vector<cv1::Destination>& hosts, bool complete) {
    if (auto s = weak.lock()) s->setTeamHosts(hosts, complete);
  });
  // Nothing was sent before, so the first list goes out even though it is empty.
  EXPECT_EQ(count(cv1::AppToCore::kSetTeamHosts), 1u);
  sent_->clear();
  m.bindKeys(session_);
  // This device's own entry is written first (one device change, the first
  // sending of both), then both go once more.
  EXPECT_EQ(count(cv1::AppToCore::kSetListingKeys), 2u);
  EXPECT_EQ(count(cv1::AppToCore::kSetRevokedKeys), 2u);
  ASSERT_TRUE(m.thisDevice());
  EXPECT_EQ(m.thisDevice()->deviceName, "test box");
  EXPECT_EQ(m.thisDevice()->listingKey, session_->listingIdentity()->authorizedKey());

  sent_->clear();
  // The book has no approvals, so this device approves itself and becomes the single listed key.
  // It must come before takeOff, which refuses while this device is not approved.
  m.noteThisDevice();
  auto listing = sent_->of(cv1::AppToCore::kSetListingKeys);
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_EQ(listing[0].set_listing_keys().keys_size(), 1);
  EXPECT_EQ(count(cv1::AppToCore::kSetRevokedKeys), 0u) << "the revoked keys did not change";
  ASSERT_TRUE(m.takeOff(*std::find_if(m.book().devices.begin(), m.book().devices.end(),
                                      [](const auto& d) { return d.deviceID == "DEV-2"; })));
  // Counted since the last clear: one sending for the approval and one for taking DEV-2 off.
  EXPECT_EQ(count(cv1::AppToCore::kSetListingKeys), 2u);
  auto revoked = sent_->of(cv1::AppToCore::kSetRevokedKeys);
  ASSERT_EQ(revoked.size(), 1u);
  // Both keys of DEV-2, login and listing.
  EXPECT_EQ(revoked[0].set_revoked_keys().blobs_size(), 2);
  // No model method is called here: the listener added by bindKeys stores the name. Listing keys
  // go out again without a comparison, which makes the third sending.
  session_->deviceName().setCustomName("renamed box");
  EXPECT_EQ(m.thisDevice()->deviceName, "renamed box") << "the name's listener writes the entry";
  EXPECT_EQ(count(cv1::AppToCore::kSetListingKeys), 3u);
  EXPECT_EQ(count(cv1::AppToCore::kSetTeamHosts), 0u) << "no device change touches the team hosts";
  // The core is still there and answering.
  const auto before = session_->thisMachine();
  EXPECT_TRUE(session_->coreRunning());
  EXPECT_FALSE(before.empty());
}

}  // namespace
}  // namespace norvo::connect
