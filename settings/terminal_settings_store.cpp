/*
 * Holds the terminal and app settings in memory, backed by the stored defaults. Construction loads
 * the stored values and then runs the migration of older keys. From then on a plain setter writes
 * to the defaults first and then goes through assign, which updates the member and notifies
 * listeners only if the value differs. The looks take a separate path: they are stored together as
 * one JSON value, and a change also calls onLooksChange_.
 */
#include "settings/terminal_settings_store.h"

#include <cmath>
#include <cstdlib>

#include "platform/app_folders.h"

namespace norvo::settings {
namespace {

using terminalkit::TerminalBells;
using terminalkit::TerminalPreferences;
using terminalkit::TerminalScrollBarSettings;

}  // namespace

// With XDG_DATA_HOME set to /data this gives /data/TerminalFonts; unset, empty or relative, it
// falls back to the home folder. An empty path means there is no such folder, and the migration
// then skips the font import.
TerminalSettingsStore::Path TerminalSettingsStore::defaultLegacyFontsFolder() {
  // A relative XDG_DATA_HOME is invalid and ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return Path(xdg) / "TerminalFonts";
  }
  const std::string home = platform::homeFolder();
  if (home.empty() || home[0] != '/') return {};
  return Path(home) / ".local/share/TerminalFonts";
}

TerminalSettingsStore::TerminalSettingsStore(platform::Defaults& defaults, Folders folders)
    : defaults_(defaults), themes_(folders.support / "Themes"), fonts_(folders.support / "Fonts"),
      keyRow_(TerminalPreferences::defaultKeyRow()) {
  // Loading comes first so that the migration works on top of the stored values instead of the
  // members' initial ones.
  readDefaults();
  migrateLegacySettings(folders.legacyFonts);
}

// Assigns the members directly, not through the setters, so loading writes nothing back and
// notifies nobody.
void TerminalSettingsStore::readDefaults() {
  const double size = defaults_.getDouble(TerminalPreferences::kFontSizeKey).value_or(TerminalPreferences::kDefaultFontSize);
  // A stored size out of range is corrected in memory only; the stored number stays as it is.
  fontSize_ = TerminalPreferences::clampedFontSize(size);
  if (auto data = defaults_.getData(kLooksKey)) {
    // Undecodable looks read as empty; the stored bytes stay until the looks next change.
    looks_ = Looks::fromJson(data->bytes).value_or(Looks{});
  }
  if (auto raw = defaults_.getString(kDeviceFontKey)) deviceFont_ = TerminalFontChoice::fromRawValue(*raw);
  // On Linux Alt composes no characters and shells expect it as Meta.
  optionAsMeta_ = defaults_.readBool(TerminalPreferences::kOptionAsMetaKey, true);
  bell_ = TerminalBells::fromRawValue(defaults_.getString(TerminalPreferences::kBellKey));
  scrollBar_ = TerminalScrollBarSettings::fromRawValue(defaults_.getString(TerminalPreferences::kScrollBarKey));
  shellIntegration_ = defaults_.getBool(kShellIntegrationKey).value_or(true);
  showStatusLine_ = defaults_.getBool(kStatusLineKey).value_or(true);
  keyRow_ = TerminalPreferences::keyRow(defaults_.getString(TerminalPreferences::kKeyRowKey));
  keyRowWithKeyboard_ = defaults_.readBool(TerminalPreferences::kKeyRowWithKeyboardKey, false);
  // There are two fallbacks: without a stored value the member keeps its initial value, and a
  // stored text that is not recognised becomes `system`. The search engine below works the same
  // way.
  if (auto raw = defaults_.getString(kAppearanceKey)) appearance_ = AppAppearances::fromRawValue(*raw).value_or(AppAppearance::system);
  if (auto raw = defaults_.getString(kSearchEngineKey)) searchEngine_ = SearchEngines::fromRawValue(*raw).value_or(SearchEngine::google);
  askBeforeQuitting_ = defaults_.getBool(kAskBeforeQuittingKey).value_or(true);
  askBeforeEnding_ = defaults_.getBool(kAskBeforeEndingKey).value_or(true);
  webLinksBeside_ = defaults_.getBool(kWebLinksBesideKey).value_or(false);
}

// The member is updated before the notification, so a listener that reads the setting back gets
// the new value. Setters store before calling this, so setting an equal value still writes it but
// stays silent.
template <class T>
void TerminalSettingsStore::assign(T& member, T value) {
  if (member == value) return;
  member = std::move(value);
  changes_.notify();
}

void TerminalSettingsStore::setFontSize(double size) {
  defaults_.setDouble(TerminalPreferences::kFontSizeKey, size);
  // Not a number never equals itself, so it always counts as a change.
  assign(fontSize_, size);
}

void TerminalSettingsStore::setLooks(Looks looks) {
  // The old looks are moved aside because looksChanged needs both states to tell whether anything
  // changed.
  Looks old = std::move(looks_);
  looks_ = std::move(looks);
  looksChanged(old);
}

void TerminalSettingsStore::looksChanged(const Looks& old) {
  // Dates take part in the comparison, so setting the same value again with a new date is a change
  // that gets stored and announced.
  if (looks_ == old) return;
  // If a number has no JSON form, the stored looks stay as they were, while the new ones remain in
  // memory and are still announced.
  if (auto json = looks_.json()) defaults_.setData(kLooksKey, *json);
  changes_.notify();
  onLooksChange_();
}

// None removes the key instead of storing an empty text, so the next start finds no device font.
// The raw value is read before `font` is moved from.
void TerminalSettingsStore::setDeviceFont(std::optional<TerminalFontChoice> font) {
  if (font) {
    defaults_.setString(kDeviceFontKey, font->rawValue());
  } else {
    defaults_.remove(kDeviceFontKey);
  }
  assign(deviceFont_, std::move(font));
}

void TerminalSettingsStore::setOptionAsMeta(bool on) {
  defaults_.setBool(TerminalPreferences::kOptionAsMetaKey, on);
  assign(optionAsMeta_, on);
}

void TerminalSettingsStore::setBell(terminalkit::TerminalBell bell) {
  defaults_.setString(TerminalPreferences::kBellKey, TerminalBells::rawValue(bell));
  assign(bell_, bell);
}

void TerminalSettingsStore::setScrollBar(terminalkit::TerminalScrollBarSetting setting) {
  defaults_.setString(TerminalPreferences::kScrollBarKey, TerminalScrollBarSettings::rawValue(setting));
  assign(scrollBar_, setting);
}

// The value is written even when it equals the fallback in readDefaults, so an explicit choice
// outlasts a later change of that fallback.
void TerminalSettingsStore::setShellIntegration(bool on) {
  defaults_.setBool(kShellIntegrationKey, on);
  assign(shellIntegration_, on);
}

void TerminalSettingsStore::setShowStatusLine(bool on) {
  defaults_.setBool(kStatusLineKey, on);
  assign(showStatusLine_, on);
}

void TerminalSettingsStore::setKeyRow(std::vector<terminalkit::TerminalRowKey> row) {
  // The text form has to be made before the row is moved into the member on the next line.
  defaults_.setString(TerminalPreferences::kKeyRowKey, TerminalPreferences::keyRowString(row));
  assign(keyRow_, std::move(row));
}

void TerminalSettingsStore::setKeyRowWithKeyboard(bool on) {
  defaults_.setBool(TerminalPreferences::kKeyRowWithKeyboardKey, on);
  assign(keyRowWithKeyboard_, on);
}

void TerminalSettingsStore::setAppearance(AppAppearance appearance) {
  defaults_.setString(kAppearanceKey, AppAppearances::rawValue(appearance));
  assign(appearance_, appearance);
}

void TerminalSettingsStore::setWebLinksBeside(bool on) {
  defaults_.setBool(kWebLinksBesideKey, on);
  assign(webLinksBeside_, on);
}

void TerminalSettingsStore::setAskBeforeQuitting(bool on) {
  defaults_.setBool(kAskBeforeQuittingKey, on);
  assign(askBeforeQuitting_, on);
}

void TerminalSettingsStore::setAskBeforeEnding(bool on) {
  defaults_.setBool(kAskBeforeEndingKey, on);
  assign(askBeforeEnding_, on);
}

void TerminalSettingsStore::setSearchEngine(SearchEngine engine) {
  // Stored as the raw text that SearchEngines::fromRawValue reads at the next start, so changing
  // these texts would make earlier choices unreadable.
  defaults_.setString(kSearchEngineKey, SearchEngines::rawValue(engine));
  assign(searchEngine_, engine);
}

}  // namespace norvo::settings
