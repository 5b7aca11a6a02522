// The push secrets: their records' JSON, the behaviour both stores share, the
// secret-store items of PushKeychain on both back ends (a private folder and
// a real GNOME Keyring on a private bus), and the memory store under threads.
#include "push/push_secrets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/log.h"
#include "base/testing/sanitizers.h"
#include "base/testing/temp_dir.h"
#include "engine/host/push/push.h"
#include "engine/host/pushwire/pushwire.h"
#include "platform/testing/keyring_session.h"
#include "push/push_wire.h"

namespace norvo::push {
namespace {

using platform::SecretCode;
using platform::SecretKey;

// The sample host of most tests. Its given flag is false, so tests that need to see the flag
// stored set it on a copy.
const PushHost kHost{"6F9619FF-8B86-D011-B42D-00C04FC964FF", "build box", std::string(32, '\x11'), false};

TEST(PushRecords, HostAndWithdrawalJson) {
  // The flag is set to true because false is the field's default: a reader that ignored "given"
  // would pass the round trip otherwise.
  PushHost given = kHost;
  given.given = true;
  EXPECT_EQ(PushHost::fromJson(given.toJson()).value(), given);
  const PushWithdrawal w{"dev-1", std::string(32, '\x22')};
  EXPECT_EQ(PushWithdrawal::fromJson(w.toJson()).value(), w);
  // Unknown members such as "x" are ignored, and the key's length is not checked here: three bytes
  // are accepted. The expected string needs its explicit length, because its first byte is a NUL
  // that would end a C string.
  EXPECT_EQ(PushHost::fromJson(R"({"hostRef":"h","title":"t","signPublic":"AAEC","given":true,"x":1})").value().signPublic,
            std::string("\x00\x01\x02", 3));
  // In order: "given" left out, base64 of a wrong length, base64 with a space inside, a title that
  // is a number, a "given" that is text, an array instead of an object, and no text at all.
  const char* badHosts[] = {
      R"({"hostRef":"h","title":"t","signPublic":"AAEC"})",
      R"({"hostRef":"h","title":"t","signPublic":"AAE","given":true})",
      R"({"hostRef":"h","title":"t","signPublic":"AA EC","given":true})",
      R"({"hostRef":"h","title":1,"signPublic":"AAEC","given":true})",
      R"({"hostRef":"h","title":"t","signPublic":"AAEC","given":"yes"})",
      "[]",
      "",
  };
  for (const char* text : badHosts) EXPECT_FALSE(PushHost::fromJson(text)) << text;
  // Each required member is left out once; the last key has its padding sign in the middle.
  const char* badWithdrawals[] = {R"({"deviceID":"d"})", R"({"key":"AAEC"})", R"({"deviceID":"d","key":"A=EC"})"};
  for (const char* text : badWithdrawals) EXPECT_FALSE(PushWithdrawal::fromJson(text)) << text;
  // The record holds a private key: its failures never quote it.
  auto bad = PushWithdrawal::fromJson(R"({"deviceID":7,"key":"c2VjcmV0c2VjcmV0"})");
  ASSERT_FALSE(bad);
  // The searched fragment is either half of the key's text, so a message that quotes only a part
  // of the key is caught too.
  EXPECT_EQ(bad.error().text().find("c2VjcmV0"), std::string::npos);
}

TEST(PushRecords, EventsJson) {
  struct Case {
    const char* text;
    // No value means that reading must fail, as for a missing flag, a number in place of a flag,
    // or seconds given as text or as a fraction. Negative seconds are read unchanged: -1 stays -1.
    std::optional<PushEvents> read;
  } cases[] = {
      {R"({"blocked":true,"done":false,"notify":true,"command_seconds":30,"when_looking":"send"})",
       PushEvents{true, false, true, 30, false}},
      {R"({"blocked":true,"done":false,"notify":true,"command_seconds":30,"when_looking":"hold"})",
       PushEvents{true, false, true, 30, true}},
      {R"({"blocked":false,"done":true,"notify":false,"command_seconds":-1})", PushEvents{false, true, false, -1, true}},
      {R"({"blocked":false,"done":true,"notify":false,"command_seconds":0,"when_looking":"SEND"})",
       PushEvents{false, true, false, 0, true}},
      {R"({"blocked":false,"done":true,"notify":false,"command_seconds":0,"when_looking":""})",
       PushEvents{false, true, false, 0, true}},
      {R"({"blocked":false,"done":true,"notify":false,"command_seconds":0,"when_looking":7})",
       PushEvents{false, true, false, 0, true}},
      {R"({"done":true,"notify":false,"command_seconds":0})", std::nullopt},
      {R"({"blocked":false,"done":true,"notify":false,"command_seconds":"5"})", std::nullopt},
      {R"({"blocked":false,"done":true,"notify":false,"command_seconds":1.5})", std::nullopt},
      {R"({"blocked":0,"done":true,"notify":false,"command_seconds":1})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto read = PushEvents::fromJson(base::parseJson(c.text).value());
    // An ASSERT, because the comparison below dereferences both values; once the two agree on
    // success, c.read holds a value whenever read does.
    ASSERT_EQ(read.has_value(), c.read.has_value()) << c.text;
    if (read) {
      EXPECT_EQ(*read, *c.read) << c.text;
    }
  }
  for (bool hold : {true, false}) {
    const PushEvents e{true, true, false, 10, hold};
    const base::Json j = e.toJson();
    // "when_looking" is written for both settings, so the object has five members even when
    // holding, which a reader would assume without it.
    EXPECT_EQ(j.size(), 5u);
    EXPECT_EQ(j.at("when_looking"), hold ? "hold" : "send");
    EXPECT_EQ(PushEvents::fromJson(j).value(), e);
  }
}

// Here the writer is checked against the keeper's own parser instead of PushEvents::fromJson, so a
// change of member names on one side alone fails.
TEST(PushRecords, TheKeeperReadsTheEventsAsWritten) {
  for (const PushEvents& e : {PushEvents{true, false, true, 45, true}, PushEvents{false, true, false, 0, false}}) {
    base::Json request{{"device_tag", "0123456789abcdef"},
                       {"relay", "https://relay.example"},
                       {"seal_key", base::encodeBase64(std::string(32, '\x01'))},
                       {"host_ref", kHost.hostRef},
                       {"owners", base::Json::array({"me"})},
                       {"events", e.toJson()}};
    auto read = addRequestFromJson(request.dump());
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->events.blocked, e.blocked);
    EXPECT_EQ(read->events.done, e.done);
    EXPECT_EQ(read->events.notify, e.notify);
    EXPECT_EQ(read->events.commandSeconds, e.commandSeconds);
    // The keeper holds the setting as text and the device as a flag with the opposite sense:
    // "send" corresponds to holdWhileLooking being false.
    EXPECT_EQ(read->events.whenLooking == "send", !e.holdWhileLooking);
  }
}

// What both stores answer alike.
void checkSharedBehaviour(PushSecrets& s) {
  // Deleting what is not there succeeds.
  ASSERT_TRUE(s.removeSealKey());
  // These removals need a store without such items, so the function must be given one that has not
  // been used before.
  ASSERT_TRUE(s.removeHost("0123"));
  ASSERT_TRUE(s.removeWithdrawal("client"));

  // Asked before sealKey(), which would make the key; the order shows that looking alone creates
  // nothing.
  EXPECT_EQ(s.existingSealKey().value(), std::nullopt);
  const X25519PrivateKey seal = s.sealKey().value();
  EXPECT_EQ(s.sealKey().value(), seal);
  EXPECT_EQ(s.existingSealKey().value(), seal);
  ASSERT_TRUE(s.removeSealKey());
  EXPECT_EQ(s.existingSealKey().value(), std::nullopt);
  // After the removal a new key is made, not the old one brought back. This also leaves a seal key
  // in the store.
  EXPECT_NE(s.sealKey().value(), seal);

  const Ed25519PrivateKey management = s.managementKey().value();
  EXPECT_EQ(s.managementKey().value(), management);
  // Management and withdrawal are two separate keys, and each must come back the same on a second
  // call.
  EXPECT_NE(s.withdrawalKey().value(), management);
  EXPECT_EQ(s.withdrawalKey().value(), s.withdrawalKey().value());

  EXPECT_TRUE(s.hosts().value().empty());
  EXPECT_EQ(s.host("aa").value(), std::nullopt);
  PushHost other = kHost;
  other.title = "other";
  ASSERT_TRUE(s.setHost(kHost, "aa"));
  ASSERT_TRUE(s.setHost(other, "bb"));
  other.given = true;
  // A second write under the same id replaces the record: "bb" ends with given set to true and is
  // still one entry.
  ASSERT_TRUE(s.setHost(other, "bb"));
  EXPECT_EQ(s.host("aa").value(), kHost);
  EXPECT_EQ(s.hosts().value(), (std::map<std::string, PushHost>{{"aa", kHost}, {"bb", other}}));
  ASSERT_TRUE(s.removeHost("aa"));
  // The host "bb" is left in place on purpose of the callers: checkKeychain and the keyring test
  // expect to find it afterwards.
  EXPECT_EQ(s.hosts().value(), (std::map<std::string, PushHost>{{"bb", other}}));

  const PushWithdrawal w{"relay-device-1", std::string(32, '\x33')};
  EXPECT_EQ(s.withdrawal("client").value(), std::nullopt);
  ASSERT_TRUE(s.setWithdrawal(w, "client"));
  EXPECT_EQ(s.withdrawal("client").value(), w);
  ASSERT_TRUE(s.removeWithdrawal("client"));
  EXPECT_EQ(s.withdrawal("client").value(), std::nullopt);

  EXPECT_EQ(s.lastShown("k1"), std::nullopt);
  s.setLastShown(1000, "k1");
  // An older time for another keeper is recorded as well. The two are 100 seconds apart, far less
  // than the 24 hours after which entries are dropped.
  s.setLastShown(900, "k2");
  EXPECT_EQ(s.lastShown("k1"), 1000);
  EXPECT_EQ(s.lastShown("k2"), 900);
}

TEST(PushMemorySecrets, Behaviour) { checkSharedBehaviour(*PushMemorySecrets::make().value()); }

TEST(PushMemorySecrets, EightThreadsAtOnce) {
  auto secrets = PushMemorySecrets::make().value();
  std::vector<std::jthread> threads;
  // All eight slots exist before the threads start, so each thread overwrites its own and the
  // vector does not reallocate under them.
  std::vector<X25519PrivateKey> seals(8, X25519PrivateKey::fromRaw(std::string(32, '\0')).value());
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread works under its own id, so its exact expectations hold although all threads
      // change the same maps.
      const std::string own = "k" + std::to_string(t);
      seals[t] = secrets->sealKey().value();
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(secrets->setHost(kHost, own));
        ASSERT_TRUE(secrets->host(own).value());
        EXPECT_FALSE(secrets->hosts().value().empty());
        // The times run from 0 to 199, so no thread's write is 24 hours ahead of another's entry
        // and drops it.
        secrets->setLastShown(i, own);
        EXPECT_EQ(secrets->lastShown(own), i);
        ASSERT_TRUE(secrets->setWithdrawal({own, "k"}, own));
        ASSERT_TRUE(secrets->withdrawal(own).value());
        ASSERT_TRUE(secrets->removeWithdrawal(own));
        (void)secrets->managementKey();
        (void)secrets->existingSealKey();
        ASSERT_TRUE(secrets->removeHost(own));
      }
    });
  }
  // Destroying a jthread joins it, so all threads have finished before the seals and the hosts are
  // read below.
  threads.clear();
  // The seal key is made once, however many threads asked first.
  for (const auto& seal : seals) EXPECT_EQ(seal, seals[0]);
  EXPECT_TRUE(secrets->hosts().value().empty());
}

// A PushKeychain over a store of one back end, with the raw store beside it.
struct Keychain {
  std::shared_ptr<platform::SecretStore> store;
  PushKeychain secrets;
  // The store is copied first and the parameter then moved into the keychain. That order holds
  // because store is declared before secrets.
  explicit Keychain(std::shared_ptr<platform::SecretStore> s)
      : store(s), secrets(std::move(s), std::nullopt, std::string("shared.group")) {}
  // Uses the keychain's own service name, so the raw store reaches the very items that
  // PushKeychain reads and writes.
  SecretKey key(std::string account) const { return {pushService(), std::move(account)}; }
};

// open is called more than once and must give a new store object over the same items each time.
// The items must be empty at the start, as checkSharedBehaviour expects.
void checkKeychain(const std::function<std::shared_ptr<platform::SecretStore>()>& open) {
  Keychain k(open());
  checkSharedBehaviour(k.secrets);
  EXPECT_EQ(pushService(), "app.norvo.Norvo.push");

  // Keys are kept across a new store object.
  const auto management = k.secrets.managementKey().value();
  const auto seal = k.secrets.sealKey().value();
  {
    Keychain again(open());
    EXPECT_EQ(again.secrets.managementKey().value(), management);
    EXPECT_EQ(again.secrets.existingSealKey().value(), seal);
  }

  // Withdrawal records carry the synchronizable mark, every other item its absence.
  ASSERT_TRUE(k.secrets.setWithdrawal({"relay-device-2", std::string(32, '\x44')}, "client-2"));
  EXPECT_EQ(k.store->find(k.key("withdrawal:client-2")).value()->synchronizable, true);
  EXPECT_EQ(k.store->find(k.key("seal")).value()->synchronizable, false);
  EXPECT_EQ(k.store->find(k.key("management")).value()->synchronizable, false);
  // An item under a push account but of the other sort is not that item.
  ASSERT_TRUE(k.store->addMarked(k.key("host:cc"), "x", kHost.toJson(), true));
  // The record under "cc" is a valid host, so only its mark hides it. removeHost succeeds because
  // nothing of its own sort is there, and leaves the marked item alone.
  EXPECT_EQ(k.secrets.host("cc").value(), std::nullopt);
  EXPECT_EQ(k.secrets.hosts().value().count("cc"), 0u);
  ASSERT_TRUE(k.secrets.removeHost("cc"));
  EXPECT_TRUE(k.store->find(k.key("host:cc")).value().has_value());
  ASSERT_TRUE(k.store->remove(k.key("host:cc")));

  // hosts() passes over what does not read as a host, host(keyID:) reports it.
  ASSERT_TRUE(k.store->addMarked(k.key("host:dd"), "x", R"({"hostRef":"h","title":"t","signPublic":"AAEC"})", false));
  // Also a valid host record, but its account starts with "host" and not "host:", so only the full
  // prefix keeps it out of hosts().
  ASSERT_TRUE(k.store->addMarked(k.key("hostess"), "x", kHost.toJson(), false));
  // The one host expected is the "bb" that checkSharedBehaviour left behind, rebuilt here with its
  // changed title and flag.
  EXPECT_EQ(k.secrets.hosts().value(), (std::map<std::string, PushHost>{{"bb", [] {
                                                                            PushHost h = kHost;
                                                                            h.title = "other";
                                                                            h.given = true;
                                                                            return h;
                                                                          }()}}));
  EXPECT_FALSE(k.secrets.host("dd"));
  ASSERT_TRUE(k.store->remove(k.key("host:dd")));
  ASSERT_TRUE(k.store->remove(k.key("hostess")));

  // Stored bytes that are no key fail and stay as they were.
  ASSERT_TRUE(k.secrets.removeSealKey());
  // One byte short of a key.
  ASSERT_TRUE(k.store->addMarked(k.key("seal"), "x", std::string(31, '\x05'), false));
  auto bad = k.secrets.sealKey();
  ASSERT_FALSE(bad);
  // The store itself answered, so the error carries no store status; callers can tell an
  // unreadable key from a failing store.
  EXPECT_FALSE(PushKeychainError::of(bad.error()));
  EXPECT_FALSE(k.secrets.existingSealKey());
  // sealKey() makes a key only when there is none. Replacing unreadable bytes would lose whatever
  // they were, so they must still be there.
  EXPECT_EQ(k.store->find(k.key("seal")).value()->value, std::string(31, '\x05'));
  ASSERT_TRUE(k.secrets.removeSealKey());

  // Last-shown times: an entry 86399 s older stays, 86400 s older goes.
  k.secrets.setLastShown(100000, "a");
  k.secrets.setLastShown(100000 - 86399 - 86400, "b");
  // This write at 186399 decides both: "a" at 100000 is 86399 seconds older and stays, while "b"
  // at -72799 is 259198 seconds older and goes.
  k.secrets.setLastShown(100000 + 86399, "c");
  EXPECT_EQ(k.secrets.lastShown("a"), 100000);
  EXPECT_EQ(k.secrets.lastShown("b"), std::nullopt);
  // At 186400 "a" is exactly 86400 seconds older and goes; "c" is one second older and stays.
  k.secrets.setLastShown(100000 + 86400, "d");
  EXPECT_EQ(k.secrets.lastShown("a"), std::nullopt);
  EXPECT_EQ(k.secrets.lastShown("c"), 100000 + 86399);
  EXPECT_EQ(k.secrets.lastShown("d"), 100000 + 86400);
  // An item that does not decode has no times, and the next write starts afresh.
  ASSERT_TRUE(k.store->update(k.key("last-shown"), R"({"d":"soon"})"));
  EXPECT_EQ(k.secrets.lastShown("d"), std::nullopt);
  // The small time 5 is kept because the unreadable item counts as having no entries to compare
  // with or carry over.
  k.secrets.setLastShown(5, "e");
  EXPECT_EQ(k.secrets.lastShown("e"), 5);
  EXPECT_EQ(k.secrets.lastShown("d"), std::nullopt);
}

TEST(PushKeychain, InAPrivateFolder) {
  base::testing::TempDir dir("push-secrets");
  // Every call opens the same folder, which is how a second store object finds the first one's
  // keys.
  checkKeychain([&] { return std::shared_ptr<platform::SecretStore>(platform::makeFileSecretStore(dir.str() + "/secrets")); });
}

TEST(PushKeychain, StoreFailuresCarryTheirStatus) {
  base::testing::TempDir dir("push-secrets");
  // A folder others may enter is refused.
  const std::string folder = dir.write("secrets/.keep", "");
  (void)folder;
  // The file written above makes the folder exist, so that its mode can be opened to others before
  // the store is used.
  ASSERT_EQ(::chmod((dir.str() + "/secrets").c_str(), 0755), 0);
  PushKeychain secrets(platform::makeFileSecretStore(dir.str() + "/secrets"), std::nullopt, std::nullopt);
  auto failed = secrets.sealKey();
  ASSERT_FALSE(failed);
  // Unlike the short key in checkKeychain, this failure comes from the store, so its status can be
  // read back from the error.
  EXPECT_EQ(PushKeychainError::of(failed.error()), PushKeychainError{static_cast<std::int32_t>(SecretCode::kUnsafe)});
  // The same failing store gives no time instead of an error, since the shown marks have no way to
  // report one.
  EXPECT_EQ(secrets.lastShown("k"), std::nullopt);
  secrets.setLastShown(1, "k");  // never fails
}

TEST(PushKeychainIntegration, InAGnomeKeyring) {
  if (base::testing::kUnderThreadSanitizer) GTEST_SKIP() << "libsecret under ThreadSanitizer";
  auto& session = platform::testing::KeyringSession::shared();
  ASSERT_TRUE(session.running());
  auto open = [] { return std::shared_ptr<platform::SecretStore>(platform::makeSecretServiceStore().value()); };
  checkKeychain(open);
  // checkKeychain ends without a seal key, so one is made again for the listing below to show.
  ASSERT_TRUE(PushKeychain(open(), std::nullopt, std::nullopt).sealKey());
  // The items are there for the user's own tools to see (only their accounts are kept from what it
  // prints; the secrets printed beside them are random bytes, so grep must not take them for binary).
  FILE* p = ::popen("secret-tool search --all service app.norvo.Norvo.push 2>&1 | grep -a '^attribute.account = '", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  // "host:bb" comes from checkSharedBehaviour and "withdrawal:client-2" from checkKeychain;
  // renaming either there breaks this list.
  for (const char* account : {"attribute.account = management", "attribute.account = withdrawal-key",
                              "attribute.account = seal", "attribute.account = host:bb",
                              "attribute.account = last-shown", "attribute.account = withdrawal:client-2"})
    EXPECT_NE(out.find(account), std::string::npos) << account << " in\n" << out;
}

TEST(PushSecrets, NothingReachesTheLog) {
  std::vector<std::string> lines;
  // The sink collects every line by reference and the former sink is kept, to be put back before
  // lines goes out of scope.
  base::LogSink previous = base::setLogSink([&](base::LogLevel, std::string_view c, std::string_view m) {
    lines.push_back(std::string(c) + ": " + std::string(m));
  });
  base::testing::TempDir dir("push-secrets");
  Keychain k(platform::makeFileSecretStore(dir.str() + "/secrets"));
  checkSharedBehaviour(k.secrets);
  // Stored bytes that are no key drive managementKey() into its failure path, where a message
  // would be most likely to be logged.
  ASSERT_TRUE(k.store->update(k.key("management"), "short"));
  (void)k.secrets.managementKey();
  const X25519PrivateKey seal = k.secrets.sealKey().value();
  pushwire::Notification n;
  n.hostRef = kHost.hostRef;
  n.keeper = "0123456789abcdef";
  n.state = "blocked";
  n.text = "the opened text";
  n.at = 1;
  const std::string sealed = pushwire::seal(seal.publicKey(), "aa", n).value();
  EXPECT_TRUE(PushWire::open(sealed, seal, "aa"));
  // The notice was sealed under key id "aa", so another id must not open it, even with the right
  // seal key. The next check cuts the text short for a second kind of failure.
  EXPECT_FALSE(PushWire::open(sealed, seal, "bb"));
  EXPECT_FALSE(PushWire::open(sealed.substr(0, 40), seal, "aa"));
  base::setLogSink(std::move(previous));
  // The message is built only when the check fails, so front() is not called on an empty vector.
  EXPECT_TRUE(lines.empty()) << lines.front();
}

}  // namespace
}  // namespace norvo::push
