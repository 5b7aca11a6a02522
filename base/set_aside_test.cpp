#include "base/set_aside.h"

#include <gtest/gtest.h>

namespace norvo::base {
namespace {

// What is told before the app can show it is kept, and shown once a sink
// is there; after that it goes straight on.
TEST(SetAside, ToldBeforeASinkIsKeptAndGoesToItOnce) {
  (void)takeSetAside();
  const SetAside history{"Your command history could not be read", "/h/history.json", "/h/history.json.unreadable-1",
                         "bad json", "the app started a new history"};
  tellSetAside(history);
  std::vector<SetAside> shown;
  setSetAsideSink([&](const SetAside& s) { shown.push_back(s); });
  EXPECT_EQ(shown, std::vector<SetAside>{history});
  tellSetAside(history);
  EXPECT_EQ(shown.size(), 2u);
  setSetAsideSink(nullptr);
  tellSetAside(history);
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(takeSetAside(), std::vector<SetAside>{history});
  EXPECT_TRUE(takeSetAside().empty());
}

}  // namespace
}  // namespace norvo::base
