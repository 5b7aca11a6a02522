#include "platform/owner_check.h"

#include <gtest/gtest.h>

namespace norvo::platform {
namespace {

TEST(ScriptedOwnerCheck, ApprovesOnlyOnAPlainYesAndFailsClosed) {
  ScriptedOwnerCheck check;
  EXPECT_TRUE(check.canAsk());
  EXPECT_FALSE(check.approve("no answer queued"));
  check.answer(false);
  EXPECT_FALSE(check.approve("declined"));
  check.answer(true);
  EXPECT_TRUE(check.approve("approved"));
  check.answer(true);
  check.setCanAsk(false);
  auto cannot = check.approve("cannot ask");
  ASSERT_FALSE(cannot);
  EXPECT_NE(cannot.error().text().find("cannot be asked"), std::string::npos);
  EXPECT_EQ(check.reasons(), (std::vector<std::string>{"no answer queued", "declined", "approved", "cannot ask"}));
}

}  // namespace
}  // namespace norvo::platform
