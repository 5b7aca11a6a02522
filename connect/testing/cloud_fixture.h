// Tests only: a connect model whose cloud inventories list through the real
// DigitalOcean client and HTTPS transport against a loopback fake of its
// API, with credentials in a real GNOME Keyring on a private bus, a clock
// the test moves and a main queue the test runs.
//
// The fake answers the token "good" with two droplets and any other token
// with a 401. Every credential-store write and removal goes through a
// counting store that can be told to refuse removals.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/testing/temp_dir.h"
#include "cloud/testing/fake_api.h"
#include "connect/connect_model.h"
#include "hosts/host_book_store.h"
#include "platform/main_queue.h"
#include "platform/testing/keyring_session.h"

namespace norvo::connect::testing {

inline constexpr const char* kGoodToken = "good";
inline constexpr const char* kBadToken = "dop_v1_refused";

// The credential store of the app, with its writes counted.
class CountingStore final : public CloudCredentialStore {
 public:
  explicit CountingStore(std::shared_ptr<CloudCredentialStore> inner) : inner_(std::move(inner)) {}
  base::Result<std::optional<CloudCredentials>> credentials(const hosts::Uuid& id) override {
    ++reads;
    return inner_->credentials(id);
  }
  base::Result<std::optional<bool>> synced(const hosts::Uuid& id) override { return inner_->synced(id); }
  base::Status save(const CloudCredentials& c, const hosts::Uuid& id, bool synced) override {
    ++writes;
    return inner_->save(c, id, synced);
  }
  base::Status remove(const hosts::Uuid& id) override {
    ++removals;
    if (refuseRemoval) return base::fail("the keyring failed with status -25290: refused by the test");
    return inner_->remove(id);
  }
  std::atomic<int> reads = 0;
  int writes = 0;
  int removals = 0;
  bool refuseRemoval = false;

 private:
  std::shared_ptr<CloudCredentialStore> inner_;
};

inline nlohmann::json fakeDroplet(int id, const std::string& name) {
  nlohmann::json address = {{"ip_address", "203.0.113." + std::to_string(id)}, {"type", "public"}};
  nlohmann::json droplet = {{"id", id}, {"name", name}};
  droplet["networks"]["v4"] = nlohmann::json::array({address});
  droplet["region"]["slug"] = "ams3";
  droplet["image"]["distribution"] = "Debian";
  return droplet;
}

inline cloud::HTTPResponse fakeDigitalOcean(const cloud::testing::SeenRequest& r) {
  if (cloud::headerValue(r.headers, "Authorization") != std::string("Bearer ") + kGoodToken)
    return {401, {}, R"({"id":"Unauthorized","message":"Unable to authenticate you"})"};
  nlohmann::json page = {{"droplets", {fakeDroplet(11, "web-1"), fakeDroplet(12, "db-1")}},
                         {"links", nlohmann::json::object()}};
  return {200, {{"Content-Type", "application/json"}}, page.dump()};
}

class CloudModelTest : public ::testing::Test {
 protected:
  CloudModelTest() { platform::testing::KeyringSession::shared(); }

  void SetUp() override {
    ASSERT_TRUE(platform::testing::KeyringSession::shared().running()) << "no keyring on a private bus";
    auto secrets = platform::makeSecretServiceStore();
    ASSERT_TRUE(secrets) << secrets.error().text();
    keychain_ = std::make_shared<cloud::CloudKeychain>(std::shared_ptr<platform::SecretStore>(std::move(*secrets)));
    store_ = std::make_shared<CountingStore>(keychain_);
    ConnectModel::Options options;
    options.store = std::make_shared<hosts::HostBookStore>(dir_.str() + "/hosts.json");
    options.cloudStore = store_;
    options.transport = std::make_shared<cloud::URLSessionTransport>(api_.transport());
    options.cloudHooks.now = [this] { return clock_; };
    options.cloudHooks.queue = queue_;
    model_ = std::make_unique<ConnectModel>(std::move(options));
  }

  // A DigitalOcean inventory, its group named apart from it, in the book.
  hosts::CloudInventory addInventory(const std::string& name = "Production", const std::string& groupName = "Old name") {
    hosts::CloudInventory inventory;
    inventory.id = hosts::Uuid::random();
    inventory.name = name;
    inventory.groupID = hosts::Uuid::random();
    hosts::HostBook book = model_->book();
    book.groups.push_back({inventory.groupID, groupName, hosts::TileColour::ofHue(210), "", hosts::Date{1}, hosts::Date{1}});
    book.clouds.push_back(inventory);
    model_->replaceBook(book);
    return inventory;
  }
  void storeToken(const hosts::Uuid& id, const std::string& token, bool synced = false) {
    ASSERT_TRUE(keychain_->save(CloudCredentials::token(token), id, synced));
  }
  // Runs the main queue until `done` holds.
  void runUntil(const std::function<bool()>& done) {
    ASSERT_TRUE(queue_->runUntil(done, std::chrono::seconds(20))) << "the listing never came back";
  }
  void refreshAndWait(const hosts::Uuid& id) {
    bool done = false;
    clouds().refresh(id, [&] { done = true; });
    runUntil([&] { return done; });
  }
  base::Status listAndWait(const hosts::CloudInventory& inventory, std::optional<CloudCredentials> credentials,
                           bool synced) {
    std::optional<base::Status> outcome;
    clouds().list(inventory, std::move(credentials), synced, [&](base::Status s) { outcome = std::move(s); });
    queue_->runUntil([&] { return outcome.has_value(); }, std::chrono::seconds(20));
    return outcome.value_or(base::fail("the listing never came back"));
  }

  CloudInventories& clouds() { return model_->clouds(); }
  const CloudInventories::Status* entry(const hosts::Uuid& id) { return clouds().entry(id); }

  base::testing::TempDir dir_{"clouds"};
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  hosts::Date clock_{800000000.0};
  cloud::testing::FakeApi api_{{"api.digitalocean.com"}, fakeDigitalOcean};
  std::shared_ptr<cloud::CloudKeychain> keychain_;
  std::shared_ptr<CountingStore> store_;
  std::unique_ptr<ConnectModel> model_;
};

}  // namespace norvo::connect::testing
