// The Keys page's plain parts: the rows of ~/.ssh and the agent, the texts
// about this device's keys, and the four actions through their dialogs and a
// scripted owner check, over a real stored book with the session scripted.
#include "connect/keys_page.h"

#include <gtest/gtest.h>

#include "connect/testing/model_fixture.h"
#include "platform/main_queue.h"
#include "platform/owner_check.h"
#include "session/device_owner.h"

namespace norvo::connect {
namespace {

using testing::idOf;
using testing::savedHost;
using testing::userDevice;

// An empty path stands for an agent entry, as `folderRowTitle` then falls back to the comment. The
// algorithm is fixed because the rows do not depend on it.
cv1::LocalKey localKeyOf(std::string path, std::string fingerprint, std::string comment = "") {
  cv1::LocalKey key;
  key.set_path(std::move(path));
  key.set_algorithm("ssh-ed25519");
  key.set_fingerprint(std::move(fingerprint));
  key.set_comment(std::move(comment));
  return key;
}

TEST(KeysFolderRows, FilesFirstAgentKeysJoinByFingerprint) {
  // `rows` holds one "title|sources" string per expected row, so comparing the vectors checks
  // text, number and order at once.
  struct Case {
    std::string name;
    std::vector<cv1::LocalKey> files, agent;
    std::vector<std::string> rows;  // title and sources
  } cases[] = {
      {"a file also in the agent", {localKeyOf("~/.ssh/id_ed25519.pub", "F1", "me")}, {localKeyOf("", "F1", "agent me")},
       {"~/.ssh/id_ed25519.pub|~/.ssh · agent"}},
      {"agent only, titled by its comment or not at all", {}, {localKeyOf("", "F1", "work"), localKeyOf("", "F2")},
       {"work|agent", "Agent key|agent"}},
      {"duplicate agent entries merge into the first", {}, {localKeyOf("", "F1", "one"), localKeyOf("", "F1", "two")},
       {"one|agent"}},
      {"an empty fingerprint stays apart", {localKeyOf("~/.ssh/a.pub", "")}, {localKeyOf("", "", "x"), localKeyOf("", "", "y")},
       {"~/.ssh/a.pub|~/.ssh", "x|agent", "y|agent"}},
      {"files keep their order and the agent adds once", {localKeyOf("~/.ssh/a.pub", "F1"), localKeyOf("~/.ssh/b.pub", "F1")},
       {localKeyOf("", "F1"), localKeyOf("", "F1")}, {"~/.ssh/a.pub|~/.ssh · agent", "~/.ssh/b.pub|~/.ssh"}},
      {"nothing", {}, {}, {}},
  };
  // Where two files share F1, the first agent entry adds "agent" to a.pub and the second finds it
  // there already. The search stops at a.pub, so b.pub keeps "~/.ssh" alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cv1::SSHFolder folder;
    for (const auto& k : c.files) *folder.add_keys() = k;
    for (const auto& k : c.agent) *folder.add_agent_keys() = k;
    std::vector<std::string> rows;
    for (const auto& row : folderRows(folder.keys(), folder.agent_keys()))
      rows.push_back(folderRowTitle(row.key) + "|" + folderSourcesText(row));
    EXPECT_EQ(rows, c.rows);
  }
}

// Dates read as their seconds, so that texts are fixed.
std::string keysDayText(hosts::Date date) { return "day " + std::to_string(static_cast<long>(date.seconds)); }

TEST(KeysTexts, IdentityTitleKindMadeAndHosts) {
  auto ed = identity::DeviceIdentity::makeEd25519("");
  auto p256 = identity::DeviceIdentity::makeSoftwareP256("laptop key");
  EXPECT_EQ(identityTitle(ed, "Mac 1"), "Mac 1") << "an empty comment gives the device name";
  EXPECT_EQ(identityTitle(p256, "Mac 1"), "laptop key");
  EXPECT_EQ(identityKindText(ed), "Ed25519 · this device's keyring");
  EXPECT_EQ(identityKindText(p256), "ECDSA P-256 · this device's keyring");
  EXPECT_EQ(madeText(std::nullopt, keysDayText), "Not known");
  EXPECT_EQ(madeText(hosts::Date{86400}, keysDayText), "day 86400");

  KeyRecords records;
  hosts::HostBook book;
  book.hosts = {savedHost(1, "db.example")};
  EXPECT_EQ(hostListText(ed, records, book), "None yet");
  const auto at = std::chrono::system_clock::now();
  records.recordPlacement(ed.publicKeyBase64(), {}, "a@db.example", idOf(1, 1), at);
  records.recordPlacement(ed.publicKeyBase64(), {}, "b@gone.example", idOf(7, 1), at);
  records.recordPlacement(ed.publicKeyBase64(), {}, "c@plain", std::nullopt, at);
  EXPECT_EQ(hostListText(ed, records, book), "h1, b@gone.example, c@plain")
      << "a deleted host shows its own text, as does one never in the book";
}

TEST(KeysTexts, EarlierKeys) {
  auto shown = identity::DeviceIdentity::makeEd25519("now");
  const auto onceKey = identity::DeviceIdentity::makeEd25519("once");
  const auto once = onceKey.publicKeyBase64();
  const auto twice = identity::DeviceIdentity::makeSoftwareP256("twice").publicKeyBase64();
  const auto never = identity::DeviceIdentity::makeEd25519("never").publicKeyBase64();
  // Cannot be turned into a key line, so its algorithm and fingerprint stay empty while its
  // replacement date is still found by the raw string.
  const std::string broken = "not base64 at all!";
  shown.setRetired({once, twice, never, broken});
  shown.setReplaced({{once, hosts::Date{100}}, {broken, hosts::Date{200}}});
  KeyRecords records;
  const auto at = std::chrono::system_clock::now();
  records.recordPlacement(once, {}, "h1", std::nullopt, at);
  records.recordPlacement(twice, {}, "h1", std::nullopt, at);
  records.recordPlacement(twice, {}, "h2", std::nullopt, at);
  // Placing the current key on h2 with `twice` in the second argument records that `twice` came
  // off there, so it counts 1 of its 2 hosts. `once` is not named and stays at 0 of 1.
  records.recordPlacement(shown.publicKeyBase64(), {twice}, "h2", std::nullopt, at);

  struct Case {
    std::string blob, algorithm, replacement;
    std::optional<std::string> removal;
  } cases[] = {
      {once, "ED25519", "Replaced day 100", "removed 0 of 1 host"},
      {twice, "ECDSA P-256", "Replaced", "removed 1 of 2 hosts"},
      {never, "ED25519", "Replaced", std::nullopt},
      {broken, "", "Replaced day 200", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.blob);
    auto texts = earlierKeyTexts(c.blob, shown, records, keysDayText);
    EXPECT_EQ(texts.algorithm, c.algorithm);
    EXPECT_EQ(texts.fingerprint.empty(), c.algorithm.empty());
    EXPECT_EQ(texts.replacement, c.replacement);
    EXPECT_EQ(texts.removal, c.removal);
  }
  EXPECT_EQ(earlierKeyTexts(once, shown, records, keysDayText).fingerprint, onceKey.fingerprint());
}

// DEV-1 is this device, approved by itself unless it waits; DEV-2 waits.
class KeysActions : public testing::ModelTest {
 protected:
  // Work posted to the main queue waits until a test runs it by hand. TearDown unsets the queue so
  // that later tests do not post into this fixture's.
  void SetUp() override { platform::setMainQueue(queue_); }
  void TearDown() override { platform::setMainQueue(nullptr); }

  ConnectModel& makeBook(bool thisApproved) {
    hosts::HostBook b;
    b.devices = {userDevice("DEV-1", "Mac 1", "1"), userDevice("DEV-2", "Lost Mac", "2")};
    // DEV-1 names itself as approver, which makes it approved. The other branch gives the only
    // approval to DEV-9, which is not among the book's devices, so DEV-1 is left waiting.
    if (thisApproved) b.approvals = {{"DEV-1", *b.devices[0].listingKeyBlob(), "someone", "DEV-1", hosts::Date{50}}};
    else b.approvals = {{"DEV-9", "L9", "someone", "DEV-9", hosts::Date{50}}};
    b.hosts = {savedHost(1, "one.example", "ann"), savedHost(2, "two.example", "bob")};
    return make(b);
  }

  std::shared_ptr<KeysPage> makePage(bool withPush = true) {
    KeyRecords* records = &records_;
    // Links not set here, such as `keysProblem` and `listingIdentity`, are ones the page tests
    // before it calls them.
    KeysPage::Sources sources;
    sources.identity = identity::DeviceIdentity::makeEd25519("");
    sources.records = records;
    // A borrowed pointer to the current model: `makeBook` has to run first, and a new book needs a
    // new page.
    sources.connect = model_.get();
    sources.links.owner = owner_;
    sources.links.removeKeys = [this](const std::vector<std::string>& blobs, const cv1::Destination& destination,
                                      std::function<void(const cv1::KeysRemoved&)> answer) {
      // Noted before the outcome is chosen, so a failing host shows up here too. The number after
      // the colon is how many key blobs were asked for.
      removed_.push_back(destination.host() + ":" + std::to_string(blobs.size()));
      cv1::KeysRemoved answerOf;
      if (destination.host() == failingHost_) answerOf.set_error("taking keys out on " + failingHost_ + ": refused");
      else answerOf.set_removed(2);
      // Answered through the queue with both values copied, because this call's own `answer` and
      // `answerOf` are gone by then.
      queue_->post([answer, answerOf] { answer(answerOf); });
    };
    sources.links.makeNewKeys = [this]() -> base::Status {
      // The error leaves `newIdentity_` and the count as they were, like a store that kept its
      // former keys.
      if (!newKeysError_.empty()) return base::fail(newKeysError_);
      newIdentity_ = identity::DeviceIdentity::makeEd25519("new " + std::to_string(++madeCount_));
      return {};
    };
    sources.links.identity = [this] { return newIdentity_; };
    sources.links.takeOwnKeys = [this](ConnectModel&) { ++tookOwnKeys_; };
    if (withPush) {
      KeysPush push;
      push.withdrawLost = [this](const std::string& id) { pushCalls_.push_back("withdraw " + id); };
      push.removeDevice = [this](const std::string& id, const cv1::Destination& destination, std::function<void()> done) {
        pushCalls_.push_back("push key off " + destination.host() + " for " + id);
        queue_->post(std::move(done));
      };
      sources.push = push;
    }
    return KeysPage::make(std::move(sources));
  }

  // Presses the confirmation's main button, as the dialog sheet would.
  void confirm(KeysPage& page) {
    ASSERT_TRUE(page.asking().get());
    // Copied out before `clear()`, which drops the dialog that holds the action.
    auto content = *page.asking().get();
    page.asking().clear();
    // The main button is taken to be the last action, so a dialog that puts another one after it
    // would break this helper.
    content.actions.back().run("");
  }
  void answerOwner(bool approves) {
    // Anything the answer posts to the queue is run here, so a test can look at the result
    // straight after.
    owner_check_->answer(approves);
    queue_->runPending();
  }

  // The order matters: `owner_` is built from `queue_` and `owner_check_`, and members are
  // initialised in the order they are declared.
  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<platform::ScriptedOwnerCheck> owner_check_ = std::make_shared<platform::ScriptedOwnerCheck>();
  std::shared_ptr<session::DeviceOwner> owner_ = std::make_shared<session::DeviceOwner>(owner_check_, queue_);
  KeyRecords records_;
  std::vector<std::string> removed_, pushCalls_;
  std::string failingHost_;
  std::string newKeysError_;
  std::optional<identity::DeviceIdentity> newIdentity_;
  int madeCount_ = 0;
  int tookOwnKeys_ = 0;
};

// The two rounds stop at different points. In the first the owner says no, so the effect does not
// run. In the second the owner says yes, but the model's `takeOff` refuses while this device
// waits, and the page returns before it touches the push relay or the hosts.
TEST_F(KeysActions, DecliningOrWaitingChangesNothing) {
  for (bool thisApproved : {true, false}) {
    SCOPED_TRACE(thisApproved ? "declined" : "approved while this device waits");
    auto& m = makeBook(thisApproved);
    auto page = makePage();
    const std::string before = fileText();
    page->askToRemove(m.book().devices[1]);
    EXPECT_EQ(page->asking().get()->title, "Remove Lost Mac from every host?");
    confirm(*page);
    queue_->runPending();
    answerOwner(!thisApproved);
    EXPECT_EQ(owner_check_->reasons().back(), "take Lost Mac off your hosts");
    EXPECT_EQ(fileText(), before);
    EXPECT_TRUE(m.book().revokedKeys.empty());
    EXPECT_EQ(page->removal(), nullptr) << "no sheet";
    EXPECT_TRUE(removed_.empty());
    EXPECT_TRUE(pushCalls_.empty()) << "the relay is left alone";
  }
}

TEST_F(KeysActions, TakingOffRunsOverTheHostsAsConfirmed) {
  for (bool withPush : {true, false}) {
    SCOPED_TRACE(withPush ? "with push" : "without push");
    // One fixture serves both rounds, so the logs of the first must be emptied.
    removed_.clear();
    pushCalls_.clear();
    auto& m = makeBook(true);
    auto page = makePage(withPush);
    // Works after `makePage` because the scripted link reads the member when it is called.
    failingHost_ = "two.example";
    page->askToRemove(m.book().devices[1]);
    // Saved after the dialog took its copy of the hosts and before the press: the run must still
    // have two hosts, not three.
    m.saveHost(savedHost(3, "later.example"));
    confirm(*page);
    queue_->runPending();
    answerOwner(true);
    // The host answers and the push steps go through the queue, and the run ends only when they
    // have all been handled.
    queue_->runPending();
    ASSERT_NE(page->removal(), nullptr);
    ASSERT_EQ(page->removal()->hosts().size(), 2u) << "the host added after the confirmation is not in the run";
    EXPECT_FALSE(page->removal()->running());
    EXPECT_EQ(removed_, (std::vector<std::string>{"one.example:2", "two.example:2"}))
        << "the keys come off every host, push model or not";
    // The book revokes both keys even though one host failed to give them up.
    EXPECT_EQ(m.book().revokedKeys.size(), 2u);
    if (withPush) {
      // The withdrawal comes first because `takeOff` does it before it starts the run. two.example
      // answered with an error, so its push step is skipped.
      EXPECT_EQ(pushCalls_, (std::vector<std::string>{"withdraw DEV-2", "push key off one.example for DEV-2"}))
          << "the failing host keeps its push key";
    } else {
      EXPECT_TRUE(pushCalls_.empty());
    }
    EXPECT_EQ(page->removal()->hosts()[0].outcome, DeviceRemoval::Outcome::removed(2));
    EXPECT_EQ(page->removal()->hosts()[1].outcome.state, DeviceRemoval::Outcome::Case::failed);
    page->endRemoval();
    EXPECT_EQ(page->removal(), nullptr);
  }
}

TEST_F(KeysActions, ApproveStartOverAndReasons) {
  auto& m = makeBook(true);
  auto page = makePage();
  EXPECT_TRUE(page->mayApprove());
  EXPECT_EQ(page->standingToShow(), std::nullopt) << "no card when approved";
  page->askToApprove(m.book().devices[1]);
  EXPECT_EQ(page->asking().get()->title, "Approve Lost Mac?");
  confirm(*page);
  answerOwner(true);
  EXPECT_TRUE(m.book().standing(m.book().devices[1]).approval());
  EXPECT_EQ(owner_check_->reasons().back(), "approve Lost Mac for your hosts");

  // A second book in which DEV-1 waits, with a page of its own, since the first page points at the
  // former model.
  auto& waiting = makeBook(false);
  page = makePage();
  ASSERT_TRUE(page->standingToShow() && page->standingToShow()->waiting());
  EXPECT_FALSE(page->mayApprove());
  page->askToStartOver();
  confirm(*page);
  answerOwner(true);
  EXPECT_EQ(owner_check_->reasons().back(), "start over from this device");
  EXPECT_EQ(page->standingToShow(), std::nullopt) << "approved in its own name";
  EXPECT_TRUE(waiting.standing()->approval());
}

TEST_F(KeysActions, AnotherCheckOnScreenNeverApprovesAnAction) {
  auto& m = makeBook(true);
  auto page = makePage();
  // A login's shared check stands on screen.
  bool loginApproved = false;
  // The login's check is up first, so the action's exclusive check has to wait behind it.
  owner_->approveShared(session::OwnerPurpose::login, "connect to host-x",
                        [&](base::Status s) { loginApproved = s.has_value(); });
  queue_->runPending();
  page->askToApprove(m.book().devices[1]);
  confirm(*page);
  queue_->runPending();
  // Answers the check on screen, which is the login's. The action's check is still waiting and
  // must not take this yes.
  answerOwner(true);
  EXPECT_TRUE(loginApproved);
  EXPECT_FALSE(m.book().standing(m.book().devices[1]).approval()) << "the login's yes approved nothing else";
  queue_->runPending();
  EXPECT_EQ(owner_check_->reasons(), (std::vector<std::string>{"connect to host-x", "approve Lost Mac for your hosts"}))
      << "the action asked with its own reason";
  answerOwner(true);
  EXPECT_TRUE(m.book().standing(m.book().devices[1]).approval());
}

TEST_F(KeysActions, MakingNewKeys) {
  // This device waits for approval here: making new keys does not depend on its standing.
  makeBook(false);
  auto page = makePage();
  const std::string first = page->shownIdentity()->authorizedKey();
  EXPECT_EQ(page->copyPublicKey(), first);
  EXPECT_TRUE(page->copied());
  // Round 2 shows that `made_` is overwritten, not kept from the first success.
  for (int round = 1; round <= 2; ++round) {
    page->askToMakeNewKeys();
    confirm(*page);
    answerOwner(true);
    ASSERT_TRUE(page->made());
    EXPECT_EQ(page->made()->comment(), "new " + std::to_string(round)) << "the newer identity replaces the first";
  }
  EXPECT_EQ(tookOwnKeys_, 2);
  EXPECT_EQ(owner_check_->reasons().back(), "make new keys for this device");
  EXPECT_TRUE(page->copied()) << "stays for the page's life";
  newKeysError_ = "the secret store is locked";
  page->askToMakeNewKeys();
  confirm(*page);
  answerOwner(true);
  EXPECT_EQ(page->failure(), "New keys could not be made: the secret store is locked");
  // `makeNewKeys` returns on the error before it assigns `made_`, so the key of round 2 stays on
  // show.
  EXPECT_EQ(page->made()->comment(), "new 2") << "made stays as it was";
}

}  // namespace
}  // namespace norvo::connect
