#include "engine/keeper/detail/async_modes.h"

#include <gtest/gtest.h>

#include "engine/keeper/keeper_test_support.h"

namespace norvo::keeper::detail {
namespace {

using test_support::eventually;

// A keeper's modes terminal costs nothing until output is cut, and its
// feeder goes once it has nothing to do; neither loses a mode on the way.
TEST(AsyncModes, IsMadeAtTheFirstWriteAndKeepsItsModesAcrossFeeders) {
  AsyncModes modes(term::Options{});
  modes.resize({100, 30});
  EXPECT_FALSE(modes.made()) << "a resize alone makes nothing";
  EXPECT_FALSE(modes.feeding());
  EXPECT_EQ(modes.modeSequences(), "") << "a fresh terminal needs no prefix";

  modes.write("\x1b[?2004h");
  EXPECT_TRUE(modes.made());
  EXPECT_EQ(modes.modeSequences(), "\x1b[?2004h");
  ASSERT_TRUE(eventually([&] { return !modes.feeding(); })) << "the feeder lingers for ever";

  modes.write("\x1b[?1004");  // a sequence split across two feeders
  ASSERT_TRUE(eventually([&] { return !modes.feeding(); }));
  modes.write("h");
  EXPECT_EQ(modes.modeSequences(), "\x1b[?2004h\x1b[?1004h");
}

}  // namespace
}  // namespace norvo::keeper::detail
