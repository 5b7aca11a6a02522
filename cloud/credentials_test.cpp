/*
 * Tests the JSON form, the completeness rule and the keychain over two real back ends, files and
 * the desktop keyring. checkStore() holds the expectations common to both, so each back end runs
 * through the same sequence of saves, reads and removals. The failure test puts FailingAdds in
 * front of a file store to break a single step of a save. Each keychain check uses a random
 * inventory UUID, which keeps its items apart from others in the shared keyring.
 */
#include "cloud/credentials.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/testing/temp_dir.h"
#include "platform/testing/keyring_session.h"

namespace norvo::cloud {
namespace {

using hosts::CloudProvider;
constexpr const char* kOneCase = "Invalid number of keys found, expected one.";
// Contains a slash and mixed case, so the round trip also covers a character that JSON may escape.
constexpr const char* kSecretWord = "wJiejBTlvKCXP/J8GAMUQ";

TEST(CloudCredentials, JsonFormRoundTripsAndReadsByTheRules) {
  EXPECT_EQ(CloudCredentials::token("dop_v1_x").json(), R"({"token":{"_0":"dop_v1_x"}})");
  const auto key = CloudCredentials::accessKey("AKID", kSecretWord);
  EXPECT_EQ(CloudCredentials::fromJson(key.json()).value(), key);

  // `reads` decides which half of a row applies: when it is set the text must parse to it and
  // `fails` is null, otherwise `fails` is the whole expected message.
  struct Case {
    const char* json;
    std::optional<CloudCredentials> reads;
    const char* fails;
  };
  // Unknown members are ignored at both levels and member order is free, as the second row shows.
  // The third row is complete in both cases and fails for that reason alone.
  const Case cases[] = {
      {R"({"token":{"_0":"t"}})", CloudCredentials::token("t"), nullptr},
      {R"({"other":1,"accessKey":{"secret":"s","id":"i","more":true}})", CloudCredentials::accessKey("i", "s"), nullptr},
      {R"({"token":{"_0":"t"},"accessKey":{"id":"i","secret":"s"}})", std::nullopt, kOneCase},
      {R"({"other":{"_0":"t"}})", std::nullopt, kOneCase},
      {R"({})", std::nullopt, kOneCase},
      {R"({"accessKey":{"id":"i"}})", std::nullopt, "the member \"secret\" is missing"},
      {R"({"token":{"_0":5}})", std::nullopt, "the member \"_0\" is not a string"},
      {R"({"token":"t"})", std::nullopt, "the member \"token\" is not an object"},
      // A broken value must not be quoted back: it may hold the secret.
      {R"({"token":{"_0":"wJalrXUtnFEMI/K7MDENG)", std::nullopt, "the stored credentials are not JSON"},
  };
  for (const auto& c : cases) {
    auto read = CloudCredentials::fromJson(c.json);
    if (c.reads) {
      ASSERT_TRUE(read) << c.json << ": " << read.error().text();
      EXPECT_EQ(*read, *c.reads) << c.json;
    } else {
      ASSERT_FALSE(read) << c.json;
      EXPECT_EQ(read.error().text(), c.fails) << c.json;
    }
  }
}

// Each kind is tried against the other provider too: being complete is not enough when the kind is
// wrong.
TEST(CloudCredentials, FitsItsOwnProviderOnlyWhenComplete) {
  EXPECT_TRUE(CloudCredentials::token(" ").fits(CloudProvider::kDigitalOcean));  // nothing is trimmed
  EXPECT_FALSE(CloudCredentials::token("").fits(CloudProvider::kDigitalOcean));
  EXPECT_FALSE(CloudCredentials::token("t").fits(CloudProvider::kAws));
  EXPECT_TRUE(CloudCredentials::accessKey("i", "s").fits(CloudProvider::kAws));
  EXPECT_FALSE(CloudCredentials::accessKey("i", "").fits(CloudProvider::kAws));
  EXPECT_FALSE(CloudCredentials::accessKey("", "s").fits(CloudProvider::kAws));
  EXPECT_FALSE(CloudCredentials::accessKey("i", "s").fits(CloudProvider::kDigitalOcean));
}

// What both back ends must do alike.
void checkStore(const std::shared_ptr<platform::SecretStore>& secrets) {
  // The steps build on each other: each save starts from the item and mark left by the one before
  // it, which selects the path taken inside save().
  CloudKeychain store(secrets);
  const auto inventory = hosts::Uuid::random();

  EXPECT_EQ(store.credentials(inventory).value(), std::nullopt);
  EXPECT_EQ(store.synced(inventory).value(), std::nullopt);
  // Removing what is not there has to succeed, so callers need no lookup first.
  EXPECT_TRUE(store.remove(inventory));

  const auto first = CloudCredentials::accessKey("AKID", kSecretWord);
  ASSERT_TRUE(store.save(first, inventory, false));
  EXPECT_EQ(store.credentials(inventory).value(), first);
  EXPECT_EQ(store.synced(inventory).value(), false);

  // A new mark: still one item, now marked.
  ASSERT_TRUE(store.save(first, inventory, true));
  EXPECT_EQ(store.synced(inventory).value(), true);
  // The mark stays the same, so this save goes through update(). It also changes the kind of
  // credentials: were the old member left beside the new one, the read would find both cases and
  // fail.
  const auto second = CloudCredentials::token("dop_v1_second");
  ASSERT_TRUE(store.save(second, inventory, true));
  EXPECT_EQ(store.credentials(inventory).value(), second);
  EXPECT_EQ(store.synced(inventory).value(), true);
  // Looks past CloudKeychain to pin down the service and account under which the item is stored.
  const auto item = secrets->find({std::string(kCloudCredentialService), inventory.text()});
  // The first test is for the call having worked, the second for an item having been found.
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->value, second.json());

  ASSERT_TRUE(store.remove(inventory));
  EXPECT_EQ(store.credentials(inventory).value(), std::nullopt);
  EXPECT_EQ(store.synced(inventory).value(), std::nullopt);

  // An item without the mark (written by another tool) reads as not synced.
  ASSERT_TRUE(secrets->add({std::string(kCloudCredentialService), inventory.text()}, "x", second.json()));
  EXPECT_EQ(store.synced(inventory).value(), false);
  EXPECT_EQ(store.credentials(inventory).value(), second);
  // Leaves nothing behind, as the store may be a keyring that other tests use as well.
  ASSERT_TRUE(store.remove(inventory));
}

TEST(CloudKeychain, KeepsCredentialsInPrivateFiles) {
  base::testing::TempDir dir("cloud-keys");
  checkStore(platform::makeFileSecretStore(dir.str() + "/secrets"));
}

TEST(CloudKeychainIntegration, KeepsCredentialsInTheKeyring) {
  auto& session = platform::testing::KeyringSession::shared();
  // Without a running keyring this test fails; it does not skip itself.
  ASSERT_TRUE(session.running());
  auto secrets = platform::makeSecretServiceStore();
  ASSERT_TRUE(secrets) << secrets.error().text();
  std::shared_ptr<platform::SecretStore> shared = std::move(*secrets);
  checkStore(shared);

  CloudKeychain store(shared);
  const auto inventory = hosts::Uuid::random();
  ASSERT_TRUE(store.save(CloudCredentials::token("dop_v1_t"), inventory, true));
  // A separate program looks the item up by its attributes, which shows that the label and mark
  // really reached the keyring. The redirection adds the tool's error output to the text searched
  // below.
  const std::string command = "secret-tool search service app.norvo.Norvo.cloud account " + inventory.text() + " 2>&1";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  // Appends by count because fread() does not end the buffer with a zero; a count of zero ends the
  // loop.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  EXPECT_NE(out.find("label = Tovrel cloud credentials"), std::string::npos) << out;
  EXPECT_NE(out.find("attribute.synchronizable = yes"), std::string::npos) << out;
  ASSERT_TRUE(store.remove(inventory));
}

// A secret store whose adds fail once told to, around a real one.
class FailingAdds final : public platform::SecretStore {
 public:
  explicit FailingAdds(std::shared_ptr<platform::SecretStore> inner) : inner_(std::move(inner)) {}
  std::string_view backEnd() const override { return inner_->backEnd(); }
  base::Result<std::optional<platform::SecretItem>> find(const platform::SecretKey& key) override {
    return inner_->find(key);
  }
  base::Status add(const platform::SecretKey& key, std::string_view label, std::string_view value) override {
    return inner_->add(key, label, value);
  }
  base::Status addMarked(const platform::SecretKey& key, std::string_view label, std::string_view value,
                         bool synchronizable) override {
    // The flag is cleared before the failure is returned, so only one add fails. save() answers
    // that failure with a second add to restore the old item, and this one has to get through.
    if (failNext) {
      failNext = false;
      return std::unexpected(platform::secretError(platform::SecretCode::kFailed, "the keyring is locked"));
    }
    return inner_->addMarked(key, label, value, synchronizable);
  }
  base::Status update(const platform::SecretKey& key, std::string_view value) override {
    // Unlike `failNext`, this flag stays on until the test clears it.
    if (failUpdate) return std::unexpected(platform::secretError(platform::SecretCode::kFailed, "the keyring is locked"));
    return inner_->update(key, value);
  }
  base::Status remove(const platform::SecretKey& key) override { return inner_->remove(key); }

  // Public so that a test can do its first save undisturbed and switch the failure on afterwards.
  bool failNext = false;
  bool failUpdate = false;

 private:
  std::shared_ptr<platform::SecretStore> inner_;
};

// Covers both paths through save(): first the replacement of the item, then the update in place.
TEST(CloudKeychain, AFailedSaveKeepsTheCredentialsThatWorked) {
  base::testing::TempDir dir("cloud-keys");
  auto secrets = std::make_shared<FailingAdds>(platform::makeFileSecretStore(dir.str() + "/secrets"));
  CloudKeychain store(secrets);
  const auto inventory = hosts::Uuid::random();
  const auto working = CloudCredentials::accessKey("AKID", kSecretWord);
  ASSERT_TRUE(store.save(working, inventory, false));

  // Changing the mark needs a new item; its add fails, the old item returns.
  secrets->failNext = true;
  // The mark goes from false to true, so save() removes the item, fails to add the new one and
  // adds the old one again.
  auto saved = store.save(CloudCredentials::accessKey("AKID2", "other-secret"), inventory, true);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code(), static_cast<int>(platform::SecretCode::kFailed));
  // The code of kFailed appears in the text as well as in code(), followed by the store's own
  // words.
  EXPECT_EQ(saved.error().text(), "the keyring failed with status -25290: the keyring is locked");
  EXPECT_EQ(store.credentials(inventory).value(), working);
  // The restored item must have its old mark, not the one that the failed save asked for.
  EXPECT_EQ(store.synced(inventory).value(), false);

  // The same mark: the value is replaced in place, never deleted first.
  secrets->failUpdate = true;
  // `failNext` is off again, so the failure can come only from update().
  ASSERT_FALSE(store.save(CloudCredentials::accessKey("AKID3", "third"), inventory, false));
  EXPECT_EQ(store.credentials(inventory).value(), working);
}

}  // namespace
}  // namespace norvo::cloud
