/*
 * Checks the exact JSON text of looks, themes and fonts, the inputs their decoders refuse, and the
 * rules for size limit, digest form and hashing. Encoded text is compared character by character,
 * so a changed key order or number format fails here even if a round trip would still work.
 * Several refused inputs stand beside close variants that pass, which shows the rule that decides.
 */
#include "settings/synced_records.h"

#include <gtest/gtest.h>

#include <limits>

namespace norvo::settings {
namespace {

TEST(SyncedRecords, LooksRoundTripCompactWithReferenceDates) {
  Looks looks;
  looks.font = Looks::Field<std::string>{"jetbrains-mono", Date{1.5}};
  // This is the Unix epoch in reference seconds, the same number that Date::fromUnix(0) gives
  // further down.
  looks.ligatures = Looks::Field<bool>{true, Date{-978307200}};
  // A quarter is exact in binary, so the date's expected text does not hang on rounding.
  looks.lineSpacing = Looks::Field<double>{1.1, Date{788918400.25}};
  auto json = looks.json();
  ASSERT_TRUE(json) << json.error().text();
  EXPECT_EQ(*json,
            R"({"font":{"value":"jetbrains-mono","set":1.5},"ligatures":{"value":true,"set":-978307200.0},)"
            R"("lineSpacing":{"value":1.1,"set":788918400.25}})");
  EXPECT_EQ(Looks::fromJson(*json), looks);
  EXPECT_EQ(Date::fromUnix(0).sinceReference, -978307200.0);
  EXPECT_EQ(Looks::fromJson("{}"), Looks{});
  EXPECT_EQ(*Looks{}.json(), "{}");
}

TEST(SyncedRecords, LooksDecodingFailsAsAWhole) {
  const char* bad[] = {
      "not json",
      "[]",
      R"({"font":{"value":"x"}})",                           // no date
      R"({"font":{"set":1}})",                               // no value
      R"({"ligatures":{"value":"yes","set":1}})",            // wrong type
      R"({"lineSpacing":{"value":"1","set":1}})",
      R"({"font":{"value":"x","set":"2024"}})",
      R"({"font":"x"})",
  };
  for (const char* text : bad) EXPECT_FALSE(Looks::fromJson(text)) << text;
  // Unknown keys are ignored; a whole number reads as a double.
  auto looks = Looks::fromJson(R"({"minimumContrast":{"value":3,"set":0,"extra":1},"other":2})");
  // "other" holds a bare number, which would fail as a looks field; it passes because unknown keys
  // are never read.
  ASSERT_TRUE(looks);
  EXPECT_EQ(looks->minimumContrast->value, 3.0);
}

// The date is a finite 0 in both cases, so the failure can only come from the value.
TEST(SyncedRecords, LooksWithANumberJsonCannotHoldDoNotEncode) {
  Looks looks;
  looks.lineSpacing = Looks::Field<double>{std::numeric_limits<double>::quiet_NaN(), Date{0}};
  EXPECT_FALSE(looks.json());
  looks.lineSpacing = Looks::Field<double>{std::numeric_limits<double>::infinity(), Date{0}};
  EXPECT_FALSE(looks.json());
}

TEST(SyncedRecords, ThemeAndFontListsRequireEveryKey) {
  const std::vector<SyncedTheme> themes{{"imported-0011223344556677", "{\"id\":\"x\"}\n", Date{10.5}}};
  EXPECT_EQ(encodeThemes(themes), R"([{"id":"imported-0011223344556677","file":"{\"id\":\"x\"}\n","modified":10.5}])");
  EXPECT_EQ(decodeThemes(encodeThemes(themes)), themes);
  EXPECT_FALSE(decodeThemes(R"([{"id":"a","file":"b"}])"));
  EXPECT_FALSE(decodeThemes(R"({"id":"a"})"));

  // The size is one byte above the sync limit, which shows that encoding does not filter by size.
  const std::vector<SyncedFont> fonts{{std::string(64, 'a'), "Mono", "Mono-Regular", "Mono.TTF", 50000001, Date{2}}};
  EXPECT_EQ(encodeFonts(fonts), R"([{"hash":")" + std::string(64, 'a') +
                                    R"(","family":"Mono","postScriptName":"Mono-Regular","fileName":"Mono.TTF",)"
                                    R"("size":50000001,"added":2.0}])");
  EXPECT_EQ(decodeFonts(encodeFonts(fonts)), fonts);
  EXPECT_FALSE(decodeFonts(R"([{"hash":"a","family":"b","postScriptName":"c","fileName":"d","size":1.5,"added":0}])"));
  EXPECT_FALSE(decodeFonts(R"([{"hash":"a","family":"b","postScriptName":"c","fileName":"d","added":0}])"));
}

// The second entry of the first list has no "file"; in the second list an empty "file" is enough,
// since the key must exist but may hold no text.
TEST(SyncedRecords, OneBadThemeSpoilsTheList) {
  EXPECT_FALSE(decodeThemes(R"([{"id":"a","file":"{}","modified":1},{"id":"b","modified":2}])"));
  EXPECT_TRUE(decodeThemes(R"([{"id":"a","file":"{}","modified":1},{"id":"b","file":"","modified":2,"x":0}])"));
}

// The limit itself is included: 50,000,000 bytes sync and 50,000,001 do not.
TEST(SyncedRecords, FontsUpToTheLimitSync) {
  SyncedFont font{std::string(64, 'a'), "Mono", "Mono-Regular", "Mono.ttf", 50'000'000, Date{2}};
  EXPECT_TRUE(font.syncs());
  font.size += 1;
  EXPECT_FALSE(font.syncs());
}

TEST(SyncedRecords, RecordsApartOnlyInTheirDateDiffer) {
  const SyncedTheme theme{"t", "{}", Date{1}};
  SyncedTheme reimported = theme;
  reimported.modified = Date{1.25};
  EXPECT_NE(theme, reimported);
  EXPECT_EQ(hashOf(theme), hashOf(SyncedTheme(theme)));
  const SyncedFont font{std::string(64, 'a'), "Mono", "Mono-Regular", "Mono.ttf", 10, Date{0.0}};
  SyncedFont sameMoment = font;
  // 0.0 and -0.0 are equal but differ in their bits, so a hash taken from the raw bits would break
  // the agreement with ==.
  sameMoment.added = Date{-0.0};
  EXPECT_EQ(font, sameMoment);
  EXPECT_EQ(hashOf(font), hashOf(sameMoment));
}

TEST(SyncedRecords, DigestForm) {
  EXPECT_TRUE(SyncedFont::isDigest(std::string(64, '0')));
  // Right length but upper case, so only the character check can refuse it; the two texts below
  // already fail on length.
  EXPECT_FALSE(SyncedFont::isDigest(std::string(64, 'A')));
  EXPECT_FALSE(SyncedFont::isDigest(std::string(63, 'a')));
  EXPECT_FALSE(SyncedFont::isDigest("../../x"));
}

}  // namespace
}  // namespace norvo::settings
