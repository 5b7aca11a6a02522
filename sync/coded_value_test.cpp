#include "sync/coded_value.h"

#include <gtest/gtest.h>

#include <limits>

namespace norvo::sync {

// Dates show as {"$date": seconds} so that a lost date mark is visible.
void PrintTo(const CodedValue& value, std::ostream* os) {
  if (const auto* d = value.as<CodedDate>()) {
    *os << "{\"$date\":" << std::to_string(d->seconds) << "}";
    return;
  }
  auto text = toJson(value);
  *os << (text ? *text : "<" + text.error().text() + ">");
}

namespace {

CodedValue valueOfEveryKind() {
  return CodedValue(CodedObject{
      {"text", CodedValue("Grüße \"quoted\"")},
      {"negative", CodedValue(std::int64_t{-42})},
      {"large", CodedValue(std::numeric_limits<std::int64_t>::max())},
      {"ratio", CodedValue(1.25)},
      {"flag", CodedValue(true)},
      {"when", CodedValue(CodedDate{788918400.25})},
      {"before2001", CodedValue(CodedDate{-978307200.5})},
      {"yearOne", CodedValue(CodedDate{-63114076800.0})},
      {"now", CodedValue(CodedDate{787654321.123456789})},
      {"inLastSecondOf2000", CodedValue(CodedDate{-0.25})},
      {"list", CodedValue(CodedList{CodedValue("a"), CodedValue(false), CodedValue(CodedObject{})})},
  });
}

TEST(CodedValue, PropertyListKeepsEveryKindAndMarksDates) {
  auto bytes = toPropertyList(valueOfEveryKind());
  ASSERT_TRUE(bytes) << bytes.error().text();
  ASSERT_TRUE(bytes->starts_with("bplist00"));
  auto back = fromPropertyList(*bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, valueOfEveryKind());
}

TEST(CodedValue, JsonWritesDatesAsSecondsAndReadsThemAsNumbers) {
  auto text = toJson(valueOfEveryKind());
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_NE(text->find(R"("when":788918400.25)"), std::string::npos) << *text;
  EXPECT_TRUE(text->starts_with(R"({"text":)")) << "members keep their order: " << *text;
  auto back = fromJson(*text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back->member("when"), CodedValue(788918400.25));
  EXPECT_EQ(*back->member("negative"), CodedValue(std::int64_t{-42}));
  EXPECT_EQ(*back->member("list"), *valueOfEveryKind().member("list"));
}

TEST(CodedValue, ValuesNeitherEndCanHoldFail) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(toJson(CodedValue(CodedObject{{"x", CodedValue(nan)}})));
  EXPECT_FALSE(toPropertyList(CodedValue(CodedObject{{"x", CodedValue(CodedDate{nan})}})));
  for (std::string_view bad : {std::string_view(""), std::string_view("not a plist"), std::string_view("<plist>\0", 8)})
    EXPECT_FALSE(fromPropertyList(bad)) << bad;
  EXPECT_FALSE(fromJson("{"));
}

TEST(CodedValue, ReadsXmlPropertyLists) {
  auto back = fromPropertyList(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>n</key><integer>7</integer><key>s</key><string>x</string></dict></plist>)");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, CodedValue(CodedObject{{"n", CodedValue(std::int64_t{7})}, {"s", CodedValue("x")}}));
}

TEST(CodedValue, HashAgreesWithEquality) {
  EXPECT_EQ(hashOf(CodedValue(0.0)), hashOf(CodedValue(-0.0)));
  EXPECT_EQ(hashOf(valueOfEveryKind()), hashOf(valueOfEveryKind()));
  EXPECT_NE(hashOf(CodedValue(CodedDate{1})), hashOf(CodedValue(1.0)));
}

}  // namespace
}  // namespace norvo::sync
