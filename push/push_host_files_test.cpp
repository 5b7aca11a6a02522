// Registrations on hosts: the plan as one table of cases, digests checked
// against values computed outside this code, and write and remove running
// the real `tovrel-keeper push` on this computer with a push folder of the
// test's own (answers that cannot be trusted come from a scripted run).
#include "push/push_host_files.h"


#include <gtest/gtest.h>

#include <filesystem>

#include "base/base64.h"
#include "base/json.h"
#include "engine/host/push/push.h"
#include "engine/host/push/testing/push_folder.h"
#include "platform/main_queue.h"
#include "platform/testing/run_task.h"
#include "push/testing/keeper_push.h"
#include "push/push_wire.h"

namespace norvo::push {
namespace {

using Files = PushHostFiles;
using platform::testing::runTask;
using testing::keeperPush;

const std::string kHostFilesRelay = "https://relay.example/relay";
const std::string kHostFilesRef = "6B1E3F6A-0000-4000-8000-00000000AB12";
const std::string kSealA = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string kSealB = "HxwdHhscGxoZGBcWFRQTEhEQDw4NDAsKCQgHBgUEAwI=";
// These values reappear in the expected request text and lie behind the digest literals below, so
// changing one means working those out again.
const PushEvents kHostFilesEvents{true, false, true, 30, true};

// Gives each test a main queue of its own. The run operations post their completions to it and
// `runTask` is handed the same queue, so a suspended write or remove resumes under the test's
// control.
class HostFilesTest : public ::testing::Test {
 protected:
  // Must happen before any write or remove, since both ask for the main queue as they build their
  // completion.
  void SetUp() override { previous_ = platform::setMainQueue(queue_); }
  void TearDown() override { platform::setMainQueue(previous_); }

  // The run operation over the real keeper; it keeps what it was asked.
  Files::Run keeperRun() {
    return [this](const std::string& command, const std::vector<std::string>& args, const std::string& input,
                  Files::RunDone done) {
      // Recorded before the keeper runs, so a request that it refuses is kept as well.
      asked_.push_back({command, args, input});
      std::vector<std::string> all{command};
      all.insert(all.end(), args.begin(), args.end());
      // The keeper runs right here, while the capture is initialized; only the delivery of its
      // result waits for the queue. `done` is therefore not called from inside the run operation
      // itself.
      queue_->post([done, result = keeperPush(all, input)] { done(result); });
    };
  }
  // A run operation that prints `answer`.
  Files::Run printing(std::string answer) {
    return [this, answer](const std::string&, const std::vector<std::string>&, const std::string&, Files::RunDone done) {
      // The text converts to a successful result, so whatever `write` rejects is rejected for its
      // content.
      queue_->post([done, answer] { done(answer); });
    };
  }
  std::expected<Files::Written, Files::WriteFailure> write(const Files::Receiver& r, bool newKey, Files::Run run,
                                                           const Files::Relay& relay = kHostFilesRelay) {
    // The owners are passed out of order on purpose, so the sorting shows in the request and the
    // digest. The outer `value()` unwraps what `runTask` adds and leaves the outcome of `write`
    // itself.
    return runTask(*queue_, Files::write(kHostFilesRef, relay, r, {"bob", "alice"}, kHostFilesEvents, newKey, run)).value();
  }

  struct Asked {
    std::string command;
    std::vector<std::string> args;
    std::string input;
  };
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::MainQueue> previous_;
  std::vector<Asked> asked_;
  testing::PushFolder folder_;
};

TEST(HostFilesPlan, EveryCase) {
  const Files::Receiver a{"a", kSealA}, b{"b", kSealB};
  // Both devices have a current digest here; one case below passes an empty map instead, to show
  // that a missing digest forces a write even when a record exists.
  const std::map<std::string, std::string> digests{{"a", "da"}, {"b", "db"}};
  const struct {
    const char* name;
    std::vector<Files::Recorded> recorded;
    std::vector<Files::Receiver> receivers;
    std::map<std::string, std::string> digests;
    // Expected plans follow the member order write, remove, drop, newKey. So {{a}, {}, {"k1"}, {}}
    // means that a is written, nothing is removed, k1 is forgotten and no new signing key is asked
    // for.
    Files::Plan plan;
    // Stated apart from the plan because `isEmpty` has its own logic and does not look at
    // `newKey`.
    bool empty;
  } cases[] = {
      {"no records", {}, {a, b}, digests, {{a, b}, {}, {}, {"a", "b"}}, false},
      {"a current digest", {{"a", "k1", "da"}}, {a}, digests, {}, true},
      {"a second record under another key id",
       {{"a", "k0", "old"}, {"a", "k1", "da"}},
       {a},
       digests,
       {{}, {}, {"k0"}, {}},
       false},
      {"an old digest is written without a new key", {{"a", "k1", "old"}}, {a}, digests, {{a}, {}, {"k1"}, {}}, false},
      {"a digest map without the device", {{"a", "k1", "da"}}, {a}, {}, {{a}, {}, {"k1"}, {}}, false},
      {"devices no longer receivers, removed in order",
       {{"c", "kc1", "x"}, {"b", "kb1", "y"}, {"c", "kc2", "z"}},
       {},
       digests,
       {{}, {"b", "c"}, {"kb1", "kc1", "kc2"}, {}},
       false},
  };
  for (const auto& c : cases) {
    const Files::Plan plan = Files::plan(c.recorded, c.receivers, c.digests);
    EXPECT_EQ(plan, c.plan) << c.name;
    EXPECT_EQ(plan.isEmpty(), c.empty) << c.name;
  }
}

TEST(HostFilesDigest, MatchesTheTextHashedOutsideTheCode) {
  // printf '%s\n%s\n%s\n%s\n%s' relay seal host_ref "alice,bob" events | sha256sum
  const Files::Receiver a{"a", kSealA};
  const std::vector<std::string> owners{"bob", "alice"};
  // Shared by three cases: the inputs as given, the owners reordered, and another device id. Equal
  // digests show that neither the order of owners nor the device id counts.
  const std::string same = "f4b8697fd4b0ee285912714d1e3e45f0dd5bdbc19879703d485d537c17464c13";
  PushEvents sends = kHostFilesEvents;
  // The only field that differs from the shared events, so a changed digest proves that this
  // setting is hashed.
  sends.holdWhileLooking = false;
  // A time below zero has to reach the hashed JSON with its sign.
  const PushEvents negative{false, true, false, -5, true};
  // The pin is hashed as written, colons and capitals included, whereas the CA below enters as the
  // hash of its text.
  const std::string pin = "AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB:AB";
  const std::string ca = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const struct {
    const char* name;
    Files::Relay relay;
    Files::Receiver receiver;
    std::vector<std::string> owners;
    PushEvents events;
    std::string digest;
  } cases[] = {
      {"as given", kHostFilesRelay, a, owners, kHostFilesEvents, same},
      {"owners in another order", kHostFilesRelay, a, {"alice", "bob"}, kHostFilesEvents, same},
      {"another device id", kHostFilesRelay, {"z", kSealA}, owners, kHostFilesEvents, same},
      {"another sealing key", kHostFilesRelay, {"a", kSealB}, owners, kHostFilesEvents,
       "18f98b362eaf0c18c9e023068482684c32d224358aa6cabdc940cdcffff39890"},
      {"a trailing slash", kHostFilesRelay + "/", a, owners, kHostFilesEvents,
       "14396099e5e290f85425fd58cf81334c3148e79fa0162f2822d13f30e2541d0a"},
      {"sent while looking", kHostFilesRelay, a, owners, sends,
       "f6c7adeabdf8d44fc26126d9550effe5fb6f3098c4bff8ad9b7adc0a4bae933a"},
      {"no owners", kHostFilesRelay, a, {}, kHostFilesEvents,
       "f2b7d6337d223bec18b4021d8835d2e1661ef136dd3fb34a6fe02cb275738612"},
      {"a negative time", kHostFilesRelay, a, owners, negative,
       "ed3d3ba7ccf982c7c049e2a8bb137d574e790b273ea58969f8a19e6ae1f4d336"},
      // … | then printf '\nrelay_pin %s' pin, or '\nrelay_ca %s' "$(printf %s ca | sha256sum)"
      {"a pinned certificate", Files::Relay(kHostFilesRelay, pin), a, owners, kHostFilesEvents,
       "65f8aafe1a36b9f46a6ea630de7ef0b0bec1cbee1b78055a2671d61d238af7ea"},
      {"the user's CA", Files::Relay(kHostFilesRelay, {}, ca), a, owners, kHostFilesEvents,
       "359304a5647d49a1827129785cc0c07df532aa262d352cb3004dc4c147f27b25"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Files::digest(c.relay, c.receiver, kHostFilesRef, c.owners, c.events), c.digest) << c.name;
}

TEST_F(HostFilesTest, WriteAndRemoveRunTheRealKeeper) {
  const Files::Receiver phone{"PHONE-CLIENT-1", kSealA};
  auto first = write(phone, true, keeperRun());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->deviceID, phone.deviceID);
  EXPECT_EQ(PushWire::keyID(first->signPublic), first->keyID);
  // The owners stand in the opposite order to the helper's, and the digests must still agree.
  EXPECT_EQ(first->digest, Files::digest(kHostFilesRelay, phone, kHostFilesRef, {"alice", "bob"}, kHostFilesEvents));
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].command, "add");
  EXPECT_TRUE(asked_[0].args.empty());
  // Comparing the whole string fixes the member order, the compact form and the sorted owners, and
  // shows that a relay with neither pin nor CA sends no member for them.
  EXPECT_EQ(asked_[0].input,
            R"({"device_tag":")" + phone.tag() +
                R"(","events":{"blocked":true,"command_seconds":30,"done":false,"notify":true,"when_looking":"hold"},)"
                R"("host_ref":")" + kHostFilesRef + R"(","new_key":true,"owners":["alice","bob"],"relay":")" +
                kHostFilesRelay + R"(","seal_key":")" + kSealA + R"("})");

  // Written again without a new key: the keeper keeps its signing key, and no "new_key" is sent.
  auto again = write(phone, false, keeperRun());
  ASSERT_TRUE(again.has_value());
  // An unchanged key id is the sign that the signing key survived the rewrite, since `write`
  // accepts a key id only if it matches the public key in the answer.
  EXPECT_EQ(again->keyID, first->keyID);
  EXPECT_EQ(asked_[1].input.find("new_key"), std::string::npos);
  // A new key replaces the old one; the keeper's "replaced" is passed over.
  auto replaced = write(phone, true, keeperRun());
  ASSERT_TRUE(replaced.has_value());
  EXPECT_NE(replaced->keyID, first->keyID);

  // The keeper refuses a relay that is not https: the run operation's failure comes back.
  auto refused = write(phone, false, keeperRun(), Files::Relay("http://relay.example"));
  ASSERT_FALSE(refused.has_value());
  // The `base::Error` alternative tells a failed run apart from an answer that came back but was
  // unusable.
  ASSERT_TRUE(std::holds_alternative<base::Error>(refused.error()));
  EXPECT_TRUE(std::get<base::Error>(refused.error()).text().starts_with("push: ")) << std::get<base::Error>(refused.error()).text();

  // A pinned relay: the keeper keeps the pin with the registration.
  std::string fingerprint;
  // Gives 32 pairs joined by 31 colons, 95 characters in all; the first pair has no colon before
  // it.
  for (int i = 0; i < 32; ++i) fingerprint += i ? ":0A" : "0A";
  auto pinned = write(phone, false, keeperRun(), Files::Relay(kHostFilesRelay, fingerprint));
  ASSERT_TRUE(pinned.has_value());
  EXPECT_NE(asked_.back().input.find(R"("relay_pin":")" + fingerprint + "\""), std::string::npos) << asked_.back().input;
  const auto kept = push::registrations().value();
  // Four writes for this device have succeeded by now and one was refused, yet one registration
  // remains: each write replaces the one under the same tag.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].relayPin.fingerprint, fingerprint);

  // The `value()` unwraps what `runTask` adds; `has_value()` then tests the status from `remove`.
  ASSERT_TRUE(runTask(*queue_, Files::remove(phone.deviceID, keeperRun())).value().has_value());
  EXPECT_EQ(asked_.back().command, "remove");
  EXPECT_EQ(asked_.back().args, std::vector<std::string>{phone.tag()});
  EXPECT_EQ(asked_.back().input, "");
  // Asks the keeper directly, so the check does not rest on what `remove` reported.
  EXPECT_EQ(keeperPush({"list"}, "").value(), "[]\n");
  // Removing what is not there is no failure.
  EXPECT_TRUE(runTask(*queue_, Files::remove(phone.deviceID, keeperRun())).value().has_value());
}

TEST_F(HostFilesTest, AnAnswerThatCannotBeTrustedIsABadAnswer) {
  // Filler bytes will do, because `write` checks only that the key and the key id agree.
  const std::string signPublic(32, '\x07');
  const std::string keyID = PushWire::keyID(signPublic);
  // Base64 of 32 bytes has 44 characters, the last of them padding. The case that keeps 43 loses
  // just that character, which a strict decoder must refuse.
  const std::string good = base::encodeBase64(signPublic);
  std::string capitals = keyID;
  // `std::toupper` is undefined for negative values other than EOF, and a plain char may be
  // negative, hence the cast.
  for (char& c : capitals) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    std::string answer;
    bool ok;
  } cases[] = {
      {"with \"replaced\"", R"({"key_id":")" + keyID + R"(","public":")" + good + R"(","replaced":"x"})", true},
      {"a key id in capitals", R"({"key_id":")" + capitals + R"(","public":")" + good + R"("})", false},
      {"public not strict base64", R"({"key_id":")" + keyID + R"(","public":")" + good.substr(0, 43) + R"("})", false},
      {"public of another key", R"({"key_id":")" + keyID + R"(","public":")" + base::encodeBase64(std::string(32, 'x')) + R"("})", false},
      {"no public", R"({"key_id":")" + keyID + R"("})", false},
      {"not JSON", "added", false},
  };
  for (const auto& c : cases) {
    auto written = write({"d", kSealA}, false, printing(c.answer));
    EXPECT_EQ(written.has_value(), c.ok) << c.name;
    // `error()` may be read only on a failure. A bad answer that was accepted has already been
    // reported by the check above, so it is passed over here.
    if (!c.ok && !written) {
      // `get_if` gives null when the failure is a `base::Error`, so a run failure in place of a
      // bad answer fails the test instead of throwing.
      const auto* failure = std::get_if<Files::Failure>(&written.error());
      EXPECT_TRUE(failure != nullptr && *failure == Files::Failure::badAnswer) << c.name;
    }
  }
}

}  // namespace
}  // namespace norvo::push
