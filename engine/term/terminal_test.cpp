#include "engine/term/terminal.h"

#include <gtest/gtest.h>

namespace norvo::term {
namespace {

TEST(Terminal, Defaults) {
  Terminal t;
  EXPECT_EQ(t.columns(), 80);
  EXPECT_EQ(t.rows(), 24);
  EXPECT_EQ(t.historyLimit(), 10000);
  EXPECT_EQ(t.colors(), kDefaultColors);
}

}  // namespace
}  // namespace norvo::term
