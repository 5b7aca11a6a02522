/*
 * Pins down the stored strings, titles, key facts and font steps of the terminal settings with
 * tables of literal values. Key rows are read, written and sent through both directions; bell and
 * scroll bar values are read leniently and exactly. The tests call static functions on constant
 * input and share no state, so they can run in any order. A change to a stored string or to the
 * order of the keys must show up here, because saved settings depend on both.
 */
#include "terminalkit/terminal_settings.h"

#include <gtest/gtest.h>

#include <limits>

namespace norvo::terminalkit {
namespace {

using K = TerminalRowKey;

// Covers both directions of the key row's stored form, then the round trip through them.
TEST(TerminalPreferences, KeyRowStoredForms) {
  struct Case {
    std::optional<std::string_view> stored;
    std::vector<TerminalRowKey> row;
  };
  // In "nothing,Esc, tab" no name matches: the first merely resembles "none", the second differs
  // in case and the third has a leading space. The result is an empty row, not the default. The
  // longer string repeats hosts and has an empty name between two commas, and neither leaves a
  // trace in the row.
  const Case cases[] = {
      {std::nullopt, TerminalPreferences::defaultKeyRow()},
      {"", TerminalPreferences::defaultKeyRow()},
      {"none", {}},
      {"nothing,Esc, tab", {}},
      {"hosts,|,esc,hosts,,`", {K::escape, K::pipe, K::backtick, K::hosts}},
      {"^C,pgdn", {K::pageDown, K::controlC}},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalPreferences::keyRow(c.stored), c.row) << c.stored.value_or("<none>");

  EXPECT_EQ(TerminalPreferences::keyRowString({}), "none");
  // Writing removes duplicates and sorts as reading does, so the repeated hosts appears once,
  // after esc.
  EXPECT_EQ(TerminalPreferences::keyRowString({K::hosts, K::escape, K::hosts}), "esc,hosts");
  // Spelled out in full because this is the text that gets stored; alt is not among the default
  // keys.
  EXPECT_EQ(TerminalPreferences::keyRowString(TerminalPreferences::defaultKeyRow()),
            "keyboard,esc,tab,ctrl,up,down,left,right,snippets,|,~,/,-");
  // Every key survives its stored form.
  std::vector<TerminalRowKey> all;
  // Filled in enum order, the only order in which a row comes back equal to itself.
  for (std::size_t i = 0; i < TerminalRowKeys::kCount; ++i) all.push_back(static_cast<K>(i));
  EXPECT_EQ(TerminalPreferences::keyRow(TerminalPreferences::keyRowString(all)), all);
}

TEST(TerminalPreferences, FontSizeSteps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Pairs are {size, next}. 8 counts as 9 and gives 10, NaN counts as 13 and gives 14, and 35
  // gives none because 37 would pass the maximum. The halves show that a step is added to the size
  // as it is, without rounding.
  const std::pair<double, std::optional<double>> larger[] = {
      {8, 10}, {9, 10}, {15, 16}, {16, 18}, {34, 36}, {35, std::nullopt}, {36, std::nullopt}, {40, std::nullopt},
      {15.5, 16.5}, {16.5, 18.5}, {nan, 14}};
  // Exact comparison holds because whole numbers and halves of this size have exact double values.
  for (const auto& [size, next] : larger) EXPECT_EQ(TerminalPreferences::largerFontSize(size), next) << size;
  // 9.5 gives none, since 8.5 would fall below the minimum. 17 goes to 15 while 15 goes up to 16,
  // so a step down is not always undone by a step up.
  const std::pair<double, std::optional<double>> smaller[] = {
      {9, std::nullopt}, {5, std::nullopt}, {9.5, std::nullopt}, {10, 9}, {16, 15}, {17, 15}, {18, 16}, {36, 34},
      {40, 34}, {nan, 12}};
  for (const auto& [size, next] : smaller) EXPECT_EQ(TerminalPreferences::smallerFontSize(size), next) << size;
  EXPECT_EQ(TerminalPreferences::clampedFontSize(8), 9);
  EXPECT_EQ(TerminalPreferences::clampedFontSize(13.5), 13.5);
  // Infinity counts as no usable size and gives the default, not the maximum of 36.
  EXPECT_EQ(TerminalPreferences::clampedFontSize(std::numeric_limits<double>::infinity()), 13);
}

// Reading is case-sensitive and ignores titles: "Flash" and "Always" both end in the fallback
// value.
TEST(TerminalPreferences, BellAndScrollBarReadExactly) {
  EXPECT_EQ(TerminalBells::fromRawValue("flash"), TerminalBell::flash);
  EXPECT_EQ(TerminalBells::fromRawValue("Flash"), TerminalBell::sound);
  EXPECT_EQ(TerminalBells::fromRawValue("off"), TerminalBell::off);
  EXPECT_EQ(TerminalBells::fromRawValue(std::nullopt), TerminalBell::sound);
  EXPECT_EQ(TerminalScrollBarSettings::fromRawValue("shown"), TerminalScrollBarSetting::shown);
  EXPECT_EQ(TerminalScrollBarSettings::fromRawValue("Always"), TerminalScrollBarSetting::whileScrolling);
  EXPECT_EQ(TerminalScrollBarSettings::fromRawValue("off"), TerminalScrollBarSetting::off);
  // Needed for saved settings to survive: each case must come back from its own raw value. For
  // sound this passes through the fallback, so it would not notice a changed "sound" string.
  for (auto bell : TerminalBells::kAllCases) EXPECT_EQ(TerminalBells::fromRawValue(TerminalBells::rawValue(bell)), bell);
  for (auto s : TerminalScrollBarSettings::kAllCases) {
    EXPECT_EQ(TerminalScrollBarSettings::fromRawValue(TerminalScrollBarSettings::rawValue(s)), s);
  }
}

}  // namespace
}  // namespace norvo::terminalkit

namespace norvo::terminalkit {
namespace {

// One row per key with everything the key row shows or stores for it, written out independently of
// the tables in the code under test.
TEST(TerminalPreferences, RowKeysAsTheRowShowsThem) {
  using K = TerminalRowKey;
  struct Case {
    K key;
    std::string_view raw, label, spoken;
    bool repeats, menu;
  };
  // Must stay in enum order, because the loop below compares position i with allCases()[i].
  const Case cases[] = {
      {K::keyboard, "keyboard", "\u2328", "Show or Hide the Keyboard", false, false},
      {K::escape, "esc", "esc", "Escape", false, false},
      {K::tab, "tab", "tab", "Tab", false, false},
      {K::control, "ctrl", "ctrl", "Control (for the next key)", false, false},
      {K::alt, "alt", "alt", "Alt (for the next key)", false, false},
      {K::up, "up", "\u2191", "Up Arrow", true, false},
      {K::down, "down", "\u2193", "Down Arrow", true, false},
      {K::left, "left", "\u2190", "Left Arrow", true, false},
      {K::right, "right", "\u2192", "Right Arrow", true, false},
      {K::snippets, "snippets", "{ }", "Snippets (a menu)", false, true},
      {K::pipe, "|", "|", "Vertical Bar |", false, false},
      {K::tilde, "~", "~", "Tilde ~", false, false},
      {K::slash, "/", "/", "Slash /", false, false},
      {K::dash, "-", "-", "Hyphen -", false, false},
      {K::backtick, "`", "`", "Backtick `", false, false},
      {K::home, "home", "home", "Home", false, false},
      {K::end, "end", "end", "End", false, false},
      {K::pageUp, "pgup", "pg\u2191", "Page Up", true, false},
      {K::pageDown, "pgdn", "pg\u2193", "Page Down", true, false},
      {K::controlC, "^C", "^C", "Control-C (interrupt)", false, false},
      {K::controlD, "^D", "^D", "Control-D (end of input)", false, false},
      {K::controlR, "^R", "^R", "Control-R (search history)", false, false},
      {K::hosts, "hosts", "Hosts", "Hosts (a menu)", false, true},
  };
  // ASSERT, since the loop indexes allCases() by this table's length and a longer table would read
  // past its end. A shorter one would leave keys untested.
  ASSERT_EQ(std::size(cases), TerminalRowKeys::kCount);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Ties the position to the key; the checks below look facts up by key alone and would not
    // notice a table listed in another order.
    EXPECT_EQ(TerminalRowKeys::allCases()[i], c.key);
    EXPECT_EQ(TerminalRowKeys::rawValue(c.key), c.raw);
    EXPECT_EQ(TerminalRowKeys::label(c.key), c.label) << c.raw;
    EXPECT_EQ(TerminalRowKeys::spokenName(c.key), c.spoken) << c.raw;
    EXPECT_EQ(TerminalRowKeys::repeats(c.key), c.repeats) << c.raw;
    EXPECT_EQ(TerminalRowKeys::opensMenu(c.key), c.menu) << c.raw;
  }
  // Reading keeps the fixed order and drops what names no key.
  const std::pair<std::string_view, std::vector<K>> reads[] = {
      {"esc,ctrl,esc,up", {K::escape, K::control, K::up}}, {"up,keyboard", {K::keyboard, K::up}}, {"Esc", {}}};
  // "up,keyboard" comes back with keyboard first, and "Esc" names no key, so its row is empty.
  for (const auto& [stored, row] : reads) EXPECT_EQ(TerminalPreferences::keyRow(stored), row) << stored;
  EXPECT_EQ(TerminalPreferences::keyRowString({K::up, K::escape}), "esc,up");
}

TEST(TerminalPreferences, ChoicesTitlesAndExactRawValues) {
  // "Off" is the title of a case, not its raw value. The exact reader gives none, and the lenient
  // one on the next line gives sound, not off.
  EXPECT_EQ(TerminalBells::exactly("Off"), std::nullopt);
  EXPECT_EQ(TerminalBells::fromRawValue("Off"), TerminalBell::sound);
  EXPECT_EQ(TerminalBells::exactly("off"), TerminalBell::off);
  EXPECT_EQ(TerminalScrollBarSettings::exactly("Always"), std::nullopt);
  EXPECT_EQ(TerminalScrollBarSettings::exactly("whileScrolling"), TerminalScrollBarSetting::whileScrolling);
  // Titles are gathered in list order, so each comparison below checks both the wording and the
  // order. The two scroll bar lists hold the same cases, but kAllCases starts with "Always" and
  // kChoices with "While Scrolling".
  std::vector<std::string_view> bellTitles, barTitles, choiceTitles;
  for (auto bell : TerminalBells::kAllCases) bellTitles.push_back(TerminalBells::title(bell));
  for (auto s : TerminalScrollBarSettings::kAllCases) barTitles.push_back(TerminalScrollBarSettings::title(s));
  for (auto s : TerminalScrollBarSettings::kChoices) choiceTitles.push_back(TerminalScrollBarSettings::title(s));
  EXPECT_EQ(bellTitles, (std::vector<std::string_view>{"Sound", "Flash", "Off"}));
  EXPECT_EQ(barTitles, (std::vector<std::string_view>{"Always", "While Scrolling", "Off"}));
  EXPECT_EQ(choiceTitles, (std::vector<std::string_view>{"While Scrolling", "Always", "Off"}));
  // Copied into a vector so that the whole list, its length included, is compared at once.
  EXPECT_EQ(std::vector<double>(TerminalSettings::kMinimumContrastChoices.begin(),
                                TerminalSettings::kMinimumContrastChoices.end()),
            (std::vector<double>{1, 1.5, 2, 3, 4.5, 7}));
}

}  // namespace
}  // namespace norvo::terminalkit
