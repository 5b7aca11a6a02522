#include "engine/keeper/detail/async_modes.h"

#include <gtest/gtest.h>

#include "engine/keeper/keeper_test_support.h"

namespace norvo::keeper::detail {
namespace {

using test_support::eventually;

// A keeper's modes terminal costs nothing until output is cut, and both it
// and its feeder go once there is nothing to do; no mode is lost on the way.
TEST(AsyncModes, LivesOnlyWhileFedAndKeepsItsModesBetween) {
  AsyncModes modes(term::Options{});
  modes.resize({100, 30});
  EXPECT_FALSE(modes.live()) << "a resize alone makes nothing";
  EXPECT_FALSE(modes.feeding());
  EXPECT_EQ(modes.modeSequences(), "") << "a fresh terminal needs no prefix";

  const std::string title = "\x1b]2;t\x07";
  modes.write("\x1b[?2004h" + title);
  EXPECT_TRUE(modes.live());
  const std::string first = modes.modeSequences();
  EXPECT_NE(first.find("\x1b[?2004h"), std::string::npos) << first;
  ASSERT_TRUE(eventually([&] { return !modes.feeding() && !modes.live(); })) << "the feeder lingers for ever";
  EXPECT_EQ(modes.modeSequences(), first);

  modes.write("\x1b[?1004h");
  EXPECT_TRUE(modes.live());
  const std::string second = modes.modeSequences();
  for (const std::string& part : {std::string("\x1b[?2004h"), std::string("\x1b[?1004h"), std::string("t")})
    EXPECT_NE(second.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace norvo::keeper::detail
