// Device registration's rules on a stepped clock, against the scripted
// stand-in relay (which answers what the real relay never says, such as a
// 409 with another code, and logs every request): what each operation
// sends, and the state and problem it leaves.
#include "push/push_device.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/base64.h"
#include "engine/host/push/testing/relay_stand_in.h"
#include "engine/host/pushwire/crypto.h"
#include "platform/main_queue.h"
#include "platform/testing/run_task.h"
#include "push/push_wire.h"

namespace norvo::push {
namespace {

using Json = base::Json;
using platform::testing::runTask;
using namespace std::chrono_literals;

// An answer without a body still carries "body", as an empty string, so each scripted answer has
// the same two fields.
Json standInReply(int status, std::string body = {}) { return Json{{"status", status}, {"body", std::move(body)}}; }

// A host's signing key with its key id.
struct DeviceTestHost {
  // Declared before keyID, whose initializer reads it; members are initialized in order of
  // declaration. The key is random, so the order of several hosts by key id changes from run to
  // run, and a test that depends on the order has to sort.
  std::string signPublic = pushwire::crypto::ed25519Public(pushwire::crypto::randomBytes(32).value()).value();
  std::string keyID = PushWire::keyID(signPublic);
};

// State lives in defaults_ and secrets_, and device_ is made from them at the first device() call.
// A test therefore writes the state first and then calls device(); to start from other state it
// resets device_, writes, and calls device() again, much as a restarted app would.
class DeviceRules : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = platform::setMainQueue(queue_); }
  void TearDown() override {
    // The device goes while the manual queue is still the main queue; only then does the previous
    // one return.
    device_.reset();
    platform::setMainQueue(previous_);
  }

  // The device, made from what the defaults and the store hold now.
  PushDevice& device() {
    if (!device_) {
      auto relay = std::make_shared<PushRelay>(standIn_.address("good"), RelayTrust::signedBy(standIn_.caFile()), "Norvo test");
      // The clock is read through `this` at each call, so the device sees whatever now_ holds at
      // that moment.
      device_ = std::make_unique<PushDevice>(relay, secrets_, "CLIENT-1", "production", defaults_, [this] { return now_; });
    }
    return *device_;
  }
  // The stand-in's answers from now on; the requests they answer from the mark.
  std::size_t answer(const std::vector<Json>& answers) {
    const std::string signer = base::encodeBase64(secrets_->managementKey().value().publicKey());
    // The answers are filed with the public half of this fixture's management key as their signer,
    // and the rising case number tells one script from the next.
    standIn_.script({{"device", {{"signer", signer}, {"answers", answers}, {"case", ++scripts_}}}});
    return standIn_.log().size();
  }
  std::vector<std::string> sent(std::size_t mark) const {
    std::vector<std::string> out;
    for (const Json& r : standIn_.log(mark)) out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
  // Registered and waiting, with "push.registered" `age` old (none: missing).
  void registeredWaiting(std::optional<std::chrono::seconds> age) {
    // With an age of 61 s, "push.registered" becomes 1'799'999'939. Without an age the key is left
    // alone, not removed, so a test that needs it missing must not have set it before in the same
    // defaults.
    defaults_->setBool("push.enabled", true);
    defaults_->setString("push.deviceID", "dev-1");
    defaults_->setBool("push.active", false);
    if (age) defaults_->setDouble("push.registered", std::chrono::duration<double>((now_ - *age).time_since_epoch()).count());
  }
  void activeWithHosts(const std::vector<DeviceTestHost>& hosts, bool given) {
    defaults_->setBool("push.enabled", true);
    defaults_->setString("push.deviceID", "dev-1");
    defaults_->setBool("push.active", true);
    // A failed ASSERT here ends only this helper; the test itself goes on. `given` says whether
    // the stored record claims that the relay already holds the key.
    for (const auto& h : hosts) ASSERT_TRUE(secrets_->setHost(PushHost{"HOST", "box", h.signPublic, given}, h.keyID));
  }

  testing::RelayStandIn& standIn_ = testing::RelayStandIn::shared();
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MainQueue> previous_;
  std::shared_ptr<platform::MemoryDefaults> defaults_ = std::make_shared<platform::MemoryDefaults>();
  std::shared_ptr<PushSecrets> secrets_ = PushMemorySecrets::make().value();
  // Whole seconds, small enough for a double to hold exactly, so the stored registration time can
  // be compared with ==.
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  std::unique_ptr<PushDevice> device_;
  int scripts_ = 0;
};

TEST_F(DeviceRules, ATokenWhileOffKeepsNothingAndTheBytesGoAsLowercaseHex) {
  // An older build's token in the clear goes; none is written again.
  defaults_->setString("push.token", "0aff");
  // One answer is scripted for the whole test. The token that arrives while off must leave it
  // unused, and the token after turnOn takes it.
  const std::size_t mark = answer({standInReply(201, R"({"device_id":"dev-1"})")});
  // 0x0a has to keep its leading zero, giving "0aff" and not "aff". The literal ends at its first
  // zero byte, so test tokens written this way can't contain one.
  ASSERT_TRUE(runTask(*queue_, device().tokenArrived("\x0a\xff")));
  EXPECT_EQ(device().token(), std::nullopt);
  EXPECT_TRUE(sent(mark).empty());
  EXPECT_EQ(device().sealPublicKey(), "");  // off, whatever the store holds
  // sealKey() makes the key when there is none, so the next line shows that the answer stays empty
  // because the device is off, not because the store is.
  EXPECT_TRUE(secrets_->sealKey());
  EXPECT_EQ(device().sealPublicKey(), "");

  device().turnOn();
  EXPECT_TRUE(device().enabled());
  EXPECT_EQ(device().sealPublicKey(), base::encodeBase64(secrets_->sealKey().value().publicKey()));
  ASSERT_TRUE(runTask(*queue_, device().tokenArrived("\x0a\xff")));
  EXPECT_EQ(device().token(), "0aff");
  const auto posted = standIn_.log(mark);
  // Counted from the mark at the top, so this covers both tokens: one request in all.
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(base::parseJson(posted[0]["body"].get<std::string>()).value()["token"], "0aff");
  EXPECT_EQ(device().deviceID(), "dev-1");
  EXPECT_FALSE(device().active());
  EXPECT_EQ(device().problem(), std::nullopt);
  EXPECT_EQ(secrets_->withdrawal("CLIENT-1").value()->deviceID, "dev-1");
  EXPECT_EQ(defaults_->getString("push.environment"), "production");
  EXPECT_EQ(defaults_->getDouble("push.registered"), 1'800'000'000.0);
  // Read after a registration that had the token in hand: the planted value is gone and the new
  // token was not stored in its place.
  EXPECT_EQ(defaults_->getString("push.token"), std::nullopt);
}

// The limit itself still counts as waiting: at 60 s the old registration is refreshed by PUT, at
// 61 s a POST makes a new one. A missing time counts as not overdue, so it refreshes too.
TEST_F(DeviceRules, TheChallengeWaitDecidesBetweenRefreshAndANewRegistration) {
  const Json refreshed = standInReply(200, R"({"active":false,"challenged":false})");
  const Json registered = standInReply(201, R"({"device_id":"dev-2"})");
  const struct {
    const char* name;
    std::optional<std::chrono::seconds> age;
    Json reply;
    std::string request;
  } cases[] = {
      {"exactly 60 s old refreshes", 60s, refreshed, "PUT /v1/devices/dev-1"},
      {"61 s old registers anew", 61s, registered, "POST /v1/devices"},
      {"missing refreshes", std::nullopt, refreshed, "PUT /v1/devices/dev-1"},
  };
  for (const auto& c : cases) {
    // The old device goes before its defaults are replaced, and the next device() call reads the
    // new ones. Fresh defaults also keep one case's "push.registered" out of the next.
    device_.reset();
    defaults_ = std::make_shared<platform::MemoryDefaults>();
    registeredWaiting(c.age);
    const std::size_t mark = answer({c.reply});
    ASSERT_TRUE(runTask(*queue_, device().tokenArrived("\x01"))) << c.name;
    EXPECT_EQ(sent(mark), std::vector<std::string>{c.request}) << c.name;
    EXPECT_EQ(device().problem(), std::nullopt) << c.name;
  }
}

TEST_F(DeviceRules, AChallengeIsAnsweredOnlyWhenItIsTextAndARegistrationExists) {
  // One refusal serves all four cases, since only the last may send a request.
  const std::size_t mark = answer({standInReply(403, R"({"code":"bad_challenge"})")});
  const struct {
    const char* name;
    bool registered;
    Json payload;
    bool result;
    std::size_t requests;
  } cases[] = {
      {"no challenge", true, Json{{"aps", 1}}, false, 0},
      {"a number", true, Json{{"challenge", 5}}, false, 0},
      {"no device id", false, Json{{"challenge", "c"}}, true, 0},
      {"a refused activation", true, Json{{"challenge", "c"}}, true, 1},
  };
  std::size_t from = mark;
  for (const auto& c : cases) {
    device_.reset();
    if (c.registered) registeredWaiting(std::nullopt);
    else defaults_->remove("push.deviceID");
    // The result tells whether the payload carried a challenge, not whether activation succeeded:
    // it is true without a device id and true after a 403. A task that never finished gives an
    // empty optional, which equals neither true nor false.
    EXPECT_EQ(runTask(*queue_, device().pushArrived(c.payload)), c.result) << c.name;
    EXPECT_EQ(standIn_.log(from).size(), c.requests) << c.name;
    from = standIn_.log().size();
  }
  // The device of the last case is still alive here, so this is the problem left by the refused
  // activation.
  EXPECT_EQ(device().problem(), "The notification relay refused the request (403, bad_challenge).");
  EXPECT_FALSE(device().active());
}

TEST_F(DeviceRules, GivingKeysSkipsWhatTheRelayListsAndStopsAtAnUnknownRefusal) {
  DeviceTestHost a, b, c;
  activeWithHosts({a, b, c}, true);
  // The relay lists all but one given key: just that one goes again.
  std::size_t mark = answer({standInReply(200, Json{{"active", true}, {"broken", false}, {"keys", {a.keyID, c.keyID}}}.dump()),
                            standInReply(204)});
  // All three records say given, but the relay lists only a and c. Its list wins over the record,
  // so b alone is sent again.
  ASSERT_TRUE(runTask(*queue_, device().check()));
  EXPECT_EQ(sent(mark), (std::vector<std::string>{"GET /v1/devices/dev-1", "PUT /v1/devices/dev-1/keys/" + b.keyID}));
  EXPECT_EQ(device().problem(), std::nullopt);

  // A 409 with another code: the pass stops there, nothing is reported dead.
  device_.reset();
  // Written while no device exists, so the next one starts with all three keys not given. The
  // defaults still say active.
  for (const auto& h : {a, b, c}) ASSERT_TRUE(secrets_->setHost(PushHost{"HOST", "box", h.signPublic, false}, h.keyID));
  std::vector<std::vector<std::string>> told;
  device().onDeadKeys = [&](const std::vector<std::string>& keys) { told.push_back(keys); };
  std::vector<DeviceTestHost> sorted{a, b, c};
  // Keys are given in key id order, the order of the hosts() map, so sorting tells which host
  // meets which answer: sorted[0] the 204, sorted[1] the 409.
  std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.keyID < y.keyID; });
  mark = answer({standInReply(204), standInReply(409, R"({"code":"busy"})")});
  ASSERT_TRUE(runTask(*queue_, device().follow({{sorted[0].keyID, sorted[0].signPublic, "HOST", "box"},
                                                {sorted[1].keyID, sorted[1].signPublic, "HOST", "box"},
                                                {sorted[2].keyID, sorted[2].signPublic, "HOST", "box"}})));
  // Two requests for three hosts: the third key was not tried after the refusal.
  EXPECT_EQ(sent(mark).size(), 2u);
  EXPECT_EQ(device().problem(), "The notification relay refused the request (409, busy).");
  EXPECT_TRUE(told.empty());
  EXPECT_TRUE(device().hosts().at(sorted[0].keyID).given);
  EXPECT_FALSE(device().hosts().at(sorted[1].keyID).given);
  // The refused host stays in the book as not given; a 409 alone doesn't drop it.
  EXPECT_EQ(device().hosts().size(), 3u);
}

TEST_F(DeviceRules, TurningOffAndWithdrawingALostDevice) {
  // Without a device id nothing is sent, and everything is cleared.
  std::size_t mark = answer({standInReply(500)});
  defaults_->setBool("push.enabled", true);
  DeviceTestHost h;
  ASSERT_TRUE(secrets_->setHost(PushHost{"HOST", "box", h.signPublic, true}, h.keyID));
  // Makes a seal key, so that finding none after turnOff shows it was removed.
  ASSERT_TRUE(secrets_->sealKey());
  auto off = runTask(*queue_, device().turnOff());
  ASSERT_TRUE(off && off->has_value());
  EXPECT_TRUE(sent(mark).empty());
  EXPECT_FALSE(device().enabled());
  EXPECT_TRUE(device().hosts().empty());
  // The hosts must go from the secret store as well as from memory, or the next device made from
  // it would bring them back.
  EXPECT_TRUE(secrets_->hosts().value().empty());
  EXPECT_EQ(secrets_->existingSealKey().value(), std::nullopt);
  EXPECT_EQ(defaults_->getBool("push.enabled"), false);

  // A refused withdrawal changes nothing.
  device_.reset();
  // The first half emptied the defaults and the store, so the registration, the host and the seal
  // key are put back before a new device reads them.
  activeWithHosts({h}, true);
  ASSERT_TRUE(secrets_->sealKey());
  mark = answer({standInReply(500)});
  off = runTask(*queue_, device().turnOff());
  ASSERT_TRUE(off && !off->has_value());
  EXPECT_EQ(PushDevice::sentence(off->error()), "The notification relay refused the request (500).");
  EXPECT_EQ(sent(mark), std::vector<std::string>{"DELETE /v1/devices/dev-1"});
  // The same device object that ran turnOff is asked, so these lines check its state in memory;
  // the seal key is checked in the store.
  EXPECT_TRUE(device().enabled());
  EXPECT_TRUE(device().active());
  EXPECT_EQ(device().deviceID(), "dev-1");
  EXPECT_EQ(device().hosts().size(), 1u);
  EXPECT_TRUE(secrets_->existingSealKey().value().has_value());
  EXPECT_EQ(device().problem(), std::nullopt);  // the caller's affair

  // A lost device without a record: false, nothing sent.
  mark = answer({standInReply(204)});
  auto lost = runTask(*queue_, device().withdrawLost("OTHER"));
  ASSERT_TRUE(lost && lost->has_value());
  // The outer optional says the task finished, the result inside that nothing failed, and the bool
  // that there was no record to withdraw by. A 204 was ready, so false doesn't come from a
  // refusal.
  EXPECT_FALSE(**lost);
  EXPECT_TRUE(sent(mark).empty());
}

TEST(DeviceSentences, EveryKindOfFailure) {
  const struct {
    PushFailure failure;
    std::string sentence;
  } cases[] = {
      {PushError::tokenRefused("never heard"), "The notification relay refused this device's channel (never heard)."},
      {PushError::refused(409, "key_taken"), "The notification relay refused the request (409, key_taken)."},
      {PushError::refused(500, ""), "The notification relay refused the request (500)."},
      {PushError::unknownDevice(), "The notification relay no longer knows this device."},
      {PushError::badAnswer(), "The answer could not be read."},
      {base::Error("could not reach the relay"), "could not reach the relay"},
  };
  // An empty code leaves out the comma as well, giving "(500)" and not "(500, )". The message of a
  // base::Error passes through unchanged.
  for (const auto& c : cases) EXPECT_EQ(PushDevice::sentence(c.failure), c.sentence);
  EXPECT_EQ(PushDevice::sentence(PushHostFiles::Failure::badAnswer), "The answer could not be read.");
}

}  // namespace
}  // namespace norvo::push
