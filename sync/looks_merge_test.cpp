/*
 * Checks resolveLooks with a table of local and arriving pairs, then isEmpty and lastSet, then the
 * coded form of Looks in both directions. The coding test sends one full set of looks through JSON
 * and through a property list, and also holds the JSON equal to what Looks writes by itself, so a
 * change to either writer shows up here.
 */
#include "sync/looks_merge.h"

#include <gtest/gtest.h>

#include "sync/payload_coding.h"

namespace norvo::sync {
namespace {

using settings::Looks;
using settings::LooksField;
using Outcome = LooksResolution::Outcome;

// Counts seconds, so at(10, 5) is 36300 and lies 300 after at(10, 0).
settings::Date at(int hour, int minute) { return settings::Date{hour * 3600.0 + minute * 60.0}; }
LooksField<std::string> text(std::string value, settings::Date set) { return {std::move(value), set}; }

TEST(LooksMerge, Outcomes) {
  Looks local;
  local.font = text("Menlo", at(10, 0));
  local.ligatures = LooksField<bool>{true, at(9, 0)};
  Looks arriving;
  arriving.font = text("Fira Code", at(10, 5));

  // The arriving font is five minutes newer, while only the local side has set ligatures, so the
  // merge equals neither input.
  Looks mixed;
  mixed.font = arriving.font;
  mixed.ligatures = local.ligatures;

  Looks localMode, arrivingMode;
  localMode.themeMode = text("dark", at(12, 0));
  arrivingMode.themeMode = text("light", at(12, 0));
  // Both times lie before the local ones, 9:59 against 10:00 and 8:00 against 9:00.
  Looks earlier;
  earlier.font = text("Fira Code", at(9, 59));
  earlier.ligatures = LooksField<bool>{false, at(8, 0)};

  struct Case {
    const char* what;
    Looks local, arriving;
    Outcome outcome;
    Looks result;
  };
  const Case cases[] = {
      {"empty local takes", Looks{}, arriving, Outcome::kTake, arriving},
      {"empty arriving keeps local", local, Looks{}, Outcome::kKeepLocal, local},
      {"later font and local ligatures mix", local, arriving, Outcome::kMerge, mixed},
      {"equal times keep the local value", localMode, arrivingMode, Outcome::kKeepLocal, localMode},
      {"earlier arriving never wins", local, earlier, Outcome::kKeepLocal, local},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LooksResolution r = resolveLooks(c.local, c.arriving);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_TRUE(r.looks == c.result);
  }
}

TEST(LooksMerge, EmptyAndLastSet) {
  Looks looks;
  EXPECT_TRUE(looks.isEmpty());
  EXPECT_EQ(looks.lastSet(), std::nullopt);
  looks.darkTheme = text("dusk", at(7, 0));
  EXPECT_FALSE(looks.isEmpty());
  EXPECT_EQ(looks.lastSet(), at(7, 0));
  // The latest time over the fields counts, 11:00 here, not that of the first one set.
  looks.minimumContrast = LooksField<double>{3, at(11, 0)};
  EXPECT_EQ(looks.lastSet(), at(11, 0));
}

base::Result<Looks> readLooks(std::string_view json) {
  auto tree = fromJson(json);
  if (!tree) return std::unexpected(tree.error());
  return decoded<Looks>(*tree);
}

TEST(LooksMerge, CodedFormAgreesWithTheSettingsStore) {
  EXPECT_EQ(readLooks("{}"), Looks{});
  // A field needs its time as well as its value.
  EXPECT_FALSE(readLooks(R"({"lineSpacing": {"value": 1.2}})"));
  EXPECT_FALSE(readLooks(R"({"ligatures": {"value": "yes", "set": 1}})"));
  // Nothing looks up "cursor", so its missing time goes unnoticed.
  auto withCursor = readLooks(R"({"cursor": {"value": "bar"}, "font": {"value": "Menlo", "set": 2.5}})");
  ASSERT_TRUE(withCursor) << withCursor.error().text();
  EXPECT_EQ(withCursor->font, text("Menlo", settings::Date{2.5}));

  Looks full;
  // A long fraction here and a negative time below would show up a rounded or clamped date.
  full.font = text("Menlo", settings::Date{787654321.123456789});
  full.chineseFont = text("Noto Sans CJK", settings::Date{-0.75});
  full.ligatures = LooksField<bool>{false, settings::Date{1}};
  full.lineSpacing = LooksField<double>{1.1, settings::Date{2}};
  full.minimumContrast = LooksField<double>{4.5, settings::Date{3}};
  full.themeMode = text("system", settings::Date{4});
  full.lightTheme = text("paper", settings::Date{5});
  full.darkTheme = text("dusk", settings::Date{6});
  const std::string ours = *toJson(coded(full));
  EXPECT_EQ(ours, *full.json()) << "the synced form is the store's form";
  EXPECT_EQ(readLooks(ours), full);
  auto fromPlist = fromPropertyList(*toPropertyList(coded(full)));
  ASSERT_TRUE(fromPlist);
  EXPECT_EQ(decoded<Looks>(*fromPlist), full);
}

}  // namespace
}  // namespace norvo::sync
