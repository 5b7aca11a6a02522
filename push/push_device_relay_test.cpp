// Device registration against the real relay (norvo-server on loopback, one
// per test binary) with the device's secrets in a real Secret Service: the
// channel's token registers the device, the challenge comes back over the
// channel and activates it, follow gives the hosts' keys (one of them held
// by a second device), and check repairs what the relay lost. A token that
// arrives while a check waits on the relay registers the device once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "base/log.h"
#include "base/testing/sanitizers.h"
#include "base/testing/temp_dir.h"
#include "engine/host/pushwire/crypto.h"
#include "platform/main_queue.h"
#include "platform/push_channel.h"
#include "platform/testing/keyring_session.h"
#include "platform/testing/run_task.h"
#include "push/push_device.h"
#include "push/push_wire.h"
#include "server/testing/server_process.h"

namespace norvo::push {
namespace {

using platform::testing::runTask;
using namespace std::chrono_literals;

server::testing::ServerProcess& deviceRelayServer() {
  static base::testing::TempDir dir{"device-relay"};
  static server::testing::ServerProcess server(NORVO_SERVER_PROGRAM, dir.str() + "/data");
  static const bool started = server.start();
  EXPECT_TRUE(started) << server.startOutput;
  return server;
}

struct RelayTestHost {
  std::string signPublic = pushwire::crypto::ed25519Public(pushwire::crypto::randomBytes(32).value()).value();
  std::string keyID = PushWire::keyID(signPublic);
  PushDevice::Recorded record() const { return {keyID, signPublic, "HOST-" + keyID.substr(0, 4), "box"}; }
};

// One device of the user: its store, channel and registration.
struct RelayDeviceRig {
  RelayDeviceRig(platform::ManualMainQueue& queue, std::shared_ptr<platform::SecretStore> store, std::string clientID)
      : queue(queue), store(std::move(store)) {
    server::testing::ServerProcess& server = deviceRelayServer();
    base = "https://127.0.0.1:" + std::to_string(server.port) + "/relay";
    ca = server.data() + "/cert.pem";
    secrets = std::make_shared<PushKeychain>(this->store, std::nullopt, std::nullopt);
    relay = std::make_shared<PushRelay>(base, RelayTrust::signedBy(ca), "Norvo test");
    device = std::make_unique<PushDevice>(relay, secrets, std::move(clientID), "production", defaults);
    channel = std::make_unique<platform::PushChannel>(
        *this->store, platform::PushChannelOptions{base, RelayTrust::signedBy(ca), 1s},
        [this](const std::string& payload) { this->queue.post([this, payload] { challenges.push_back(payload); }); },
        [](const std::string&) {});
  }
  ~RelayDeviceRig() { channel->stop(); }

  // Switched on, registered with the channel's token and activated by the challenge.
  void activate() {
    device->turnOn();
    ASSERT_TRUE(channel->start());
    token = channel->deviceTokenBytes().value();
    const std::size_t seen = challenges.size();
    // The relay holds the channel once the device registered its token.
    ASSERT_TRUE(runTask(queue, device->tokenArrived(token)));
    ASSERT_TRUE(device->deviceID()) << device->problem().value_or("");
    channel->poke();
    EXPECT_FALSE(device->active());
    awaitChallengeAndAnswer(seen);
  }
  // Answers the first challenge after the `seen` ones.
  void awaitChallengeAndAnswer(std::size_t seen) {
    ASSERT_TRUE(queue.runUntil([&] { return challenges.size() > seen; }, 20s));
    EXPECT_EQ(runTask(queue, device->pushArrived(base::parseJson(challenges.back()).value())), true);
    EXPECT_TRUE(device->active()) << device->problem().value_or("");
  }
  // The keys the relay holds for the device, as it says.
  std::set<std::string> relayKeys() {
    auto status = relay->status(*device->deviceID(), secrets->managementKey().value().raw());
    EXPECT_TRUE(status.has_value());
    return status ? std::set<std::string>(status->keys.begin(), status->keys.end()) : std::set<std::string>{};
  }

  platform::ManualMainQueue& queue;
  std::shared_ptr<platform::SecretStore> store;
  std::string base, ca, token;
  std::shared_ptr<PushKeychain> secrets;
  std::shared_ptr<PushRelay> relay;
  std::shared_ptr<platform::MemoryDefaults> defaults = std::make_shared<platform::MemoryDefaults>();
  std::unique_ptr<PushDevice> device;
  std::unique_ptr<platform::PushChannel> channel;
  std::vector<std::string> challenges;
};

class DeviceRelayIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    // GLib's D-Bus thread is not built for ThreadSanitizer, which reports that thread's own memory as racing.
    if (base::testing::kUnderThreadSanitizer) GTEST_SKIP() << "libsecret under ThreadSanitizer";
    ASSERT_TRUE(platform::testing::KeyringSession::shared().running());
    ASSERT_TRUE(deviceRelayServer().running());
    previous_ = platform::setMainQueue(queue_);
    previousSink_ = base::setLogSink([this](base::LogLevel, std::string_view category, std::string_view message) {
      std::lock_guard lock(logged_);
      lines_.push_back(std::string(category) + ": " + std::string(message));
    });
    this_ = std::make_unique<RelayDeviceRig>(*queue_, platform::makeSecretServiceStore().value(), "CLIENT-A");
  }
  void TearDown() override {
    if (base::testing::kUnderThreadSanitizer) return;  // nothing was set up
    other_.reset();
    this_.reset();
    base::setLogSink(std::move(previousSink_));
    platform::setMainQueue(previous_);
  }
  void makeOther() {
    other_ = std::make_unique<RelayDeviceRig>(*queue_, platform::makeFileSecretStore(otherStore_.str() + "/secrets"),
                                              "CLIENT-B");
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MainQueue> previous_;
  base::testing::TempDir otherStore_{"other-device"};
  std::unique_ptr<RelayDeviceRig> this_, other_;
  base::LogSink previousSink_;
  std::mutex logged_;
  std::vector<std::string> lines_;  // logged_
};

TEST_F(DeviceRelayIntegration, RegisteredActivatedAndAKeyHeldByAnotherDeviceIsDropped) {
  this_->activate();
  makeOther();
  other_->activate();
  std::vector<RelayTestHost> hosts(3);
  std::sort(hosts.begin(), hosts.end(), [](const auto& a, const auto& b) { return a.keyID < b.keyID; });
  // The second device holds the second key first.
  ASSERT_TRUE(runTask(*queue_, other_->device->follow({hosts[1].record()})));
  ASSERT_EQ(other_->relayKeys(), std::set<std::string>{hosts[1].keyID});

  std::vector<std::vector<std::string>> dead;
  this_->device->onDeadKeys = [&](const std::vector<std::string>& keys) { dead.push_back(keys); };
  ASSERT_TRUE(runTask(*queue_, this_->device->follow({hosts[0].record(), hosts[1].record(), hosts[2].record()})));
  EXPECT_EQ(this_->device->problem(), std::nullopt);
  EXPECT_EQ(dead, (std::vector<std::vector<std::string>>{{hosts[1].keyID}}));
  const auto& held = this_->device->hosts();
  EXPECT_EQ(held.size(), 2u);
  EXPECT_TRUE(held.at(hosts[0].keyID).given);
  EXPECT_TRUE(held.at(hosts[2].keyID).given);
  EXPECT_EQ(this_->secrets->host(hosts[1].keyID).value(), std::nullopt);
  EXPECT_EQ(this_->relayKeys(), (std::set<std::string>{hosts[0].keyID, hosts[2].keyID}));
  // The withdrawal record names the registration, so another device could withdraw it.
  EXPECT_EQ(this_->secrets->withdrawal("CLIENT-A").value()->deviceID, this_->device->deviceID());

  // No token or challenge reached the log.
  const std::string token = *this_->device->token();
  const std::string challenge = base::parseJson(this_->challenges.back()).value()["challenge"];
  std::lock_guard lock(logged_);
  for (const std::string& line : lines_) {
    EXPECT_EQ(line.find(token), std::string::npos) << line;
    EXPECT_EQ(line.find(challenge), std::string::npos) << line;
  }
}

TEST_F(DeviceRelayIntegration, CheckGivesWhatTheRelayLostAndRegistersAnewOrForgets) {
  this_->activate();
  RelayTestHost host;
  ASSERT_TRUE(runTask(*queue_, this_->device->follow({host.record()})));
  const std::string management = this_->secrets->managementKey().value().raw();
  const std::string first = *this_->device->deviceID();
  ASSERT_TRUE(this_->relay->removeKey(first, host.keyID, management));
  ASSERT_TRUE(runTask(*queue_, this_->device->check()));
  EXPECT_EQ(this_->relayKeys(), std::set<std::string>{host.keyID});

  // The relay forgets the device. The app started again has no token: it forgets too.
  ASSERT_TRUE(this_->relay->withdraw(first, management));
  {
    PushDevice restarted(this_->relay, this_->secrets, "CLIENT-A", "production", this_->defaults);
    ASSERT_TRUE(runTask(*queue_, restarted.check()));
    EXPECT_EQ(restarted.deviceID(), std::nullopt);
    EXPECT_FALSE(restarted.active());
    EXPECT_EQ(restarted.problem(), std::nullopt);
    EXPECT_EQ(this_->defaults->getString("push.deviceID"), std::nullopt);
  }
  // With the token at hand it registers anew, waiting for a new challenge with no key given.
  const std::size_t seen = this_->challenges.size();
  ASSERT_TRUE(runTask(*queue_, this_->device->check()));
  ASSERT_TRUE(this_->device->deviceID());
  EXPECT_NE(*this_->device->deviceID(), first);
  EXPECT_FALSE(this_->device->active());
  EXPECT_FALSE(this_->device->hosts().at(host.keyID).given);
  this_->awaitChallengeAndAnswer(seen);
  EXPECT_EQ(this_->relayKeys(), std::set<std::string>{host.keyID});
}

TEST_F(DeviceRelayIntegration, ATokenDuringACheckWaitsItsTurnAndTheDeviceRegistersOnce) {
  this_->activate();
  const std::string first = *this_->device->deviceID();
  ASSERT_TRUE(this_->relay->withdraw(first, this_->secrets->managementKey().value().raw()));
  std::vector<std::string> ids;
  auto watch = this_->device->changes().subscribe([&] {
    const auto& id = this_->device->deviceID();
    if (id && (ids.empty() || ids.back() != *id)) ids.push_back(*id);
  });
  int ended = 0;
  platform::startThen(this_->device->check(), *queue_, [&] { ++ended; });
  queue_->runPending();  // the check now waits on the relay
  platform::startThen(this_->device->tokenArrived(this_->token), *queue_, [&] { ++ended; });
  ASSERT_TRUE(queue_->runUntil([&] { return ended == 2; }, 30s));
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(ids[0], first);
  EXPECT_EQ(this_->device->deviceID(), ids[0]);
  EXPECT_EQ(this_->device->problem(), std::nullopt);
  EXPECT_EQ(this_->secrets->withdrawal("CLIENT-A").value()->deviceID, ids[0]);
}

}  // namespace
}  // namespace norvo::push
