/*
 * Checks the JSON helpers through their public functions, each test building its own input and
 * sharing no state. Refused text must come back as an Error whose message can be searched, not as
 * an exception. The string writer is compared with dump() on the same text, so its shortcut cannot
 * drift from the library.
 */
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
  // Insertion order puts zeta before alpha; a plain Json would sort them the other way.
  EXPECT_EQ(dumpLine(j), R"({"zeta":1,"alpha":"x","yes":true})");
}

TEST(Json, BadTextIsAnErrorAndWrongTypesFallBack) {
  auto bad = parseJson("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().has("bad json"));
  // Valid syntax, but past a double's range of about 1.8e308, so the library throws something
  // other than a syntax error.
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

TEST(Json, NestingPastTheLimitIsRefusedBeforeATreeIsBuilt) {
  const auto nested = [](int levels, std::string_view open, std::string_view close, std::string_view inner = "") {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += inner;
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  // Exactly 128 levels pass, since the scan refuses only a depth above the limit; 129 is the first
  // refused.
  EXPECT_TRUE(parseJson(nested(kJsonDepthLimit, "[", "]")));
  EXPECT_TRUE(parseOrderedJson(nested(kJsonDepthLimit, "{\"a\":", "}", "1")));
  for (int levels : {kJsonDepthLimit + 1, 100'000, 1'000'000}) {
    SCOPED_TRACE(levels);
    auto deep = parseJson(nested(levels, "[", "]"));
    ASSERT_FALSE(deep);
    EXPECT_TRUE(deep.error().has(fmt::format("it nests deeper than {} levels", kJsonDepthLimit)));
    EXPECT_FALSE(parseOrderedJson(nested(levels, "{\"k\":", "}", "1")));
  }
  // Brackets inside strings, escaped quotes among them, are text, not nesting.
  const std::string quoted = "[\"" + nested(1000, "[", "]") + "\\\"{{\"]";
  // Only the outer bracket counts, giving depth 1. Were the escaped quote taken as the string's
  // end, the braces after it would reach depth 2 and be refused.
  EXPECT_FALSE(nestsDeeperThan(quoted, 1));
  EXPECT_TRUE(parseJson(quoted, 1));
  EXPECT_TRUE(nestsDeeperThan("[[1]]", 1));
  EXPECT_FALSE(parseJson("[[1]]", 1));
}

TEST(Json, StringsAppendedAsDumpWritesThem) {
  using Handler = nlohmann::json::error_handler_t;
  for (const std::string& text : std::initializer_list<std::string>{
           "", "plain-Name_01", "quo\"te", "back\\slash", "tab\there", "h\xc3\xa9llo", std::string("nul\0", 4),
           "del\x7f", "\x01\x1f"}) {
    SCOPED_TRACE(text);
    // Starts non-empty to show that earlier content is kept.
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
