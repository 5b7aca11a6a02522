/*
 * Turns terminal settings into stored strings and display text and back, and steps the font size
 * within its limits. Facts about row keys sit in two constant tables indexed by the enum's numeric
 * value, so enum order, table order and stored order are one and the same. The bell and scroll bar
 * fromRawValue functions fall back to a default on unknown text, while the exactly functions and
 * the row key lookup return none. Reading and writing a key row both pass through one flag per
 * key, which drops duplicates and restores the fixed order.
 */
#include "terminalkit/terminal_settings.h"

#include <algorithm>
#include <cmath>

namespace norvo::terminalkit {
namespace {

// Entry i belongs to the enumerator with value i, so a new key needs its entry at the same place
// here and in kRowKeyFacts, and a larger kCount. A missing entry would compile as an empty string.
// No entry may contain a comma, which separates names in the stored row; changing one makes rows
// already stored lose that key.
constexpr std::array<std::string_view, TerminalRowKeys::kCount> kRowKeyRaw{
    "keyboard", "esc", "tab", "ctrl", "alt", "up", "down", "left", "right", "snippets", "|", "~",
    "/", "-", "`", "home", "end", "pgup", "pgdn", "^C", "^D", "^R", "hosts",
};

struct RowKeyFacts {
  std::string_view label;
  std::string_view spoken;
};

constexpr std::array<RowKeyFacts, TerminalRowKeys::kCount> kRowKeyFacts{{
    {"\u2328", "Show or Hide the Keyboard"},
    {"esc", "Escape"},
    {"tab", "Tab"},
    {"ctrl", "Control (for the next key)"},
    {"alt", "Alt (for the next key)"},
    {"\u2191", "Up Arrow"},
    {"\u2193", "Down Arrow"},
    {"\u2190", "Left Arrow"},
    {"\u2192", "Right Arrow"},
    {"{ }", "Snippets (a menu)"},
    {"|", "Vertical Bar |"},
    {"~", "Tilde ~"},
    {"/", "Slash /"},
    {"-", "Hyphen -"},
    {"`", "Backtick `"},
    {"home", "Home"},
    {"end", "End"},
    {"pg\u2191", "Page Up"},
    {"pg\u2193", "Page Down"},
    {"^C", "Control-C (interrupt)"},
    {"^D", "Control-D (end of input)"},
    {"^R", "Control-R (search history)"},
    {"Hosts", "Hosts (a menu)"},
}};

}  // namespace

// Compares against rawValue, so the strings are spelled in one place for this lookup. Case
// matters: "Off" gives none here, while fromRawValue turns it into sound.
std::optional<TerminalBell> TerminalBells::exactly(std::string_view raw) {
  for (auto bell : kAllCases) {
    if (rawValue(bell) == raw) return bell;
  }
  return std::nullopt;
}

std::string_view TerminalBells::title(TerminalBell bell) {
  switch (bell) {
    case TerminalBell::sound: return "Sound";
    case TerminalBell::flash: return "Flash";
    case TerminalBell::off: return "Off";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch, a
  // compiler can warn when a new case is left out.
  return "Sound";
}

// Titles are not accepted: "Always" gives none, "shown" gives the case.
std::optional<TerminalScrollBarSetting> TerminalScrollBarSettings::exactly(std::string_view raw) {
  for (auto setting : kAllCases) {
    if (rawValue(setting) == raw) return setting;
  }
  return std::nullopt;
}

std::string_view TerminalScrollBarSettings::title(TerminalScrollBarSetting setting) {
  switch (setting) {
    case TerminalScrollBarSetting::shown: return "Always";
    case TerminalScrollBarSetting::whileScrolling: return "While Scrolling";
    case TerminalScrollBarSetting::off: return "Off";
  }
  return "While Scrolling";
}

std::array<TerminalRowKey, TerminalRowKeys::kCount> TerminalRowKeys::allCases() {
  std::array<TerminalRowKey, kCount> all{};
  // The cast relies on the enumerators running from 0 without gaps or explicit values.
  for (std::size_t i = 0; i < kCount; ++i) all[i] = static_cast<TerminalRowKey>(i);
  return all;
}

// The index is unchecked, so `key` must be one of the declared enumerators; the same holds for
// spokenName and rawValue.
std::string_view TerminalRowKeys::label(TerminalRowKey key) { return kRowKeyFacts[static_cast<std::size_t>(key)].label; }

std::string_view TerminalRowKeys::spokenName(TerminalRowKey key) {
  return kRowKeyFacts[static_cast<std::size_t>(key)].spoken;
}

bool TerminalRowKeys::repeats(TerminalRowKey key) {
  using K = TerminalRowKey;
  return key == K::up || key == K::down || key == K::left || key == K::right || key == K::pageUp ||
         key == K::pageDown;
}

bool TerminalRowKeys::opensMenu(TerminalRowKey key) {
  return key == TerminalRowKey::snippets || key == TerminalRowKey::hosts;
}

// An empty optional compares unequal to any string, so a missing setting falls through to sound.
TerminalBell TerminalBells::fromRawValue(std::optional<std::string_view> raw) {
  if (raw == "flash") return TerminalBell::flash;
  if (raw == "off") return TerminalBell::off;
  return TerminalBell::sound;
}

// Each string reads back to its own case through fromRawValue; "sound" does so by way of the
// fallback there.
std::string_view TerminalBells::rawValue(TerminalBell bell) {
  switch (bell) {
    case TerminalBell::sound: return "sound";
    case TerminalBell::flash: return "flash";
    case TerminalBell::off: return "off";
  }
  return "sound";
}

// "whileScrolling" is not tested by name; it takes the same final return as unknown or missing
// text.
TerminalScrollBarSetting TerminalScrollBarSettings::fromRawValue(std::optional<std::string_view> raw) {
  if (raw == "shown") return TerminalScrollBarSetting::shown;
  if (raw == "off") return TerminalScrollBarSetting::off;
  return TerminalScrollBarSetting::whileScrolling;
}

std::string_view TerminalScrollBarSettings::rawValue(TerminalScrollBarSetting setting) {
  switch (setting) {
    case TerminalScrollBarSetting::shown: return "shown";
    case TerminalScrollBarSetting::whileScrolling: return "whileScrolling";
    case TerminalScrollBarSetting::off: return "off";
  }
  return "whileScrolling";
}

std::string_view TerminalRowKeys::rawValue(TerminalRowKey key) { return kRowKeyRaw[static_cast<std::size_t>(key)]; }

// The position found is the key's value. Names must match in full, so "Esc" or " tab" with a
// leading space gives none.
std::optional<TerminalRowKey> TerminalRowKeys::fromRawValue(std::string_view raw) {
  for (std::size_t i = 0; i < kRowKeyRaw.size(); ++i) {
    if (kRowKeyRaw[i] == raw) return static_cast<TerminalRowKey>(i);
  }
  return std::nullopt;
}

// Listed in enum order, so the row is unchanged after keyRowString and keyRow.
std::vector<TerminalRowKey> TerminalPreferences::defaultKeyRow() {
  using K = TerminalRowKey;
  return {K::keyboard, K::escape, K::tab,      K::control, K::up,    K::down, K::left,
          K::right,    K::snippets, K::pipe, K::tilde,   K::slash, K::dash};
}

std::vector<TerminalRowKey> TerminalPreferences::keyRow(std::optional<std::string_view> stored) {
  if (!stored || stored->empty()) return defaultKeyRow();
  // Only the whole string "none" is special. A string made up of unknown names also ends as an
  // empty row, not as the default one.
  if (*stored == "none") return {};
  std::array<bool, TerminalRowKeys::kCount> named{};
  std::string_view rest = *stored;
  while (true) {
    const auto comma = rest.find(',');
    // At the last name `comma` is npos and substr takes all that remains. Unknown and empty names
    // are skipped: "hosts,|,esc,hosts,,`" flags four keys.
    if (auto key = TerminalRowKeys::fromRawValue(rest.substr(0, comma))) named[static_cast<std::size_t>(*key)] = true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::vector<TerminalRowKey> row;
  // Walking the flags by index gives the fixed order whatever the stored order was: "^C,pgdn"
  // yields pageDown, then controlC.
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (named[i]) row.push_back(static_cast<TerminalRowKey>(i));
  }
  return row;
}

std::string TerminalPreferences::keyRowString(const std::vector<TerminalRowKey>& row) {
  std::array<bool, TerminalRowKeys::kCount> named{};
  for (auto key : row) named[static_cast<std::size_t>(key)] = true;
  std::string out;
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (!named[i]) continue;
    if (!out.empty()) out += ',';
    out += kRowKeyRaw[i];
  }
  // An empty string would read back as the default row, so an empty row needs its own word.
  return out.empty() ? "none" : out;
}

double TerminalPreferences::clampedFontSize(double size) {
  // Runs before the clamp, so infinity gives 13 and not 36, and NaN, which no comparison would
  // hold in range, gives 13 too.
  if (!std::isfinite(size)) return kDefaultFontSize;
  return std::clamp(size, kMinFontSize, kMaxFontSize);
}

std::optional<double> TerminalPreferences::largerFontSize(double size) {
  const double base = clampedFontSize(size);
  if (std::isfinite(size) && size > kMaxFontSize) return std::nullopt;
  if (base <= kMinFontSize) return kMinFontSize + 1;
  // The step depends on the starting size: 15 goes to 16, 16 to 18, and 15.5 to 16.5.
  const double next = base + (base < 16 ? 1 : 2);
  // A step past the maximum is refused, not shortened: 35 would reach 37, so there is none.
  if (next > kMaxFontSize) return std::nullopt;
  return next;
}

std::optional<double> TerminalPreferences::smallerFontSize(double size) {
  const double base = clampedFontSize(size);
  if (base <= kMinFontSize) return std::nullopt;
  // An oversized value steps down from the maximum, so 40 gives 34. The finite check keeps
  // infinity out of this branch; it counts as 13 and gives 12.
  if (std::isfinite(size) && size > kMaxFontSize) return kMaxFontSize - 2;
  // Here 16 itself takes the small step: 18 goes to 16, 17 to 15 and 16 to 15.
  const double next = base - (base > 16 ? 2 : 1);
  if (next < kMinFontSize) return std::nullopt;
  return next;
}

}  // namespace norvo::terminalkit
