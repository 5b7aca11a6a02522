/*
 * Checks how zones are named, owned and coded, how trust records compare and decode, and how a
 * cloud share becomes a team. The zone and trust tests work on plain values. The team tests go
 * through a FakeCloud: the fixture's share() plays the owner and the invited people, and
 * teamShare() turns the resulting clouddb::Share into the hosts::TeamShare under test. GoogleTest
 * builds a new fixture for each TEST_F, so users and shares do not carry over from one test to the
 * next.
 */
#include "sync/sync_zone.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <unordered_set>

#include "sync/clouddb/fake_cloud.h"
#include "sync/payload_coding.h"

namespace norvo::sync {
namespace {

using clouddb::kDefaultOwner;
// Plays two parts below: a zone with this owner is not foreign, and in a share Ann reads herself
// it is the user ID of her own entry.
const std::string kOwner(kDefaultOwner);

TEST(SyncZone, TeamZonesGiveTheirGroupBack) {
  for (int i = 0; i < 20; ++i) {
    const hosts::Uuid group = hosts::Uuid::random();
    // Both an own and a foreign owner must survive the trip through the zone ID, since equality
    // counts the owner as well as the name.
    for (const std::string& owner : {kOwner, std::string("_someone")}) {
      const SyncZone zone = SyncZone::team(group, owner);
      EXPECT_EQ(zone.teamGroup(), group);
      EXPECT_EQ(zone.name, "team-" + group.text());
      EXPECT_TRUE(zone.isKnown());
      EXPECT_EQ(SyncZone::fromZoneID(zone.zoneID()), zone);
    }
  }
}

TEST(SyncZone, Table) {
  // The id holds letters, so its upper and lower case spellings are different texts; the lower
  // case rows below depend on that.
  const hosts::Uuid group = *hosts::Uuid::parse("0F3E2D1C-B0A9-4877-8665-544332211ABC");
  struct Case {
    SyncZone zone;
    // The flags vary independently: "Norvo" under "_other" is foreign and unknown, while a team
    // zone under "_ann" is foreign and known.
    bool hasGroup, known, foreign;
    const char* description;
  };
  const Case cases[] = {
      {SyncZone::personal(), false, true, false, "Norvo"},
      {SyncZone{"Norvo", "_other"}, false, false, true, "Norvo@_other"},
      {SyncZone{"team-", kOwner}, false, false, false, "team-"},
      {SyncZone{"team-xyz", kOwner}, false, false, false, "team-xyz"},
      {SyncZone{"team-0f3e2d1c-b0a9-4877-8665-544332211abc", kOwner}, true, true, false,
       "team-0f3e2d1c-b0a9-4877-8665-544332211abc"},
      {SyncZone::team(group, "_ann"), true, true, true, "team-0F3E2D1C-B0A9-4877-8665-544332211ABC@_ann"},
      {SyncZone{"norvo", kOwner}, false, false, false, "norvo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    EXPECT_EQ(c.zone.teamGroup().has_value(), c.hasGroup);
    EXPECT_EQ(c.zone.isKnown(), c.known);
    EXPECT_EQ(c.zone.isForeign(), c.foreign);
    // The owner is appended after "@" only for foreign zones, so the rows with the own owner
    // expect the bare name.
    EXPECT_EQ(c.zone.description(), c.description);
  }
  // Both spellings parse to one group, yet the zones differ because they compare by the text of
  // their names. Matching zones by group and matching them by equality can therefore give
  // different answers.
  const SyncZone lower{"team-0f3e2d1c-b0a9-4877-8665-544332211abc", kOwner};
  EXPECT_EQ(lower.teamGroup(), group);
  EXPECT_NE(lower, SyncZone::team(group, kOwner));
  EXPECT_NE(SyncZone::personal(), (SyncZone{"Norvo", "_other"}));
  // Compares addresses: personal() must hand out one and the same object on each call.
  EXPECT_EQ(&SyncZone::personal(), &SyncZone::personal());
  // Three zones go in, but the first two are equal, so two remain. This needs the hash to agree
  // with equality.
  std::unordered_set<SyncZone> zones{SyncZone::personal(), SyncZone{"Norvo", kOwner}, SyncZone::team(group, kOwner)};
  EXPECT_EQ(zones.size(), 2u);
}

TEST(SyncZone, CodedForm) {
  const SyncZone zone = SyncZone::team(hosts::Uuid::random(), "_ann");
  EXPECT_EQ(toJson(zone.coded()), R"({"name":")" + zone.name + R"(","owner":"_ann"})");
  auto plist = fromPropertyList(*toPropertyList(zone.coded()));
  ASSERT_TRUE(plist);
  EXPECT_EQ(SyncZone::fromCoded(*plist), zone);
  // Members other than the name and the owner are ignored on reading.
  EXPECT_EQ(SyncZone::fromCoded(*fromJson(R"({"name":"Norvo","owner":"x","extra":[1]})")), (SyncZone{"Norvo", "x"}));
  // In turn: no owner, an owner that is a number, no name, and no object at all. Each text must
  // itself be valid JSON, because the parse result is dereferenced unchecked.
  for (const char* bad : {R"({"name":"Norvo"})", R"({"name":"Norvo","owner":1})", R"({"owner":"x"})", "[]"})
    EXPECT_FALSE(SyncZone::fromCoded(*fromJson(bad))) << bad;
}

TEST(TrustRecords, EqualityAndCodedForms) {
  EXPECT_NE((TrustedKey{"Build", "ssh-ed25519 AAAA"}), (TrustedKey{"build", "ssh-ed25519 AAAA"}));
  EXPECT_NE((KeyTrust{hosts::Date{100}, "laptop"}), (KeyTrust{hosts::Date{100.5}, "laptop"}));
  // The last two keys are equal and the first differs in the case of its host, so three insertions
  // leave two.
  std::unordered_set<TrustedKey> keys{{"Build", "k"}, {"build", "k"}, {"build", "k"}};
  EXPECT_EQ(keys.size(), 2u);

  // The first lacks the device and the second gives its date as a text; neither may be read with a
  // default filled in.
  EXPECT_FALSE(decoded<KeyTrust>(*fromJson(R"({"trusted":1.5})")));
  EXPECT_FALSE(decoded<KeyTrust>(*fromJson(R"({"trusted":"today","device":"d"})")));
  EXPECT_EQ(decoded<KeyTrust>(*fromJson(R"({"trusted":1.5,"device":"d"})")), (KeyTrust{hosts::Date{1.5}, "d"}));
  EXPECT_EQ(decoded<TrustedKey>(*fromJson(R"({"host":"h","key":"k","comment":"x"})")), (TrustedKey{"h", "k"}));
  EXPECT_FALSE(decoded<TrustedKey>(*fromJson(R"({"host":"h"})")));
}

// Shares as the service reports them: Ann owns a zone and invites people.
class TeamShareTest : public ::testing::Test {
 protected:
  struct Invite {
    clouddb::PersonName name;
    clouddb::SharePermission permission;
    bool accepts;
  };

  // Ann's share after each invited person has accepted or not, as `reader` sees it.
  clouddb::Share share(const std::vector<Invite>& invites, clouddb::SharePermission open, bool readByAnn = true) {
    const clouddb::UserIdentity ann = cloud_.addUser({"Ann", "Lee"}, "ann@example.org");
    auto annDevice = cloud_.device(ann.userID);
    auto db = annDevice->privateDatabase();
    const clouddb::ZoneID zone{"team-" + hosts::Uuid::random().text()};
    EXPECT_TRUE(db->modifyZones({zone}, {}).has_value());
    clouddb::Record record = clouddb::Record::zoneShare(zone, "Team");
    record.share()->publicPermission = open;
    std::vector<clouddb::UserIdentity> people;
    for (std::size_t i = 0; i < invites.size(); ++i) {
      const std::string email = fmt::format("p{}@example.org", i);
      people.push_back(cloud_.addUser(invites[i].name, email));
      clouddb::Participant p;
      // An invitation carries only the address and the permission. The names the tests later read
      // are those given to addUser() under the same address.
      p.identity.email = email;
      p.permission = invites[i].permission;
      record.share()->participants.push_back(p);
    }
    auto saved = db->modifyRecords({record}, {}, clouddb::SavePolicy::ifServerRecordUnchanged, false);
    EXPECT_TRUE(saved.has_value());
    const clouddb::Record& stored = *saved->saved.at(0).result;
    // people and invites run in step, so index i is the same person in both.
    for (std::size_t i = 0; i < invites.size(); ++i) {
      if (!invites[i].accepts) continue;
      auto device = cloud_.device(people[i].userID);
      auto metadata = device->shareMetadata(stored.share()->url);
      EXPECT_TRUE(metadata.has_value());
      EXPECT_TRUE(device->accept(*metadata).has_value());
    }
    if (!readByAnn) {
      // This is the share as the save returned it, not fetched again, with the current user taken
      // out.
      clouddb::Share copy = *stored.share();
      copy.currentUser.reset();
      return copy;
    }
    // Fetched anew because the copy returned by the save predates the acceptances.
    auto fetched = db->records({clouddb::zoneShareID(zone)}, std::nullopt);
    EXPECT_TRUE(fetched.has_value());
    return *fetched->at(0).result->share();
  }

  clouddb::FakeCloud cloud_;
};

std::vector<std::string> names(const hosts::TeamShare& team) {
  std::vector<std::string> out;
  for (const auto& p : team.people) out.push_back(p.name);
  return out;
}

TEST_F(TeamShareTest, OwnerThenAcceptedThenPending) {
  using clouddb::SharePermission;
  // Aaron is invited first and would also come first by name, but he has not accepted, so Zoe
  // precedes him. Her empty family name must leave no trailing space.
  const hosts::TeamShare team = teamShare(share({{{"Aaron", "Abel"}, SharePermission::readWrite, false},
                                                 {{"Zoe", ""}, SharePermission::readOnly, true}},
                                                SharePermission::none));
  ASSERT_EQ(names(team), (std::vector<std::string>{"Ann Lee", "Zoe", "Aaron Abel"}));
  using Role = hosts::TeamShare::Role;
  EXPECT_EQ(team.people[0].role, Role::kOwner);
  EXPECT_EQ(team.people[0].userID, kOwner) << "the reader's own entry";
  EXPECT_EQ(team.people[0].contact, "ann@example.org");
  EXPECT_EQ(team.people[1].role, Role::kViewer);
  EXPECT_TRUE(team.people[1].accepted);
  EXPECT_FALSE(team.people[1].userID.empty());
  EXPECT_EQ(team.people[2].role, Role::kEditor);
  EXPECT_FALSE(team.people[2].accepted);
  // This is the role of the person reading the share, here Ann, not that of any listed entry.
  EXPECT_EQ(team.role, Role::kOwner);
  EXPECT_FALSE(team.openLink);
}

TEST_F(TeamShareTest, WithinARankByNameTheNamelessFirst) {
  using clouddb::SharePermission;
  // All three have accepted, so the name alone decides, and the order of invitation, Zed first,
  // must not show.
  const hosts::TeamShare team = teamShare(share({{{"Zed", ""}, SharePermission::readOnly, true},
                                                 {{"Bea", ""}, SharePermission::readOnly, true},
                                                 {{"", ""}, SharePermission::readOnly, true}},
                                                SharePermission::readOnly));
  EXPECT_EQ(names(team), (std::vector<std::string>{"Ann Lee", "", "Bea", "Zed"}));
  EXPECT_TRUE(team.openLink);
}

TEST_F(TeamShareTest, NoCurrentUserIsAViewerAndRemovedPeopleLeave) {
  using clouddb::SharePermission;
  clouddb::Share s = share({{{"Bea", ""}, SharePermission::readWrite, true}}, SharePermission::readWrite, false);
  // Copies Bea's entry so that the removed person differs from her only in name and acceptance;
  // being left out of the team can then only come from those.
  s.participants.push_back(s.participants.back());
  s.participants.back().identity.name = {"Gone", ""};
  s.participants.back().acceptance = clouddb::AcceptanceStatus::removed;
  const hosts::TeamShare team = teamShare(s);
  EXPECT_EQ(team.role, hosts::TeamShare::Role::kViewer);
  EXPECT_EQ(names(team), (std::vector<std::string>{"Ann Lee", "Bea"}));
  // With no current user, the owner's entry does not get the default owner name as its ID.
  EXPECT_NE(team.people[0].userID, kOwner);
  EXPECT_TRUE(team.openLink);
}

}  // namespace
}  // namespace norvo::sync
