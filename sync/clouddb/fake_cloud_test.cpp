/*
 * Runs the shared conformance suite against the in-memory service, then tests what only that
 * service offers. FakeService holds one FakeCloud and a scratch folder, and the maker gives the
 * typed suite a new one per call. The FakeCloud tests drive a cloud directly through devices of a
 * single user; their steps build on each other, so their order matters.
 */
#include "sync/clouddb/fake_cloud.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "sync/clouddb/conformance_suite.h"

namespace norvo::clouddb {
namespace {

class FakeService final : public testing::ServiceUnderTest {
 public:
  std::shared_ptr<CloudContainer> newUser(const PersonName& name, const std::string& email) override {
    return cloud_.device(cloud_.addUser(name, email).userID);
  }
  std::string scratchFolder() override { return scratch_.str(); }

 private:
  base::testing::TempDir scratch_{"clouddb"};
  FakeCloud cloud_;
};

struct FakeCloudMaker {
  static std::unique_ptr<testing::ServiceUnderTest> make() { return std::make_unique<FakeService>(); }
};

}  // namespace

namespace testing {
// The leading :: picks GoogleTest's own namespace; plain testing:: would be looked up in
// norvo::clouddb::testing, which encloses this line.
INSTANTIATE_TYPED_TEST_SUITE_P(Fake, CloudConformance, ::testing::Types<FakeCloudMaker>);
}

namespace {

// What only the fake offers tests: failures on demand, expired tokens,
// notices to other devices, a signed-out user.
TEST(FakeCloud, InjectedFailuresExpiredTokensAndNotices) {
  FakeCloud cloud;
  const UserIdentity user = cloud.addUser({"Ann", ""});
  auto phone = cloud.device(user.userID);
  auto laptop = cloud.device(user.userID);
  auto db = phone->privateDatabase();
  ASSERT_TRUE(db->modifyZones({ZoneID{"Norvo"}}, {}).has_value());
  auto first = db->databaseChanges(std::nullopt);
  ASSERT_TRUE(first.has_value());

  // The counters are plain ints read as soon as a save returns, so the test relies on notices
  // arriving before then.
  int noticed = 0;
  Watch watch = laptop->privateDatabase()->watch([&] { ++noticed; });
  int ownNoticed = 0;
  Watch own = db->watch([&] { ++ownNoticed; });
  Record r("Note", RecordID{"n", ZoneID{"Norvo"}});
  ASSERT_TRUE(db->modifyRecords({r}, {}, SavePolicy::allKeys, false).has_value());
  EXPECT_EQ(noticed, 1);
  EXPECT_EQ(ownNoticed, 0);  // the device that made the change is not told
  watch.reset();
  // The first call got a copy of r, so r still has no change tag here; allKeys must let it
  // overwrite the stored record.
  ASSERT_TRUE(db->modifyRecords({r}, {}, SavePolicy::allKeys, false).has_value());
  EXPECT_EQ(noticed, 1);

  cloud.failNext(FakeCloud::Call::databaseChanges, CloudError(CloudErrorCode::zoneBusy).setRetryAfter(std::chrono::milliseconds(5)));
  auto busy = db->databaseChanges(first->token);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().code(), CloudErrorCode::zoneBusy);
  EXPECT_EQ(busy.error().retryAfter(), std::chrono::milliseconds(5));
  // failNext was given no count, so it spoiled one call; the same token works again.
  EXPECT_TRUE(db->databaseChanges(first->token).has_value());

  cloud.expireChangeTokens();
  EXPECT_EQ(db->databaseChanges(first->token).error().code(), CloudErrorCode::changeTokenExpired);
  EXPECT_EQ(db->databaseChanges(ChangeToken{"garbage"}).error().code(), CloudErrorCode::changeTokenExpired);

  cloud.setAccountStatus(user.userID, AccountStatus::noAccount);
  EXPECT_EQ(phone->accountStatus().value(), AccountStatus::noAccount);
  EXPECT_EQ(db->allZones().error().code(), CloudErrorCode::notAuthenticated);
  // Failed calls count too: the first feed read, the busy one, its retry, the expired token and
  // the garbage token make 5.
  EXPECT_EQ(cloud.calls(FakeCloud::Call::databaseChanges), 5);
}

TEST(FakeCloud, TooManyItemsInOneRequest) {
  FakeCloud cloud(FakeCloud::Options{.downloads = {}, .pageSize = 100, .maxItemsPerRequest = 2});
  auto db = cloud.device(cloud.addUser({"Ann", ""}).userID)->privateDatabase();
  ASSERT_TRUE(db->modifyZones({ZoneID{"Z"}}, {}).has_value());
  std::vector<Record> three;
  for (const char* name : {"a", "b", "c"}) three.emplace_back("Note", RecordID{name, ZoneID{"Z"}});
  EXPECT_EQ(db->modifyRecords(three, {}, SavePolicy::allKeys, false).error().code(), CloudErrorCode::limitExceeded);
  // Two items equal the limit of 2 and must pass, so the limit is inclusive.
  three.pop_back();
  EXPECT_TRUE(db->modifyRecords(three, {}, SavePolicy::allKeys, false).has_value());
}

}  // namespace
}  // namespace norvo::clouddb
