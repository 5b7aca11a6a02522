// The owner approvals on one shared check, with a scripted owner who answers
// when the test says and a main queue the test runs.
#include "session/shared_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/owner_check.h"
#include "session/device_owner.h"
#include "session/terminal_session.h"

namespace norvo::session {
namespace {

enum class Kind { login, removal, forwarded };

struct Call {
  Kind kind;
  std::string reason;
};

struct Row {
  std::string name;
  std::vector<Call> calls;        // all made while the first dialog is on screen
  std::vector<bool> answers;      // the owner's answers, one per dialog, in order
  std::vector<std::string> dialogs;
  std::vector<bool> approved;     // per call
  std::size_t joined, waited;
};

class SharedCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = platform::setSystemLogSink([this](auto, auto, std::string_view category, std::string_view text) {
      if (category == "owner") ownerLines_.emplace_back(text);
    });
  }
  void TearDown() override { platform::setSystemLogSink(std::move(previous_)); }

  void call(DeviceOwner& owner, const Call& c, std::optional<base::Status>& outcome) {
    auto done = [&outcome](base::Status s) { outcome = std::move(s); };
    switch (c.kind) {
      case Kind::login: return owner.approveShared(OwnerPurpose::login, c.reason, done);
      case Kind::removal: return owner.approveShared(OwnerPurpose::deviceRemoval, c.reason, done);
      case Kind::forwarded: return owner.approve(c.reason, done);
    }
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::vector<std::string> ownerLines_;
  platform::SystemLogSink previous_;
};

TEST_F(SharedCheckTest, CallersJoinWaitOrRunTheirOwnAsTheirPurposeAllows) {
  const Call loginA{Kind::login, "connect to a"}, loginB{Kind::login, "connect to b"};
  const Call forwardX{Kind::forwarded, "let x sign data with this device's key"};
  const Call forwardY{Kind::forwarded, "let y sign data with this device's key"};
  const Call removal{Kind::removal, "remove the phone"};
  const std::vector<Row> rows = {
      {"two logins share one dialog and its yes", {loginA, loginB}, {true}, {loginA.reason}, {true, true}, 1, 0},
      {"a refusal reaches the starter and the joiner", {loginA, loginB}, {false}, {loginA.reason}, {false, false}, 1, 0},
      {"an exclusive call waits, then shows its own",
       {loginA, forwardX}, {true, false}, {loginA.reason, forwardX.reason}, {true, false}, 0, 1},
      {"logins that waited for an exclusive run start one shared run of their own",
       {forwardX, loginA, loginB}, {false, true}, {forwardX.reason, loginA.reason}, {false, true, true}, 1, 2},
      {"two exclusive calls show a dialog each",
       {forwardX, forwardY}, {true, true}, {forwardX.reason, forwardY.reason}, {true, true}, 0, 1},
      {"a removal never takes a login's approval",
       {loginA, removal}, {true, false}, {loginA.reason, removal.reason}, {true, false}, 0, 1},
      {"a login never takes a removal's approval",
       {removal, loginA, loginB}, {true, false}, {removal.reason, loginA.reason}, {true, false, false}, 1, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ownerLines_.clear();
    auto script = std::make_shared<platform::ScriptedOwnerCheck>();
    DeviceOwner owner(script, queue_);
    std::vector<std::optional<base::Status>> outcomes(row.calls.size());
    for (std::size_t i = 0; i < row.calls.size(); ++i) call(owner, row.calls[i], outcomes[i]);
    queue_->runPending();
    EXPECT_EQ(script->open(), 1u) << "one dialog on screen";
    for (const auto& outcome : outcomes) EXPECT_FALSE(outcome) << "nobody hears before the owner answers";
    for (bool answer : row.answers) {
      ASSERT_EQ(script->open(), 1u);
      script->answer(answer);
      queue_->runPending();
    }
    EXPECT_EQ(script->open(), 0u);
    EXPECT_FALSE(owner.checks().running());
    EXPECT_EQ(script->reasons(), row.dialogs);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      ASSERT_TRUE(outcomes[i]) << "call " << i;
      EXPECT_EQ(outcomes[i]->has_value(), row.approved[i]) << "call " << i;
      if (!row.approved[i]) {
        EXPECT_EQ(outcomes[i]->error().text(), "Not connected: the password check was cancelled.");
      }
    }
    EXPECT_EQ(owner.checks().joined(), row.joined);
    EXPECT_EQ(owner.checks().waited(), row.waited);
    EXPECT_EQ(ownerLines_, std::vector<std::string>(row.joined, "a check on screen is shared"));

    // Whatever the last outcome, the next login shows a new dialog.
    std::optional<base::Status> next;
    call(owner, loginB, next);
    EXPECT_EQ(script->open(), 1u);
    script->answer(true);
    queue_->runPending();
    ASSERT_TRUE(next);
    EXPECT_TRUE(*next);
  }
}

// A check that ends without the owner's yes: only a cancelled prompt reads
// as declined, in the words of the check this computer offers; any other
// failure comes as it is, and a computer that cannot ask refuses at once
// without a prompt.
TEST_F(SharedCheckTest, OnlyACancelledPromptReadsAsDeclined) {
  // Fails every approval with `error`.
  class FailingCheck final : public platform::OwnerCheck {
   public:
    FailingCheck(base::Error error, std::string name) : error_(std::move(error)), name_(std::move(name)) {}
    bool canAsk() override { return true; }
    void approve(std::string, Answer answer) override { answer(std::unexpected(error_)); }
    std::string ownerCheckName() override { return name_; }

   private:
    base::Error error_;
    std::string name_;
  };
  const std::string password(platform::OwnerCheck::kDevicePasswordName);
  struct Row {
    std::string name;
    std::shared_ptr<platform::OwnerCheck> check;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"cancelled by the owner",
       std::make_shared<FailingCheck>(platform::ownerCancelled("the owner said no"), password),
       "Not connected: the password check was cancelled."},
      {"cancelled, with the in-app check's name",
       std::make_shared<FailingCheck>(platform::ownerCancelled("the dialog went away"), "your password"),
       "Not connected: the password check was cancelled."},
      {"another check's name stands as it is",
       std::make_shared<FailingCheck>(platform::ownerCancelled("the owner said no"), "the security key"),
       "Not connected: the security key was cancelled."},
      {"refused by the system's policy",
       std::make_shared<FailingCheck>(platform::ownerDeclined("the system's policy does not allow it"), password),
       "the owner check declined: the system's policy does not allow it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceOwner owner(row.check, queue_);
    std::vector<base::Status> outcomes;
    owner.approveShared(OwnerPurpose::login, "connect to a", [&](base::Status s) { outcomes.push_back(s); });
    owner.approveShared(OwnerPurpose::login, "connect to b", [&](base::Status s) { outcomes.push_back(s); });
    queue_->runPending();
    ASSERT_EQ(outcomes.size(), 2u);
    for (const auto& outcome : outcomes) {
      ASSERT_FALSE(outcome);
      EXPECT_TRUE(outcome.error().text().starts_with(row.error)) << outcome.error().text();
    }
    EXPECT_EQ(owner.checks().joined(), 1u) << "the joiner gets the same error";
  }
}

// Where the owner cannot be asked at all, approvals pass without a prompt,
// still on a later turn; a check that can ask again is asked again.
TEST_F(SharedCheckTest, AComputerThatCannotAskApprovesWithoutAPrompt) {
  auto check = std::make_shared<platform::ScriptedOwnerCheck>(false);
  DeviceOwner owner(check, queue_);
  std::vector<base::Status> outcomes;
  owner.approveShared(OwnerPurpose::login, "connect to a", [&](base::Status s) { outcomes.push_back(s); });
  owner.approve("let a sign data with this device's key", [&](base::Status s) { outcomes.push_back(s); });
  EXPECT_TRUE(outcomes.empty()) << "never inside the call";
  queue_->runPending();
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& outcome : outcomes) EXPECT_TRUE(outcome);
  EXPECT_TRUE(check->reasons().empty()) << "nobody was asked";
  check->setCanAsk(true);
  owner.approveShared(OwnerPurpose::login, "connect to b", [&](base::Status s) { outcomes.push_back(s); });
  queue_->runPending();
  EXPECT_EQ(check->reasons(), std::vector<std::string>{"connect to b"});
  EXPECT_EQ(outcomes.size(), 2u) << "waits for the owner";
  check->answer(false);
  queue_->runPending();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_FALSE(outcomes.back());
}

TEST_F(SharedCheckTest, AnAnswerGivenInsideTheCheckStillComesOnALaterTurn) {
  auto check = SharedCheck<int>::make(queue_);
  std::optional<int> got;
  check->run(false, "login", [](SharedCheck<int>::Done done) { done(7); },
             [&](const SharedCheck<int>::Outcome& o) { got = *o; });
  EXPECT_FALSE(got);
  EXPECT_TRUE(check->running());
  queue_->runPending();
  EXPECT_EQ(got, 7);
  EXPECT_FALSE(check->running());
}

}  // namespace
}  // namespace norvo::session
