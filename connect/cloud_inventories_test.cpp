/*
 * Drives the inventories model from outside, with a clock the tests move by hand, a store that
 * counts its reads and writes, and a provider API that notes the requests it sees. Tokens are put
 * straight into the keyring by `storeToken`, beneath both the counters and the noting layer, so
 * `writes` counts what the model itself saves. A listing ends on the main queue, so the tests
 * start one and then run that queue until the outcome is in. `list` is judged by its result and
 * the book, `refresh` by the entry it leaves in `status`.
 */
#include "connect/cloud_inventories.h"

#include <gtest/gtest.h>

#include "connect/testing/cloud_fixture.h"
#include "platform/system_log.h"

namespace norvo::connect {
namespace {

using Status = CloudInventories::Status;
using testing::kBadToken;
using testing::kGoodToken;

class CloudInventoriesTest : public testing::CloudModelTest {};

// Joins label and address in the book's own order, so one comparison covers names, addresses and
// order alike.
std::vector<std::string> namesIn(const hosts::HostBook& book, const hosts::Uuid& group) {
  std::vector<std::string> names;
  for (const auto& h : book.hostsInGroup(group)) names.push_back(h.label + "@" + h.address);
  return names;
}

TEST_F(CloudInventoriesTest, ListProvesStoredCredentialsThenStoresMachinesRenamesAndWritesOnlyANewMark) {
  // The inventory and its group start under different names, so the rename made by the listing can
  // be seen.
  const auto inventory = addInventory("Production", "Old name");
  storeToken(inventory.id, kGoodToken, false);

  ASSERT_TRUE(listAndWait(inventory, std::nullopt, false));
  EXPECT_EQ(namesIn(model_->book(), inventory.groupID),
            (std::vector<std::string>{"web-1@203.0.113.11", "db-1@203.0.113.12"}));
  EXPECT_EQ(model_->book().group(inventory.groupID)->name, "Production");
  ASSERT_NE(entry(inventory.id), nullptr);
  // A listing that worked sets both `listed` and `tried` to the present time and leaves no error.
  EXPECT_EQ(*entry(inventory.id), (Status{false, clock_, clock_, std::nullopt}));
  EXPECT_EQ(store_->writes, 0) << "stored credentials with the same mark are not written again";

  // The names agree now: the group is not stored again.
  const auto renamedAt = model_->book().group(inventory.groupID)->modified;
  // Ten seconds on, an entry equal to the clock can only come from the second listing.
  clock_.seconds += 10;
  // The keyring holds this token with the mark false; asking for true is the only difference, and
  // it costs exactly one write.
  ASSERT_TRUE(listAndWait(inventory, std::nullopt, true));
  EXPECT_EQ(model_->book().group(inventory.groupID)->modified, renamedAt);
  EXPECT_EQ(store_->writes, 1) << "another mark saves the same credentials again";
  EXPECT_EQ(keychain_->synced(inventory.id).value(), true);
  EXPECT_EQ(entry(inventory.id)->listed, clock_);

  // Given credentials are always saved.
  ASSERT_TRUE(listAndWait(inventory, CloudCredentials::token(kGoodToken), true));
  // Token and mark both match what is stored by now, yet the count goes from 1 to 2, because given
  // credentials skip that comparison.
  EXPECT_EQ(store_->writes, 2);
}

TEST_F(CloudInventoriesTest, ListThatFailsStoresNothing) {
  const auto inventory = addInventory("Production", "Old name");
  storeToken(inventory.id, kBadToken);
  auto edited = inventory;
  edited.name = "Renamed";

  // The mark asked for differs from the stored one, so saving before the proof would show below as
  // a write and as a mark turned to true.
  auto refused = listAndWait(edited, std::nullopt, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "The credentials were turned down: Unable to authenticate you");
  // A refused token given in the sheet is not kept either.
  auto given = listAndWait(edited, CloudCredentials::token("dop_v1_typed"), false);
  ASSERT_FALSE(given);

  const auto elsewhere = addInventory("Staging", "Staging");
  const auto withElsewhere = model_->book();
  // With nothing typed and nothing stored, the listing fails before any provider is asked, in the
  // same error form as a refused token but with the inventory's name as the reason.
  auto none = listAndWait(elsewhere, std::nullopt, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "The credentials were turned down: this device has no credentials for Staging");

  EXPECT_EQ(store_->writes, 0);
  EXPECT_EQ(keychain_->credentials(inventory.id).value(), CloudCredentials::token(kBadToken));
  EXPECT_EQ(keychain_->synced(inventory.id).value(), false);
  EXPECT_TRUE(model_->book() == withElsewhere) << "the book is untouched";
  // `list` reports its failure through its result alone; three failed tries leave no entry behind.
  EXPECT_TRUE(clouds().status().empty());
}

TEST_F(CloudInventoriesTest, RefreshListsIntoTheBookAndDropsASecondRefreshWhileListing) {
  const auto inventory = addInventory();
  storeToken(inventory.id, kGoodToken);
  // Times 1000 seconds back can be told apart from whatever this refresh writes.
  const hosts::Date earlier{clock_.seconds - 1000};
  clouds().setStatus(inventory.id, Status{false, earlier, earlier, "an old failure"});

  bool first = false;
  clouds().refresh(inventory.id, [&] { first = true; });
  // `tried` moves when the refresh starts, not when it ends, while `listed` and the error wait for
  // the outcome.
  const Status listing{true, earlier, clock_, "an old failure"};
  EXPECT_EQ(*entry(inventory.id), listing) << "the old listed and error stay while it lists";
  bool second = false;
  // If the second refresh were not dropped, it would move `tried` five seconds forward, and the
  // comparison below would fail.
  clock_.seconds += 5;
  clouds().refresh(inventory.id, [&] { second = true; });
  EXPECT_TRUE(second) << "dropped at once";
  EXPECT_EQ(*entry(inventory.id), listing);

  runUntil([&] { return first; });
  // `listed` takes the time of the outcome, five seconds after the start, while `tried` keeps the
  // time of the start.
  EXPECT_EQ(*entry(inventory.id), (Status{false, clock_, listing.tried, std::nullopt}));
  EXPECT_EQ(namesIn(model_->book(), inventory.groupID).size(), 2u);
  EXPECT_EQ(model_->book().group(inventory.groupID)->name, "Old name") << "a refresh renames nothing";
  // A single request proves that the dropped refresh never reached the provider.
  EXPECT_EQ(api_.seen().size(), 1u);
  EXPECT_EQ(store_->writes, 0);
}

TEST_F(CloudInventoriesTest, RefreshRecordsWhyItCouldNotList) {
  const auto unknown = hosts::Uuid::random();
  clouds().refresh(unknown);
  EXPECT_EQ(entry(unknown), nullptr) << "an id not in the book makes no entry";

  const auto inventory = addInventory();
  const hosts::Date earlier{clock_.seconds - 1000};
  clouds().setStatus(inventory.id, Status{false, earlier, earlier, std::nullopt});
  refreshAndWait(inventory.id);
  // Missing credentials count as a try: `tried` moves to now and the reason is recorded, but the
  // last good `listed` stays. No request goes out.
  EXPECT_EQ(*entry(inventory.id), (Status{false, earlier, clock_, std::string(kCredentialsNotHere)}));
  EXPECT_EQ(api_.seen().size(), 0u);

  storeToken(inventory.id, kBadToken);
  // One second more separates the time of this try from that of the one before.
  clock_.seconds += 1;
  refreshAndWait(inventory.id);
  EXPECT_EQ(*entry(inventory.id),
            (Status{false, earlier, clock_, "The credentials were turned down: Unable to authenticate you"}));
  EXPECT_TRUE(namesIn(model_->book(), inventory.groupID).empty());
}

TEST_F(CloudInventoriesTest, RefreshOfAnInventoryRemovedWhileListingMergesNothing) {
  const auto inventory = addInventory();
  storeToken(inventory.id, kGoodToken);
  bool done = false;
  clouds().refresh(inventory.id, [&] { done = true; });
  // The entry is marked before `refresh` returns. The removal below therefore falls between the
  // start and the outcome, which waits for the main queue.
  ASSERT_TRUE(entry(inventory.id)->listing);
  model_->removeCloud(inventory.id);
  runUntil([&] { return done; });
  EXPECT_TRUE(model_->book().hostsInCloud(inventory.id).empty());
  EXPECT_TRUE(model_->book().hosts.empty());
  // `done` still runs and the listing mark is cleared, but with nothing merged there is neither a
  // `listed` time nor an error.
  EXPECT_EQ(*entry(inventory.id), (Status{false, std::nullopt, clock_, std::nullopt}));
}

TEST_F(CloudInventoriesTest, DueForListingWaitsThreeHundredSecondsAfterEachTry) {
  struct Case {
    const char* what;
    std::optional<Status> entry;  // as of now
    bool stored;
    bool due;
  };
  const hosts::Date now = clock_;
  // A negative argument gives a time ahead of now: `ago(-60)` lies one minute in the future.
  auto ago = [&](double s) { return hosts::Date{now.seconds - s}; };
  // The pause is measured from `tried`, whether that try worked or not, and its end is inclusive:
  // 299 seconds is too soon, 300 is due. A running listing is passed over however old its try is,
  // and so is an inventory without credentials.
  const Case cases[] = {
      {"never tried", std::nullopt, true, true},
      {"tried 299 s ago", Status{false, ago(299), ago(299), std::nullopt}, true, false},
      {"tried 300 s ago", Status{false, ago(5000), ago(300), std::nullopt}, true, true},
      {"failed 300 s ago", Status{false, std::nullopt, ago(300), "it failed"}, true, true},
      {"failed 10 s ago", Status{false, std::nullopt, ago(10), "it failed"}, true, false},
      {"tried in the future", Status{false, std::nullopt, ago(-60), std::nullopt}, true, false},
      {"listing", Status{true, std::nullopt, ago(1000), std::nullopt}, true, false},
      {"no credentials here", std::nullopt, false, false},
  };
  // Filled in the order the inventories join the book, which is the order `dueForListing` has to
  // keep.
  std::vector<hosts::Uuid> expected;
  std::map<hosts::Uuid, std::string> what;
  for (const auto& c : cases) {
    const auto inventory = addInventory(c.what, c.what);
    what[inventory.id] = c.what;
    if (c.stored) storeToken(inventory.id, kGoodToken);
    if (c.entry) clouds().setStatus(inventory.id, *c.entry);
    if (c.due) expected.push_back(inventory.id);
  }
  const auto due = clouds().dueForListing();
  EXPECT_EQ(due, expected);
  // The ids come back before any refresh has begun, so a caller may ask while drawing without
  // entries changing under it. One never tried still has no entry here.
  for (const auto& id : due) EXPECT_FALSE(entry(id) != nullptr && entry(id)->listing) << what[id] << ": started later, on the main queue";

  // Waiting for `tried` to equal now matters: the older entries are not listing either, and would
  // otherwise pass before their refresh had started.
  runUntil([&] {
    for (const auto& id : due)
      if (entry(id) == nullptr || entry(id)->listing || entry(id)->tried != now) return false;
    return true;
  });
  for (const auto& id : due) EXPECT_EQ(entry(id)->listed, now) << what[id];
  EXPECT_EQ(clouds().dueForListing(), std::vector<hosts::Uuid>{}) << "just tried";
  // The three just listed are exactly 300 seconds old now. The tries of 299 and 10 seconds have
  // become 599 and 310, which adds two, while the one 60 seconds ahead is only 240 old.
  clock_.seconds += kListingPause;
  // Five minutes on: all but the listing one, the one without credentials
  // and the one whose try lies in the future.
  EXPECT_EQ(clouds().dueForListing().size(), expected.size() + 2);
}

TEST_F(CloudInventoriesTest, RemoveCredentialsDropsTheEntryEvenWhenTheStoreRefuses) {
  std::vector<std::string> logged;
  auto previous = platform::setSystemLogSink(
      [&](platform::SystemLogLevel, std::string_view, std::string_view, std::string_view text) { logged.emplace_back(text); });

  // Nothing is stored under this id, and removing nothing is no failure: the entry goes and the
  // log stays empty.
  const auto never = hosts::Uuid::random();
  clouds().setStatus(never, Status{false, std::nullopt, clock_, "x"});
  clouds().removeCredentials(never);
  EXPECT_EQ(entry(never), nullptr);
  EXPECT_TRUE(logged.empty());

  const auto kept = hosts::Uuid::random();
  storeToken(kept, kGoodToken);
  clouds().setStatus(kept, Status{false, clock_, clock_, std::nullopt});
  // From here the store fails each removal, which must be logged but must not keep the entry
  // alive.
  store_->refuseRemoval = true;
  int told = 0;
  auto watch = clouds().observeStatus().subscribe([&] { ++told; });
  clouds().removeCredentials(kept);
  EXPECT_EQ(entry(kept), nullptr);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(logged, std::vector<std::string>{
                        "Norvo: a cloud's credentials could not be removed: the keyring failed with status -25290: "
                        "refused by the test"});
  // The sink holds `logged` by reference and serves the whole process, so the previous one has to
  // be back before this test returns.
  platform::setSystemLogSink(std::move(previous));

  // The credentials outlived the refused removal, and a second call deletes them although the
  // entry is already gone.
  store_->refuseRemoval = false;
  clouds().removeCredentials(kept);
  EXPECT_EQ(keychain_->credentials(kept).value(), std::nullopt);
}

TEST_F(CloudInventoriesTest, PresenceIsNotedUntilASaveOrARemoval) {
  const auto inventory = addInventory();
  EXPECT_FALSE(clouds().storedHere(inventory.id));
  // The count after the first question is the baseline: asking again must be answered from the
  // note, even when the note says no.
  const int first = store_->reads;
  EXPECT_FALSE(clouds().storedHere(inventory.id));
  EXPECT_EQ(store_->reads, first) << "noted";

  // Another program's write shows only after this app saves, removes or reads afresh.
  storeToken(inventory.id, kGoodToken);
  EXPECT_FALSE(clouds().storedHere(inventory.id));
  // The inventory is due although its note still says no, so `dueForListing` reads the store
  // afresh. That read also renews the note, as the next line shows.
  EXPECT_EQ(clouds().dueForListing(), std::vector<hosts::Uuid>{inventory.id});
  EXPECT_TRUE(clouds().storedHere(inventory.id));

  // The save is for an unrelated id, which shows that it clears the notes of all inventories, not
  // just its own.
  ASSERT_TRUE(clouds().store()->save(CloudCredentials::token(kGoodToken), hosts::Uuid::random(), false));
  const int beforeAsking = store_->reads;
  EXPECT_TRUE(clouds().storedHere(inventory.id));
  EXPECT_EQ(store_->reads, beforeAsking + 1) << "a save forgets every note";
  clouds().removeCredentials(inventory.id);
  EXPECT_FALSE(clouds().storedHere(inventory.id));
}

TEST_F(CloudInventoriesTest, StatusObserversHearOnlyOfChanges) {
  const auto id = hosts::Uuid::random();
  int told = 0;
  auto watch = clouds().observeStatus().subscribe([&] { ++told; });
  // The first call creates the entry, which is a change even though its values are the defaults;
  // the second finds an equal entry and tells nobody.
  clouds().setStatus(id, Status{});
  clouds().setStatus(id, Status{});
  EXPECT_EQ(told, 1);
  clouds().setStatus(id, Status{false, clock_, std::nullopt, std::nullopt});
  EXPECT_EQ(told, 2);
}

}  // namespace
}  // namespace norvo::connect
