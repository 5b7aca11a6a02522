/*
 * Runs SyncAccount against a real server process, first alone and then under a running CloudSync
 * driver. The fixture gives each test its own folder, secret store and hand-driven queue, and the
 * account's answers arrive as the test runs that queue. In the driver tests an account change goes
 * from onAccountChange to the driver, on to its engines and back to the source; the tests watch
 * the phases, the ledgers, the source's calls and the account events the private engine reported.
 * The server is shared, so each account gets a unique name.
 */
#include "sync/sync_account.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "sync/cloud_sync.h"
#include "sync/testing/cloud_sync_probe.h"
#include "sync/testing/shared_server.h"

namespace norvo::sync {
namespace sync_account_tests {
namespace {

using namespace std::chrono_literals;
using clouddb::event::AccountChangeType;
using Kind = connect::SyncPhase::Kind;

// A port on this computer where nothing listens.
int closedAccountPort() {
  // The address is zeroed, so the port asked for is 0 and the system picks a free one. getsockname
  // reads which one it was, and closing the socket leaves that port without a listener.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// What the driver tells the app, and the account changes its engines saw.
class AccountSource : public SyncSource {
 public:
  std::vector<SyncZone> zones() const override { return zoneList; }
  // A zone without an entry has no items, so a test fills in only the zones it cares about.
  std::vector<SyncedItem> items(const SyncZone& zone) const override {
    auto it = itemsOf.find(zone);
    return it == itemsOf.end() ? std::vector<SyncedItem>{} : it->second;
  }
  // Nothing that arrives from the service is kept: the tests look at ledgers and account events,
  // not at received items.
  void apply(const std::vector<SyncedItem>&, const std::vector<SyncedItem>&, const SyncZone&) override {}
  // Zones taken away and teams merely unshared are kept in separate lists, because the account
  // switch test must tell one from the other.
  void zoneGone(const SyncZone& zone) override { gone.push_back(zone); }
  void teamUnshared(const SyncZone& zone) override { unshared.push_back(zone); }
  void teamShare(const hosts::TeamShare&, const SyncZone&) override {}
  void caughtUp() override { ++caughtUps; }
  std::optional<std::string> fileURL(const SyncedItem&) const override { return std::nullopt; }
  void receiveFile(const std::string&, const std::string&, const SyncZone&) override {}

  // A test may change this list and the items while the driver runs; the driver sees the change
  // the next time it asks.
  std::vector<SyncZone> zoneList{SyncZone::personal()};
  std::unordered_map<SyncZone, std::vector<SyncedItem>> itemsOf;
  std::vector<SyncZone> gone;
  std::vector<SyncZone> unshared;
  int caughtUps = 0;
};

// The account changes are written by the engine's delegate and read by the waiting test, so both
// sides take the lock.
struct AccountEvents {
  std::mutex mu;
  std::vector<AccountChangeType> seen;
  bool saw(AccountChangeType type) {
    std::lock_guard lock(mu);
    return std::find(seen.begin(), seen.end(), type) != seen.end();
  }
};

// Passes every event on, noting the account changes of the private engine.
class NotingDelegate : public clouddb::SyncEngineDelegate {
 public:
  // `noted` is false for an engine whose database is not private. Its events are passed on all the
  // same but not recorded, so a change seen here came from the private engine.
  NotingDelegate(std::shared_ptr<clouddb::SyncEngineDelegate> inner, std::shared_ptr<AccountEvents> events, bool noted)
      : inner_(std::move(inner)), events_(std::move(events)), noted_(noted) {}
  void handleEvent(const clouddb::SyncEvent& event, clouddb::SyncEngine& engine) override {
    if (const auto* change = std::get_if<clouddb::event::AccountChange>(&event); change && noted_) {
      // The lock ends with this block, before the event is passed on, so the driver's own delegate
      // does not run under it.
      std::lock_guard lock(events_->mu);
      events_->seen.push_back(change->type);
    }
    inner_->handleEvent(event, engine);
  }
  std::optional<clouddb::RecordZoneChangeBatch> nextRecordZoneChangeBatch(const clouddb::SendChangesContext& context,
                                                                         clouddb::SyncEngine& engine) override {
    return inner_->nextRecordZoneChangeBatch(context, engine);
  }

 private:
  std::shared_ptr<clouddb::SyncEngineDelegate> inner_;
  std::shared_ptr<AccountEvents> events_;
  bool noted_;
};

// Each call makes a new random id, so two hosts with the same label are still two items. The label
// "kept" gives the address "kept.example.org".
SyncedItem accountHost(const std::string& label) {
  hosts::SavedHost h;
  h.id = hosts::Uuid::random();
  h.label = label;
  h.address = label + ".example.org";
  return SyncedItem(h);
}

// One device's account over files in dir_, with the driver added only by the tests that call
// startDriver(). Opening the account again over the same folder stands for a restart of the app.
class SyncAccountServer : public ::testing::Test {
 protected:
  server::testing::ServerProcess& server() { return testing::sharedServer(); }

  void SetUp() override {
    // The secret store comes first because openAccount() hands it to the account.
    secrets_ = secretsIn(dir_);
    account_ = openAccount();
  }
  void TearDown() override {
    // The driver goes before the account it follows.
    sync_.reset();
    account_.reset();
  }

  // The store keeps its secrets in files under the given folder, so two accounts over different
  // folders are two devices that share nothing here.
  static std::shared_ptr<platform::SecretStore> secretsIn(const base::testing::TempDir& dir) {
    return std::shared_ptr<platform::SecretStore>(platform::makeFileSecretStore((dir.path() / "secrets").string()));
  }
  // This device's account, or another device's in `dir`.
  std::shared_ptr<SyncAccount> openAccount(const base::testing::TempDir* dir = nullptr) {
    SyncAccount::Options o;
    o.secrets = dir ? secretsIn(*dir) : secrets_;
    o.supportFolder = dir ? dir->str() : dir_.str();
    o.queue = queue_;
    o.deviceName = [] { return std::string("test laptop"); };
    // Answers at once, inside the call, with whatever ownerApproves_ says at that moment, and
    // keeps the reason so that a test can check what the owner was asked.
    o.approveOwner = [this](std::string reason, std::function<void(base::Status)> done) {
      reasons_.push_back(reason);
      done(ownerApproves_ ? base::Status{} : std::unexpected(base::Error("the password check was cancelled")));
    };
    auto made = SyncAccount::make(std::move(o));
    if (!dir) {
      // Only this device's account reports to the driver; another device's sign-in must not look
      // like a change here. The check of sync_ lets the account be used before a driver exists or
      // after it is gone.
      made->onAccountChange = [this] {
        if (sync_) sync_->accountChanged();
      };
    }
    return made;
  }

  // Runs one step of the account to its answer.
  template <class T>
  clouddb::CloudResult<T> step(const std::function<void(SyncAccount::Done<T>)>& start) {
    // Stays empty until done has run, which is how the wait below tells an answer that is an error
    // from no answer at all.
    std::optional<clouddb::CloudResult<T>> out;
    start([&](clouddb::CloudResult<T> r) { out = std::move(r); });
    EXPECT_TRUE(queue_->runUntil([&] { return out.has_value(); }, 30s));
    return out.value_or(std::unexpected(clouddb::CloudError(clouddb::CloudErrorCode::internalError, "no answer")));
  }
  clouddb::CloudResult<void> signIn(const std::string& code, clouddb::ServiceTrust trust,
                                    std::shared_ptr<SyncAccount> device = nullptr) {
    // Without a device given, the sign-in is for account_ as it is now, which may have been opened
    // again since SetUp.
    if (!device) device = account_;
    return step<void>([&](auto done) { device->signIn({server().address, code, trust}, done); });
  }
  clouddb::CloudResult<void> signInNewAccount(const std::string& base) {
    // Creates a user on the shared server and spends its enrolment code at once, pinning the
    // server's real fingerprint.
    return signIn(server().addUser(server::testing::uniqueAccountName(base)), {server().fingerprint, ""});
  }
  bool keptInSecrets() {
    // True only when the look-up itself worked and found an item.
    auto item = secrets_->find(clouddb::kServiceAccountKey);
    return item && *item;
  }

  // The driver over the account's container, started on `source_`.
  void startDriver() {
    CloudSyncPlatform p;
    p.queue = queue_;
    // The account is captured by value, so a driver keeps following the one it was started with. A
    // test that opens account_ again has to start a new driver afterwards.
    p.container = [account = account_](const std::string& id) { return account->container(id); };
    // The driver's clock is the queue's, so advancing the queue moves its delays along.
    p.bootTime = [q = queue_] { return std::chrono::duration_cast<std::chrono::nanoseconds>(q->now()); };
    p.timing.retryBase = 1ms;
    p.timing.maxAttempts = 1;
    p.timing.sendDelay = 20ms;
    p.timing.fetchDelay = 20ms;
    p.engine = [events = events_](clouddb::SyncEngineConfiguration config) {
      // The scope is read before the delegate is replaced; the wrapper keeps the driver's own
      // delegate and passes everything on to it.
      const bool isPrivate = config.database->scope() == clouddb::DatabaseScope::privateScope;
      config.delegate = std::make_shared<NotingDelegate>(config.delegate, events, isPrivate);
      return std::make_unique<clouddb::SyncEngine>(std::move(config));
    };
    sync_ = std::make_unique<CloudSync>("org.norvo.app", (dir_.path() / "sync.plist").string(), std::move(p));
    probe_.emplace(*sync_);
    // Subscribed before start(), so the log also holds the phases passed through while starting.
    phases_ = sync_->subscribe([this] { phaseLog_.push_back(sync_->phase().kind); });
    sync_->start(source_);
    ASSERT_TRUE(pump([&] { return settled(); }));
  }
  // Needs the probe, so it may be asked only after startDriver().
  bool settled() { return probe_->settled(); }
  bool pump(const std::function<bool()>& done) { return queue_->advanceUntil(done, 1s, 30s); }
  // Asks whether a phase was ever reached, since a short one may be over before a test can look at
  // phase().
  bool sawPhase(Kind kind) const { return std::find(phaseLog_.begin(), phaseLog_.end(), kind) != phaseLog_.end(); }

  base::testing::TempDir dir_{"norvo-sync-account"};
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::SecretStore> secrets_;
  std::shared_ptr<SyncAccount> account_;
  bool ownerApproves_ = true;
  std::vector<std::string> reasons_;
  std::shared_ptr<AccountSource> source_ = std::make_shared<AccountSource>();
  std::shared_ptr<AccountEvents> events_ = std::make_shared<AccountEvents>();
  std::unique_ptr<CloudSync> sync_;
  std::optional<CloudSyncProbe> probe_;
  base::Observable::Subscription phases_;
  std::vector<Kind> phaseLog_;
};

// ---- the account alone ---------------------------------------------------

TEST_F(SyncAccountServer, BadInputEnrolsAndKeepsNothing) {
  // This code is spent by a second device with a folder of its own, so the device under test still
  // has no account when it tries the same code.
  const std::string used = server().addUser(server::testing::uniqueAccountName("used"));
  base::testing::TempDir otherDir("norvo-sync-account-other");
  ASSERT_TRUE(signIn(used, {server().fingerprint, ""}, openAccount(&otherDir)));
  const std::string expired = server().addUser(server::testing::uniqueAccountName("expired"));
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((server().data() + "/sync.db").c_str(), &db), SQLITE_OK);
    // The server process has this database open too, so a lock it holds is waited for, up to five
    // seconds.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "UPDATE codes SET expires = unixepoch() - 60 WHERE id = ?", -1, &st, nullptr);
    // The first eight characters of a code are the id of its row. The text is a temporary that
    // ends with this statement, so SQLite is told to take its own copy.
    sqlite3_bind_text(st, 1, expired.substr(0, 8).c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  const std::string good = server().addUser(server::testing::uniqueAccountName("good"));
  std::string wrong = good;
  // Changes the last character to a different one whatever it was: an A becomes B, anything else
  // becomes A. The rest still matches the good code.
  wrong.back() = wrong.back() == 'A' ? 'B' : 'A';
  const std::string notCA = dir_.write("not-a-ca.pem", "just text\n");
  const clouddb::ServiceTrust pinned{server().fingerprint, ""};
  // As long as a real fingerprint, so that it differs in value and not in form.
  const std::string otherPin(server().fingerprint.size(), 'F');
  // The address once trusted with another certificate.
  ASSERT_TRUE(base::writePrivateFile((dir_.path() / SyncAccount::kKnownServicesFileName).string(),
                                     nlohmann::json{{"https://changed.example.org:8443", otherPin}}.dump()));
  // The file of known services is read only when an account is made, so the one from SetUp would
  // not know the entry just written.
  account_ = openAccount();

  // Each case has one fault and is otherwise right, so the expected message shows which check
  // refused it. The changed certificate is refused by comparing the two fingerprints, before its
  // address is contacted.
  struct Case {
    const char* what;
    std::string address;
    std::string code;
    clouddb::ServiceTrust trust;
    std::string message;
  } cases[] = {
      {"plain http elsewhere", "http://sync.example.org:8080", good, {}, "must start with https://"},
      {"no scheme", "sync.example.org", good, pinned, "must start with https://"},
      {"a path", "https://sync.example.org/v1", good, pinned, "a host and a port"},
      {"no code", server().address, "  ", pinned, "enter the one-time code"},
      {"a wrong code", server().address, wrong, pinned, "the enrolment code is not valid"},
      {"a used code", server().address, used, pinned, "the enrolment code was already used"},
      {"an expired code", server().address, expired, pinned, "the enrolment code has expired"},
      {"a declined certificate", server().address, good, {}, "the service's certificate was not trusted"},
      {"a CA file that is none", server().address, good, {"", notCA}, "holds no certificate authority"},
      {"a CA file that is not there", server().address, good, {"", dir_.str() + "/none.pem"}, "cannot be read"},
      {"a changed certificate", "https://changed.example.org:8443", good, pinned,
       "the service's certificate has changed: trusted " + otherPin + ", presented " + server().fingerprint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // replacesKnown is left out and so false, which is what makes the changed certificate an
    // error.
    auto result = step<void>([&](auto done) { account_->signIn({c.address, c.code, c.trust}, done); });
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message().find(c.message), std::string::npos) << result.error().message();
    // No error may repeat the code. The case with two blanks for a code is left out, as blanks
    // occur in any message.
    if (c.code.size() > 4) {
      EXPECT_EQ(result.error().text().find(c.code), std::string::npos);
    }
    EXPECT_FALSE(account_->account());
    EXPECT_FALSE(keptInSecrets());
    // A pin is remembered only after a successful sign-in, so even the cases that carried the
    // right fingerprint leave the address unknown.
    EXPECT_EQ(account_->knownFingerprint(server().address), "");
  }
  // The good code was never spent by any of them.
  EXPECT_TRUE(signIn(good, pinned));
}

TEST_F(SyncAccountServer, TheCertificateIsExaminedFirstThenPinnedWithTheAccount) {
  // The closing slash is there on purpose: the address in the answer has to come back without it.
  auto first = step<ServiceCertificate>([&](auto done) { account_->examine(server().address + "/", done); });
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->firstContact());
  EXPECT_EQ(first->presented, server().fingerprint);
  EXPECT_EQ(first->address, server().address);

  const std::string name = server::testing::uniqueAccountName("pinned");
  // Pins what examine() returned, as a user would who accepts the certificate shown.
  ASSERT_TRUE(signIn(server().addUser(name), {first->presented, ""}));
  auto kept = account_->account();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->address, server().address);
  EXPECT_EQ(kept->account, name);
  EXPECT_FALSE(kept->userID.empty());
  EXPECT_EQ(kept->trust.pinnedFingerprint, server().fingerprint);
  // The secret item holds the key, never a session token.
  auto item = secrets_->find(clouddb::kServiceAccountKey);
  ASSERT_TRUE(item && *item);
  // The kept item is JSON, and a "token" key in it would mean that the session outlives the
  // process.
  EXPECT_FALSE(nlohmann::json::parse((*item)->value).contains("token"));

  auto again = step<ServiceCertificate>([&](auto done) { account_->examine(server().address, done); });
  ASSERT_TRUE(again);
  // The sign-in made the fingerprint known, so the same certificate is now neither a first contact
  // nor a change.
  EXPECT_FALSE(again->firstContact());
  EXPECT_FALSE(again->changed());
  // Started again, the device still has its account and its pin.
  account_ = openAccount();
  EXPECT_EQ(account_->account()->account, name);
  EXPECT_EQ(account_->knownFingerprint(server().address), server().fingerprint);
}

TEST_F(SyncAccountServer, AddingADeviceShowsACodeOnlyAfterTheOwnerApproves) {
  ASSERT_TRUE(signInNewAccount("adds"));
  ownerApproves_ = false;
  auto declined = step<clouddb::EnrolmentCode>([&](auto done) { account_->addDeviceCode(done); });
  ASSERT_FALSE(declined);
  EXPECT_EQ(declined.error().message(), "the password check was cancelled");
  // The owner was asked exactly once, and with the reason the account gives.
  EXPECT_EQ(reasons_, std::vector<std::string>{"add a device to your sync account"});

  ownerApproves_ = true;
  auto code = step<clouddb::EnrolmentCode>([&](auto done) { account_->addDeviceCode(done); });
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(code->lifetime, 15min);
  base::testing::TempDir otherDir("norvo-sync-account-other");
  auto other = openAccount(&otherDir);
  // The code works on a device with separate secrets, and both devices then have the same user id:
  // it joined the account and did not make a new one.
  EXPECT_TRUE(signIn(code->code, {server().fingerprint, ""}, other));
  EXPECT_EQ(other->account()->userID, account_->account()->userID);
}

// ---- the account's changes reach the running driver ----------------------

TEST_F(SyncAccountServer, SigningInGivesSignInAndWorking) {
  startDriver();
  EXPECT_EQ(sync_->phase().kind, Kind::kNoAccount);
  // Having no account still counts as caught up, once, so the app is not left waiting for a first
  // sync.
  EXPECT_EQ(source_->caughtUps, 1);
  // Cleared so that a working phase found below can only come from the sign-in.
  phaseLog_.clear();
  ASSERT_TRUE(signInNewAccount("joins"));
  ASSERT_TRUE(pump([&] { return events_->saw(AccountChangeType::signIn) && settled(); }));
  EXPECT_TRUE(sawPhase(Kind::kWorking));
  EXPECT_NE(sync_->phase().kind, Kind::kNoAccount);
}

TEST_F(SyncAccountServer, SigningOutGivesNoAccountTheResetAndOneCaughtUp) {
  ASSERT_TRUE(signInNewAccount("leaves"));
  source_->itemsOf[SyncZone::personal()] = {accountHost("kept")};
  startDriver();
  // The sign-out must have something to reset, so the host has to be in the ledger first.
  ASSERT_TRUE(pump([&] { return !probe_->ledgers().at(SyncZone::personal()).entries.empty(); }));
  const int before = source_->caughtUps;

  ASSERT_TRUE(step<void>([&](auto done) { account_->signOut(done); }));
  EXPECT_FALSE(account_->account());
  EXPECT_FALSE(keptInSecrets());
  ASSERT_TRUE(pump([&] { return events_->saw(AccountChangeType::signOut) && settled(); }));
  // Lets five more seconds pass on the queue, so that a second caughtUp() would have happened by
  // the time the count is compared.
  queue_->advance(5s);
  queue_->runPending();
  EXPECT_EQ(sync_->phase().kind, Kind::kNoAccount);
  // The zone itself stays in the ledgers; only its entries are gone.
  EXPECT_TRUE(probe_->ledgers().at(SyncZone::personal()).entries.empty());
  EXPECT_EQ(source_->caughtUps, before + 1);
}

TEST_F(SyncAccountServer, AnotherAccountSwitchesAndItsOwnTeamsStayHereUnshared) {
  ASSERT_TRUE(signInNewAccount("first"));
  // The default owner marks the team as this account's own rather than one shared by somebody
  // else.
  const SyncZone team = SyncZone::team(hosts::Uuid::random(), std::string(clouddb::kDefaultOwner));
  source_->zoneList.push_back(team);
  source_->itemsOf[team] = {accountHost("team host")};
  startDriver();
  // The engine's first exchange reports this device's sign-in, which drops
  // team zones: on a slow machine that comes after the first catch-up has
  // already filled the team's ledger, which the next pass fills again.
  ASSERT_TRUE(pump([&] {
    return events_->saw(AccountChangeType::signIn) && settled() && probe_->ledgers().contains(team) &&
           !probe_->ledgers().at(team).entries.empty();
  }));
  // Drops what the first account's sign-in reported, so the lists below hold only what the switch
  // caused.
  source_->gone.clear();
  source_->unshared.clear();
  // The source stops listing the team, so no later pass fills its ledger again.
  source_->zoneList = {SyncZone::personal()};
  source_->itemsOf.erase(team);

  // Signs in over the first account without a sign-out between, which has to be reported as a
  // switch.
  ASSERT_TRUE(signInNewAccount("second"));
  ASSERT_TRUE(pump([&] { return events_->saw(AccountChangeType::switchAccounts) && settled(); }));
  EXPECT_FALSE(events_->saw(AccountChangeType::signOut));
  EXPECT_EQ(source_->unshared, std::vector<SyncZone>{team}) << "an own team's group stays, unshared";
  EXPECT_TRUE(source_->gone.empty());
  EXPECT_FALSE(probe_->ledgers().contains(team));
  // The team's ledger has to be gone from the disk as well, or a restart could bring it back.
  EXPECT_FALSE(std::filesystem::exists(probe_->ledgerFilePath(team)));
}

TEST_F(SyncAccountServer, AnUnreachableServiceIsNeverASignOut) {
  ASSERT_TRUE(signInNewAccount("offline"));
  source_->itemsOf[SyncZone::personal()] = {accountHost("kept")};
  startDriver();
  ASSERT_TRUE(pump([&] { return !probe_->ledgers().at(SyncZone::personal()).entries.empty(); }));
  // The first driver ends here with its ledgers on disk; startDriver() below builds a new one over
  // the same files.
  sync_.reset();
  probe_.reset();
  // The same account, its service gone from its address.
  auto item = secrets_->find(clouddb::kServiceAccountKey);
  ASSERT_TRUE(item && *item);
  auto kept = nlohmann::json::parse((*item)->value);
  // Only the address changes. The account's other values stay, so the one thing wrong is that
  // nothing answers there.
  kept["address"] = "https://127.0.0.1:" + std::to_string(closedAccountPort());
  ASSERT_TRUE(secrets_->update(clouddb::kServiceAccountKey, kept.dump()));
  // Opened again so that the account is read from the changed secret; the old object was made with
  // the real address.
  account_ = openAccount();
  EXPECT_EQ(account_->store()->status(), clouddb::AccountStatus::couldNotDetermine);

  startDriver();
  // A failure shows as a problem (a later pass with nothing to send may
  // call it up to date again); it never reads as no account.
  EXPECT_TRUE(pump([&] { return sawPhase(Kind::kProblem); }));
  // The events and phases of both drivers are in these logs, and neither may have seen the account
  // go away.
  EXPECT_FALSE(events_->saw(AccountChangeType::signOut));
  EXPECT_FALSE(sawPhase(Kind::kNoAccount));
  // The entries survive the failure; losing them is what a sign-out would have done.
  EXPECT_FALSE(probe_->ledgers().at(SyncZone::personal()).entries.empty());
  EXPECT_TRUE(account_->account());
}

TEST_F(SyncAccountServer, ADeviceRemovedByAnotherDeviceEndsInNoAccount) {
  ASSERT_TRUE(signInNewAccount("removed"));
  startDriver();
  // Another device of the account removes this one.
  auto code = step<clouddb::EnrolmentCode>([&](auto done) { account_->addDeviceCode(done); });
  ASSERT_TRUE(code);
  base::testing::TempDir otherDir("norvo-sync-account-other");
  auto other = openAccount(&otherDir);
  ASSERT_TRUE(signIn(code->code, {server().fingerprint, ""}, other));
  auto devices = other->store()->devices();
  ASSERT_TRUE(devices);
  for (const auto& d : *devices) {
    // `current` marks the device that asks, here the other one, so the device removed is the one
    // the driver runs on.
    if (!d.current) {
      ASSERT_TRUE(other->store()->removeDevice(d.id));
    }
  }

  // The removal happens on the server, and this device learns of it when it next talks to the
  // service, so a sync is asked for.
  sync_->syncNow();
  ASSERT_TRUE(pump([&] { return sync_->phase().kind == Kind::kNoAccount; }));
  // The account is still kept here but marked refused, and the store's status reads it as no
  // account.
  EXPECT_TRUE(account_->account()->refused);
  EXPECT_EQ(account_->store()->status(), clouddb::AccountStatus::noAccount);
}

}  // namespace
}  // namespace sync_account_tests
}  // namespace norvo::sync
