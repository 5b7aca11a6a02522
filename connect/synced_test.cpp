// Records from sync and machines from cloud listings: the order within a
// batch, which records a zone may touch, which device approvals count, and a
// listing that changes nothing leaving the file untouched.
#include <gtest/gtest.h>

#include "connect/testing/model_fixture.h"
#include "platform/system_log.h"

namespace norvo::connect {
namespace {

using testing::idOf;
using testing::savedHost;

// The second number keeps kinds of record apart in this file: 1 for hosts, 2 for groups, 3 for
// cloud accounts, 4 for forwards. So idOf(1, 1) is host 1 and idOf(1, 2) is a group.
const hosts::Uuid kOwnShared = idOf(1, 2), kTheirs = idOf(2, 2), kPlain = idOf(3, 2);

// One host per case: host 1 in a group the user shares, host 2 in zoe's team, host 3 in no group.
// kPlain is a group without a team.
hosts::HostBook syncBook() {
  hosts::HostBook b;
  for (auto id : {kOwnShared, kTheirs, kPlain}) b.groups.push_back({id, "g", {}, "", {}, {}});
  // A team with no owner name is the user's own share.
  b.teams[kOwnShared] = hosts::GroupTeam{};
  hosts::GroupTeam theirs;
  theirs.owner = "zoe";
  b.teams[kTheirs] = theirs;
  auto mine = savedHost(1, "mine"), shared = savedHost(2, "shared"), personal = savedHost(3, "personal");
  mine.groupID = kOwnShared;
  shared.groupID = kTheirs;
  b.hosts = {mine, shared, personal};
  return b;
}

// Callbacks are noted as short strings, so a test can compare the whole sequence at once. "team N"
// means that N team hosts were offered.
class Synced : public testing::ModelTest {
 protected:
  void SetUp() override {
    make(syncBook());
    model_->watchTeamHosts(true, [this](const std::vector<cv1::Destination>& hosts, bool) {
      calls_.push_back("team " + std::to_string(hosts.size()));
    });
    // Drops whatever set-up and the new watcher recorded, so each test begins with an empty list.
    takeCalls();
  }
};

TEST_F(Synced, PersonalRecordsInTheirOrder) {
  auto& m = *model_;
  ConnectModel::PersonalRecords r;
  auto newHost = savedHost(9, "new");
  r.forwards = {{idOf(1, 4), newHost.id, 80, 0, "", false, {}, {}}};
  r.hosts = {newHost};
  r.groups = {{kOwnShared, "renamed", {}, "", {}, {}}};
  // One removal per case: host 1 goes because the batch's group record ends the team around it,
  // host 2 is kept by zoe's team, and host 3 has no team to keep it.
  r.removedHosts = {idOf(1, 1), idOf(2, 1), idOf(3, 1)};
  r.removedGroups = {kTheirs, kPlain};
  r.keepShells = {{"box", hosts::KeepChoice{true, hosts::Date{42}}}};
  // Keeps the number of forwards at the first notification in which the new host exists; the
  // empty() test ignores later ones. If hosts went in first, the value would be 0.
  std::vector<std::size_t> forwardsWhenHostArrived;
  auto watch = m.observe(ConnectField::kBook).subscribe([&] {
    if (m.book().host(newHost.id) && forwardsWhenHostArrived.empty())
      forwardsWhenHostArrived.push_back(m.book().forwards.size());
  });
  m.applySyncedRecords(r);
  EXPECT_EQ(forwardsWhenHostArrived, std::vector<std::size_t>{1}) << "the forward comes first";
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"push"}) << "no onChange, and the team hosts did not change";
  // Read back from the file and compared with memory, which shows that the batch was also saved.
  const auto b = stored();
  EXPECT_EQ(b, m.book());
  EXPECT_FALSE(b.teams.contains(kOwnShared)) << "the user's own share of a synced group is dropped";
  EXPECT_EQ(b.group(kOwnShared)->name, "renamed");
  EXPECT_TRUE(b.host(idOf(1, 1)) == nullptr) << "its team went first, so the removal applies";
  EXPECT_TRUE(b.host(idOf(2, 1)) != nullptr) << "a host of another user's team stays";
  EXPECT_TRUE(b.host(idOf(3, 1)) == nullptr);
  EXPECT_TRUE(b.group(kTheirs) != nullptr);
  EXPECT_TRUE(b.group(kPlain) == nullptr);
  EXPECT_EQ(b.keepShells.at("box").modified, hosts::Date{42}) << "a synced record keeps its date";
}

TEST_F(Synced, ABatchOffersTheTeamHostsOnceWithAllOfThem) {
  ConnectModel::PersonalRecords r;
  for (unsigned n : {8u, 9u}) {
    r.hosts.push_back(savedHost(n, "shared-" + std::to_string(n) + ".example.org"));
    r.hosts.back().groupID = kTheirs;
  }
  // Host 2 is already in zoe's group, so its record updates a host while 8 and 9 add two. The team
  // then has three, offered once and not after each host.
  r.hosts.push_back(savedHost(2, "moved.example.org"));
  r.hosts.back().groupID = kTheirs;
  model_->applySyncedRecords(r);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"team 3", "push"}));
  EXPECT_EQ(model_->book().host(idOf(2, 1))->address, "moved.example.org");
}

TEST_F(Synced, ASharedZoneSpeaksOnlyForItsGroup) {
  auto& m = *model_;
  ConnectModel::TeamRecords r;
  // Carries the id of the personal host 3 but claims to be in zoe's group, so the id has to be
  // checked against the stored copy as well as the record's own group.
  auto intruder = savedHost(3, "taken over");
  intruder.groupID = kTheirs;
  auto fresh = savedHost(8, "fresh");
  fresh.groupID = kTheirs;
  // A new id, but its record names a group other than the zone's.
  auto elsewhere = savedHost(7, "elsewhere");
  elsewhere.groupID = kPlain;
  r.hosts = {intruder, fresh, elsewhere};
  // Host 1 is in the user's own shared group, so zoe's zone may not remove it.
  r.removedHosts = {idOf(1, 1)};
  r.groups = {{kTheirs, "renamed", {}, "", {}, {}}, {kPlain, "ignored", {}, "", {}, {}}};
  // The record names a publisher of its own; only the service's bookkeeping counts.
  r.memberKeys = {{{"DEV-9", "Mac 9", "ssh-ed25519 K9", "", hosts::Date{1}, "_zoe"}, "_mallory", "_mallory"},
                  {{"DEV-8", "Mac 8", "ssh-ed25519 K8", "", hosts::Date{1}, "_zoe"}, "_zoe", "_mallory"}};
  std::vector<std::string> logged;
  auto previous = platform::setSystemLogSink([&](auto, auto, auto, std::string_view text) { logged.emplace_back(text); });
  m.applyTeamRecords(kTheirs, "zoe", r);
  // Put back before the assertions, since a failed ASSERT leaves the test early and the sink
  // refers to the local logged.
  platform::setSystemLogSink(std::move(previous));
  const auto b = stored();
  EXPECT_EQ(*b.host(idOf(3, 1)), *syncBook().host(idOf(3, 1))) << "a personal host is left byte for byte";
  EXPECT_TRUE(b.host(idOf(1, 1)) != nullptr) << "a removal outside the zone's group is ignored";
  EXPECT_TRUE(b.host(fresh.id) != nullptr);
  EXPECT_TRUE(b.host(elsewhere.id) == nullptr);
  EXPECT_EQ(b.group(kTheirs)->name, "renamed");
  EXPECT_EQ(b.group(kPlain)->name, "g");
  ASSERT_EQ(b.teams.at(kTheirs).memberKeys.size(), 2u);
  for (const auto& key : b.teams.at(kTheirs).memberKeys)
    EXPECT_EQ(key.publisher, key.deviceID == "DEV-9" ? std::optional<std::string>("_mallory") : std::nullopt)
        << key.deviceID;
  // The one line is about host 3. The host of another group and the removal outside the zone are
  // passed over without a log entry.
  EXPECT_EQ(logged.size(), 1u);
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"team 2"});

  // Deleting the group takes its hosts along, including the one the first batch brought, so an
  // empty team list is offered.
  ConnectModel::TeamRecords gone;
  gone.removedGroups = {kTheirs};
  m.applyTeamRecords(kTheirs, "zoe", gone);
  EXPECT_TRUE(m.book().group(kTheirs) == nullptr);
  EXPECT_TRUE(m.book().host(fresh.id) == nullptr);
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"team 0"});
}

// The book knows neither the group nor a team for it, so the owner must come from the argument and
// the group and host from the batch.
TEST_F(Synced, ANewZoneMakesItsTeam) {
  auto& m = *model_;
  const hosts::Uuid zone = idOf(5, 2);
  ConnectModel::TeamRecords r;
  auto h = savedHost(5, "zone-host");
  h.groupID = zone;
  r.hosts = {h};
  r.groups = {{zone, "zone", {}, "", {}, {}}};
  m.applyTeamRecords(zone, "yan", r);
  EXPECT_EQ(m.book().teams.at(zone).owner, "yan");
  // zoe's host 2 and the new one. Host 1, in the user's own share, is not counted.
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"team 2"});
}

// The two keys of a device differ in their blob: device A has "La" for listing and "Ka" for login.
// An approval can therefore name the one while a revocation names the other.
hosts::UserDevice device(std::string id, std::string blob) {
  hosts::UserDevice d;
  d.deviceID = id;
  d.deviceName = "Mac " + id;
  d.listingKey = "ssh-ed25519 L" + blob;
  d.loginKey = "ssh-ed25519 K" + blob;
  d.modified = hosts::Date{100};
  return d;
}

// An approval counts only from the device itself or from an approved device
// that is not revoked, in as many passes as the batch needs.
TEST_F(Synced, DeviceApprovalsNeedAnApprovedApprover) {
  auto& m = *model_;
  m.sendKeys();
  takeCalls();
  ConnectModel::DeviceRecords r;
  // Q has no device record at all, and neither has Y, whose approval comes from R.
  r.devices = {device("A", "a"), device("B", "b"), device("C", "c"), device("X", "x"), device("R", "r")};
  auto approve = [](const std::string& id, const std::string& blob, const std::string& by) {
    return hosts::DeviceApproval{id, "L" + blob, "someone", by, hosts::Date{1}};
  };
  // C is vouched for by B, which A (self-approved) vouches for: listed in the
  // worst order. X vouches for itself through an unapproved device; R is revoked.
  r.approvals = {approve("C", "c", "B"), approve("B", "b", "A"), approve("A", "a", "A"), approve("X", "x", "Q"),
                 approve("R", "r", "R"), approve("Y", "y", "R")};
  // "Kr" is the blob of R's login key, so the batch that brings R's own approval also revokes R.
  r.revokedKeys = {{"Kr", "R", "Mac R", "Mac A", "A", hosts::Date{2}}};
  std::vector<std::string> logged;
  auto previous = platform::setSystemLogSink([&](auto, auto, auto, std::string_view text) { logged.emplace_back(text); });
  m.applySyncedDevices(r);
  platform::setSystemLogSink(std::move(previous));
  std::string approved;
  for (const auto& a : m.book().approvals) approved += a.deviceID + "<" + a.approverID + " ";
  // The list is ordered by device and not by when each was taken: R's approval is accepted in the
  // first pass along with A's, yet stands last.
  EXPECT_EQ(approved, "A<A B<A C<B R<R ");
  EXPECT_EQ(logged.size(), 2u) << "X by Q and Y by the revoked R are refused";
  // A, B and C make the listing of 3. R has an approval but is revoked, and X has none.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"change", "push", "listing 3", "revoked 1"}));

  ConnectModel::DeviceRecords removal;
  removal.removedRevokedKeys = {m.book().revokedKeys.at(0)};
  m.applySyncedDevices(removal);
  EXPECT_EQ(m.book().revokedKeys.size(), 1u) << "nothing in the app removes a revoked key";
  // The same calls as before without "revoked 1", because the set of revoked keys did not change.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"change", "push", "listing 3"}));
}

TEST_F(Synced, ThisDevicesRemovedEntryIsWrittenBack) {
  auto& m = *model_;
  m.setOwnKeys(OwnKeys{"ssh-ed25519 L1", "ssh-ed25519 K1", std::nullopt});
  m.publishOwnKeys("Mac 1");
  ASSERT_TRUE(m.thisDevice());
  takeCalls();
  ConnectModel::DeviceRecords r;
  // An old copy of this device's own entry and its removal arrive together. The result must be the
  // current name, neither the old one nor a missing entry.
  auto older = *m.thisDevice();
  older.deviceName = "old name";
  older.modified = hosts::Date{1};
  r.devices = {older};
  r.removedDevices = {"DEV-1"};
  m.applySyncedDevices(r);
  ASSERT_TRUE(m.thisDevice());
  EXPECT_EQ(m.thisDevice()->deviceName, "Mac 1");
  // Written back once and saved, without a second entry for the same device.
  EXPECT_EQ(stored().devices.size(), 1u);
}

TEST_F(Synced, PushRulesAndKeys) {
  auto& m = *model_;
  hosts::PushRules rules;
  rules.commandSeconds = 20;
  rules.modified = hosts::Date{50};
  m.applySyncedPush(rules, false, {{"k1", "s", "DEV-1", "h", "d", "w", hosts::Date{1}}}, {});
  EXPECT_EQ(m.book().pushRules->commandSeconds, 20);
  rules.commandSeconds = 300;
  // Dated before the stored rules' 50, so the 300 seconds must not be taken, while the key removal
  // in the same call still applies.
  rules.modified = hosts::Date{40};
  m.applySyncedPush(rules, false, {}, {"k1"});
  EXPECT_EQ(m.book().pushRules->commandSeconds, 20) << "older rules give way";
  EXPECT_TRUE(m.book().pushHostKeys.empty());
  rules.modified = hosts::Date{50};
  // The rules and their removal come in one call; adopting them after the removal would leave them
  // in place.
  m.applySyncedPush(rules, true, {}, {});
  EXPECT_FALSE(m.book().pushRules) << "the removal applies after the rules";
  // One announcement per call, even for the second, whose rules were turned down.
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"push", "push", "push"}));
}

TEST_F(Synced, CloudAccountsAndListings) {
  auto& m = *model_;
  hosts::CloudInventory lab{idOf(1, 3), hosts::CloudProvider::kDigitalOcean, "Lab", kPlain, "", false, {}, {}, {}, {}};
  m.noteInventoryListed(lab, hosts::HostGroup{kPlain, "Lab", {}, "", {}, {}});
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"change"});
  // Has the address of the first machine listed below and sits in the account's group, so the
  // merge ties the machine to this host and adds no second one.
  auto adopted = savedHost(4, "10.0.0.1");
  adopted.groupID = kPlain;
  m.saveHost(adopted);
  takeCalls();
  const std::vector<hosts::ListedMachine> listing = {{"d1", "one", "10.0.0.1", "root", ""}, {"d2", "two", "10.0.0.2", "root", ""}};
  m.applyListing(listing, *m.book().cloud(lab.id));
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"change"});
  const std::string written = fileText();
  // The inode is compared as well as the text, because a file replaced by an identical one would
  // have the same text but normally another inode.
  struct stat before {};
  ::stat(path().c_str(), &before);
  m.applyListing(listing, *m.book().cloud(lab.id));
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_EQ(fileText(), written) << "a listing that changes nothing writes nothing";
  struct stat after {};
  ::stat(path().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);

  const auto listed = m.book().hostsInCloud(lab.id);
  ASSERT_EQ(listed.size(), 2u);
  m.removeCloud(lab.id);
  // The id of a host made from a listing follows from the account and the machine's id, so it can
  // be worked out here. Only this host is reported as removed.
  const hosts::Uuid deleted = hosts::HostBook::cloudHostID(lab.id, "d2");
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"change", "removed " + deleted.text()}));
  EXPECT_TRUE(m.book().host(adopted.id) != nullptr) << "an adopted host stays";
  // The adopted host outlives the account but loses its tie to it.
  EXPECT_FALSE(m.book().host(adopted.id)->cloud);

  // The same account added and removed through sync: no change is sent back and no host is
  // reported as removed.
  m.applySyncedClouds({lab}, {});
  m.applySyncedClouds({}, {lab.id});
  EXPECT_EQ(m.book().cloud(lab.id), nullptr);
  EXPECT_TRUE(takeCalls().empty());
}

}  // namespace
}  // namespace norvo::connect
