// What every cloud record service must do, as one typed GoogleTest suite
// that any service runs unchanged: FakeCloud here, norvo-server over its
// stores elsewhere.
//
// A test binary includes this header once and instantiates the suite with
// a maker type, a class with
//
//   static std::unique_ptr<norvo::clouddb::testing::ServiceUnderTest> make();
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Fake, CloudConformance, ::testing::Types<FakeCloudMaker>);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "sync/clouddb/cloud_database.h"

namespace norvo::clouddb::testing {

// A service made fresh for one test.
class ServiceUnderTest {
 public:
  // Virtual because the maker hands the service over as a unique_ptr to this base, which deletes
  // it through the base.
  virtual ~ServiceUnderTest() = default;
  // A new user of the service, signed in on a new device.
  virtual std::shared_ptr<CloudContainer> newUser(const PersonName& name, const std::string& email) = 0;
  // A folder the test may write files into (assets to upload).
  virtual std::string scratchFolder() = 0;
  // What a service may not offer yet; the cases that need it are skipped.
  virtual bool offersShares() const { return true; }
  // Answering false skips no whole test: the zone feed test still runs, but saves its record
  // without the file field and ends before the download check.
  virtual bool offersAssets() const { return true; }
};

// Counts the conformance tests of every service this binary runs them on.
inline int nextConformanceSerial() {
  // A static inside an inline function is one counter for the whole program. A static member of
  // the fixture template would be one per maker, and the numbers, with the addresses made from
  // them, would repeat between services.
  static int serial = 0;
  return ++serial;
}

// Gives each test a service from the maker, two signed-in users and helpers for the usual
// requests. The base depends on the maker type, so test bodies reach all of these through
// `this->`.
template <class Maker>
class CloudConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    service = Maker::make();
    alice = service->newUser({"Alice", "Ames"}, aliceMail);
    bob = service->newUser({"Bob", "Bell"}, bobMail);
    aliceID = alice->currentUser().value().userID;
    bobID = bob->currentUser().value().userID;
    // The tests tell creators and last modifiers apart by these IDs; were they equal, those checks
    // would pass whoever had written the record.
    ASSERT_NE(aliceID, bobID);
  }

  // The fixed count of 7 is a marker: later saves set only "text", so finding 7 afterwards shows
  // that fields a save did not name were kept.
  static Record note(const std::string& name, const ZoneID& zone, const std::string& text) {
    Record r("Note", RecordID{name, zone});
    r.set("text", FieldValue{text});
    r.set("count", FieldValue{std::int64_t{7}});
    return r;
  }

  // Checks both levels of the answer, the request and then the zone's own result. A failed ASSERT
  // returns from this helper alone; the calling test goes on to its next line.
  static void makeZone(CloudDatabase& db, const ZoneID& zone) {
    auto made = db.modifyZones({zone}, {});
    ASSERT_TRUE(made.has_value()) << made.error().text();
    ASSERT_TRUE(made->saved.at(0).result.has_value()) << made->saved[0].result.error().text();
  }

  // Folds the two places a save can fail, the request and the one item in it, into a single
  // result. The request is not atomic and uses the policy that compares change tags, so a stale
  // record comes back as serverRecordChanged.
  static CloudResult<Record> save(CloudDatabase& db, const Record& r) {
    auto out = db.modifyRecords({r}, {}, SavePolicy::ifServerRecordUnchanged, false);
    if (!out) return std::unexpected(out.error());
    return out->saved.at(0).result;
  }

  // Folds request and item failure together as save() does. Without keys the whole record is asked
  // for.
  static CloudResult<Record> fetch(CloudDatabase& db, const RecordID& id, const DesiredKeys& keys = std::nullopt) {
    auto out = db.records({id}, keys);
    if (!out) return std::unexpected(out.error());
    return out->at(0).result;
  }

  // Generic over the result type, since saves, deletions and feeds carry different values but the
  // same kind of error.
  static CloudErrorCode codeOf(const auto& result) { return result.error().code(); }

  // Alice makes a zone and shares it with Bob, who accepts; the zone as
  // Bob's shared database names it.
  ZoneID shareWithBob(const std::string& zoneName, SharePermission permission) {
    auto db = alice->privateDatabase();
    // Alice names the zone without an owner, as it is her own; the ID returned at the end comes
    // from the share's metadata and names her as owner, which is how Bob must address it.
    makeZone(*db, ZoneID{zoneName});
    Record share = Record::zoneShare(ZoneID{zoneName}, "Team");
    Participant invite;
    invite.identity.email = bobMail;
    invite.permission = permission;
    share.share()->participants.push_back(invite);
    auto saved = save(*db, share);
    // EXPECT with a return of its own, because ASSERT leaves with a plain `return;`, which does
    // not compile in a function that returns a value. The caller gets an empty ZoneID after a
    // failure.
    EXPECT_TRUE(saved.has_value()) << saved.error().text();
    if (!saved) return {};
    auto metadata = bob->shareMetadata(saved->share()->url);
    EXPECT_TRUE(metadata.has_value()) << metadata.error().text();
    if (!metadata) return {};
    EXPECT_TRUE(bob->accept(*metadata).has_value());
    return metadata->zone;
  }

  // Addresses of this test's own: one service may serve several tests, and
  // an invitation finds its person by address.
  std::string mailOf(const std::string& name) const { return name + "-" + std::to_string(serial) + "@example.org"; }
  std::unique_ptr<ServiceUnderTest> service;
  // Must stay declared above the two addresses: members are initialised in declaration order, and
  // mailOf() reads this number. With serial 3 the addresses begin "alice-3" and "bob-3".
  const int serial = nextConformanceSerial();
  const std::string aliceMail = mailOf("alice");
  const std::string bobMail = mailOf("bob");
  std::shared_ptr<CloudContainer> alice;
  std::shared_ptr<CloudContainer> bob;
  std::string aliceID;
  std::string bobID;
};

// Declares a suite whose types are supplied later, by whoever instantiates it. Nothing below runs
// until that happens.
TYPED_TEST_SUITE_P(CloudConformance);

TYPED_TEST_P(CloudConformance, ZonesBelongToTheirUserAndSaveTwice) {
  auto aliceDB = this->alice->privateDatabase();
  auto bobDB = this->bob->privateDatabase();
  const ZoneID zone{"Norvo"};
  this->makeZone(*aliceDB, zone);
  this->makeZone(*aliceDB, zone);  // a second save of the same zone is fine
  ASSERT_TRUE(this->save(*aliceDB, this->note("n1", zone, "hello")).has_value());

  EXPECT_EQ(aliceDB->allZones().value(), std::vector<ZoneID>{zone});
  EXPECT_TRUE(bobDB->allZones().value().empty());
  // Bob's zone of the same name is his own; Alice's record is not in it.
  this->makeZone(*bobDB, zone);
  // Both users now have a zone of this name, so the answer has to be a missing record, not a
  // missing zone.
  EXPECT_EQ(this->codeOf(this->fetch(*bobDB, RecordID{"n1", zone})), CloudErrorCode::unknownItem);
  EXPECT_TRUE(this->fetch(*aliceDB, RecordID{"n1", zone}).has_value());
}

// Follows one record through its versions: a save on the current tag is taken, one on an old tag
// is refused, a forced one is written, and after the deletion even a once valid tag is refused.
TYPED_TEST_P(CloudConformance, ChangeTagsGuardSavesAndMissingRecordsAreUnknown) {
  auto db = this->alice->privateDatabase();
  const ZoneID zone{"Norvo"};
  this->makeZone(*db, zone);
  auto first = this->save(*db, this->note("n1", zone, "one"));
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(first->system().has_value());
  EXPECT_EQ(first->system()->creator, this->aliceID);

  // Rebuilds the record from its system fields alone, as a client that kept only those bytes
  // would. It has the identity and change tag but no "text" or "count" until they are set.
  Record second = *Record::fromSystemFields(first->systemFieldBytes());
  second.set("text", FieldValue{std::string("two")});
  auto saved = this->save(*db, second);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
  EXPECT_NE(*saved->changeTag(), *first->changeTag());

  // A save from the first version's fields lost the race: the service's version comes back.
  Record stale = *Record::fromSystemFields(first->systemFieldBytes());
  stale.set("text", FieldValue{std::string("three")});
  auto refused = this->save(*db, stale);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), CloudErrorCode::serverRecordChanged);
  ASSERT_NE(refused.error().serverRecord(), nullptr);
  EXPECT_EQ(*refused.error().serverRecord()->changeTag(), *saved->changeTag());
  EXPECT_EQ(*refused.error().serverRecord()->template get<std::string>("text"), "two");
  // So did a new record under a taken name.
  EXPECT_EQ(this->codeOf(this->save(*db, this->note("n1", zone, "new"))), CloudErrorCode::serverRecordChanged);
  // Whatever the tag, the other policies write.
  auto forced = db->modifyRecords({stale}, {}, SavePolicy::changedKeys, false);
  ASSERT_TRUE(forced.has_value());
  ASSERT_TRUE(forced->saved.at(0).result.has_value());
  EXPECT_EQ(*forced->saved[0].result->template get<std::string>("text"), "three");
  // Neither `second` nor `stale` set "count", so this 7 dates from the first save and has outlived
  // two saves that named only "text".
  EXPECT_EQ(*forced->saved[0].result->template get<std::int64_t>("count"), 7);  // unchanged keys stay

  // Missing records: fetch, delete, and a save whose base the service no longer has.
  const RecordID gone{"gone", zone};
  EXPECT_EQ(this->codeOf(this->fetch(*db, gone)), CloudErrorCode::unknownItem);
  EXPECT_EQ(this->codeOf(db->deleteRecord(gone)), CloudErrorCode::unknownItem);
  ASSERT_TRUE(db->deleteRecord(RecordID{"n1", zone}).has_value());
  // `second` carries a tag from before the deletion. The service must report the record as gone
  // and not create it anew, unlike a save of a fresh record, which has no tag.
  EXPECT_EQ(this->codeOf(this->save(*db, second)), CloudErrorCode::unknownItem);
  EXPECT_EQ(this->codeOf(this->save(*db, this->note("x", ZoneID{"nowhere"}, "x"))), CloudErrorCode::zoneNotFound);
}

// Runs the same edit, addition and deletion by Bob against a read-only and a read-write share, so
// the permission is what decides the outcome.
TYPED_TEST_P(CloudConformance, ParticipantsWriteAsTheirPermissionAllows) {
  if (!this->service->offersShares()) GTEST_SKIP() << "the service offers no shares yet";
  const ZoneID readOnly = this->shareWithBob("team-ro", SharePermission::readOnly);
  const ZoneID readWrite = this->shareWithBob("team-rw", SharePermission::readWrite);
  ASSERT_EQ(readOnly.owner, this->aliceID);
  auto aliceDB = this->alice->privateDatabase();
  ASSERT_TRUE(this->save(*aliceDB, this->note("n1", ZoneID{"team-ro"}, "a")).has_value());
  ASSERT_TRUE(this->save(*aliceDB, this->note("n1", ZoneID{"team-rw"}, "a")).has_value());

  auto bobDB = this->bob->sharedDatabase();
  struct Case {
    ZoneID zone;
    bool allowed;
  };
  for (const Case& c : {Case{readOnly, false}, Case{readWrite, true}}) {
    // Adds the zone's name to any failure in this pass, as both passes share the same lines.
    SCOPED_TRACE(c.zone.name);
    auto fetched = this->fetch(*bobDB, RecordID{"n1", c.zone});
    ASSERT_TRUE(fetched.has_value()) << fetched.error().text();
    // A copy of what was just fetched keeps the current change tag, so a refusal below comes from
    // the permission and not from a lost race.
    Record edit = *fetched;
    edit.set("text", FieldValue{std::string("by bob")});
    auto saved = this->save(*bobDB, edit);
    auto added = this->save(*bobDB, this->note("n2", c.zone, "b"));
    if (!c.allowed) {
      EXPECT_EQ(this->codeOf(saved), CloudErrorCode::permissionFailure);
      EXPECT_EQ(this->codeOf(added), CloudErrorCode::permissionFailure);
      EXPECT_EQ(this->codeOf(bobDB->deleteRecord(RecordID{"n1", c.zone})), CloudErrorCode::permissionFailure);
      continue;
    }
    ASSERT_TRUE(saved.has_value()) << saved.error().text();
    // Read back through Alice's own database, where the zone goes by name alone. The same record
    // has Alice's ID as zone owner for Bob and kDefaultOwner for her, which the check on the owner
    // below pins down.
    auto seen = this->fetch(*aliceDB, RecordID{"n1", ZoneID{c.zone.name}});
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(*seen->template get<std::string>("text"), "by bob");
    EXPECT_EQ(seen->system()->lastModifier, this->bobID);
    EXPECT_EQ(seen->system()->creator, this->aliceID);
    EXPECT_EQ(seen->id().zone.owner, kDefaultOwner);
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(added->system()->creator, this->bobID);
    EXPECT_TRUE(bobDB->deleteRecord(RecordID{"n2", c.zone}).has_value());
  }
}

// Separates a zone that existed and was deleted from one that never did, and checks that feeds
// report the deletion. The parts about Bob's view need shares; the rest runs on any service.
TYPED_TEST_P(CloudConformance, DeletedAndUnknownZones) {
  const bool shares = this->service->offersShares();
  auto aliceDB = this->alice->privateDatabase();
  auto bobDB = this->bob->sharedDatabase();
  ZoneID shared;
  std::optional<DatabaseChanges> feed;
  if (shares) {
    shared = this->shareWithBob("team-a", SharePermission::readWrite);
    auto first = bobDB->databaseChanges(std::nullopt);
    ASSERT_TRUE(first.has_value());
    // Bob's token is kept from before the deletion, so that the feed read from it later has
    // exactly that change to report.
    feed = std::move(*first);
    EXPECT_EQ(feed->changedZones, std::vector<ZoneID>{shared});
  } else {
    // shareWithBob() would have made the zone; without shares it is made here, so the deletion
    // below has something to delete.
    this->makeZone(*aliceDB, ZoneID{"team-a"});
  }

  auto removed = aliceDB->modifyZones({}, {ZoneID{"team-a"}});
  ASSERT_TRUE(removed.has_value());
  ASSERT_TRUE(removed->deleted.at(0).result.has_value());

  if (shares) {
    // A former member is told that the zone was deleted, not that it is unknown, so a client can
    // tell a removed zone from a wrong name.
    EXPECT_EQ(this->codeOf(bobDB->recordZoneChanges(shared, std::nullopt)), CloudErrorCode::userDeletedZone);
    auto after = bobDB->databaseChanges(feed->token);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->deletedZones, std::vector<ZoneID>{shared});
    EXPECT_TRUE(after->changedZones.empty());
  }
  // Even a feed read from the very start, without a token, has to name the deleted zone.
  auto ownFeed = aliceDB->databaseChanges(std::nullopt);
  ASSERT_TRUE(ownFeed.has_value());
  EXPECT_EQ(ownFeed->deletedZones, std::vector<ZoneID>{ZoneID{"team-a"}});

  const ZoneID unknown{"never", this->aliceID};
  EXPECT_EQ(this->codeOf(bobDB->recordZoneChanges(unknown, std::nullopt)), CloudErrorCode::zoneNotFound);
  EXPECT_EQ(this->codeOf(aliceDB->recordZoneChanges(ZoneID{"never"}, std::nullopt)), CloudErrorCode::zoneNotFound);
  EXPECT_EQ(this->codeOf(this->fetch(*aliceDB, RecordID{"n", ZoneID{"never"}})), CloudErrorCode::zoneNotFound);
}

// Makes five changes to three records and reads them back as a feed: in pages with one key, from
// the last token, with several keys, and whole.
TYPED_TEST_P(CloudConformance, ZoneFeedsPageInOrderWithTheKeysAskedFor) {
  auto db = this->alice->privateDatabase();
  const ZoneID zone{"Norvo"};
  this->makeZone(*db, zone);
  const bool assets = this->service->offersAssets();
  const std::string assetPath = this->service->scratchFolder() + "/font.bin";
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before the save below uploads it.
  std::ofstream(assetPath, std::ios::binary) << "font bytes";
  Record a = this->note("a", zone, "a");
  if (assets) a.set("file", FieldValue{Asset{assetPath}});
  auto savedA = this->save(*db, a);
  ASSERT_TRUE(savedA.has_value()) << savedA.error().text();
  ASSERT_TRUE(this->save(*db, this->note("b", zone, "b")).has_value());
  ASSERT_TRUE(this->save(*db, this->note("c", zone, "c")).has_value());
  // Carries only "text", so the count and file checked at the end of the test must have been kept
  // from the first save of "a".
  Record a2 = *Record::fromSystemFields(savedA->systemFieldBytes());
  a2.set("text", FieldValue{std::string("a2")});
  ASSERT_TRUE(this->save(*db, a2).has_value());
  ASSERT_TRUE(db->deleteRecord(RecordID{"b", zone}).has_value());

  // Two changes a page: c, then a's latest version, then b's deletion.
  std::vector<std::string> modified;
  std::vector<RecordDeletion> deleted;
  std::optional<ChangeToken> token;
  int pages = 0;
  // Each page's token asks for the next. The feed lists a record once, at its latest change, so
  // five changes leave three entries: "c" and "a" fill the first page of two, the deletion of "b"
  // the second.
  for (bool more = true; more; ++pages) {
    auto page = db->recordZoneChanges(zone, token, std::vector<std::string>{"text"}, 2);
    ASSERT_TRUE(page.has_value()) << page.error().text();
    for (const Record& r : page->modifications) {
      modified.push_back(r.id().name);
      EXPECT_EQ(r.field("count"), nullptr);
      EXPECT_EQ(r.field("file"), nullptr);
      EXPECT_NE(r.field("text"), nullptr);
    }
    deleted.insert(deleted.end(), page->deletions.begin(), page->deletions.end());
    token = page->token;
    more = page->moreComing;
  }
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(modified, (std::vector<std::string>{"c", "a"}));
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].id, (RecordID{"b", zone}));
  EXPECT_EQ(deleted[0].recordType, "Note");

  // Asking again from the last token must bring nothing, which shows that the token covers
  // everything already delivered.
  auto quiet = db->recordZoneChanges(zone, token);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_TRUE(quiet->modifications.empty() && quiet->deletions.empty() && !quiet->moreComing);

  // Keys naming every field a record holds bring it whole, and still
  // leave out the file of one that holds more.
  auto named = db->recordZoneChanges(zone, std::nullopt, std::vector<std::string>{"count", "text", "unused"});
  ASSERT_TRUE(named.has_value());
  ASSERT_EQ(named->modifications.size(), 2u);
  for (const Record& r : named->modifications) {
    EXPECT_EQ(*r.template get<std::int64_t>("count"), 7) << r.id().name;
    EXPECT_EQ(*r.template get<std::string>("text"), r.id().name == "a" ? "a2" : "c");
    EXPECT_EQ(r.field("file"), nullptr);
  }

  // Every key, the asset downloaded to a file of its own.
  auto whole = db->recordZoneChanges(zone, std::nullopt);
  ASSERT_TRUE(whole.has_value());
  // Looked up by name, since the order of the feed has been checked above.
  auto withFile = std::find_if(whole->modifications.begin(), whole->modifications.end(),
                               [](const Record& r) { return r.id().name == "a"; });
  ASSERT_NE(withFile, whole->modifications.end());
  EXPECT_EQ(*withFile->template get<std::int64_t>("count"), 7);
  if (!assets) return;
  const Asset* asset = withFile->template get<Asset>("file");
  ASSERT_NE(asset, nullptr);
  std::ifstream in(asset->file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "font bytes");
}

TYPED_TEST_P(CloudConformance, AtomicRequestsSaveAllOrNothing) {
  auto db = this->alice->privateDatabase();
  const ZoneID zone{"Norvo"};
  this->makeZone(*db, zone);
  ASSERT_TRUE(this->save(*db, this->note("taken", zone, "x")).has_value());
  const std::vector<Record> batch{this->note("good", zone, "g"), this->note("taken", zone, "again")};

  // The request as a whole succeeds even though nothing is saved. The item at fault gets its own
  // code, the innocent one batchRequestFailed, so a caller can tell which to mend.
  auto atomic = db->modifyRecords(batch, {}, SavePolicy::ifServerRecordUnchanged, true);
  ASSERT_TRUE(atomic.has_value());
  ASSERT_EQ(atomic->saved.size(), 2u);
  EXPECT_EQ(this->codeOf(atomic->saved[0].result), CloudErrorCode::batchRequestFailed);
  EXPECT_EQ(this->codeOf(atomic->saved[1].result), CloudErrorCode::serverRecordChanged);
  EXPECT_EQ(this->codeOf(this->fetch(*db, RecordID{"good", zone})), CloudErrorCode::unknownItem);

  // The same batch without atomicity: "good" is now saved as a new record, while the taken name
  // and the missing deletion fail on their own.
  auto each = db->modifyRecords(batch, {RecordID{"missing", zone}}, SavePolicy::ifServerRecordUnchanged, false);
  ASSERT_TRUE(each.has_value());
  EXPECT_TRUE(each->saved.at(0).result.has_value());
  EXPECT_EQ(this->codeOf(each->saved.at(1).result), CloudErrorCode::serverRecordChanged);
  EXPECT_EQ(this->codeOf(each->deleted.at(0).result), CloudErrorCode::unknownItem);
  EXPECT_TRUE(this->fetch(*db, RecordID{"good", zone}).has_value());
}

TYPED_TEST_P(CloudConformance, SharedDatabaseHoldsAcceptedZonesUntilLeft) {
  if (!this->service->offersShares()) GTEST_SKIP() << "the service offers no shares yet";
  auto aliceDB = this->alice->privateDatabase();
  this->makeZone(*aliceDB, ZoneID{"team-open"});
  Record invite = Record::zoneShare(ZoneID{"team-open"}, "Open team");
  Participant bob;
  bob.identity.email = this->bobMail;
  bob.permission = SharePermission::readWrite;
  invite.share()->participants.push_back(bob);
  auto share = this->save(*aliceDB, invite);
  ASSERT_TRUE(share.has_value()) << share.error().text();
  ASSERT_FALSE(share->share()->url.empty());
  ASSERT_NE(share->share()->owner(), nullptr);
  EXPECT_EQ(share->share()->owner()->identity.userID, this->aliceID);

  auto bobDB = this->bob->sharedDatabase();
  EXPECT_TRUE(bobDB->allZones().value().empty());  // invited, not yet accepted

  auto metadata = this->bob->shareMetadata(share->share()->url);
  ASSERT_TRUE(metadata.has_value()) << metadata.error().text();
  EXPECT_EQ(metadata->ownerIdentity.userID, this->aliceID);
  EXPECT_EQ(metadata->ownerIdentity.name, (PersonName{"Alice", "Ames"}));
  EXPECT_EQ(metadata->ownerIdentity.email, this->aliceMail);
  EXPECT_EQ(metadata->zone, (ZoneID{"team-open", this->aliceID}));
  // Reading the metadata does not join the share: Bob stays pending, and his database empty, until
  // accept().
  EXPECT_EQ(metadata->participantStatus, AcceptanceStatus::pending);
  EXPECT_EQ(metadata->permission, SharePermission::readWrite);
  ASSERT_TRUE(this->bob->accept(*metadata).has_value());

  EXPECT_EQ(bobDB->allZones().value(), std::vector<ZoneID>{metadata->zone});
  // The share is a record in the zone it shares, so an ordinary fetch by its well-known ID brings
  // it.
  auto seen = this->fetch(*bobDB, zoneShareID(metadata->zone));
  ASSERT_TRUE(seen.has_value()) << seen.error().text();
  // Depends on who fetched the record: read through Bob's database, the current user is Bob.
  ASSERT_NE(seen->share()->currentUserParticipant(), nullptr);
  EXPECT_EQ(seen->share()->currentUserParticipant()->identity.userID, this->bobID);
  EXPECT_EQ(seen->share()->currentUserParticipant()->acceptance, AcceptanceStatus::accepted);
  EXPECT_EQ(seen->share()->title, "Open team");

  auto before = bobDB->databaseChanges(std::nullopt);
  ASSERT_TRUE(before.has_value());
  // Deleting the share record through the shared database ends only Bob's part in it; the token
  // taken just before lets his feed show the zone as gone.
  ASSERT_TRUE(bobDB->deleteRecord(zoneShareID(metadata->zone)).has_value());  // leaving
  EXPECT_TRUE(bobDB->allZones().value().empty());
  auto after = bobDB->databaseChanges(before->token);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->deletedZones, std::vector<ZoneID>{metadata->zone});
  // The owner still has the zone and sees Bob as having left.
  auto ownerView = this->fetch(*aliceDB, zoneShareID(ZoneID{"team-open"}));
  ASSERT_TRUE(ownerView.has_value());
  // Still two participants, the owner and Bob: someone who leaves is marked as removed, not
  // dropped from the list.
  ASSERT_EQ(ownerView->share()->participants.size(), 2u);
  EXPECT_EQ(ownerView->share()->participants[1].acceptance, AcceptanceStatus::removed);

  // Someone never invited cannot open an invitation-only share.
  auto carol = this->service->newUser({"Carol", ""}, this->mailOf("carol"));
  // Any error will do here; which code a service refuses with is left open.
  EXPECT_FALSE(carol->shareMetadata(share->share()->url).has_value());
}

// Every test above has to be listed here by name; GoogleTest stops with an error over one that is
// defined but not registered.
REGISTER_TYPED_TEST_SUITE_P(CloudConformance, ZonesBelongToTheirUserAndSaveTwice,
                            ChangeTagsGuardSavesAndMissingRecordsAreUnknown, ParticipantsWriteAsTheirPermissionAllows,
                            DeletedAndUnknownZones, ZoneFeedsPageInOrderWithTheKeysAskedFor,
                            AtomicRequestsSaveAllOrNothing, SharedDatabaseHoldsAcceptedZonesUntilLeft);

}  // namespace norvo::clouddb::testing
