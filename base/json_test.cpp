#include "base/json.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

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

TEST(Json, StringsAppendedAsDumpWritesThem) {
  using Handler = nlohmann::json::error_handler_t;
  for (const std::string& text : std::initializer_list<std::string>{
           "", "plain-Name_01", "quo\"te", "back\\slash", "tab\there", "h\xc3\xa9llo", std::string("nul\0", 4),
           "del\x7f", "\x01\x1f"}) {
    SCOPED_TRACE(text);
    std::string out = "x";
    appendJSONString(out, text);
    EXPECT_EQ(out, fmt::format("x{}", Json(text).dump()));
  }
  std::string out;
  appendJSONString(out, "bad \xff", Handler::replace);
  EXPECT_EQ(out, Json("bad \xff").dump(-1, ' ', false, Handler::replace));
  EXPECT_THROW(appendJSONString(out, "bad \xff"), nlohmann::json::type_error);
}

}  // namespace
}  // namespace norvo::base
