#include "identity/keychain_identity_store.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/base64.h"
#include "base/json.h"
#include "base/log.h"
#include "base/private_file.h"
#include "base/set_aside.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "core/sshc/testing/sshd.h"
#include "platform/testing/keyring_session.h"

namespace norvo::identity {
namespace {

using base::Json;
using base::testing::TempDir;
using Record = KeychainIdentityStore::Record;

// Lines logged while it lives.
class LogCapture {
 public:
  LogCapture() {
    previous_ = base::setLogSink([this](base::LogLevel, std::string_view, std::string_view line) {
      std::lock_guard lock(mu_);
      text_ += std::string(line) + "\n";
    });
  }
  ~LogCapture() { base::setLogSink(previous_); }
  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  base::LogSink previous_;
  std::mutex mu_;
  std::string text_;
};

class IdentityStore : public ::testing::Test {
 protected:
  KeychainIdentityStore::Backing backing() { return {secrets_, owner_}; }
  KeychainIdentityStore device() { return KeychainIdentityStore::deviceKey(backing(), "me@desk"); }
  KeychainIdentityStore listing() { return KeychainIdentityStore::listingKey(backing(), "me@desk listing"); }

  std::optional<platform::SecretItem> item(const KeychainIdentityStore& store) {
    auto found = secrets_->find(store.query());
    EXPECT_TRUE(found);
    return found ? *found : std::nullopt;
  }
  Json stored(const KeychainIdentityStore& store) { return base::parseJson(item(store)->value).value_or(Json()); }
  // The label as the folder's item file holds it.
  std::string labelOnDisk() {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "secrets")) {
      const std::string text = base::readFile(entry.path().string()).value_or("");
      const auto at = text.find("\nlabel ");
      if (at != std::string::npos) return text.substr(at + 7, text.find('\n', at + 1) - at - 7);
    }
    return "";
  }

  TempDir dir_{"identity"};
  std::shared_ptr<platform::SecretStore> secrets_ = platform::makeFileSecretStore(dir_.str() + "/secrets");
  std::shared_ptr<platform::ScriptedOwnerCheck> owner_ = std::make_shared<platform::ScriptedOwnerCheck>(true);
};

TEST_F(IdentityStore, FirstLoadStoresTheDeviceKeyAndLaterLoadsReturnIt) {
  auto store = device();
  auto first = store.loadOrCreate();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(labelOnDisk(), "Norvo device key");
  const Json record = stored(store);
  EXPECT_EQ(record["kind"], "secureEnclaveP256");
  EXPECT_EQ(record["asksForOwner"], true);
  EXPECT_EQ(record["hardwareBacked"], false);
  EXPECT_TRUE(record["made"].is_number());
  EXPECT_EQ(base::decodeBase64(record["key"].get<std::string>())->size(), 32u);
  EXPECT_FALSE(record.contains("retired"));
  EXPECT_FALSE(record.contains("replaced"));
  EXPECT_EQ(item(store)->value.find('\n'), std::string::npos);  // compact

  EXPECT_EQ(first->comment(), "me@desk");
  EXPECT_TRUE(first->asksForOwner());
  EXPECT_EQ(first->label(), "P-256");
  const std::string value = item(store)->value;
  auto again = store.loadOrCreate();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->authorizedKey(), first->authorizedKey());
  EXPECT_EQ(item(store)->value, value);
}

TEST_F(IdentityStore, ListingAndDemoKeysNeverAskForTheOwner) {
  auto store = listing();
  ASSERT_TRUE(store.loadOrCreate());
  EXPECT_EQ(labelOnDisk(), "Norvo listing key");
  EXPECT_EQ(stored(store)["asksForOwner"], false);
  EXPECT_EQ(store.keychainService(), "app.norvo.Norvo.identity");

  auto demo = KeychainIdentityStore::deviceKey(backing(), "demo", KeychainIdentityStore::demoService());
  EXPECT_EQ(demo.keychainService(), "app.norvo.Norvo.identity.demo");
  EXPECT_FALSE(demo.asks());
  ASSERT_TRUE(demo.loadOrCreate());
  EXPECT_EQ(stored(demo)["asksForOwner"], false);
}

TEST_F(IdentityStore, RotationsRetireOldKeysOldestFirstAndKeepTheItemsCreation) {
  auto store = device();
  auto firstRotation = store.rotate();  // no item yet: a plain first key
  ASSERT_TRUE(firstRotation);
  EXPECT_TRUE(firstRotation->retired().empty());
  const auto created = item(store)->created;

  auto second = store.rotate();
  ASSERT_TRUE(second);
  auto third = store.rotate();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->retired(), (std::vector<std::string>{firstRotation->publicKeyBase64(), second->publicKeyBase64()}));
  ASSERT_EQ(third->replaced().size(), 2u);
  EXPECT_LE(third->replaced().at(firstRotation->publicKeyBase64()), third->replaced().at(second->publicKeyBase64()));
  EXPECT_EQ(third->comment(), "me@desk");
  const Json record = stored(store);
  EXPECT_EQ(record["retired"].size(), 2u);
  EXPECT_EQ(record["replaced"].size(), 2u);
  EXPECT_EQ(item(store)->created, created);
  auto loaded = store.loadOrCreate();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->publicKeyBlob(), third->publicKeyBlob());
}

TEST_F(IdentityStore, ARecordWithoutMadeTakesTheItemsCreationOnce) {
  auto store = listing();
  const DeviceIdentity ed = DeviceIdentity::makeEd25519("");
  Record record;
  record.kind = DeviceIdentity::Kind::kEd25519;
  record.key = ed.key().privateBytes();
  ASSERT_TRUE(secrets_->add(store.query(), store.label(), record.toJson()));
  const auto created = item(store)->created;
  ASSERT_TRUE(created);

  auto loaded = store.loadOrCreate();
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded->kind(), DeviceIdentity::Kind::kEd25519);
  EXPECT_EQ(loaded->publicKeyBlob(), ed.publicKeyBlob());
  ASSERT_TRUE(loaded->made());
  EXPECT_EQ(*loaded->made(), hosts::Date::fromUnix(static_cast<double>(*created)));
  const std::string value = item(store)->value;
  EXPECT_FALSE(stored(store).contains("asksForOwner"));
  ASSERT_TRUE(store.loadOrCreate());
  EXPECT_EQ(item(store)->value, value);
}

TEST_F(IdentityStore, LoadingKeepsTheStoredKeyWhenTheOwnerCheckChanged) {
  struct Case {
    bool madeAsking;
    bool canAskNow;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.madeAsking);
    TempDir dir("identity");
    secrets_ = platform::makeFileSecretStore(dir.str() + "/secrets");
    owner_->setCanAsk(c.madeAsking);
    auto store = device();
    auto made = store.loadOrCreate();
    ASSERT_TRUE(made);
    const std::string value = item(store)->value;

    owner_->setCanAsk(c.canAskNow);
    LogCapture log;
    auto loaded = store.loadOrCreate();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->publicKeyBlob(), made->publicKeyBlob());
    EXPECT_EQ(loaded->asksForOwner(), c.madeAsking);
    EXPECT_EQ(item(store)->value, value);
    EXPECT_NE(log.text().find("the stored key is kept"), std::string::npos) << log.text();
  }
}

TEST_F(IdentityStore, AnUnreadableRecordFailsLoadingAndRotationKeepsItAside) {
  const DeviceIdentity ed = DeviceIdentity::makeEd25519("");
  const std::string key = base::encodeBase64(ed.key().privateBytes());
  const std::string bad[] = {
      "not json " + key,
      "{\"kind\":\"rsa\",\"key\":\"" + key + "\"}",
      "{\"key\":\"" + key + "\"}",
      "{\"kind\":\"ed25519\",\"key\":\"" + key.substr(1) + "\"}",
      "{\"kind\":\"ed25519\",\"key\":\"" + base::encodeBase64("short") + "\"}",
      "{\"kind\":\"ed25519\",\"key\":\"" + key + "\",\"retired\":\"x\"}",
      "{\"kind\":\"ed25519\",\"key\":\"" + key + "\",\"asksForOwner\":1}",
      "{\"kind\":\"ed25519\",\"key\":\"" + key + "\",\"replaced\":{\"a\":\"b\"}}",
  };
  for (const std::string& value : bad) {
    SCOPED_TRACE(value);
    TempDir dir("identity");
    secrets_ = platform::makeFileSecretStore(dir.str() + "/secrets");
    auto store = device();
    ASSERT_TRUE(secrets_->add(store.query(), store.label(), value));
    (void)base::takeSetAside();
    auto loaded = store.loadOrCreate();
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().text().find("cannot be read"), std::string::npos) << loaded.error().text();
    EXPECT_EQ(loaded.error().text().find(key.substr(4, 20)), std::string::npos);
    EXPECT_EQ(item(store)->value, value);
    // The user is told where the value is kept, and the key itself is not.
    ASSERT_FALSE(store.loadOrCreate());
    const auto told = base::takeSetAside();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].title, "This computer's device key could not be read");
    EXPECT_NE(told[0].copyPath.find("device-key.unreadable-"), std::string::npos) << told[0].copyPath;
    EXPECT_EQ(told[1].copyPath, told[0].copyPath) << "kept aside once";
    for (const auto& t : told) EXPECT_EQ(t.reason.find(key.substr(4, 20)), std::string::npos);

    auto rotated = store.rotate();
    ASSERT_TRUE(rotated) << rotated.error().text();
    EXPECT_TRUE(rotated->retired().empty());
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "secrets")) {
      const std::string name = entry.path().filename().string();
      if (name.find("device-key.unreadable-") == std::string::npos) continue;
      ++aside;
      EXPECT_TRUE(base::readFile(entry.path().string()).value_or("").ends_with("\n\n" + value));
    }
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(store.loadOrCreate()->publicKeyBlob(), rotated->publicKeyBlob());
  }
}

TEST_F(IdentityStore, StoreFailuresReadAsKeyringErrorsAndStoreNothing) {
  ::chmod((dir_.str()).c_str(), 0700);
  std::filesystem::create_directory(dir_.path() / "secrets");
  ::chmod((dir_.str() + "/secrets").c_str(), 0777);
  auto loaded = device().loadOrCreate();
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().text().starts_with("keyring error -25293: ")) << loaded.error().text();
  EXPECT_NE(loaded.error().text().find("is open to others"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path() / "secrets"));
}

TEST(IdentityStoreRemembered, AKeyringThatIsGoneFailsTheLoadInsteadOfMakingASecondKey) {
  TempDir data("data");
  const base::testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  const base::testing::ScopedEnv runtime("XDG_RUNTIME_DIR", data.str() + "/no-runtime");
  ASSERT_TRUE(base::writePrivateFile(data.str() + "/secret-store", "secret-service\n"));
  auto store = KeychainIdentityStore::deviceKey(
      {platform::openSecretStore(data.str()), std::make_shared<platform::ScriptedOwnerCheck>(false)}, "me");
  for (auto result : {store.loadOrCreate(), store.rotate()}) {
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text().starts_with("keyring error -25291: ")) << result.error().text();
  }
  EXPECT_FALSE(std::filesystem::exists(data.path() / "secrets"));
}

TEST(IdentityStoreIntegration, SecretServiceHoldsTheCompactRecordAndItsCreation) {
  auto& session = platform::testing::KeyringSession::shared();
  ASSERT_TRUE(session.running());
  TempDir data("data");
  std::shared_ptr<platform::SecretStore> secrets = platform::openSecretStore(data.str());
  ASSERT_EQ(secrets->backEnd(), "secret-service");
  auto owner = std::make_shared<platform::ScriptedOwnerCheck>(false);
  const std::string service = "app.norvo.test" + std::to_string(::getpid()) + ".identity";
  auto store = KeychainIdentityStore::deviceKey({secrets, owner}, "me", service);
  auto listing = KeychainIdentityStore::listingKey({secrets, owner}, "me", service);

  auto first = store.loadOrCreate();
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(listing.loadOrCreate());
  const auto lookup = [&](std::string_view account) {
    return sshc::testing::run("secret-tool lookup service " + service + " account " + std::string(account)).output;
  };
  EXPECT_EQ(lookup("device-key"), secrets->find(store.query()).value()->value);
  EXPECT_TRUE(base::parseJson(lookup("listing-key")).has_value());
  const auto search = sshc::testing::run("secret-tool search --all service " + service);
  EXPECT_NE(search.output.find("label = Norvo device key"), std::string::npos) << search.output;
  EXPECT_NE(search.output.find("label = Norvo listing key"), std::string::npos) << search.output;
  const auto created = secrets->find(store.query()).value()->created;

  ASSERT_TRUE(store.rotate());
  auto last = store.rotate();
  ASSERT_TRUE(last);
  const Json record = base::parseJson(lookup("device-key")).value();
  EXPECT_EQ(record["retired"].size(), 2u);
  EXPECT_EQ(record["retired"][0], first->publicKeyBase64());
  EXPECT_EQ(record["replaced"].size(), 2u);
  EXPECT_EQ(secrets->find(store.query()).value()->created, created);
  EXPECT_EQ(store.loadOrCreate()->publicKeyBlob(), last->publicKeyBlob());
  ASSERT_TRUE(store.remove());
  ASSERT_TRUE(listing.remove());
}

}  // namespace
}  // namespace norvo::identity
