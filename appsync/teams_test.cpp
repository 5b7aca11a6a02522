// Sharing a group, stopping, leaving and accepting, with two accounts on
// the in-memory cloud service, and what is left of them without sync.
#include <gtest/gtest.h>

#include "appsync/testing/app_sync_fixture.h"
#include "appsync/testing/container_teams.h"
#include "connect/team_invite.h"

namespace norvo::appsync {
namespace {

class TeamsTest : public testing::AppSyncTest {
 protected:
  // AppSync for `user` with its own book; its team operations run on that
  // user's device of the service.
  std::shared_ptr<AppSync> makeFor(connect::ConnectModel& model, const std::string& user, bool cloud = true,
                                   std::string appName = "Norvo") {
    AppSync::Options options;
    options.connect = &model;
    options.session = session_;
    options.supportFolder = folder_.str();
    options.appName = std::move(appName);
    options.cloudAllowed = cloud;
    options.cloudPlatform.queue = queue_;
    options.cloudPlatform.container = [this, user](const std::string&) { return service_.device(user); };
    auto made = std::make_shared<std::weak_ptr<AppSync>>();
    options.teams = [this, user, made](sync::CloudSync&) {
      return std::make_unique<testing::ContainerTeams>(service_.device(user), [made](const sync::SyncZone& zone) {
        if (auto s = made->lock()) s->zoneGone(zone);
      });
    };
    auto s = AppSync::make(std::move(options));
    *made = s;
    return s;
  }
  static hosts::HostGroup groupIn(connect::ConnectModel& model, std::string name) {
    hosts::HostGroup group;
    group.id = hosts::Uuid::random();
    group.name = std::move(name);
    model.saveGroup(group);
    return group;
  }
  clouddb::CloudResult<clouddb::Record> shareOf(AppSync& s, const hosts::HostGroup& group) {
    std::optional<clouddb::CloudResult<clouddb::Record>> out;
    s.share(group, [&](clouddb::CloudResult<clouddb::Record> r) { out = std::move(r); });
    EXPECT_TRUE(out);
    return out ? std::move(*out) : clouddb::cloudFail(clouddb::CloudErrorCode::internalError);
  }
  static clouddb::CloudResult<void> leaving(AppSync& s, const hosts::Uuid& group) {
    std::optional<clouddb::CloudResult<void>> out;
    s.leave(group, [&](clouddb::CloudResult<void> r) { out = std::move(r); });
    EXPECT_TRUE(out);
    return out ? *out : clouddb::cloudFail(clouddb::CloudErrorCode::internalError);
  }
  std::vector<clouddb::ZoneID> zonesOf(const std::string& user, clouddb::DatabaseScope scope) {
    auto device = service_.device(user);
    auto db = scope == clouddb::DatabaseScope::privateScope ? device->privateDatabase() : device->sharedDatabase();
    return db->allZones().value_or(std::vector<clouddb::ZoneID>{});
  }

  clouddb::UserIdentity grace_ = service_.addUser({"Grace", "Hopper"}, "grace@example.org");
};

TEST_F(TeamsTest, ShareStopSharingLeaveAndAcceptBetweenTwoAccounts) {
  connect::ConnectModel adaBook, graceBook;
  auto ada = makeFor(adaBook, user_);
  auto grace = makeFor(graceBook, grace_.userID);
  const hosts::HostGroup group = groupIn(adaBook, "Build farm");

  // Sharing makes the group an own team and gives its zone's share.
  auto shared = shareOf(*ada, group);
  ASSERT_TRUE(shared) << shared.error().text();
  ASSERT_NE(shared->share(), nullptr);
  EXPECT_EQ(shared->share()->title, "Build farm");
  ASSERT_TRUE(adaBook.book().teams.contains(group.id));
  EXPECT_TRUE(adaBook.book().teams.at(group.id).owner.empty());
  // Asked again, the same share comes back.
  EXPECT_EQ(shareOf(*ada, group)->share()->url, shared->share()->url);

  // Grace is invited and accepts here.
  clouddb::Record invitation = *shared;
  clouddb::Participant invite;
  invite.identity.email = "grace@example.org";
  invite.permission = clouddb::SharePermission::readWrite;
  invitation.share()->participants.push_back(invite);
  ASSERT_TRUE(service_.device(user_)->privateDatabase()->modifyRecords({invitation}, {}, clouddb::SavePolicy::allKeys,
                                                                        true));
  auto metadata = service_.device(grace_.userID)->shareMetadata(shared->share()->url);
  ASSERT_TRUE(metadata) << metadata.error().text();
  grace->acceptShare(*metadata);
  EXPECT_FALSE(grace->acceptFailure());
  ASSERT_EQ(zonesOf(grace_.userID, clouddb::DatabaseScope::sharedScope).size(), 1u);

  // Grace's book holds the team as the source would put it; leaving ends it here.
  graceBook.saveGroup(group);
  hosts::HostBook book = graceBook.book();
  hosts::GroupTeam theirs;
  theirs.owner = metadata->zone.owner;
  book.setTeam(theirs, group.id);
  graceBook.replaceBook(std::move(book));
  ASSERT_TRUE(leaving(*grace, group.id));
  EXPECT_FALSE(graceBook.book().teams.contains(group.id));
  EXPECT_EQ(graceBook.book().group(group.id), nullptr);
  EXPECT_TRUE(zonesOf(grace_.userID, clouddb::DatabaseScope::sharedScope).empty());
  // Leaving a team the user owns, or none, returns at once.
  EXPECT_TRUE(leaving(*ada, group.id));
  EXPECT_TRUE(leaving(*grace, group.id));

  // Stopping ends the own team and deletes its zone.
  ASSERT_EQ(zonesOf(user_, clouddb::DatabaseScope::privateScope).size(), 1u);
  ada->stopSharing(group.id);
  EXPECT_FALSE(adaBook.book().teams.contains(group.id));
  EXPECT_NE(adaBook.book().group(group.id), nullptr);
  EXPECT_TRUE(zonesOf(user_, clouddb::DatabaseScope::privateScope).empty());

  // An invitation that is gone is told in the service's words, as a
  // sentence; a failure without words, by what its kind means.
  grace->acceptShare(*metadata);
  EXPECT_EQ(grace->acceptFailure(), "The share is gone.");
  EXPECT_EQ(connect::sentenceOf(readableError(clouddb::CloudError(clouddb::CloudErrorCode::notAuthenticated))),
            "This device is not signed in to a sync service.");
}

TEST_F(TeamsTest, WithoutSyncSharingFailsAndLeavingReturnsAtOnce) {
  for (const std::string name : {"Norvo", ""}) {
    connect::ConnectModel model;
    auto s = makeFor(model, user_, false, name);
    const hosts::HostGroup group = groupIn(model, "Servers");
    auto shared = shareOf(*s, group);
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().code(), clouddb::CloudErrorCode::notAuthenticated);
    EXPECT_FALSE(model.book().teams.contains(group.id));

    hosts::HostBook book = model.book();
    hosts::GroupTeam theirs;
    theirs.owner = "someone";
    book.setTeam(theirs, group.id);
    model.replaceBook(std::move(book));
    EXPECT_TRUE(leaving(*s, group.id));
    EXPECT_TRUE(model.book().teams.contains(group.id));

    int told = 0;
    auto watch = s->subscribe([&] { ++told; });
    const clouddb::ZoneID zone{"team-" + group.id.text(), std::string(clouddb::kDefaultOwner)};
    clouddb::ShareMetadata invitation{.share = clouddb::Record::zoneShare(zone, "Servers"),
                                      .zone = zone,
                                      .ownerIdentity = {}};
    s->acceptShare(invitation);
    s->acceptShare(invitation);
    EXPECT_EQ(s->acceptFailure(), "This build of " + (name.empty() ? std::string("Tovrel") : name) +
                                      " does not sync through a sync service, which teams need.");
    EXPECT_EQ(told, 1);  // told once: the text did not change
  }
}

// Stopping to share without sync still ends the own team in the book.
TEST_F(TeamsTest, StoppingWithoutSyncEndsTheOwnTeam) {
  connect::ConnectModel model;
  auto s = makeFor(model, user_, false);
  const hosts::HostGroup group = groupIn(model, "Servers");
  model.startTeam(group.id);
  s->stopSharing(group.id);
  EXPECT_FALSE(model.book().teams.contains(group.id));
}

}  // namespace
}  // namespace norvo::appsync
