// What a terminal pane draws and behaves by, and the settings it is made
// from: bell, scroll bar, the on-screen key row and the user-defaults keys
// of the terminal settings with their stored forms.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminalkit/font_choice.h"
#include "terminalkit/theme.h"

namespace norvo::terminalkit {

enum class TerminalBell { sound, flash, off };

struct TerminalBells {
  static constexpr std::array<TerminalBell, 3> kAllCases{TerminalBell::sound, TerminalBell::flash, TerminalBell::off};
  // "flash" and "off" as they are; anything else, or nothing, is sound.
  static TerminalBell fromRawValue(std::optional<std::string_view> raw);
  // The case whose raw value is exactly `raw`, else none.
  static std::optional<TerminalBell> exactly(std::string_view raw);
  static std::string_view rawValue(TerminalBell bell);
  // "Sound", "Flash", "Off".
  static std::string_view title(TerminalBell bell);
};

enum class TerminalScrollBarSetting { shown, whileScrolling, off };

struct TerminalScrollBarSettings {
  static constexpr std::array<TerminalScrollBarSetting, 3> kAllCases{
      TerminalScrollBarSetting::shown, TerminalScrollBarSetting::whileScrolling, TerminalScrollBarSetting::off};
  // The order the Scroll Bar picker shows.
  static constexpr std::array<TerminalScrollBarSetting, 3> kChoices{
      TerminalScrollBarSetting::whileScrolling, TerminalScrollBarSetting::shown, TerminalScrollBarSetting::off};
  // "shown" and "off" as they are; anything else, or nothing, is whileScrolling.
  static TerminalScrollBarSetting fromRawValue(std::optional<std::string_view> raw);
  // The case whose raw value is exactly `raw`, else none.
  static std::optional<TerminalScrollBarSetting> exactly(std::string_view raw);
  static std::string_view rawValue(TerminalScrollBarSetting setting);
  // "Always", "While Scrolling", "Off".
  static std::string_view title(TerminalScrollBarSetting setting);
};

// The keys of the key row, in their fixed order.
enum class TerminalRowKey {
  keyboard, escape, tab, control, alt, up, down, left, right, snippets, pipe, tilde, slash, dash, backtick,
  home, end, pageUp, pageDown, controlC, controlD, controlR, hosts,
};

struct TerminalRowKeys {
  static constexpr std::size_t kCount = 23;
  static std::array<TerminalRowKey, kCount> allCases();
  static std::string_view rawValue(TerminalRowKey key);
  static std::optional<TerminalRowKey> fromRawValue(std::string_view raw);
  // The text on the key.
  static std::string_view label(TerminalRowKey key);
  // What a screen reader says for it.
  static std::string_view spokenName(TerminalRowKey key);
  // Whether holding the key repeats it (the arrows and the page keys).
  static bool repeats(TerminalRowKey key);
  // Whether the key opens a menu (snippets and hosts).
  static bool opensMenu(TerminalRowKey key);
};

struct TerminalSettings {
  // The minimum-contrast ratios offered, 1 meaning no adjustment.
  static constexpr std::array<double, 6> kMinimumContrastChoices{1, 1.5, 2, 3, 4.5, 7};

  double fontSize = 13;
  TerminalFontChoice font;
  TerminalThemePair themes = TerminalThemePair::basic();
  bool ligatures = false;
  double lineSpacing = 1;
  std::optional<TerminalFontChoice> chineseFont;
  double minimumContrast = 1.5;
  bool optionAsMeta = true;
  TerminalBell bell = TerminalBell::sound;
  TerminalScrollBarSetting scrollBar = TerminalScrollBarSetting::whileScrolling;
  std::vector<TerminalRowKey> keyRow;
  bool keyRowWithKeyboard = false;

  // The typeface these settings make.
  TerminalTypeface typeface() const { return TerminalTypeface{font, ligatures, lineSpacing, chineseFont}; }

  bool operator==(const TerminalSettings&) const = default;
};

struct TerminalPreferences {
  static constexpr std::string_view kFontSizeKey = "terminal.fontSize";
  static constexpr std::string_view kFontKey = "terminal.font";  // older versions only
  static constexpr std::string_view kOptionAsMetaKey = "terminal.optionAsMeta";
  static constexpr std::string_view kColorsKey = "terminal.colors";  // older versions only
  static constexpr std::string_view kBellKey = "terminal.bell";
  static constexpr std::string_view kScrollBarKey = "terminal.scrollBar";
  static constexpr std::string_view kKeyRowKey = "terminal.keyRow";
  static constexpr std::string_view kKeyRowWithKeyboardKey = "terminal.keyRowWithKeyboard";

  static constexpr double kDefaultFontSize = 13;
  static constexpr double kMinFontSize = 9;
  static constexpr double kMaxFontSize = 36;

  // The row a user starts with.
  static std::vector<TerminalRowKey> defaultKeyRow();
  // Nothing or "" gives the default row, "none" an empty one; otherwise the
  // keys named between commas, each once, in the fixed order.
  static std::vector<TerminalRowKey> keyRow(std::optional<std::string_view> stored);
  // The stored form: the keys in the fixed order joined by ",", "none" when empty.
  static std::string keyRowString(const std::vector<TerminalRowKey>& row);

  // 13 when the size is not finite, else the size held within 9...36.
  static double clampedFontSize(double size);
  // The next size up or down (steps of 1 below 16, of 2 from 16 on), none at
  // the ends of 9...36.
  static std::optional<double> largerFontSize(double size);
  static std::optional<double> smallerFontSize(double size);
};

}  // namespace norvo::terminalkit
