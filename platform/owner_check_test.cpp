#include "platform/owner_check.h"

#include <gtest/gtest.h>

#include <optional>

namespace norvo::platform {
namespace {

struct Heard {
  std::optional<base::Status> outcome;
  OwnerCheck::Answer answer() {
    return [this](base::Status s) { outcome = std::move(s); };
  }
};

TEST(ScriptedOwnerCheck, AnswersInTurnAndFailsClosed) {
  ScriptedOwnerCheck check;
  Heard open, queued, declined, cannot;
  check.approve("open", open.answer());
  EXPECT_FALSE(open.outcome) << "no answer yet: the approval stays on screen";
  EXPECT_EQ(check.open(), 1u);
  check.answer(true);
  ASSERT_TRUE(open.outcome);
  EXPECT_TRUE(*open.outcome);

  check.answer(false);
  check.approve("declined", declined.answer());
  ASSERT_TRUE(declined.outcome) << "a queued answer is taken at once";
  EXPECT_FALSE(*declined.outcome);
  EXPECT_FALSE(isCannotAsk(declined.outcome->error()));

  check.setCanAsk(false);
  check.approve("cannot ask", cannot.answer());
  ASSERT_TRUE(cannot.outcome);
  ASSERT_FALSE(*cannot.outcome);
  EXPECT_TRUE(isCannotAsk(cannot.outcome->error()));
  EXPECT_EQ(check.reasons(), (std::vector<std::string>{"open", "declined", "cannot ask"}));
}

TEST(FallbackOwnerCheck, AsksTheSecondOnlyWhenTheFirstCannotAsk) {
  struct Row {
    std::string name;
    bool firstCanAsk;
    std::optional<bool> firstSays;  // none: the first cannot ask
    bool secondSays;
    bool approved;
    bool secondAsked;
  };
  const std::vector<Row> rows = {
      {"first approves", true, true, false, true, false},
      {"a refusal of the first stands", true, false, true, false, false},
      {"the first cannot ask", false, std::nullopt, true, true, true},
      {"nor can the second decline for it", false, std::nullopt, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto first = std::make_shared<ScriptedOwnerCheck>(row.firstCanAsk);
    auto second = std::make_shared<ScriptedOwnerCheck>();
    if (row.firstSays) first->answer(*row.firstSays);
    second->answer(row.secondSays);
    FallbackOwnerCheck check(first, second);
    EXPECT_TRUE(check.canAsk());
    Heard heard;
    check.approveFor(7, "connect to me@far", heard.answer());
    ASSERT_TRUE(heard.outcome);
    EXPECT_EQ(heard.outcome->has_value(), row.approved);
    EXPECT_EQ(second->reasons().size(), row.secondAsked ? 1u : 0u);
    // Whichever check asks, it asks over the terminal's window.
    EXPECT_EQ(first->terminals(), std::vector<std::uint64_t>{7});
    if (row.secondAsked) {
      EXPECT_EQ(second->reasons()[0], "connect to me@far");
      EXPECT_EQ(second->terminals(), std::vector<std::uint64_t>{7});
    }
  }
}

// The name a sentence gives the check is that of the one that would ask now.
TEST(FallbackOwnerCheck, IsNamedByTheCheckThatWouldAsk) {
  struct InApp final : OwnerCheck {
    bool canAsk() override { return true; }
    void approve(std::string, Answer) override {}
    std::string ownerCheckName() override { return "your approval in the app"; }
  };
  auto first = std::make_shared<ScriptedOwnerCheck>(true);
  FallbackOwnerCheck check(first, std::make_shared<InApp>());
  EXPECT_EQ(check.ownerCheckName(), "the device's password");
  first->setCanAsk(false);
  EXPECT_EQ(check.ownerCheckName(), "your approval in the app");
}

}  // namespace
}  // namespace norvo::platform
