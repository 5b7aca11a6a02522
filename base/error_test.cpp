/*
 * Checks that wrapped errors stay searchable layer by layer, and that the macros hand a failed
 * Result to the caller.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace norvo::base {
namespace {

Result<int> parsePositive(int v) {
  if (v <= 0) return fail("parse: not positive");
  return v;
}

Result<int> doubled(int v) {
  // For -1 the macro returns the parser's error from here and the multiplication never runs; for 4
  // it declares n as 4.
  NORVO_ASSIGN_OR_RETURN(int n, parsePositive(v));
  return n * 2;
}

Status checked(int v) {
  NORVO_TRY(parsePositive(v));
  return {};
}

TEST(Error, WrappingKeepsTheCauseTestable) {
  Error inner = Error::fromErrno("open", ENOENT);
  Error outer("could not reach the host", Error("keeper", inner));
  EXPECT_EQ(outer.text(), "could not reach the host: keeper: open: no such file or directory");
  EXPECT_EQ(outer.message(), "could not reach the host");
  EXPECT_TRUE(outer.has("keeper"));
  // "keeper" and "open" are separate layers, so no single message equals the joined text.
  EXPECT_FALSE(outer.has("keeper: open"));
  ASSERT_NE(outer.findCode(ENOENT), nullptr);
  EXPECT_EQ(outer.root().code(), ENOENT);
  EXPECT_EQ(outer.findCode(EPERM), nullptr);
}

TEST(Error, HelpersPassErrorsUp) {
  EXPECT_EQ(doubled(4).value(), 8);
  ASSERT_FALSE(doubled(-1).has_value());
  EXPECT_EQ(doubled(-1).error().text(), "parse: not positive");
  EXPECT_TRUE(checked(1).has_value());
  EXPECT_FALSE(checked(0).has_value());
}

}  // namespace
}  // namespace norvo::base
