// Sign questions answered with this device's keys, kept in a folder secret
// store, after a scripted owner's approval; each signature is checked with
// OpenSSL against the public key the core was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "platform/owner_check.h"
#include "platform/secret_store.h"
#include "session/terminal_session.h"
#include "session/testing/session_fixture.h"
#include "session/testing/verify_signature.h"

namespace norvo::session {
namespace {

using testing::SessionTest;
using Level = platform::SystemLogLevel;
using K = cv1::AppToCore;
using Store = identity::KeychainIdentityStore;

struct Ask {
  bool listing = false;
  bool forwarded = false;
  const char* purpose = "";
};

class SigningTest : public SessionTest {
 protected:
  void SetUp() override {
    keys_ = Store::Backing{platform::makeFileSecretStore(dir_.str() + "/secrets"), owner_};
    SessionTest::SetUp();
    session_->startMessage(std::nullopt);  // loads the keys the core is given
    ASSERT_TRUE(session_->identity());
    ASSERT_TRUE(session_->listingIdentity());
  }

  void ask(std::uint64_t id, const Ask& a, const std::string& host = "me@far") {
    cv1::CoreToApp m;
    auto* q = m.mutable_question();
    q->set_id(id);
    q->set_host(host);
    q->set_terminal_id(100 + id);
    q->mutable_sign()->set_data(dataOf(id));
    q->mutable_sign()->set_listing(a.listing);
    q->mutable_sign()->set_forwarded(a.forwarded);
    q->mutable_sign()->set_purpose(a.purpose);
    play(m);
  }
  static std::string dataOf(std::uint64_t id) { return "session-id-and-challenge-" + std::to_string(id); }

  // The answer to question `id`, when one was sent.
  std::optional<cv1::Answer> answerTo(std::uint64_t id) const {
    for (const auto& m : sent_->of(K::kAnswer))
      if (m.answer().id() == id) return m.answer();
    return std::nullopt;
  }
  bool signedBy(std::uint64_t id, const identity::DeviceIdentity& key) const {
    auto a = answerTo(id);
    return a && a->has_signature() && testing::signatureVerifies(key, dataOf(id), a->signature());
  }
  void expectNothingSecretLogged() const {
    for (const auto& [level, line] : logs_) {
      EXPECT_EQ(line.find(session_->identity()->publicKeyBase64()), std::string::npos) << line;
      EXPECT_EQ(line.find(session_->listingIdentity()->publicKeyBase64()), std::string::npos) << line;
      EXPECT_EQ(line.find("challenge"), std::string::npos) << line;
    }
  }

  base::testing::TempDir dir_{"nv-sign"};
  std::shared_ptr<platform::ScriptedOwnerCheck> owner_ = std::make_shared<platform::ScriptedOwnerCheck>();
};

TEST_F(SigningTest, LoginsShareOnePromptWhileAForwardedRequestGetsItsOwn) {
  ask(1, {.listing = true});
  EXPECT_TRUE(signedBy(1, *session_->listingIdentity())) << "the listing key signs at once";
  EXPECT_TRUE(owner_->reasons().empty()) << "and asks nobody";

  ask(2, {}, "me@a");
  ask(3, {}, "me@b");
  ask(4, {.forwarded = true}, "me@c");
  EXPECT_EQ(owner_->open(), 1u);
  EXPECT_FALSE(answerTo(2) || answerTo(3) || answerTo(4));
  owner_->answer(true);
  queue_->runPending();
  EXPECT_TRUE(signedBy(2, *session_->identity()));
  EXPECT_TRUE(signedBy(3, *session_->identity()));
  EXPECT_FALSE(answerTo(4)) << "the forwarded request waited and now shows its own prompt";
  EXPECT_EQ(owner_->open(), 1u);
  owner_->answer(false);
  queue_->runPending();
  ASSERT_TRUE(answerTo(4));
  EXPECT_TRUE(answerTo(4)->cancel());
  EXPECT_EQ(owner_->reasons(),
            (std::vector<std::string>{"connect to me@a", "let me@c sign data with this device's key"}));
  EXPECT_EQ(owner_->terminals(), (std::vector<std::uint64_t>{102, 104})) << "each asked over its own terminal's window";

  // Declined together.
  ask(5, {}, "me@a");
  ask(6, {}, "me@b");
  owner_->answer(false);
  queue_->runPending();
  EXPECT_TRUE(answerTo(5)->cancel());
  EXPECT_TRUE(answerTo(6)->cancel());
  EXPECT_EQ(owner_->reasons().size(), 3u);

  EXPECT_EQ(logged(Level::notice),
            (std::vector<std::string>{"the device key is asked to sign for me@a", "the device key is asked to sign for me@b",
                                      "the device key is asked to sign by me@c", "the device key is asked to sign for me@a",
                                      "the device key is asked to sign for me@b"}));
  auto errors = logged(Level::error);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "not signed for me@c: Not connected: the password check was cancelled.");
  EXPECT_TRUE(errors[1].starts_with("not signed for me@a: ")) << errors[1];
  expectNothingSecretLogged();
}

TEST_F(SigningTest, EveryFailureCancelsWithItsLogLineAndNoKeyIsMade) {
  struct Row {
    std::string name;
    Ask ask;
    std::function<void(Store& device, Store& listing)> before;
    std::optional<bool> owner;  // the owner's answer, when a prompt is shown
    std::vector<std::string> reasons;
    std::string errorLine;      // empty: signed
  };
  auto none = [](Store&, Store&) {};
  const std::vector<Row> rows = {
      {"an approved forwarded request with a purpose", {.forwarded = true, .purpose = "log in to db"}, none, true,
       {"let me@far log in to db with this device's key"}, ""},
      {"a declined login", {}, none, false, {"connect to me@far"},
       "not signed for me@far: Not connected: the password check was cancelled."},
      {"a listing question forwarded from a host", {.listing = true, .forwarded = true}, none, std::nullopt, {},
       "the listing key did not sign for me@far: an agent forwarded from the host asked for the listing key"},
      {"the device key is gone", {}, [](Store& d, Store&) { ASSERT_TRUE(d.remove()); }, true, {"connect to me@far"},
       "not signed for me@far: the Norvo device key is not stored"},
      {"the device key changed behind the core's back", {}, [](Store& d, Store&) { ASSERT_TRUE(d.rotate()); }, true,
       {"connect to me@far"}, "not signed for me@far: the stored Norvo device key is not the one the core was given"},
      {"the listing key is gone", {.listing = true}, [](Store&, Store& l) { ASSERT_TRUE(l.remove()); }, std::nullopt,
       {}, "the listing key did not sign for me@far: the Norvo listing key is not stored"},
  };
  std::uint64_t id = 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    keys_ = Store::Backing{platform::makeFileSecretStore(dir_.str() + "/secrets-" + std::to_string(id)), owner_};
    session_ = makeSession();
    session_->startMessage(std::nullopt);
    Store device = Store::deviceKey(*keys_, "x"), listing = Store::listingKey(*keys_, "x");
    row.before(device, listing);
    const std::size_t asked = owner_->reasons().size();
    logs_.clear();
    if (row.owner) owner_->answer(*row.owner);
    ask(++id, row.ask);
    queue_->runPending();
    std::vector<std::string> reasons = owner_->reasons();
    reasons.erase(reasons.begin(), reasons.begin() + static_cast<std::ptrdiff_t>(asked));
    EXPECT_EQ(reasons, row.reasons);
    auto answer = answerTo(id);
    ASSERT_TRUE(answer);
    if (row.errorLine.empty()) {
      EXPECT_TRUE(signedBy(id, *session_->identity()));
      EXPECT_TRUE(logged(Level::error).empty());
    } else {
      EXPECT_TRUE(answer->cancel());
      EXPECT_EQ(logged(Level::error), std::vector<std::string>{row.errorLine});
    }
    // Signing never makes a key in place of a missing one.
    EXPECT_EQ(device.read().value_or(std::nullopt).has_value(), row.name != "the device key is gone");
    EXPECT_EQ(listing.read().value_or(std::nullopt).has_value(), row.name != "the listing key is gone");
    expectNothingSecretLogged();
  }
}

// A secret store whose updates of the listing key fail while `failing` is set.
class ListingUpdatesFail final : public platform::SecretStore {
 public:
  explicit ListingUpdatesFail(std::shared_ptr<platform::SecretStore> inner) : inner_(std::move(inner)) {}
  std::string_view backEnd() const override { return inner_->backEnd(); }
  base::Result<std::optional<platform::SecretItem>> find(const platform::SecretKey& key) override {
    return inner_->find(key);
  }
  base::Status add(const platform::SecretKey& key, std::string_view label, std::string_view value) override {
    return inner_->add(key, label, value);
  }
  base::Status update(const platform::SecretKey& key, std::string_view value) override {
    if (failing && key.account == Store::kListingAccount) return base::fail("the disk is full");
    return inner_->update(key, value);
  }
  base::Status remove(const platform::SecretKey& key) override { return inner_->remove(key); }
  bool failing = false;

 private:
  std::shared_ptr<platform::SecretStore> inner_;
};

TEST_F(SigningTest, NewKeysReplaceBothAndTheCoreNeverOffersAKeyTheStoreNoLongerSignsWith) {
  for (bool listingFails : {false, true}) {
    SCOPED_TRACE(listingFails ? "the listing rotation fails" : "both rotate");
    auto store = std::make_shared<ListingUpdatesFail>(
        platform::makeFileSecretStore(dir_.str() + "/rotate-" + std::to_string(listingFails)));
    keys_ = Store::Backing{store, owner_};
    session_ = makeSession();
    session_->startMessage(std::nullopt);
    const identity::DeviceIdentity oldDevice = *session_->identity(), oldListing = *session_->listingIdentity();
    sent_->clear();
    logs_.clear();
    store->failing = listingFails;

    auto made = session_->makeNewKeys();
    EXPECT_EQ(made.has_value(), !listingFails);
    const identity::DeviceIdentity& device = *session_->identity();
    EXPECT_NE(device.publicKeyBase64(), oldDevice.publicKeyBase64()) << "the new device key is adopted either way";
    auto sent = sent_->of(K::kSetDeviceKeys);
    ASSERT_EQ(sent.size(), 1u);
    const cv1::SetDeviceKeys& keys = sent[0].set_device_keys();
    EXPECT_EQ(keys.device_key(), device.authorizedKey());
    EXPECT_NE(std::find(keys.retired_device_keys().begin(), keys.retired_device_keys().end(), oldDevice.publicKeyBase64()),
              keys.retired_device_keys().end());
    if (listingFails) {
      EXPECT_EQ(made.error().text(), "keyring error -25290: the disk is full");
      EXPECT_EQ(keys.listing_key(), oldListing.authorizedKey());
      EXPECT_EQ(session_->listingIdentity()->authorizedKey(), oldListing.authorizedKey());
      EXPECT_TRUE(logged(Level::notice).empty());
    } else {
      EXPECT_EQ(keys.listing_key(), session_->listingIdentity()->authorizedKey());
      EXPECT_NE(keys.listing_key(), oldListing.authorizedKey());
      EXPECT_EQ(logged(Level::notice), std::vector<std::string>{"new keys made: " + device.fingerprint() + ", listing " +
                                                                session_->listingIdentity()->fingerprint()});
    }
    // Both keys the core now offers still sign.
    owner_->answer(true);
    ask(1, {});
    ask(2, {.listing = true});
    queue_->runPending();
    EXPECT_TRUE(signedBy(1, device));
    EXPECT_TRUE(signedBy(2, *session_->listingIdentity()));
    expectNothingSecretLogged();
  }
}

// A reconnect whose login the owner refuses stops there: the core lets the
// terminal go (its shell stays kept) and the handle is lost with the reason
// the pane shows beside Reconnect;
// an approved one, or a refusal for a terminal that is not reconnecting,
// changes nothing.
TEST_F(SigningTest, ARefusedReconnectStopsAndLeavesThePaneSayingSo) {
  auto reconnecting = [&](std::uint64_t id) {
    auto handle = open(id, sshTo("far"));
    handle->setKeeperID("0123456789abcdef");
    cv1::CoreToApp lost;
    lost.mutable_lost()->set_terminal_id(id);
    lost.mutable_lost()->set_reconnecting(true);
    play(lost);
    return handle;
  };
  auto askFor = [&](std::uint64_t question, std::uint64_t terminal) {
    cv1::CoreToApp m;
    m.mutable_question()->set_id(question);
    m.mutable_question()->set_terminal_id(terminal);
    m.mutable_question()->set_host("me@far");
    m.mutable_question()->mutable_sign()->set_data(dataOf(question));
    play(m);
  };
  auto approved = reconnecting(7);
  askFor(1, 7);
  owner_->answer(true);
  queue_->runPending();
  EXPECT_TRUE(signedBy(1, *session_->identity()));
  EXPECT_TRUE(std::holds_alternative<TerminalHandle::Reconnecting>(approved->state()));

  auto refused = reconnecting(8);
  auto running = open(9, sshTo("far"));
  askFor(2, 8);
  askFor(3, 9);
  owner_->answer(false);
  queue_->runPending();
  EXPECT_TRUE(answerTo(2)->cancel());
  std::vector<std::uint64_t> detached;
  for (const auto& m : sent_->of(K::kDetach)) detached.push_back(m.detach().terminal_id());
  EXPECT_EQ(detached, std::vector<std::uint64_t>{8});
  EXPECT_EQ(refused->state(), TerminalHandle::State(TerminalHandle::Lost{false, std::string(kReconnectRefused)}));
  EXPECT_FALSE(refused->reconnectingSince());
  EXPECT_FALSE(std::holds_alternative<TerminalHandle::Lost>(running->state()));
}

}  // namespace
}  // namespace norvo::session
