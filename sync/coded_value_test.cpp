/*
 * Sends trees through both ends and compares what comes back with what went in. Equality covers
 * the kind as well as the number, so a date returned as a double fails a comparison. One fixture
 * holding every kind serves the property-list, JSON and hash tests, while wide counts, ill-formed
 * input and XML have inputs of their own.
 */
#include "sync/coded_value.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

namespace norvo::sync {

// Dates show as {"$date": seconds} so that a lost date mark is visible.
void PrintTo(const CodedValue& value, std::ostream* os) {
  // GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the
  // namespace of CodedValue.
  if (const auto* d = value.as<CodedDate>()) {
    *os << "{\"$date\":" << std::to_string(d->seconds) << "}";
    return;
  }
  // A tree that JSON cannot hold, such as one with NaN, prints its error text in angle brackets
  // instead.
  auto text = toJson(value);
  *os << (text ? *text : "<" + text.error().text() + ">");
}

namespace {

// The dates fall on both sides of the 2001 epoch, some with fractions: -0.25 is a quarter second
// before it. The list holds no date, so it can also pass through JSON unchanged.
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

// Our binary writer, read back by libplist: counts of 15 and more, every
// width of integers, object references and offsets, and texts that are not
// ASCII (surrogate pairs; an ill-formed byte becomes U+FFFD).
TEST(CodedValue, PropertyListKeepsLongCountsWideNumbersAndTexts) {
  // 70000 is above 65535, so this count does not fit in two bytes.
  CodedList many;
  for (int i = 0; i < 70000; ++i) many.push_back(CodedValue(std::int64_t{i % 3}));
  CodedObject object;
  // Pairs such as 255 and 256 sit on either side of a byte-width limit; the minimum covers the
  // negative end.
  for (std::int64_t n : {std::int64_t{0}, std::int64_t{255}, std::int64_t{256}, std::int64_t{65535},
                         std::int64_t{65536}, std::int64_t{4294967295}, std::int64_t{4294967296},
                         std::numeric_limits<std::int64_t>::min()})
    object.emplace_back(fmt::format("n{}", n), CodedValue(n));
  // In the binary format, a length below 15 fits in the marker byte; from 15 on it follows as a
  // separate integer.
  object.emplace_back("fifteen", CodedValue(std::string(15, 'x')));
  object.emplace_back("long", CodedValue(std::string(70000, 'y')));
  object.emplace_back("wide", CodedValue("Grüße aus Köln, 東京 and 🙂 too"));
  object.emplace_back("many", CodedValue(std::move(many)));
  const CodedValue value(std::move(object));
  auto back = fromPropertyList(*toPropertyList(value));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, value);

  // The literal is split because \xFFb would be read as one hex escape. \xC3 opens a two-byte
  // sequence that the end of the text cuts short.
  auto mended = fromPropertyList(*toPropertyList(CodedValue("a\xFF" "b\xC3")));
  ASSERT_TRUE(mended) << mended.error().text();
  EXPECT_EQ(*mended, CodedValue("a\uFFFDb\uFFFD"));
}

TEST(CodedValue, JsonWritesDatesAsSecondsAndReadsThemAsNumbers) {
  auto text = toJson(valueOfEveryKind());
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_NE(text->find(R"("when":788918400.25)"), std::string::npos) << *text;
  // With sorted names, "before2001" would come first.
  EXPECT_TRUE(text->starts_with(R"({"text":)")) << "members keep their order: " << *text;
  auto back = fromJson(*text);
  ASSERT_TRUE(back) << back.error().text();
  // The expected value is a double, not a CodedDate, because JSON keeps no date mark.
  EXPECT_EQ(*back->member("when"), CodedValue(788918400.25));
  EXPECT_EQ(*back->member("negative"), CodedValue(std::int64_t{-42}));
  EXPECT_EQ(*back->member("list"), *valueOfEveryKind().member("list"));
}

TEST(CodedValue, ValuesNeitherEndCanHoldFail) {
  // The bad number sits inside an object, so the failure also has to travel up from a member.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(toJson(CodedValue(CodedObject{{"x", CodedValue(nan)}})));
  EXPECT_FALSE(toPropertyList(CodedValue(CodedObject{{"x", CodedValue(CodedDate{nan})}})));
  // The explicit length 8 keeps the trailing NUL in the view: seven characters and the NUL.
  for (std::string_view bad : {std::string_view(""), std::string_view("not a plist"), std::string_view("<plist>\0", 8)})
    EXPECT_FALSE(fromPropertyList(bad)) << bad;
  EXPECT_FALSE(fromJson("{"));
}

TEST(CodedValue, ReadsXmlPropertyLists) {
  auto back = fromPropertyList(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>n</key><integer>7</integer><key>s</key><string>x</string></dict></plist>)");
  ASSERT_TRUE(back) << back.error().text();
  // Members compare in order, so n has to come back before s.
  EXPECT_EQ(*back, CodedValue(CodedObject{{"n", CodedValue(std::int64_t{7})}, {"s", CodedValue("x")}}));
}

TEST(CodedValue, HashAgreesWithEquality) {
  // The two zeros are equal but differ in their sign bit, so hashing the raw bits would break the
  // agreement with ==.
  EXPECT_EQ(hashOf(CodedValue(0.0)), hashOf(CodedValue(-0.0)));
  EXPECT_EQ(hashOf(valueOfEveryKind()), hashOf(valueOfEveryKind()));
  EXPECT_NE(hashOf(CodedValue(CodedDate{1})), hashOf(CodedValue(1.0)));
}

}  // namespace
}  // namespace norvo::sync
