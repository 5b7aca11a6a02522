#include "terminalkit/terminal_settings.h"

#include <gtest/gtest.h>

#include <limits>

namespace norvo::terminalkit {
namespace {

using K = TerminalRowKey;

TEST(TerminalPreferences, KeyRowStoredForms) {
  struct Case {
    std::optional<std::string_view> stored;
    std::vector<TerminalRowKey> row;
  };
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
  EXPECT_EQ(TerminalPreferences::keyRowString({K::hosts, K::escape, K::hosts}), "esc,hosts");
  EXPECT_EQ(TerminalPreferences::keyRowString(TerminalPreferences::defaultKeyRow()),
            "keyboard,esc,tab,ctrl,up,down,left,right,snippets,|,~,/,-");
  // Every key survives its stored form.
  std::vector<TerminalRowKey> all;
  for (std::size_t i = 0; i < TerminalRowKeys::kCount; ++i) all.push_back(static_cast<K>(i));
  EXPECT_EQ(TerminalPreferences::keyRow(TerminalPreferences::keyRowString(all)), all);
}

TEST(TerminalPreferences, FontSizeSteps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::pair<double, std::optional<double>> larger[] = {
      {8, 10}, {9, 10}, {15, 16}, {16, 18}, {34, 36}, {35, std::nullopt}, {36, std::nullopt}, {40, std::nullopt},
      {15.5, 16.5}, {16.5, 18.5}, {nan, 14}};
  for (const auto& [size, next] : larger) EXPECT_EQ(TerminalPreferences::largerFontSize(size), next) << size;
  const std::pair<double, std::optional<double>> smaller[] = {
      {9, std::nullopt}, {5, std::nullopt}, {9.5, std::nullopt}, {10, 9}, {16, 15}, {17, 15}, {18, 16}, {36, 34},
      {40, 34}, {nan, 12}};
  for (const auto& [size, next] : smaller) EXPECT_EQ(TerminalPreferences::smallerFontSize(size), next) << size;
  EXPECT_EQ(TerminalPreferences::clampedFontSize(8), 9);
  EXPECT_EQ(TerminalPreferences::clampedFontSize(13.5), 13.5);
  EXPECT_EQ(TerminalPreferences::clampedFontSize(std::numeric_limits<double>::infinity()), 13);
}

TEST(TerminalPreferences, BellAndScrollBarReadExactly) {
  EXPECT_EQ(TerminalBells::fromRawValue("flash"), TerminalBell::flash);
  EXPECT_EQ(TerminalBells::fromRawValue("Flash"), TerminalBell::sound);
  EXPECT_EQ(TerminalBells::fromRawValue("off"), TerminalBell::off);
  EXPECT_EQ(TerminalBells::fromRawValue(std::nullopt), TerminalBell::sound);
  EXPECT_EQ(TerminalScrollBarSettings::fromRawValue("shown"), TerminalScrollBarSetting::shown);
  EXPECT_EQ(TerminalScrollBarSettings::fromRawValue("Always"), TerminalScrollBarSetting::whileScrolling);
  EXPECT_EQ(TerminalScrollBarSettings::fromRawValue("off"), TerminalScrollBarSetting::off);
  for (auto bell : TerminalBells::kAllCases) EXPECT_EQ(TerminalBells::fromRawValue(TerminalBells::rawValue(bell)), bell);
  for (auto s : TerminalScrollBarSettings::kAllCases) {
    EXPECT_EQ(TerminalScrollBarSettings::fromRawValue(TerminalScrollBarSettings::rawValue(s)), s);
  }
}

}  // namespace
}  // namespace norvo::terminalkit
