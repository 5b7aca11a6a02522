// norvo-server as its devices and its operator meet it: real sign-ins with
// codes, devices of one account and of another, restarts and kills, bad
// input, names that look like SQL, and the certificate's checks.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <future>
#include <latch>
#include <thread>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "server/store/store.h"
#include "server/testing/raw_session.h"
#include "server/testing/server_process.h"
#include "server/testing/signed_in_device.h"
#include "sync/clouddb/sync_engine.h"
#include "sync/clouddb/wire.h"

namespace norvo::server::testing {

// newAccount gives each account on it a name from uniqueAccountName, because adding a name still
// in use is refused.
ServerProcess& sharedServer();
// `second` picks one of two instances, so that a test can change an account through one and watch
// the effect through the other.
ServerProcess& postgresServer(bool second);

namespace {

using namespace std::chrono_literals;
using clouddb::AccountStatus;
using clouddb::CloudErrorCode;
using clouddb::FieldValue;
using clouddb::Record;
using clouddb::RecordID;
using clouddb::SavePolicy;
using clouddb::ZoneID;
using Json = nlohmann::json;

// A server of the test's own, for what would disturb the shared one.
class OwnServer {
 public:
  OwnServer() : server(NORVO_SERVER_PROGRAM, (folder.path() / "data").string()) {}
  // Port 0 lets the system pick a free port. A test that restarts its server passes the earlier
  // port instead, since devices signed in before go on using the address they were given.
  bool start(const std::string& listen = "127.0.0.1:0") {
    const bool ok = server.start(listen);
    EXPECT_TRUE(ok) << server.startOutput << server.log();
    return ok;
  }
  // Declared before `server`, because the constructor reads the folder's path to build the server;
  // members are destroyed in reverse, so the folder also outlasts the process object that uses it.
  base::testing::TempDir folder{"norvo-server"};
  ServerProcess server;
};

// A device signed in to a new account of `server`.
std::unique_ptr<SignedInDevice> newAccount(const ServerProcess& server, const std::string& name = "user") {
  auto device = std::make_unique<SignedInDevice>();
  const std::string code = server.addUser(uniqueAccountName(name));
  // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a function that returns
  // the device cannot do. The error's text in the line on sign-in is read only when that check
  // fails.
  EXPECT_FALSE(code.empty());
  auto signedIn = device->signIn(server, code);
  EXPECT_TRUE(signedIn.has_value()) << signedIn.error().text();
  return device;
}

Record note(const std::string& name, const ZoneID& zone, const std::string& text) {
  Record r("Note", RecordID{name, zone});
  r.set("text", FieldValue{text});
  return r;
}

// A failed ASSERT in here leaves only this helper, and the calling test goes on. Two things are
// checked: that the call as a whole was answered, and that the one zone in it was made.
void makeZone(clouddb::CloudDatabase& db, const ZoneID& zone) {
  auto made = db.modifyZones({zone}, {});
  ASSERT_TRUE(made.has_value()) << made.error().text();
  ASSERT_TRUE(made->saved.at(0).result.has_value());
}

// Every record of the zone, by name, read through its change feed.
std::map<std::string, Record> readZone(clouddb::CloudDatabase& db, const ZoneID& zone) {
  std::map<std::string, Record> out;
  // No token means from the beginning. Each page hands back the token for the next, and the loop
  // ends with the page that says no more are coming.
  std::optional<clouddb::ChangeToken> token;
  for (bool more = true; more;) {
    auto page = db.recordZoneChanges(zone, token);
    EXPECT_TRUE(page.has_value()) << page.error().text();
    // The EXPECT above does not leave the function, so a failed page has to end the loop here,
    // before its contents are read. The caller then gets what earlier pages gave.
    if (!page) break;
    // A name may come again in a later page; the newer version replaces the older one, and a
    // deletion takes the name out.
    for (Record& r : page->modifications) out.insert_or_assign(r.id().name, std::move(r));
    for (auto& d : page->deletions) out.erase(d.id.name);
    token = page->token;
    more = page->moreComing;
  }
  return out;
}

TEST(ServerIntegration, DevicesOfOneAccountShareWhatOthersCannotSeeAcrossARestart) {
  OwnServer own;
  ASSERT_TRUE(own.start());
  auto deviceA = newAccount(own.server, "one");
  auto otherAccount = newAccount(own.server, "two");
  auto dbA = deviceA->container()->privateDatabase();
  const ZoneID zone{"Norvo"};
  makeZone(*dbA, zone);
  Record first = note("n1", zone, "from A");
  // A date whose sub-millisecond digits must come back as the very double.
  constexpr double kWhen = 819584426.1234567;
  first.set("when", FieldValue{clouddb::FieldDate{kWhen}});
  // The `true` asks for an atomic save. The answer has two levels, the request's and each
  // record's, and the check below needs both.
  auto saved = dbA->modifyRecords({first}, {}, SavePolicy::ifServerRecordUnchanged, true);
  ASSERT_TRUE(saved.has_value() && saved->saved.at(0).result.has_value());

  // Device B joins the account with a code from device A.
  auto code = deviceA->accounts->enrolmentCode();
  ASSERT_TRUE(code.has_value()) << code.error().text();
  SignedInDevice deviceB;
  ASSERT_TRUE(deviceB.signIn(own.server, *code, "laptop").has_value());
  auto devices = deviceA->accounts->devices();
  ASSERT_TRUE(devices.has_value());
  // The device that made the code and the one that used it; the later one is listed second.
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[1].name, "laptop");

  // The server restarts between the save and the fetch, on the same port.
  const int port = own.server.port;
  own.server.stop();
  EXPECT_EQ(deviceA->accounts->status(), AccountStatus::couldNotDetermine);  // while it cannot be reached
  ASSERT_TRUE(own.start("127.0.0.1:" + std::to_string(port)));
  // After this the device works from what it had stored, so the reads below also show that its
  // sign-in outlives both its own restart and the server's.
  deviceB.reopen();  // the device started again too: its account read back

  auto dbB = deviceB.container()->privateDatabase();
  EXPECT_EQ(dbB->allZones().value(), std::vector<ZoneID>{zone});
  auto seen = readZone(*dbB, zone);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(*seen.at("n1").get<std::string>("text"), "from A");
  // Compared exactly, with no tolerance: a date cut to milliseconds on the way would come back as
  // 819584426.123 and fail here.
  EXPECT_EQ(seen.at("n1").get<clouddb::FieldDate>("when")->sinceReference, kWhen);
  // The creator is the user and not the device: B reads the same user id that A's container gives
  // for itself.
  EXPECT_EQ(seen.at("n1").system()->creator, deviceA->container()->currentUser()->userID);

  auto otherDB = otherAccount->container()->privateDatabase();
  EXPECT_TRUE(otherDB->allZones().value().empty());
  // The answer is zoneNotFound and not unknownItem: for this account the zone itself does not
  // exist, though the name asked for is the very one the first account uses.
  EXPECT_EQ(otherDB->records({RecordID{"n1", zone}}).value().at(0).result.error().code(), CloudErrorCode::zoneNotFound);
  auto otherFeed = otherDB->databaseChanges(std::nullopt);
  ASSERT_TRUE(otherFeed.has_value());
  EXPECT_TRUE(otherFeed->changedZones.empty());
}

// Each batch is one atomic save of 300 records. After the kill and a new start the surviving
// records are counted by batch, and a batch may be there in full or not at all.
TEST(ServerIntegration, AKillDuringAnAtomicModifyKeepsAllOrNone) {
  OwnServer own;
  ASSERT_TRUE(own.start());
  auto device = newAccount(own.server);
  auto db = device->container()->privateDatabase();
  const ZoneID zone{"Norvo"};
  makeZone(*db, zone);
  const std::string filler(2000, 'x');

  // Batches go out one after another until the server dies under them,
  // killed once some have landed, while the next is being written.
  constexpr int kPerBatch = 300;
  std::atomic<bool> stop{false};
  std::atomic<int> landed{0};
  // No ASSERT stands between this thread's start and its join: leaving the test with the thread
  // still joinable would end the whole test program. The two atomics are what the threads share
  // about progress.
  std::thread writer([&] {
    // The bound of 1000 batches ends the loop even if the server is never killed.
    for (int batch = 0; !stop && batch < 1000; ++batch) {
      std::vector<Record> records;
      for (int i = 0; i < kPerBatch; ++i) {
        // The batch comes before the dash, as in "b3-17", and the count after the restart relies
        // on that.
        records.push_back(note(fmt::format("b{}-{}", batch, i), zone, filler));
      }
      // Once the server is dead the call fails and ends the loop, so `landed` counts only the
      // batches the server confirmed.
      if (!db->modifyRecords(records, {}, SavePolicy::ifServerRecordUnchanged, true)) break;
      ++landed;
    }
  });
  // Waits at most 3000 times 10 ms, about 30 seconds, for two confirmed batches. The 15 ms after
  // that let the next one get under way, so that the kill has a chance to fall in the middle of
  // it.
  for (int waited = 0; landed < 2 && waited < 3000; ++waited) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(15ms);
  own.server.kill9();
  // The writer is joined before the server starts again, so that nothing is still being sent while
  // the zone is read back.
  stop = true;
  writer.join();

  ASSERT_TRUE(own.start("127.0.0.1:" + std::to_string(own.server.port)));
  std::map<std::string, int> perBatch;
  // "b3-17" counts towards "b3".
  for (const auto& [name, r] : readZone(*db, zone)) ++perBatch[name.substr(0, name.find('-'))];
  // Without this an empty zone would pass, because the loop below would have no batch to check.
  ASSERT_FALSE(perBatch.empty()) << "no batch was written before the kill";
  for (const auto& [batch, count] : perBatch) EXPECT_EQ(count, kPerBatch) << batch;
}

// Records each account change a sync engine reports.
class AccountEvents final : public clouddb::SyncEngineDelegate {
 public:
  // Events of other kinds are ignored: get_if gives null for them. The mutex lets the engine
  // report from a thread of its own while the test calls take.
  void handleEvent(const clouddb::SyncEvent& event, clouddb::SyncEngine&) override {
    if (auto* change = std::get_if<clouddb::event::AccountChange>(&event)) {
      std::lock_guard lock(mu_);
      changes_.push_back(change->type);
    }
  }
  // These tests only fetch, so the engine is offered nothing to send.
  std::optional<clouddb::RecordZoneChangeBatch> nextRecordZoneChangeBatch(const clouddb::SendChangesContext&,
                                                                          clouddb::SyncEngine&) override {
    return std::nullopt;
  }
  // Empties the list as it reads it, so each check sees only what was reported since the one
  // before.
  std::vector<clouddb::event::AccountChangeType> take() {
    std::lock_guard lock(mu_);
    return std::exchange(changes_, {});
  }

 private:
  std::mutex mu_;
  std::vector<clouddb::event::AccountChangeType> changes_;
};

// Waits until the engine has called back. The promise lives on this stack and is captured by
// reference, so returning earlier would leave the callback with a dangling one. The result is
// dropped on purpose: a fetch after a sign-out or a removal may fail, and the tests look at the
// events instead.
void fetchOnce(clouddb::SyncEngine& engine) {
  std::promise<void> done;
  engine.fetchChanges({}, [&](clouddb::CloudResult<void>) { done.set_value(); });
  done.get_future().wait();
}

TEST(ServerIntegration, SignInCodesAndAccountChanges) {
  ServerProcess& server = sharedServer();
  // Codes of every kind that must enrol nothing.
  const std::string used = server.addUser(uniqueAccountName("used"));
  // Signs a throwaway device in, which spends the code; the same code is tried again below.
  ASSERT_TRUE(SignedInDevice().signIn(server, used).has_value());
  const std::string expired = server.addUser(uniqueAccountName("expired"));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server.data() + "/sync.db").c_str(), &db), SQLITE_OK);
    // The running server has the same file open. With this the statement waits up to five seconds
    // for a lock instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    // Moves the expiry a minute into the past instead of waiting for the code to run out.
    // SQLITE_DONE below says only that the statement ran; that it met the right row shows in the
    // "expired" case.
    sqlite3_prepare_v2(db, "UPDATE codes SET expires = unixepoch() - 60 WHERE id = ?", -1, &st, nullptr);
    // The eight characters before the first dash are the code's id. SQLITE_TRANSIENT makes SQLite
    // copy them, which is needed because the temporary string is gone before the statement is
    // stepped.
    sqlite3_bind_text(st, 1, expired.substr(0, 8).c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  const std::string removedName = uniqueAccountName("removed");
  const std::string ofRemoved = server.addUser(removedName);
  // The code was made while the account still existed, so it is well formed and unused and can be
  // refused only because of the removal.
  ASSERT_EQ(server.run({"user", "remove", removedName}).status, 0);
  std::string wrong = used;
  // Swaps the last character for another of the code alphabet, A or B. The code keeps its shape
  // and its id, and only the secret is wrong.
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';

  struct Case {
    const char* what;
    std::string code;
    const char* message;
  };
  // `wrong` carries the id of the code that was already used, yet the answer is "not valid": that
  // a code was used is told only to those who have its secret. "not a code" does not even parse,
  // as the letter O is not in the alphabet.
  for (const Case& c : {Case{"wrong", wrong, "the enrolment code is not valid"},
                        Case{"malformed", "not a code", "the enrolment code is not valid"},
                        Case{"used", used, "the enrolment code was already used"},
                        Case{"expired", expired, "the enrolment code has expired"},
                        Case{"of a removed account", ofRemoved, "the enrolment code's account was removed"}}) {
    SCOPED_TRACE(c.what);
    SignedInDevice device;
    auto refused = device.signIn(server, c.code);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), CloudErrorCode::notAuthenticated);
    EXPECT_EQ(refused.error().message(), c.message);
    EXPECT_FALSE(device.accounts->signedIn());
    EXPECT_EQ(device.accounts->status(), AccountStatus::noAccount);
    device.reopen();
    EXPECT_FALSE(device.accounts->signedIn());  // nothing kept either
  }
  // Position 9 is past the eight characters of the id and the first dash, so the log is searched
  // for the secret part alone.
  EXPECT_EQ(server.log().find(wrong.substr(9)), std::string::npos) << "a code reached the log";

  // The removed account's name makes a new account: its own user id, none
  // of the old one's devices.
  const std::string again = server.addUser(removedName);
  // An empty code is how addUser shows a refusal. If that happens, the message runs the command
  // once more to print its error.
  ASSERT_FALSE(again.empty()) << server.run({"user", "add", removedName}).err;
  SignedInDevice returning;
  ASSERT_TRUE(returning.signIn(server, again).has_value());
  EXPECT_EQ(returning.accounts->devices()->size(), 1u);
  EXPECT_TRUE(server.addUser(removedName).empty()) << "a name in use is refused";
  ASSERT_EQ(server.run({"user", "remove", removedName}).status, 0);
  EXPECT_FALSE(server.addUser(removedName).empty()) << "and given up again";

  // A sync engine over one device sees it sign in, switch and sign out.
  SignedInDevice device;
  auto events = std::make_shared<AccountEvents>();
  // With no saved state the engine starts without an account, and with automatic sync off it talks
  // to the server only in fetchOnce, so the test decides when events can come.
  clouddb::SyncEngine engine(clouddb::SyncEngineConfiguration{
      .database = device.container()->privateDatabase(), .state = std::nullopt, .delegate = events,
      .automaticallySync = false, .timing = {}});
  ASSERT_TRUE(device.signIn(server, server.addUser(uniqueAccountName("first"))).has_value());
  fetchOnce(engine);
  // The whole list is compared, so an extra or repeated event fails as well as a missing one.
  EXPECT_EQ(events->take(), std::vector{clouddb::event::AccountChangeType::signIn});
  // The device signs in again without signing out. The engine must report that as one switch and
  // not as a sign-out followed by a sign-in.
  ASSERT_TRUE(device.signIn(server, server.addUser(uniqueAccountName("second"))).has_value());
  fetchOnce(engine);
  EXPECT_EQ(events->take(), std::vector{clouddb::event::AccountChangeType::switchAccounts});
  ASSERT_TRUE(device.accounts->signOut().has_value());
  fetchOnce(engine);
  EXPECT_EQ(events->take(), std::vector{clouddb::event::AccountChangeType::signOut});
  EXPECT_EQ(device.accounts->status(), AccountStatus::noAccount);

  // A removed device's next request gives 9, and its status noAccount. Its
  // engine was told the account in this session, so its next exchange is
  // the first to hear of the removal, and turns it into the sign-out.
  auto phone = newAccount(server, "owner");
  // Joins the phone's account with a code the phone made, so that one device can remove the other.
  SignedInDevice laptop;
  ASSERT_TRUE(laptop.signIn(server, *phone->accounts->enrolmentCode()).has_value());
  ASSERT_EQ(laptop.accounts->status(), AccountStatus::available);
  auto laptopEvents = std::make_shared<AccountEvents>();
  clouddb::SyncEngine laptopEngine(clouddb::SyncEngineConfiguration{
      .database = laptop.container()->privateDatabase(), .state = std::nullopt, .delegate = laptopEvents,
      .automaticallySync = false, .timing = {}});
  fetchOnce(laptopEngine);
  EXPECT_EQ(laptopEvents->take(), std::vector{clouddb::event::AccountChangeType::signIn});
  auto laptopDevices = laptop.accounts->devices();
  ASSERT_TRUE(laptopDevices.has_value());
  // In the list a device asks for, `current` marks the device itself. The iterator points into
  // laptopDevices, which has to stay as it is until the last use of the id at the end of the test.
  const auto current = std::find_if(laptopDevices->begin(), laptopDevices->end(), [](auto& d) { return d.current; });
  ASSERT_NE(current, laptopDevices->end());
  ASSERT_TRUE(phone->accounts->removeDevice(current->id).has_value());
  // The phone did the removing, so nothing on the laptop has changed yet; it learns of it from the
  // server's answer to this fetch.
  fetchOnce(laptopEngine);
  EXPECT_EQ(laptopEvents->take(), std::vector{clouddb::event::AccountChangeType::signOut});
  EXPECT_EQ(laptop.container()->currentUser().error().code(), CloudErrorCode::notAuthenticated);
  EXPECT_EQ(laptop.container()->privateDatabase()->allZones().error().code(), CloudErrorCode::notAuthenticated);
  EXPECT_EQ(laptop.accounts->status(), AccountStatus::noAccount);
  EXPECT_EQ(phone->accounts->devices()->size(), 1u);
  // Removing the same device a second time is an error, unknownItem, and not a silent success.
  EXPECT_EQ(phone->accounts->removeDevice(current->id).error().code(), CloudErrorCode::unknownItem);
}

// A save takes the session its instance saw sign in before on trust only
// until the save's own transaction checks it: once the device is removed
// (through the other instance too) or its account is, the save is refused
// with 9 and nothing of it is kept; another secret is never taken.
TEST(ServerIntegration, ASaveOfAnEndedSessionIsRefusedThoughItsInstanceSawItSignIn) {
  // On SQLite both names stand for the same server. On PostgreSQL they are two instances, so there
  // the removal goes through one while the save goes through the other.
  for (bool onPostgres : {false, true}) {
    SCOPED_TRACE(onPostgres ? "PostgreSQL" : "SQLite");
    ServerProcess& here = onPostgres ? postgresServer(false) : sharedServer();
    ServerProcess& there = onPostgres ? postgresServer(true) : sharedServer();
    // Gives the error code of a save. There is no code for success, so internalError stands for
    // "saved": the checks before the removal expect it, and any other value is a refusal.
    const auto saveNote = [](SignedInDevice& d, const std::string& name) {
      Record r("Note", RecordID{name, ZoneID{"Z"}});
      r.set("text", FieldValue{name});
      auto out = d.container()->privateDatabase()->modifyRecords({r}, {}, SavePolicy::ifServerRecordUnchanged, false);
      if (!out) return out.error().code();
      // The request may succeed while the record in it is refused, so the record's own result is
      // looked at too.
      return out->saved.at(0).result ? CloudErrorCode::internalError : out->saved.at(0).result.error().code();
    };
    // True only when the request was answered and the record in it was found.
    const auto kept = [](SignedInDevice& d, const std::string& name) {
      auto got = d.container()->privateDatabase()->records({RecordID{name, ZoneID{"Z"}}});
      return got && got->at(0).result.has_value();
    };

    // The device removed through the other instance.
    auto phone = newAccount(there, "phone");
    SignedInDevice laptop;
    ASSERT_TRUE(laptop.signIn(here, *phone->accounts->enrolmentCode()).has_value());
    ASSERT_TRUE(laptop.container()->privateDatabase()->modifyZones({ZoneID{"Z"}}, {}).has_value());
    // Two saves, so that the instance has already met this session when the device is removed; the
    // refusal below then cannot come from a session that was new to it.
    for (const char* name : {"first", "second"}) {
      ASSERT_EQ(saveNote(laptop, name), CloudErrorCode::internalError) << name << " was not saved";
    }
    auto devices = laptop.accounts->devices();
    ASSERT_TRUE(devices.has_value());
    const auto current = std::find_if(devices->begin(), devices->end(), [](auto& d) { return d.current; });
    ASSERT_NE(current, devices->end());
    ASSERT_TRUE(phone->accounts->removeDevice(current->id).has_value());
    EXPECT_EQ(saveNote(laptop, "after-removal"), CloudErrorCode::notAuthenticated);
    // Read through the phone, because the laptop can no longer read anything. "second" shows that
    // the phone does see the laptop's records, without which the absence of "after-removal" would
    // prove nothing.
    EXPECT_TRUE(kept(*phone, "second"));
    EXPECT_FALSE(kept(*phone, "after-removal"));

    // Another secret with the session's id, then the account removed by
    // the operator.
    httplib::SSLClient http("127.0.0.1", here.port);
    // The server made its own certificate, so the client is given that very file as the authority
    // to check it against.
    http.set_ca_cert_path((here.data() + "/cert.pem").c_str());
    http.enable_server_certificate_verification(true);
    const std::string name = uniqueAccountName("raw");
    const std::string token = sessionToken(http, here.addUser(name));
    std::string wrong = token;
    // Only the last character changes, so the wrong token has the same length and the same
    // beginning as the right one.
    wrong.back() = wrong.back() == 'a' ? 'b' : 'a';
    const auto save = [&](const std::string& bearer, const std::string& record) {
      Json body{{"scope", "private"}, {"policy", "allKeys"}, {"atomic", false}, {"remove", Json::array()}};
      body["save"] = Json::array({Json{{"type", "Note"},
                                       {"name", record},
                                       {"zone", {{"name", "Z"}, {"owner", "__defaultOwner__"}}},
                                       {"fields", Json::object()}}});
      auto r = http.Post("/v1/sync/modifyRecords", {{"Authorization", "Bearer " + bearer}}, body.dump(),
                         "application/json");
      // No answer at all becomes -1, which matches none of the expected statuses.
      return r ? r->status : -1;
    };
    ASSERT_EQ(http.Post("/v1/sync/modifyZones", {{"Authorization", "Bearer " + token}},
                        R"({"scope":"private","save":[{"name":"Z","owner":"__defaultOwner__"}],"remove":[]})",
                        "application/json")
                  ->status,
              200);
    // The order matters. The right token goes first, so that the instance knows the session when
    // the wrong secret comes; the third save shows that the wrong one did not end the session for
    // its owner.
    EXPECT_EQ(save(token, "by-the-token"), 200);
    EXPECT_EQ(save(wrong, "by-another-secret"), 401);
    EXPECT_EQ(save(token, "by-the-token-again"), 200);
    ASSERT_EQ(here.run({"user", "remove", name}).status, 0);
    // Tried twice, so that being refused once does not leave the instance in a state where the
    // next save gets through.
    EXPECT_EQ(save(token, "after-the-account"), 401);
    EXPECT_EQ(save(token, "after-the-account"), 401);
  }
}

TEST(ServerIntegration, NamesAreKeptByteForByteAndBadOnesRefused) {
  auto device = newAccount(sharedServer());
  auto db = device->container()->privateDatabase();
  // Quotes, a comment sign and a statement for SQL, and the wildcards of LIKE. Each serves as a
  // zone's name, a record's name and a text value, so it passes through every one of those places.
  const std::vector<std::string> names{"it's", "a\"b", "x'; DROP TABLE records; --", "100%", "_%_", "--"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    makeZone(*db, ZoneID{name});
    auto saved = db->modifyRecords({note(name, ZoneID{name}, name)}, {}, SavePolicy::ifServerRecordUnchanged, false);
    ASSERT_TRUE(saved.has_value() && saved->saved.at(0).result.has_value());
    auto fetched = db->records({RecordID{name, ZoneID{name}}});
    ASSERT_TRUE(fetched.has_value());
    ASSERT_TRUE(fetched->at(0).result.has_value());
    EXPECT_EQ(fetched->at(0).result->id().name, name);
    EXPECT_EQ(*fetched->at(0).result->get<std::string>("text"), name);
  }
  auto zones = db->allZones();
  ASSERT_TRUE(zones.has_value());
  std::vector<std::string> zoneNames;
  for (const ZoneID& z : *zones) zoneNames.push_back(z.name);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  // The zones come back in byte order, which is how std::sort orders strings: "--", "100%", "_%_",
  // then the names that begin with a letter.
  EXPECT_EQ(zoneNames, sorted);
  // "%" and "_" match nothing but themselves.
  EXPECT_EQ(db->records({RecordID{"100x", ZoneID{"100%"}}}).value().at(0).result.error().code(),
            CloudErrorCode::unknownItem);

  // The first has its length given, 10, because a string built from the literal alone would end at
  // the zero byte. The second is one byte over the longest name taken, as the 255 at the end of
  // the test shows.
  for (const std::string& bad : {std::string("nul\0inside", 10), std::string(256, 'n'), std::string()}) {
    SCOPED_TRACE(bad.size());
    EXPECT_EQ(db->modifyZones({ZoneID{bad}}, {}).error().code(), CloudErrorCode::invalidArguments);
    // The zone "--" was made above, so only the record's name can be the reason for the refusal.
    auto refused = db->modifyRecords({note(bad, ZoneID{"--"}, "x")}, {}, SavePolicy::allKeys, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code(), CloudErrorCode::invalidArguments);
  }
  // The one record is the one saved in the first loop; the refused ones left nothing behind.
  EXPECT_EQ(readZone(*db, ZoneID{"--"}).size(), 1u);
  EXPECT_TRUE(db->modifyZones({ZoneID{std::string(255, 'n')}}, {}).has_value());
}

TEST(ServerIntegration, BadInputIsAnsweredAndNothingIsStored) {
  ServerProcess& server = sharedServer();
  // Sends bodies as written, which allows ones the typed client would not produce.
  RawAccount raw(server, "raw");
  ASSERT_FALSE(raw.token.empty());
  httplib::SSLClient& http = raw.http;
  const httplib::Headers& auth = raw.auth;
  auto post = [&](const std::string& path, const std::string& body) {
    return http.Post(path.c_str(), auth, body, "application/json");
  };
  ASSERT_EQ(post("/v1/sync/modifyZones", R"({"scope":"private","save":[{"name":"Z","owner":"__defaultOwner__"}],"remove":[]})")->status, 200);

  Json tooMany{{"scope", "private"}, {"policy", "allKeys"}, {"atomic", false}, {"remove", Json::array()}};
  tooMany["save"] = Json::array();
  // 401 sound records, each of which would be taken in a smaller batch, so that the count is the
  // only thing to refuse.
  for (int i = 0; i < 401; ++i) {
    tooMany["save"].push_back(*clouddb::wire::recordToJson(note(fmt::format("r{}", i), ZoneID{"Z"}, "x"), true));
  }
  Json wrongType = tooMany;
  wrongType["save"] = Json::array({*clouddb::wire::recordToJson(note("r", ZoneID{"Z"}, "x"), true)});
  // The tag "i" holds a whole number, as in {"i":1}; here it is given a string. The bodies are
  // copied from one another, so each keeps a sound scope, policy and zone, and the part under test
  // is what gets it refused.
  wrongType["save"][0]["fields"]["text"] = Json{{"i", "not a number"}};
  Json wrongShape = wrongType;
  wrongShape["save"] = "a record";

  struct Case {
    const char* what;
    std::string body;
    int status;
    CloudErrorCode code;
  };
  // The oversized body is 17 MiB of spaces, answered with 413, while the others get 400. The
  // status alone does not tell a malformed body from one with too many records, so the error's
  // code is checked too.
  for (const Case& c : {Case{"malformed", R"({"scope":"private","save":[)", 400, CloudErrorCode::invalidArguments},
                        Case{"oversized", std::string(17 << 20, ' '), 413, CloudErrorCode::limitExceeded},
                        Case{"field of the wrong type", wrongType.dump(), 400, CloudErrorCode::invalidArguments},
                        Case{"list of the wrong type", wrongShape.dump(), 400, CloudErrorCode::invalidArguments},
                        Case{"more records than the limit", tooMany.dump(), 400, CloudErrorCode::limitExceeded}}) {
    SCOPED_TRACE(c.what);
    auto res = post("/v1/sync/modifyRecords", c.body);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status);
    // With `false` a body that is not JSON gives a discarded value instead of an exception. It
    // contains no "error", so the next check fails and prints the body.
    const Json answer = Json::parse(res->body, nullptr, false);
    ASSERT_TRUE(answer.contains("error")) << res->body;
    EXPECT_EQ(answer["error"]["code"], static_cast<int>(c.code));
    EXPECT_FALSE(answer["error"]["message"].get<std::string>().empty());
  }
  // Nothing was stored, and the service goes on.
  auto changes = post("/v1/sync/zoneChanges", R"({"scope":"private","zone":{"name":"Z","owner":"__defaultOwner__"}})");
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->status, 200);
  EXPECT_TRUE(Json::parse(changes->body)["modified"].empty());
  // An unknown path sent with the right token is 404, while a known path sent without the token is
  // 401.
  EXPECT_EQ(post("/v1/nowhere", "{}")->status, 404);
  EXPECT_EQ(http.Post("/v1/sync/allZones", "{}", "application/json")->status, 401);
}

// Other clients may write a batch in any form JSON allows: each record is
// kept as the JSON tree reads it, whichever way the service took it in.
TEST(ServerIntegration, RecordsInAnyFormOfJSONAreKeptAsTheTreeReadsThem) {
  ServerProcess& server = sharedServer();
  RawAccount raw(server, "forms");
  ASSERT_FALSE(raw.token.empty());
  auto post = [&](const std::string& path, const std::string& body) {
    return raw.http.Post(path.c_str(), raw.auth, body, "application/json");
  };
  ASSERT_EQ(post("/v1/sync/modifyZones", R"({"scope":"private","save":[{"name":"F","owner":"__defaultOwner__"}],"remove":[]})")->status, 200);
  const std::vector<std::pair<std::string, std::string>> fields{
      {"compact", R"({"a":{"i":1},"b":{"l":["x","y"]}})"},
      {"spaced", R"({ "b" : {"s":"2"},
                      "a" : {"t":5} })"},
      {"twice", R"({"a":{"s":"first"},"a":{"s":"last"}})"},
      {"escaped", R"({"\u0061":{"s":"\/\u0041\u00e9"},"b":{"i":-0}})"},
  };
  // Put together as text, because building it as a Json value and dumping that would remove the
  // spaces, the escapes and the repeated members under test.
  std::string body = R"({"scope":"private","policy":"allKeys","atomic":false,"remove":[],"save":[)";
  for (const auto& [name, f] : fields) {
    body += R"({"type":"Note","name":")" + name + R"(","zone":{"name":"F","owner":"__defaultOwner__"},"fields":)" + f + "},";
  }
  // A record's member named twice: the last one counts.
  body += R"({"type":"Note","name":"first","zone":{"name":"F","owner":"__defaultOwner__"},"fields":{},"name":"last"}]})";
  auto saved = post("/v1/sync/modifyRecords", body);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->status, 200) << saved->body;
  const Json answer = Json::parse(saved->body);
  // One more than the list above, for the record whose name is given twice.
  ASSERT_EQ(answer["saved"].size(), fields.size() + 1);
  for (const Json& item : answer["saved"]) EXPECT_TRUE(item.contains("system")) << item;

  auto changes = post("/v1/sync/zoneChanges", R"({"scope":"private","zone":{"name":"F","owner":"__defaultOwner__"}})");
  ASSERT_TRUE(changes);
  ASSERT_EQ(changes->status, 200);
  const Json page = Json::parse(changes->body);
  std::map<std::string, Json> kept;
  for (const Json& r : page["modified"]) kept[r["name"].get<std::string>()] = r["fields"];
  for (const auto& [name, f] : fields) {
    SCOPED_TRACE(name);
    // Both sides are parsed, so the order of members and the spacing do not count. For "twice" the
    // parser keeps the last value, which leaves {"a":{"s":"last"}}.
    EXPECT_EQ(kept[name], Json::parse(f));
  }
  EXPECT_TRUE(kept.contains("last"));
  EXPECT_FALSE(kept.contains("first"));
}

TEST(ServerIntegration, SecretsAreKeptAsHashesAndFailedSignInsLimited) {
  // A server of its own, because the test stops it to read its file and then runs up failed
  // sign-ins.
  OwnServer own;
  ASSERT_TRUE(own.start());
  const std::string code = own.server.addUser("alice");
  auto device = std::make_unique<SignedInDevice>();
  ASSERT_TRUE(device->signIn(own.server, code).has_value());
  ASSERT_TRUE(device->container()->privateDatabase()->allZones().has_value());
  own.server.stop();  // its journal folded into the database file

  std::ifstream in(own.server.data() + "/sync.db", std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  const std::string secretHalf = code.substr(9);  // past the part that finds the code
  // The secret is looked for in both forms, as 24 characters without dashes and as 27 with its
  // three inner ones, since the file could have held either.
  std::string plain;
  for (char c : secretHalf) {
    if (c != '-') plain += c;
  }
  EXPECT_EQ(bytes.find(plain), std::string::npos);
  EXPECT_EQ(bytes.find(secretHalf), std::string::npos);

  ASSERT_TRUE(own.start());
  device->reopen();
  // Ten guesses at one code's secret: that code waits now, even with its
  // right secret, and says for how long; another code from the same
  // address is taken, and so are codes after made-up ones.
  const std::string carols = own.server.addUser("carol");
  std::string guess = carols;
  guess.back() = guess.back() == 'A' ? 'B' : 'A';
  // The first code has a real id and a wrong secret; the second has an id that was made up. Both
  // are refused alike, so the answer does not show which ids exist.
  for (const std::string& wrong : {guess, std::string("AAAAAAAA-BBBBBB-CCCCCC-DDDDDD-EEEEEE")}) {
    for (int i = 0; i < 10; ++i) {
      auto refused = SignedInDevice().signIn(own.server, wrong);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().code(), CloudErrorCode::notAuthenticated);
    }
  }
  // This is the right code, never used before. It gets requestRateLimited where the guesses got
  // notAuthenticated, so the failures count against the code.
  auto limited = SignedInDevice().signIn(own.server, carols);
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().code(), CloudErrorCode::requestRateLimited);
  ASSERT_TRUE(limited.error().retryAfter().has_value());
  EXPECT_GT(*limited.error().retryAfter(), 60s);
  // Twenty sign-ins have failed from this address by now and a new code still works, so the limit
  // is not one on the address.
  EXPECT_TRUE(SignedInDevice().signIn(own.server, own.server.addUser("bob")).has_value());
  EXPECT_EQ(own.server.log().find(plain), std::string::npos);
}

// A CA made with the openssl tool, in `folder` as <name>.pem and <name>.key.
void makeCA(const std::string& folder, const std::string& name) {
  const std::string script = fmt::format(
      "cd '{0}' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout {1}.key "
      "-out {1}.pem -subj /CN={1} -days 2 2>/dev/null",
      folder, name);
  ASSERT_EQ(std::system(script.c_str()), 0);
}

// A certificate for 127.0.0.1 signed by that CA, as the server's in `into`.
void makeServerCertificate(const std::string& folder, const std::string& ca, const std::string& into) {
  // With `set -e` the script stops at the first command that fails; otherwise only the status of
  // the last would count. The address goes into subjectAltName because that is where clients look
  // for it, and -nodes leaves the key without a pass phrase.
  const std::string script = fmt::format(
      "set -e; cd '{0}'; "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '{2}/key.pem' -out server.csr "
      "-subj /CN=127.0.0.1 2>/dev/null; "
      "printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf; "
      "openssl x509 -req -in server.csr -CA {1}.pem -CAkey {1}.key -CAcreateserial -out '{2}/cert.pem' -days 2 "
      "-extfile ext.cnf 2>/dev/null",
      folder, ca, into);
  ASSERT_EQ(std::system(script.c_str()), 0);
}

TEST(ServerIntegration, CertificatesArePinnedOrCheckedAgainstAGivenCA) {
  OwnServer own;
  ASSERT_TRUE(own.start());
  auto presented = clouddb::ServiceConnection::presentedFingerprint(own.server.address);
  ASSERT_TRUE(presented.has_value()) << presented.error().text();
  // What a client sees on the connection has to be the fingerprint the server reported at its
  // start.
  EXPECT_EQ(*presented, own.server.fingerprint);
  struct stat st {};
  ASSERT_EQ(::stat((own.server.data() + "/key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A fingerprint other than the one presented is refused before anything is sent.
  SignedInDevice wrongPin;
  const std::string code = own.server.addUser("carol");
  // The trust has two parts, a fingerprint and the path of a CA file. This one gives a fingerprint
  // and leaves the path empty; the sign-ins with a CA below do the reverse.
  auto refused = wrongPin.accounts->signIn(clouddb::ServiceSignIn{
      own.server.address, code, "x", clouddb::ServiceTrust{std::string(95, 'A'), ""}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), CloudErrorCode::badContainer);
  SignedInDevice device;
  // A code works once, so signing in with the same one shows that the refused attempt never used
  // it up.
  ASSERT_TRUE(device.signIn(own.server, code).has_value()) << "the code was spent by the refused sign-in";

  // The server comes back with another certificate: both fingerprints are told.
  const int port = own.server.port;
  const std::string before = own.server.fingerprint;
  own.server.stop();
  // Both files go, so that the start below makes a new pair.
  std::filesystem::remove(own.server.data() + "/cert.pem");
  std::filesystem::remove(own.server.data() + "/key.pem");
  ASSERT_TRUE(own.start("127.0.0.1:" + std::to_string(port)));
  ASSERT_NE(own.server.fingerprint, before);
  auto changed = device.container()->privateDatabase()->allZones();
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().code(), CloudErrorCode::badContainer);
  EXPECT_NE(changed.error().message().find(before), std::string::npos);
  EXPECT_NE(changed.error().message().find(own.server.fingerprint), std::string::npos);
  // As when the server cannot be reached, the status is left open and does not become noAccount: a
  // changed certificate says nothing about whether the account still exists.
  EXPECT_EQ(device.accounts->status(), AccountStatus::couldNotDetermine);

  // A certificate from a CA the user gave is taken; another CA's is not.
  OwnServer withCA;
  // The folder is made by hand here because the certificate has to be in it before the first
  // start. The mode is set as well, since the server refuses a folder that others can reach.
  std::filesystem::create_directories(withCA.server.data());
  std::filesystem::permissions(withCA.server.data(), std::filesystem::perms::owner_all);
  makeCA(withCA.folder.str(), "ca");
  makeCA(withCA.folder.str(), "other");
  makeServerCertificate(withCA.folder.str(), "ca", withCA.server.data());
  ASSERT_TRUE(withCA.start());
  SignedInDevice trusting, doubting;
  const std::string address = withCA.server.address;
  auto accepted = trusting.accounts->signIn(clouddb::ServiceSignIn{
      address, withCA.server.addUser("dave"), "x", clouddb::ServiceTrust{"", withCA.folder.str() + "/ca.pem"}});
  EXPECT_TRUE(accepted.has_value()) << accepted.error().text();
  // A fresh user with an unused code, so that the certificate is the only reason left for the
  // refusal. The CA "other" is sound but signed nothing.
  auto otherCA = doubting.accounts->signIn(clouddb::ServiceSignIn{
      address, withCA.server.addUser("erin"), "x", clouddb::ServiceTrust{"", withCA.folder.str() + "/other.pem"}});
  ASSERT_FALSE(otherCA.has_value());
  EXPECT_EQ(otherCA.error().code(), CloudErrorCode::badContainer);
}

// Two instances started at the same moment on an empty folder make one
// certificate and key between them, both serve it, and the folder starts
// again afterwards.
TEST(ServerIntegration, TwoInstancesStartedTogetherOnAnEmptyFolderServeOneCertificate) {
  // Which instance gets ahead differs from run to run, so the race is tried ten times, each on a
  // new empty folder.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    base::testing::TempDir folder("norvo-server");
    const std::string data = (folder.path() / "data").string();
    ServerProcess first(NORVO_SERVER_PROGRAM, data), second(NORVO_SERVER_PROGRAM, data);
    // Holds each thread until both have arrived, which brings the two starts as close together as
    // possible.
    std::latch together(2);
    auto startNow = [&together](ServerProcess& server) {
      together.arrive_and_wait();
      return server.start();
    };
    // The launch policy is needed: a deferred call would run only inside get(), and the first
    // would then wait at the latch for a second that had not begun.
    auto one = std::async(std::launch::async, startNow, std::ref(first));
    auto two = std::async(std::launch::async, startNow, std::ref(second));
    ASSERT_TRUE(one.get()) << first.startOutput << first.log();
    ASSERT_TRUE(two.get()) << second.startOutput << second.log();
    EXPECT_EQ(first.fingerprint, second.fingerprint);
    const auto madeBy = [](const ServerProcess& s) { return s.startOutput.find("made a self-signed") != std::string::npos; };
    // For two bools, unequal means exactly one: neither both of them made a pair nor did both find
    // one there.
    EXPECT_NE(madeBy(first), madeBy(second)) << "one of them made the pair";
    for (ServerProcess* server : {&first, &second}) {
      auto presented = clouddb::ServiceConnection::presentedFingerprint(server->address);
      ASSERT_TRUE(presented.has_value()) << presented.error().text();
      EXPECT_EQ(*presented, first.fingerprint);
    }
    // No temporary file may be left in the folder by either instance, including the one that lost
    // the race.
    for (const auto& entry : std::filesystem::directory_iterator(data))
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    first.stop();
    second.stop();
    // The second keeps the fingerprint from its earlier start, so comparing with it shows that the
    // pair was read again and not made anew.
    ASSERT_TRUE(first.start()) << first.startOutput << first.log();
    EXPECT_EQ(first.fingerprint, second.fingerprint) << "the folder starts again with its pair";
  }
}

TEST(ServerIntegration, StartRefusesAnUnreadableDatabaseAndAnOpenFolder) {
  base::testing::TempDir folder("norvo-server");
  const std::string data = (folder.path() / "data").string();
  std::filesystem::create_directories(data);
  // Owner only, so that the check of the folder passes and the program gets as far as the
  // database.
  std::filesystem::permissions(data, std::filesystem::perms::owner_all);
  const std::string garbage = "this is not a database, and must stay as it is\n";
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // program runs.
  std::ofstream(data + "/sync.db") << garbage;
  auto r = runProgram(NORVO_SERVER_PROGRAM, {"--data", data, "--listen", "127.0.0.1:0"}, data + "-run");
  // 1 is the status of a failed run; a mistake in the arguments would give 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot be opened"), std::string::npos) << r.err;
  std::ifstream in(data + "/sync.db");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
  EXPECT_FALSE(std::filesystem::exists(data + "/sync.db-wal"));

  const std::string open = (folder.path() / "open").string();
  std::filesystem::create_directories(open);
  // This makes the mode 0750, and 0750 & 077 is 050, which is not zero, so the folder is refused.
  std::filesystem::permissions(open, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  // A user command this time: the folder is checked before any store is opened, whatever the
  // command, which is why no sync.db may appear.
  r = runProgram(NORVO_SERVER_PROGRAM, {"--data", open, "user", "add", "x"}, open + "-run");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("open to others"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(open + "/sync.db"));
}

// A batch's stored versions are read together, many names a statement:
// each name gets its own record back, or none, past a statement's share of
// names, a name asked twice, and another zone's record of the same name.
TEST(ServerStore, RecordsReadTogetherAreEachTheOneReadAlone) {
  base::testing::TempDir folder("norvo-store");
  auto opened = store::openSQLiteStore((folder.path() / "sync.db").string());
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  store::Store& s = **opened;
  std::int64_t zone = 0, other = 0;
  ASSERT_TRUE(s.write([&](store::Transaction& tx) -> base::Status {
    auto z = tx.addZone(1, "z");
    auto o = tx.addZone(1, "o");
    if (!z || !o) return base::fail("zones");
    zone = z->id;
    other = o->id;
    // Every third name from r0 to r198 is stored, 67 in all, so found and missing names alternate
    // in the question below. The values depend on i, so a row given to the wrong name shows: r6
    // has the fields {"n":6}, then 7 and false.
    for (int i = 0; i < 200; i += 3) {
      const std::string name = fmt::format("r{}", i);
      NORVO_TRY(tx.putRecord(zone, store::StoredRecord{name, "T", fmt::format(R"({{"n":{}}})", i), "u", "u", 1, 2, i + 1, i % 2 == 1}));
    }
    // 1 is not a multiple of 3, so zone "z" has no r1. Asking there must give none, although "o"
    // has a record of that name.
    return tx.putRecord(other, store::StoredRecord{"r1", "T", "{}", "u", "u", 1, 2, 1, false});
  }));
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back(fmt::format("r{}", i));
  // r3 is stored and r1 is not, so a repeated name is tried both ways. With these two, 202 names
  // are asked for.
  names.push_back("r3");
  names.push_back("r1");
  std::vector<const std::string*> asked;
  // These point into `names`, which must not grow after this: a reallocation would leave them
  // dangling.
  for (const std::string& n : names) asked.push_back(&n);
  ASSERT_TRUE(s.read([&](store::Transaction& tx) -> base::Status {
    auto together = tx.records(zone, asked);
    if (!together) return std::unexpected(together.error());
    EXPECT_EQ(together->size(), names.size());
    // The answer is matched to the question by position. The loop is bounded by both sizes because
    // the EXPECT above does not stop the test when they differ.
    for (std::size_t i = 0; i < names.size() && i < together->size(); ++i) {
      auto alone = tx.record(zone, names[i]);
      if (!alone) return std::unexpected(alone.error());
      EXPECT_EQ((*together)[i].has_value(), alone->has_value()) << names[i];
      if ((*together)[i] && *alone) {
        EXPECT_EQ((*together)[i]->name, names[i]);
        EXPECT_EQ((*together)[i]->fields, (*alone)->fields) << names[i];
        EXPECT_EQ((*together)[i]->seq, (*alone)->seq) << names[i];
        EXPECT_EQ((*together)[i]->deleted, (*alone)->deleted) << names[i];
      }
    }
    // An empty question has to succeed with an empty answer, and not fail for want of names to put
    // in a statement.
    auto none = tx.records(zone, {});
    EXPECT_TRUE(none && none->empty());
    return {};
  }));
}

}  // namespace
}  // namespace norvo::server::testing
