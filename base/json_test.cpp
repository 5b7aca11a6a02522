#include "base/json.h"

#include <gtest/gtest.h>

namespace norvo::base {
namespace {

TEST(Json, OmitEmptyAndFixedOrder) {
  OrderedJson j = OrderedJson::object();
  j["zeta"] = 1;
  setOmitEmpty(j, "empty", std::string());
  setOmitEmpty(j, "zero", 0);
  setOmitEmpty(j, "no", false);
  setOmitEmpty(j, "list", std::vector<int>{});
  setOmitEmpty(j, "alpha", std::string("x"));
  setOmitEmpty(j, "yes", true);
  EXPECT_EQ(dumpLine(j), R"({"zeta":1,"alpha":"x","yes":true})");
}

TEST(Json, BadTextIsAnErrorAndWrongTypesFallBack) {
  auto bad = parseJson("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().has("bad json"));
  auto huge = parseJson(R"({"n":1e400})");
  ASSERT_FALSE(huge);
  EXPECT_TRUE(huge.error().has("bad json"));
  auto good = parseJson(R"({"n":"not a number","s":"x"})");
  ASSERT_TRUE(good);
  EXPECT_EQ(valueOr(*good, "n", 5), 5);
  EXPECT_EQ(valueOr(*good, "missing", std::string("d")), "d");
  EXPECT_EQ(valueOr(*good, "s", std::string()), "x");
  EXPECT_EQ(dumpLine(Json(std::string("\xff"))), "\"\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace norvo::base
