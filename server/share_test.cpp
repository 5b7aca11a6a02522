// Two people sharing a zone through the real norvo-server: sync engines on
// both sides, invitation links, permissions granted and taken back,
// leaving, the owner deleting the zone, bad invitations, and the
// change-notice channel and the assets across a restart.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <future>

#include "base/testing/temp_dir.h"
#include "engine/host/pushwire/crypto.h"
#include "server/testing/postgres_server.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "sync/clouddb/sync_engine.h"

namespace norvo::server::testing {

// Runs the real server as a process and drives it with signed-in devices, checking what each
// person can see and do as zones are shared, left, revoked and deleted. Each Person brings a
// device with a private and a shared database; the small helpers build, save and fetch records
// there and edit a share's participants. EngineUser sits behind a sync engine, supplies the
// records it sends and collects its events under a lock, so that a test can wait for an outcome.
// Most tests borrow long-lived servers, while the two that stop something start their own. An
// owner must create the zone and save its share before an invitation can be made.
ServerProcess& sharedServer();
// The argument picks one of two server instances on PostgreSQL, so that a test can put the owner
// on one and the guests on the other. Like the shared server, these outlive a single test, so a
// test must not stop them.
ServerProcess& postgresServer(bool second);

// Named, not anonymous: the library's tests are compiled together.
namespace sharing {

using namespace std::chrono_literals;
using clouddb::AcceptanceStatus;
using clouddb::CloudErrorCode;
using clouddb::FieldValue;
using clouddb::Record;
using clouddb::RecordID;
using clouddb::SavePolicy;
using clouddb::SharePermission;
using clouddb::ZoneID;

// The longest a wait may last, not a pause: each wait returns as soon as its condition holds, so a
// generous bound costs time only when a test is about to fail.
constexpr auto kPatience = 15s;

// A person with a device signed in to `server`.
struct Person {
  // Adds the account on the server, then signs the device in with the code that came back. A
  // constructor cannot use the ASSERT macros, which return a value-less result, so the checks here
  // only record a failure.
  Person(const ServerProcess& server, const std::string& given, const std::string& family) {
    email = uniqueAccountName(given) + "@example.org";
    const std::string code = server.addUser(uniqueAccountName(given), email, given, family);
    EXPECT_FALSE(code.empty());
    auto signedIn = device.signIn(server, code);
    EXPECT_TRUE(signedIn.has_value()) << signedIn.error().text();
    // Read back from the service after sign-in, since the tests need the account's ID to name its
    // zones from another person's side, as in ZoneID{"team", ada.userID}.
    userID = device.container()->currentUser().value().userID;
  }
  std::shared_ptr<clouddb::CloudDatabase> own() { return device.container()->privateDatabase(); }
  // Zones of other owners that this person has joined. Requests here name the owner as well as the
  // zone, whereas an owner's requests through own() leave the owner out.
  std::shared_ptr<clouddb::CloudDatabase> shared() { return device.container()->sharedDatabase(); }

  SignedInDevice device;
  std::string email;
  std::string userID;
};

// Builds the record locally and sends nothing. It carries no change tag from an earlier save, so
// the tests use it with new record names and edit a fetched or saved copy when they mean to change
// an existing record.
Record note(const std::string& name, const ZoneID& zone, const std::string& text) {
  Record r("Note", RecordID{name, zone});
  r.set("text", FieldValue{text});
  return r;
}

// Two failures are folded into one result: the whole request may fail, or the request may succeed
// and this one record be refused. As a single record is sent, its outcome is element 0. The policy
// makes the save conditional, so a stale copy is answered with serverRecordChanged.
clouddb::CloudResult<Record> save(clouddb::CloudDatabase& db, const Record& r) {
  auto out = db.modifyRecords({r}, {}, SavePolicy::ifServerRecordUnchanged, false);
  if (!out) return std::unexpected(out.error());
  return out->saved.at(0).result;
}

// As in save, an error of the request and an error of the one record come back the same way, so a
// test can compare the code without asking at which level it arose.
clouddb::CloudResult<Record> fetch(clouddb::CloudDatabase& db, const RecordID& id) {
  auto out = db.records({id});
  if (!out) return std::unexpected(out.error());
  return out->at(0).result;
}

// The owner changes the people of a zone's share.
void editShare(clouddb::CloudDatabase& db, const std::string& zone,
               const std::function<void(std::vector<clouddb::Participant>&)>& edit) {
  // Starts from a fresh copy of the share because the save below is conditional on the version
  // read here. A failed ASSERT leaves only this helper, not the calling test, which goes on to its
  // next check.
  auto share = fetch(db, clouddb::zoneShareID(ZoneID{zone}));
  ASSERT_TRUE(share.has_value()) << share.error().text();
  edit(share->share()->participants);
  auto saved = save(db, *share);
  ASSERT_TRUE(saved.has_value()) << saved.error().text();
}

// What a sync engine told its owner, and the records it sends.
class EngineUser final : public clouddb::SyncEngineDelegate {
 public:
  // Stores what the event brings before waking the waiters, all under the lock, so a woken
  // predicate sees the complete event. Events of other kinds store nothing but still wake the
  // waiters, who check their predicate again and go back to sleep.
  void handleEvent(const clouddb::SyncEvent& event, clouddb::SyncEngine&) override {
    namespace ev = clouddb::event;
    std::lock_guard lock(mu_);
    if (auto* zones = std::get_if<ev::FetchedDatabaseChanges>(&event)) {
      for (const ZoneID& z : zones->deletions) deletedZones.push_back(z);
    } else if (auto* records = std::get_if<ev::FetchedRecordZoneChanges>(&event)) {
      // Keyed by record name alone, so a later version replaces the earlier one, and records of
      // the same name in two zones would share one entry.
      for (const Record& r : records->modifications) fetched.insert_or_assign(r.id().name, r);
    } else if (auto* sent = std::get_if<ev::SentRecordZoneChanges>(&event)) {
      for (const Record& r : sent->savedRecords) saved.push_back(r);
      for (const auto& f : sent->failedRecordSaves) failures.push_back(f.error.code());
    }
    changed_.notify_all();
  }
  // Pairs the engine's pending changes with the staged records. The lookup takes the lock itself,
  // so this method must not hold it while the batch is made. A pending ID that was not staged
  // yields no record.
  std::optional<clouddb::RecordZoneChangeBatch> nextRecordZoneChangeBatch(const clouddb::SendChangesContext& context,
                                                                          clouddb::SyncEngine& engine) override {
    return clouddb::RecordZoneChangeBatch::make(context, engine.state().pendingRecordZoneChanges(),
                                                [this](const RecordID& id) -> std::optional<Record> {
                                                  std::lock_guard lock(mu_);
                                                  auto it = staged_.find(id);
                                                  if (it == staged_.end()) return std::nullopt;
                                                  return it->second;
                                                });
  }
  // Call this before adding the pending change to the engine's state, so that the lookup finds the
  // record. Nothing removes a staged record, so the same one can be sent again by adding its ID
  // once more.
  void stage(const Record& r) {
    std::lock_guard lock(mu_);
    staged_.insert_or_assign(r.id(), r);
  }
  // Waits until `seen` holds of what the engine told.
  bool waitFor(const std::function<bool()>& seen) {
    // The predicate runs with the lock held, so it may read the public members directly but must
    // not call stage or waitFor, which would lock the same mutex twice. The result is false if the
    // time runs out with the predicate still unmet.
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kPatience, seen);
  }

  // Guarded by the lock; read them inside waitFor or once the engine is idle.
  std::vector<ZoneID> deletedZones;
  std::map<std::string, Record> fetched;
  std::vector<Record> saved;
  std::vector<CloudErrorCode> failures;

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::map<RecordID, Record> staged_;
};

// Turns an engine call with a completion callback into a blocking one. The callback refers to the
// promise on this stack frame, which stays alive because the function waits for it. The result
// passed to the callback is dropped: tests look at the delegate's records instead. The callback
// must come exactly once, as a second set_value would throw and a missing one would block for
// good.
void runToEnd(const std::function<void(clouddb::SyncEngine::Done)>& start) {
  std::promise<void> done;
  start([&](clouddb::CloudResult<void>) { done.set_value(); });
  done.get_future().wait();
}

// Builds an engine with no saved state and with delays of milliseconds, so that automatic sending,
// fetching and retrying fit well within kPatience. With `automatic` false, the tests start each
// fetch and send themselves and so decide which changes fall into which fetch.
std::unique_ptr<clouddb::SyncEngine> engineOver(std::shared_ptr<clouddb::CloudDatabase> db,
                                                std::shared_ptr<EngineUser> user, bool automatic) {
  clouddb::SyncEngineTiming timing;
  timing.sendDelay = 20ms;
  timing.fetchDelay = 20ms;
  timing.retryBase = 50ms;
  return std::make_unique<clouddb::SyncEngine>(clouddb::SyncEngineConfiguration{
      .database = std::move(db), .state = std::nullopt, .delegate = std::move(user), .automaticallySync = automatic,
      .timing = timing});
}

// Follows one zone through its whole sharing life in sequence: read-only, read-write, taken off,
// joined and left, joined again and deleted. Each step relies on the state the one before it left
// behind, so the order matters.
TEST(ServerSharing, TwoPeopleWithEnginesShareAZoneByInvitationLinks) {
  ServerProcess& server = sharedServer();
  Person ada(server, "Ada", "Ames");
  Person ben(server, "Ben", "Bell");
  const std::string team = "team";
  auto adaDB = ada.own();
  ASSERT_TRUE(adaDB->modifyZones({ZoneID{team}, ZoneID{"private-notes"}}, {}).has_value());
  ASSERT_TRUE(save(*adaDB, Record::zoneShare(ZoneID{team}, "Team")).has_value());
  ASSERT_TRUE(save(*adaDB, note("n1", ZoneID{team}, "by ada")).has_value());
  ASSERT_TRUE(save(*adaDB, note("secret", ZoneID{"private-notes"}, "ada only")).has_value());

  // Ada's engine fetches whenever a notice says her database changed.
  auto adaUser = std::make_shared<EngineUser>();
  auto adaEngine = engineOver(adaDB, adaUser, true);
  // Besides showing that the first fetch worked, this puts n1 into the map, so the later wait for
  // Ben's text can use at("n1") without throwing.
  ASSERT_TRUE(adaUser->waitFor([&] { return adaUser->fetched.contains("n1"); }));

  // Ben opens a read-only link: Ada's name and contact, then the zone.
  auto link = ada.device.accounts->invite(team, SharePermission::readOnly);
  ASSERT_TRUE(link.has_value()) << link.error().text();
  auto metadata = ben.device.container()->shareMetadata(link->link);
  ASSERT_TRUE(metadata.has_value()) << metadata.error().text();
  EXPECT_EQ(metadata->ownerIdentity.name, (clouddb::PersonName{"Ada", "Ames"}));
  EXPECT_EQ(metadata->ownerIdentity.email, ada.email);
  // Ada created the zone as plain "team"; to Ben it is "team" together with Ada's user ID. This is
  // the form he needs in every request to his shared database.
  EXPECT_EQ(metadata->zone, (ZoneID{team, ada.userID}));
  EXPECT_EQ(metadata->permission, SharePermission::readOnly);
  ASSERT_TRUE(ben.device.container()->accept(*metadata).has_value());
  const ZoneID shared = metadata->zone;

  auto benUser = std::make_shared<EngineUser>();
  auto benEngine = engineOver(ben.shared(), benUser, false);
  runToEnd([&](auto done) { benEngine->fetchChanges({}, done); });
  ASSERT_TRUE(benUser->waitFor([&] { return benUser->fetched.contains("n1"); }));
  Record edit = benUser->fetched.at("n1");  // the engine is idle
  // Changes the fetched copy instead of building a new note, so the save is an edit of Ada's
  // record. That is why the creator is later expected to be Ada and only the last modifier Ben.
  edit.set("text", FieldValue{std::string("by ben")});

  // Read-only: the save is refused with 10.
  benUser->stage(edit);
  // The engine is told only the ID here; the record itself comes from the staged map when the
  // engine asks for a batch.
  benEngine->state().add({clouddb::PendingRecordZoneChange{clouddb::PendingRecordZoneChange::Kind::saveRecord, edit.id()}});
  runToEnd([&](auto done) { benEngine->sendChanges({}, done); });
  ASSERT_TRUE(benUser->waitFor([&] { return !benUser->failures.empty(); }));
  EXPECT_EQ(benUser->failures.back(), CloudErrorCode::permissionFailure);

  // Read-write: the save lands with creator Ada and modifier Ben, and Ada's
  // engine hears of it through her channel.
  editShare(*adaDB, team, [&](auto& people) {
    for (auto& p : people) {
      if (p.identity.userID == ben.userID) p.permission = SharePermission::readWrite;
    }
  });
  // The edit is still staged from the refused attempt, so adding its ID again is enough to send
  // the same record under the new permission.
  benEngine->state().add({clouddb::PendingRecordZoneChange{clouddb::PendingRecordZoneChange::Kind::saveRecord, edit.id()}});
  runToEnd([&](auto done) { benEngine->sendChanges({}, done); });
  ASSERT_TRUE(benUser->waitFor([&] { return !benUser->saved.empty(); }));
  EXPECT_EQ(benUser->saved.back().system()->creator, ada.userID);
  EXPECT_EQ(benUser->saved.back().system()->lastModifier, ben.userID);
  ASSERT_TRUE(adaUser->waitFor([&] { return *adaUser->fetched.at("n1").get<std::string>("text") == "by ben"; }));

  // A participant sees no other zone of the owner's, whatever it asks.
  EXPECT_EQ(fetch(*ben.shared(), RecordID{"secret", ZoneID{"private-notes", ada.userID}}).error().code(),
            CloudErrorCode::zoneNotFound);
  // The same zone asked for through Ben's private database. Both routes answer as if there were no
  // such zone, not with a permission error that would confirm it exists.
  EXPECT_EQ(fetch(*ben.own(), RecordID{"secret", ZoneID{"private-notes", ada.userID}}).error().code(),
            CloudErrorCode::zoneNotFound);

  // Ada takes Ben off: his shared database stops listing the zone.
  editShare(*adaDB, team, [&](auto& people) {
    std::erase_if(people, [&](const auto& p) { return p.identity.userID == ben.userID; });
  });
  runToEnd([&](auto done) { benEngine->fetchChanges({}, done); });
  // This is the first deletion Ben's engine has reported. The count is cumulative, so the deletion
  // of the zone by Ada further down is expected to make it two.
  ASSERT_TRUE(benUser->waitFor([&] { return benUser->deletedZones.size() == 1; }));
  EXPECT_EQ(benUser->deletedZones[0], shared);
  EXPECT_TRUE(ben.shared()->allZones().value().empty());
  EXPECT_EQ(fetch(*ben.shared(), RecordID{"n1", shared}).error().code(), CloudErrorCode::zoneNotFound);

  // A second link, accepted, then left.
  auto second = ada.device.accounts->invite(team, SharePermission::readWrite);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(ben.device.container()->accept(ben.device.container()->shareMetadata(second->link).value()).has_value());
  EXPECT_EQ(ben.shared()->allZones().value(), std::vector<ZoneID>{shared});
  // A participant leaves by deleting the zone's share record through the shared database. This
  // ends only their own part: the owner can still fetch the share afterwards.
  ASSERT_TRUE(ben.shared()->deleteRecord(clouddb::zoneShareID(shared)).has_value());
  EXPECT_TRUE(ben.shared()->allZones().value().empty());
  auto ownerView = fetch(*adaDB, clouddb::zoneShareID(ZoneID{team}));
  ASSERT_TRUE(ownerView.has_value());
  // Leaving keeps the entry and marks it removed, so there are still two participants: Ada at
  // index 0 and Ben at index 1. Being taken off by the owner is different, as there the entry
  // itself is erased.
  ASSERT_EQ(ownerView->share()->participants.size(), 2u);
  EXPECT_EQ(ownerView->share()->participants[1].acceptance, AcceptanceStatus::removed);

  // A third, and then Ada deletes the zone: Ben's feed says so, and the zone answers 28.
  auto third = ada.device.accounts->invite(team, SharePermission::readOnly);
  ASSERT_TRUE(third.has_value());
  ASSERT_TRUE(ben.device.container()->accept(ben.device.container()->shareMetadata(third->link).value()).has_value());
  // Fetches while Ben is a member again, so the engine knows the zone before Ada deletes it. The
  // next fetch then has a deletion to report, which becomes entry 1.
  runToEnd([&](auto done) { benEngine->fetchChanges({}, done); });
  // The request and the single zone's deletion each have a result of their own, and both must
  // succeed: value() throws if the request failed, and the element's result covers the zone.
  ASSERT_TRUE(adaDB->modifyZones({}, {ZoneID{team}}).value().deleted.at(0).result.has_value());
  runToEnd([&](auto done) { benEngine->fetchChanges({}, done); });
  ASSERT_TRUE(benUser->waitFor([&] { return benUser->deletedZones.size() == 2; }));
  EXPECT_EQ(benUser->deletedZones[1], shared);
  // A zone its owner deleted answers differently from one Ben was merely taken off, which gave
  // zoneNotFound above, so a client can tell the two apart.
  EXPECT_EQ(ben.shared()->recordZoneChanges(shared, std::nullopt).error().code(), CloudErrorCode::userDeletedZone);
}

TEST(ServerSharing, BadInvitationsAreRefusedAndGrantNothing) {
  ServerProcess& server = sharedServer();
  Person ada(server, "Ada", "Ames");
  Person ben(server, "Ben", "Bell");
  Person cyd(server, "Cyd", "Cole");
  auto adaDB = ada.own();
  ASSERT_TRUE(adaDB->modifyZones({ZoneID{"team"}, ZoneID{"unshared"}}, {}).has_value());
  ASSERT_TRUE(save(*adaDB, Record::zoneShare(ZoneID{"team"}, "Team")).has_value());
  auto container = [](Person& p) { return p.device.container(); };

  // Ben spends this link first, so Cyd's attempt in the table below is its second use.
  auto used = ada.device.accounts->invite("team", SharePermission::readOnly).value();
  ASSERT_TRUE(container(ben)->accept(container(ben)->shareMetadata(used.link).value()).has_value());
  auto revoked = ada.device.accounts->invite("team", SharePermission::readWrite).value();
  ASSERT_TRUE(ada.device.accounts->revokeInvitation(revoked.id).has_value());
  // Left unspent and unrevoked, since several checks need it live: Ada's attempt on her own link,
  // the forged variant, Ben's attempt to revoke it and the look at its stored hash.
  auto own = ada.device.accounts->invite("team", SharePermission::readWrite).value();
  std::string forged = own.link;
  // Changes only the last character of the secret and guarantees a difference: a link ending in 7
  // then ends in 0, and one ending in 0 ends in 1. The rest still points at a real invitation.
  forged.back() = forged.back() == '0' ? '1' : '0';

  struct Case {
    const char* what;
    Person* who;
    std::string link;
    CloudErrorCode code;
    std::string message;
  };
  for (const Case& c : {Case{"used twice", &cyd, used.link, CloudErrorCode::permissionFailure, "this invitation has been used"},
                        Case{"revoked", &cyd, revoked.link, CloudErrorCode::permissionFailure, "this invitation was revoked"},
                        Case{"own", &ada, own.link, CloudErrorCode::invalidArguments, "one cannot accept one's own invitation"},
                        Case{"forged secret", &cyd, forged, CloudErrorCode::unknownItem, "no invitation at this address"},
                        Case{"not a link", &cyd, "https://elsewhere/nothing", CloudErrorCode::unknownItem,
                             "no share at this address"}}) {
    SCOPED_TRACE(c.what);
    // The metadata is put together by hand instead of being read with shareMetadata, so each bad
    // link reaches accept itself and the refusal must come from there. Only the URL varies between
    // the cases.
    Record share = Record::zoneShare(ZoneID{"team", ada.userID}, "");
    share.share()->url = c.link;
    const clouddb::ShareMetadata metadata{share, share.id().zone, {}, clouddb::ShareRole::privateUser,
                                          SharePermission::readOnly, AcceptanceStatus::pending};
    auto accepted = container(*c.who)->accept(metadata);
    ASSERT_FALSE(accepted.has_value());
    EXPECT_EQ(accepted.error().code(), c.code);
    EXPECT_EQ(accepted.error().message(), c.message);
  }
  // Cyd tried four of the five links. Refusals alone would not show that nothing was granted, so
  // the list of zones is checked as well.
  EXPECT_TRUE(cyd.shared()->allZones().value().empty());
  // Ben holds what the link was made with, and no more.
  EXPECT_EQ(save(*ben.shared(), note("n", ZoneID{"team", ada.userID}, "x")).error().code(),
            CloudErrorCode::permissionFailure);
  // An invitation needs a shared zone, and the owner's own.
  EXPECT_EQ(ada.device.accounts->invite("unshared", SharePermission::readOnly).error().code(),
            CloudErrorCode::invalidArguments);
  // The zone name is looked up among the caller's own zones, and Ben owns no "team", so membership
  // in Ada's zone does not help him. Ada's "unshared" does exist but has no share, which gives the
  // other error.
  EXPECT_EQ(ben.device.accounts->invite("team", SharePermission::readOnly).error().code(), CloudErrorCode::zoneNotFound);
  EXPECT_EQ(ben.device.accounts->revokeInvitation(own.id).error().code(), CloudErrorCode::unknownItem);

  // Only the hash of a link's secret is kept.
  const std::string secret = own.link.substr(own.link.rfind('.') + 1);
  sqlite3* db = nullptr;
  // Opens the database file of the running server, read-only so that the test cannot change what
  // the server is using.
  ASSERT_EQ(sqlite3_open_v2((server.data() + "/sync.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT hash FROM invitations WHERE id = ?", -1, &st, nullptr);
  sqlite3_bind_text(st, 1, own.id.c_str(), -1, SQLITE_TRANSIENT);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // A hash is raw bytes and may contain zeros, so the string is built with the column's length and
  // not as C text.
  const std::string hash(static_cast<const char*>(sqlite3_column_blob(st, 0)), sqlite3_column_bytes(st, 0));
  EXPECT_EQ(hash, pushwire::crypto::sha256(secret));
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// A link made for a person is theirs only while the share names them: taken
// off, they can neither read what it leads to nor join with it, and the
// owner's revocation keeps it dead when they are named again. On SQLite,
// and on PostgreSQL with the owner and the guests on two instances.
TEST(ServerSharing, ALinkMadeForAPersonDiesWithTheirPlaceOnTheShare) {
  // For SQLite both references are the same server; for PostgreSQL they are two instances, so what
  // Ada does on one must take effect for Ben and Cyd on the other.
  struct Service {
    const char* name;
    ServerProcess& owners;
    ServerProcess& guests;
  };
  for (const Service& service : {Service{"SQLite", sharedServer(), sharedServer()},
                                 Service{"PostgreSQL", postgresServer(false), postgresServer(true)}}) {
    SCOPED_TRACE(service.name);
    Person ada(service.owners, "Ada", "Ames");
    Person ben(service.guests, "Ben", "Bell");
    Person cyd(service.guests, "Cyd", "Cole");
    auto adaDB = ada.own();
    const ZoneID team{"team"};
    ASSERT_TRUE(adaDB->modifyZones({team}, {}).has_value());
    ASSERT_TRUE(save(*adaDB, Record::zoneShare(team, "Team")).has_value());
    ASSERT_TRUE(save(*adaDB, note("n1", team, "by ada")).has_value());
    // Adds an entry known only by its e-mail address, with no user ID, as nobody has joined yet.
    // Its readWrite permission matters below, where a link with less is made for the same entry.
    auto name = [&](const std::string& email) {
      editShare(*adaDB, "team", [&](auto& people) {
        clouddb::Participant p;
        p.permission = SharePermission::readWrite;
        p.identity.email = email;
        people.push_back(p);
      });
    };
    auto unname = [&](const std::string& email) {
      editShare(*adaDB, "team", [&](auto& people) {
        std::erase_if(people, [&](const auto& p) { return p.identity.email == email; });
      });
    };

    EXPECT_EQ(ada.device.accounts->invite("team", SharePermission::readWrite, ben.email).error().code(),
              CloudErrorCode::invalidArguments)
        << "a link for someone the share does not name";
    name(ben.email);
    auto forBen = ada.device.accounts->invite("team", SharePermission::readWrite, ben.email);
    ASSERT_TRUE(forBen.has_value()) << forBen.error().text();
    ASSERT_TRUE(ben.device.container()->shareMetadata(forBen->link).has_value()) << "Ben may read it while named";
    // Keeps what the link showed while Ben was named. After he is taken off, reading fails, so
    // only this older copy lets the test reach accept and see it refused too.
    const auto offered = ben.device.container()->shareMetadata(forBen->link).value();

    // Taken off: the link shows nothing and joins no one, not even with
    // what it showed before.
    unname(ben.email);
    auto read = ben.device.container()->shareMetadata(forBen->link);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code(), CloudErrorCode::permissionFailure);
    EXPECT_EQ(read.error().message(), "this invitation was withdrawn");
    auto joined = ben.device.container()->accept(offered);
    ASSERT_FALSE(joined.has_value());
    EXPECT_EQ(joined.error().message(), "this invitation was withdrawn");
    EXPECT_TRUE(ben.shared()->allZones().value().empty());
    EXPECT_EQ(fetch(*ben.shared(), RecordID{"n1", ZoneID{"team", ada.userID}}).error().code(),
              CloudErrorCode::zoneNotFound);
    auto people = fetch(*adaDB, clouddb::zoneShareID(team)).value().share()->participants;
    EXPECT_EQ(people.size(), 1u) << "the owner alone";

    // The owner revokes what was made for Ben: named again, the old link stays dead.
    ASSERT_TRUE(ada.device.accounts->revokeInvitationsFor("team", ben.email).has_value());
    name(ben.email);
    // The message has moved from "withdrawn" to "revoked". Naming Ben again lifts the first
    // obstacle but not the second, which belongs to the invitation and not to the participant
    // list.
    EXPECT_EQ(ben.device.container()->shareMetadata(forBen->link).error().message(), "this invitation was revoked");

    // A new link for Ben, forwarded to Cyd: Cyd takes Ben's place, and no more.
    auto again = ada.device.accounts->invite("team", SharePermission::readOnly, ben.email).value();
    ASSERT_TRUE(cyd.device.container()->accept(cyd.device.container()->shareMetadata(again.link).value()).has_value());
    people = fetch(*adaDB, clouddb::zoneShareID(team)).value().share()->participants;
    // Two and not three: Cyd took over the entry made for Ben. That entry was named with
    // readWrite, but the link was made readOnly, and the link's permission is what Cyd ends up
    // with.
    ASSERT_EQ(people.size(), 2u);
    EXPECT_EQ(people[1].identity.userID, cyd.userID);
    EXPECT_EQ(people[1].permission, SharePermission::readOnly);
    EXPECT_EQ(people[1].acceptance, AcceptanceStatus::accepted);
  }
}

TEST(ServerSharing, ARestartKeepsSharesInvitationsAndAssetsAndTheChannelComesBack) {
  base::testing::TempDir folder("norvo-server");
  // A server of its own, since stopping the shared one would disturb the other tests. The folder
  // is declared first and so outlives the server whose data it holds.
  ServerProcess server(NORVO_SERVER_PROGRAM, (folder.path() / "data").string());
  ASSERT_TRUE(server.start()) << server.startOutput << server.log();
  Person ada(server, "Ada", "Ames");
  Person ben(server, "Ben", "Bell");
  Person cyd(server, "Cyd", "Cole");
  auto adaDB = ada.own();
  ASSERT_TRUE(adaDB->modifyZones({ZoneID{"team"}}, {}).has_value());
  ASSERT_TRUE(save(*adaDB, Record::zoneShare(ZoneID{"team"}, "Team")).has_value());
  auto forBen = ada.device.accounts->invite("team", SharePermission::readWrite).value();
  auto forCyd = ada.device.accounts->invite("team", SharePermission::readOnly).value();
  ASSERT_TRUE(ben.device.container()->accept(ben.device.container()->shareMetadata(forBen.link).value()).has_value());

  // Ben's channel: every notice of his shared database.
  std::mutex mu;
  std::condition_variable cv;
  int notices = 0;
  // The callback may run on another thread, hence the mutex around the counter. The mutex,
  // condition variable and counter are declared before the watch, so they are destroyed after it.
  auto watch = ben.shared()->watch([&] {
    std::lock_guard lock(mu);
    ++notices;
    cv.notify_all();
  });
  // Waits for a running total, not for the next signal, so a notice that arrived before the call
  // still counts and is not missed.
  auto noticed = [&](int atLeast) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kPatience, [&] { return notices >= atLeast; });
  };
  ASSERT_TRUE(noticed(1));  // connected
  const std::string fontBytes = "a font kept across a restart " + uniqueAccountName("f");
  const auto fontFile = folder.path() / "font.otf";
  // The stream is a temporary, closed and flushed at the end of this statement, so the file is
  // complete on disk before the asset made from it is saved.
  std::ofstream(fontFile, std::ios::binary) << fontBytes;
  Record font = note("n1", ZoneID{"team"}, "one");
  font.set("file", FieldValue{clouddb::Asset{fontFile}});
  ASSERT_TRUE(save(*adaDB, font).has_value());
  ASSERT_TRUE(noticed(2));

  const int port = server.port;
  server.stop();
  // Takes the same port again, because the devices signed in earlier still hold the old address
  // and must find the server there.
  ASSERT_TRUE(server.start("127.0.0.1:" + std::to_string(port))) << server.startOutput << server.log();
  // Back on the channel, Ben is told to look (it may have missed something);
  // after that, the next change reaches him as well.
  int before = 0;
  {
    std::lock_guard lock(mu);
    before = notices;
  }
  ASSERT_TRUE(noticed(before + 1));
  {
    std::lock_guard lock(mu);
    // Counted anew after the notice for reconnecting, so that the wait after the save needs one
    // more: with 3 notices here, it waits for the fourth.
    before = notices;
  }
  ASSERT_TRUE(save(*adaDB, note("n2", ZoneID{"team"}, "two")).has_value());
  ASSERT_TRUE(noticed(before + 1));

  // The share, its people and the unused invitation are all still there.
  const ZoneID shared{"team", ada.userID};
  EXPECT_EQ(ben.shared()->allZones().value(), std::vector<ZoneID>{shared});
  EXPECT_TRUE(fetch(*ben.shared(), RecordID{"n2", shared}).has_value());
  auto withFont = fetch(*ben.shared(), RecordID{"n1", shared});
  ASSERT_TRUE(withFont.has_value()) << withFont.error().text();
  std::ifstream in(withFont->get<clouddb::Asset>("file")->file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), fontBytes);
  ASSERT_TRUE(cyd.device.container()->accept(cyd.device.container()->shareMetadata(forCyd.link).value()).has_value());
  auto people = fetch(*adaDB, clouddb::zoneShareID(ZoneID{"team"})).value().share()->participants;
  // Ada, Ben and Cyd, in the order they came to the share. Cyd joined only after the restart, with
  // a link made before it, and still gets that link's readOnly.
  ASSERT_EQ(people.size(), 3u);
  EXPECT_EQ(people[1].identity.userID, ben.userID);
  EXPECT_EQ(people[1].permission, SharePermission::readWrite);
  EXPECT_EQ(people[2].identity.userID, cyd.userID);
  EXPECT_EQ(people[2].permission, SharePermission::readOnly);
}

// A member's shared feed while the member joins, leaves and joins again and
// the owner keeps changing the zones: each token brings the zones changed
// since, in the order of their latest change, on either store.
TEST(ServerSharing, AMembersFeedFollowsJoiningLeavingAndRejoiningWhileTheZonesChange) {
  for (bool onPostgres : {false, true}) {
    SCOPED_TRACE(onPostgres ? "PostgreSQL" : "SQLite");
    ServerProcess& server = onPostgres ? postgresServer(false) : sharedServer();
    Person ada(server, "Ada", "Ames");
    Person ben(server, "Ben", "Bell");
    auto adaDB = ada.own();
    ASSERT_TRUE(adaDB->modifyZones({ZoneID{"team"}, ZoneID{"side"}}, {}).has_value());
    ASSERT_TRUE(save(*adaDB, Record::zoneShare(ZoneID{"team"}, "Team")).has_value());
    ASSERT_TRUE(save(*adaDB, Record::zoneShare(ZoneID{"side"}, "Side")).has_value());
    // Makes a new link for each joining, since a link can be used only once and Ben joins "team"
    // twice. A failed ASSERT leaves only the lambda.
    const auto join = [&](const std::string& zone) {
      auto link = ada.device.accounts->invite(zone, SharePermission::readWrite);
      ASSERT_TRUE(link.has_value()) << link.error().text();
      auto c = ben.device.container();
      ASSERT_TRUE(c->accept(c->shareMetadata(link->link).value()).has_value());
    };
    // The text doubles as the record's name, so each call with a new text creates another record
    // and needs no change tag from an earlier one.
    const auto change = [&](const std::string& zone, const std::string& text) {
      ASSERT_TRUE(save(*adaDB, note(text, ZoneID{zone}, text)).has_value());
    };
    // What a feed brought since its last token, one page of `limit` at a
    // time: "+zone" changed, "-zone" deleted.
    struct Feed {
      std::shared_ptr<clouddb::CloudDatabase> db;
      std::optional<clouddb::ChangeToken> token = std::nullopt;
      // Follows the pages until none is left and keeps the last token, so the next call starts
      // where this one ended. With a limit of 1 and two changed zones it takes two pages but
      // returns the same list. Within a page changed zones are listed before deleted ones,
      // whatever order they happened in.
      std::vector<std::string> since(int limit = 0) {
        std::vector<std::string> out;
        for (bool more = true; more;) {
          auto page = db->databaseChanges(token, limit);
          EXPECT_TRUE(page.has_value()) << page.error().text();
          if (!page) return out;
          for (const ZoneID& z : page->changedZones) out.push_back("+" + z.name);
          for (const ZoneID& z : page->deletedZones) out.push_back("-" + z.name);
          token = page->token;
          more = page->moreComing;
        }
        return out;
      }
    };
    using Seen = std::vector<std::string>;
    Feed bens{ben.shared()}, adas{adaDB};
    // Takes in the creation of both zones, so that Ada's later lists contain only what happens
    // from here on.
    EXPECT_EQ(adas.since(), (Seen{"+team", "+side"}));

    change("team", "before-ben");
    EXPECT_EQ(bens.since(), Seen{});
    join("team");
    EXPECT_EQ(bens.since(), Seen{"+team"});
    change("side", "not-bens");
    EXPECT_EQ(bens.since(), Seen{});
    join("side");
    change("team", "t1");
    change("side", "s1");
    // Ben joined "side" before the change to "team", yet "side" comes last: t1 was followed by s1,
    // and a zone stands at its latest change and appears once. The limit of 1 checks that this
    // order holds across pages.
    EXPECT_EQ(bens.since(1), (Seen{"+team", "+side"}));
    EXPECT_EQ(bens.since(), Seen{});
    EXPECT_EQ(adas.since(), (Seen{"+team", "+side"}));

    // Leaving: the zone goes, and the owner's changes meanwhile stay away.
    ASSERT_TRUE(ben.shared()->deleteRecord(clouddb::zoneShareID(ZoneID{"team", ada.userID})).has_value());
    EXPECT_EQ(bens.since(), Seen{"-team"});
    change("team", "while-away");
    change("side", "s2");
    // Only "side" shows up, although "team" changed as well while Ben was away.
    EXPECT_EQ(bens.since(), Seen{"+side"});

    // Back again: the zone returns and follows its changes once more.
    join("team");
    EXPECT_EQ(bens.since(), Seen{"+team"});
    change("team", "t2");
    ASSERT_TRUE(save(*ben.shared(), note("by-ben", ZoneID{"side", ada.userID}, "b")).has_value());
    // Ben's own save counts as a change in his feed and in Ada's, and as it came after t2 it puts
    // "side" behind "team" in both.
    EXPECT_EQ(bens.since(), (Seen{"+team", "+side"}));
    EXPECT_EQ(adas.since(), (Seen{"+team", "+side"}));

    // Taken off, and the owner deletes the other zone.
    editShare(*adaDB, "team", [&](auto& people) {
      std::erase_if(people, [&](const auto& p) { return p.identity.userID == ben.userID; });
    });
    change("team", "t3");
    ASSERT_TRUE(adaDB->modifyZones({}, {ZoneID{"side"}}).value().deleted.at(0).result.has_value());
    EXPECT_EQ(bens.since(), (Seen{"-team", "-side"}));
    EXPECT_EQ(adas.since(), (Seen{"+team", "-side"}));

    // From the start, each zone once, as it stands now.
    EXPECT_EQ(Feed{ben.shared()}.since(), (Seen{"-team", "-side"}));
    EXPECT_EQ(Feed{adaDB}.since(1), (Seen{"+team", "-side"}));
  }
}

// Conditional saves racing on one record of a shared zone through two
// instances on PostgreSQL: each round exactly one wins, every other one is
// given the winner's version, and the winner's tag is the one kept.
TEST(ServerSharing, OnPostgresRacingConditionalSavesLetOneWinAndTellTheOthersWhatWon) {
  ServerProcess& one = postgresServer(false);
  ServerProcess& two = postgresServer(true);
  Person ada(one, "Ada", "Ames");
  auto adaDB = ada.own();
  ASSERT_TRUE(adaDB->modifyZones({ZoneID{"race"}}, {}).has_value());
  ASSERT_TRUE(save(*adaDB, Record::zoneShare(ZoneID{"race"}, "Race")).has_value());
  constexpr int kRacers = 4;
  std::vector<std::unique_ptr<Person>> racers;
  for (int i = 0; i < kRacers; ++i) {
    // Even racers use the first instance and odd ones the second, so saves compete both within one
    // server and between the two.
    racers.push_back(std::make_unique<Person>(i % 2 ? two : one, "Racer", std::to_string(i)));
    auto link = ada.device.accounts->invite("race", SharePermission::readWrite).value().link;
    auto c = racers.back()->device.container();
    ASSERT_TRUE(c->accept(c->shareMetadata(link).value()).has_value());
  }
  const ZoneID zone{"race", ada.userID};
  auto first = save(*racers[0]->shared(), note("r", zone, "start"));
  ASSERT_TRUE(first.has_value()) << first.error().text();
  Record current = *first;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // One slot for each racer, sized before the threads start. Each thread writes only its own
    // slot and the results are read after the join, so no lock is needed.
    std::vector<std::optional<clouddb::CloudResult<Record>>> results(kRacers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kRacers; ++i) {
      threads.emplace_back([&, i] {
        // Every racer starts from the same version and so sends the same change tag; once one save
        // has landed, that tag is stale for the rest.
        Record mine = current;
        // Unique to round and racer, such as "2-1" for racer 1 in round 2, so the text shows whose
        // save was kept.
        mine.set("text", FieldValue{fmt::format("{}-{}", round, i)});
        results[i] = save(*racers[i]->shared(), mine);
      });
    }
    for (auto& t : threads) t.join();
    const auto won = std::find_if(results.begin(), results.end(), [](const auto& r) { return r->has_value(); });
    ASSERT_NE(won, results.end());
    const Record winner = won->value().value();
    for (const auto& r : results) {
      if (&r == &*won) continue;
      ASSERT_FALSE(r->has_value()) << "a second save won";
      EXPECT_EQ(r->error().code(), CloudErrorCode::serverRecordChanged) << r->error().text();
      ASSERT_NE(r->error().serverRecord(), nullptr);
      // The error carries the record now on the server. Comparing its tag and text with the
      // winner's shows that the loser got the version that beat it, not the one it started from.
      EXPECT_EQ(*r->error().serverRecord()->changeTag(), *winner.changeTag());
      EXPECT_EQ(*r->error().serverRecord()->get<std::string>("text"), *winner.get<std::string>("text"));
    }
    auto kept = fetch(*ada.own(), RecordID{"r", ZoneID{"race"}});
    ASSERT_TRUE(kept.has_value()) << kept.error().text();
    EXPECT_EQ(*kept->changeTag(), *winner.changeTag());
    EXPECT_NE(*winner.changeTag(), *current.changeTag());
    // The next round must start from the winner's version, or every save in it would be stale and
    // none could win. The check above that the tag changed is what makes the old one stale.
    current = winner;
  }
}

TEST(ServerSharing, OnPostgresAChangeThroughOneInstanceWakesAChannelOnTheOtherAcrossARestart) {
  // The test stops its database: one of its own, so that the binary's other
  // tests keep theirs.
  PostgresServer database;
  ASSERT_TRUE(database.ok) << database.problem;
  base::testing::TempDir folder("norvo-server");
  const std::string url = database.newDatabase();
  ServerProcess one(NORVO_SERVER_PROGRAM, (folder.path() / "data").string());
  ServerProcess two(NORVO_SERVER_PROGRAM, (folder.path() / "data").string());
  // Both processes get the same database URL, which is what lets a change made through one
  // instance reach a channel held by the other.
  one.extraArgs = two.extraArgs = {"--postgres", url};
  ASSERT_TRUE(one.start()) << one.startOutput << one.log();
  ASSERT_TRUE(two.start()) << two.startOutput << two.log();
  Person ada(one, "Ada", "Ames");
  Person ben(two, "Ben", "Bell");
  auto adaDB = ada.own();
  ASSERT_TRUE(adaDB->modifyZones({ZoneID{"team"}}, {}).has_value());
  ASSERT_TRUE(save(*adaDB, Record::zoneShare(ZoneID{"team"}, "Team")).has_value());
  auto forBen = ada.device.accounts->invite("team", SharePermission::readWrite).value();
  ASSERT_TRUE(ben.device.container()->accept(ben.device.container()->shareMetadata(forBen.link).value()).has_value());

  std::mutex mu;
  std::condition_variable cv;
  int notices = 0;
  auto watch = ben.shared()->watch([&] {
    std::lock_guard lock(mu);
    ++notices;
    cv.notify_all();
  });
  auto count = [&] {
    std::lock_guard lock(mu);
    return notices;
  };
  auto noticed = [&](int atLeast) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, kPatience, [&] { return notices >= atLeast; });
  };
  ASSERT_TRUE(noticed(1));  // connected
  ASSERT_TRUE(save(*adaDB, note("n1", ZoneID{"team"}, "one")).has_value());
  ASSERT_TRUE(noticed(2));

  // While the database is down, requests fail as a passing outage.
  database.stop();
  auto during = save(*adaDB, note("n2", ZoneID{"team"}, "two"));
  ASSERT_FALSE(during.has_value());
  // This is the code storeFailure gives when the store is unavailable; other store failures become
  // internalError, which would not tell the client that the outage may pass.
  EXPECT_EQ(during.error().code(), clouddb::CloudErrorCode::serviceUnavailable) << during.error().text();
  // Taken before the database comes back, so the notice that follows its return is sure to be
  // counted as new.
  int before = count();
  ASSERT_TRUE(database.start()) << database.problem;
  // Ben's instance listens again and tells his channel to fetch; then the
  // next change reaches him across the instances as before.
  ASSERT_TRUE(noticed(before + 1));
  before = count();
  // Uses a new record name, so the result does not depend on what became of n2, whose save failed
  // during the outage.
  auto after = save(*adaDB, note("n3", ZoneID{"team"}, "three"));
  ASSERT_TRUE(after.has_value()) << after.error().text();
  ASSERT_TRUE(noticed(before + 1));
  // A notice only says that something changed, so Ben also reads the record through his own
  // instance.
  EXPECT_TRUE(fetch(*ben.shared(), RecordID{"n3", ZoneID{"team", ada.userID}}).has_value());
}

}  // namespace sharing
}  // namespace norvo::server::testing
