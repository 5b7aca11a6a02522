// The app's one settings object: terminal, looks and general settings, each
// kept in the user defaults under a dotted key, and the libraries of
// imported themes and fonts.
//
// Every assignment writes its key at once, also when the value did not
// change; observers are told only of real changes. Values are read from the
// user defaults once, at start: a missing, mistyped or unknown value reads
// as the setting's default and nothing is written back until the setting is
// next assigned. The looks (the synced appearance settings) are one value,
// stored as JSON under "terminal.looks"; each of their fields carries the
// date it was set.
//
// The members that turn these into the font, themes and terminal settings
// in force are in terminal_settings_store_looks.cpp. Main thread only.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/observable.h"
#include "platform/defaults.h"
#include "settings/app_choices.h"
#include "settings/font_library.h"
#include "settings/synced_records.h"
#include "settings/theme_library.h"
#include "terminalkit/font_choice.h"
#include "terminalkit/terminal_settings.h"
#include "terminalkit/theme.h"

namespace norvo::settings {

class TerminalSettingsStore {
 public:
  using Path = std::filesystem::path;
  using TerminalFontChoice = terminalkit::TerminalFontChoice;

  static constexpr std::string_view kLooksKey = "terminal.looks";
  static constexpr std::string_view kDeviceFontKey = "terminal.deviceFont";
  static constexpr std::string_view kShellIntegrationKey = "terminal.shellIntegration";
  static constexpr std::string_view kStatusLineKey = "terminal.statusLine";
  static constexpr std::string_view kAppearanceKey = "app.appearance";
  static constexpr std::string_view kSearchEngineKey = "web.searchEngine";
  static constexpr std::string_view kAskBeforeQuittingKey = "app.askBeforeQuitting";
  // Whether closing a tab, pane tab or desk asks before it ends a program
  // that runs in a shell (an editor, a long job); absent reads true.
  static constexpr std::string_view kAskBeforeEndingKey = "app.askBeforeEndingPrograms";
  static constexpr std::string_view kWebLinksBesideKey = "terminal.webLinksBeside";
  static constexpr double kDefaultMinimumContrast = 1.5;

  // Where the store finds its files: the app's data folder (themes in
  // "Themes", fonts in "Fonts") and the font folder of older versions.
  struct Folders {
    Path support;
    Path legacyFonts;
  };
  // "${XDG_DATA_HOME:-~/.local/share}/TerminalFonts".
  static Path defaultLegacyFontsFolder();

  // Reads every setting from `defaults` (which must outlive the store), opens
  // the libraries and moves the settings of older versions.
  TerminalSettingsStore(platform::Defaults& defaults, Folders folders);
  TerminalSettingsStore(platform::Defaults& defaults, const Path& supportFolder)
      : TerminalSettingsStore(defaults, Folders{supportFolder, defaultLegacyFontsFolder()}) {}
  TerminalSettingsStore(const TerminalSettingsStore&) = delete;
  TerminalSettingsStore& operator=(const TerminalSettingsStore&) = delete;

  platform::Defaults& defaults() { return defaults_; }
  ThemeLibrary& themes() { return themes_; }
  const ThemeLibrary& themes() const { return themes_; }
  FontLibrary& fonts() { return fonts_; }
  const FontLibrary& fonts() const { return fonts_; }
  // Told after every real change of a member.
  base::Observable& changes() { return changes_; }

  // Stored settings. The font size is kept as assigned: callers step within
  // 9...36 (TerminalPreferences) and only reading a stored value clamps.
  double fontSize() const { return fontSize_; }
  void setFontSize(double size);
  const Looks& looks() const { return looks_; }
  // Writes and announces (onLooksChange) only when the looks differ.
  void setLooks(Looks looks);
  const std::optional<TerminalFontChoice>& deviceFont() const { return deviceFont_; }
  void setDeviceFont(std::optional<TerminalFontChoice> font);
  // Called after each change of the looks; does nothing until sync sets it.
  void setOnLooksChange(std::function<void()> handler) { onLooksChange_ = std::move(handler); }
  const std::function<void()>& onLooksChange() const { return onLooksChange_; }
  bool optionAsMeta() const { return optionAsMeta_; }
  void setOptionAsMeta(bool on);
  terminalkit::TerminalBell bell() const { return bell_; }
  void setBell(terminalkit::TerminalBell bell);
  terminalkit::TerminalScrollBarSetting scrollBar() const { return scrollBar_; }
  void setScrollBar(terminalkit::TerminalScrollBarSetting setting);
  bool shellIntegration() const { return shellIntegration_; }
  void setShellIntegration(bool on);
  bool showStatusLine() const { return showStatusLine_; }
  void setShowStatusLine(bool on);
  const std::vector<terminalkit::TerminalRowKey>& keyRow() const { return keyRow_; }
  void setKeyRow(std::vector<terminalkit::TerminalRowKey> row);
  bool keyRowWithKeyboard() const { return keyRowWithKeyboard_; }
  void setKeyRowWithKeyboard(bool on);
  AppAppearance appearance() const { return appearance_; }
  void setAppearance(AppAppearance appearance);
  bool webLinksBeside() const { return webLinksBeside_; }
  void setWebLinksBeside(bool on);
  bool askBeforeQuitting() const { return askBeforeQuitting_; }
  void setAskBeforeQuitting(bool on);
  bool askBeforeEnding() const { return askBeforeEnding_; }
  void setAskBeforeEnding(bool on);
  SearchEngine searchEngine() const { return searchEngine_; }
  void setSearchEngine(SearchEngine engine);

  // The looks in force.
  struct ResolvedFont {
    TerminalFontChoice font;
    bool standsIn = false;  // the chosen font cannot be used here; `font` is the default
    bool operator==(const ResolvedFont&) const = default;
  };
  // The device font, else the looks' font, else the language default.
  TerminalFontChoice fontChoice() const;
  // An installed font stays on this device; any other choice goes into the looks.
  void setFontChoice(const TerminalFontChoice& choice);
  ResolvedFont resolvedFont() const;
  std::optional<TerminalFontChoice> chineseFont() const;
  void setChineseFont(const std::optional<TerminalFontChoice>& font);
  bool ligatures() const;
  void setLigatures(bool on);
  double lineSpacing() const;
  void setLineSpacing(double spacing);
  double minimumContrast() const;
  void setMinimumContrast(double ratio);
  void setThemeMode(std::string mode);
  void setLightTheme(std::string id);
  void setDarkTheme(std::string id);
  terminalkit::TerminalThemePair theme() const;
  terminalkit::TerminalTypeface font() const;
  terminalkit::TerminalSettings terminalSettings() const;
  void resetText();
  void resetColours();

  // Replaces the clock that dates looks fields, for tests.
  void setClock(std::function<Date()> clock) { clock_ = std::move(clock); }

 private:
  void readDefaults();
  void migrateLegacySettings(const Path& legacyFonts);
  void looksChanged(const Looks& old);
  // Sets one looks field to `value` dated `date`, through setLooks.
  template <class T>
  void setLooksField(std::optional<Looks::Field<T>> Looks::*field, T value, Date date);
  template <class T>
  void assign(T& member, T value);
  // The theme of `id`, or `fallback` when no theme has it.
  const terminalkit::TerminalTheme& themeOr(const std::optional<Looks::Field<std::string>>& field,
                                            const terminalkit::TerminalTheme& fallback) const;

  platform::Defaults& defaults_;
  double fontSize_ = terminalkit::TerminalPreferences::kDefaultFontSize;
  Looks looks_;
  std::optional<TerminalFontChoice> deviceFont_;
  std::function<void()> onLooksChange_ = [] {};
  ThemeLibrary themes_;
  FontLibrary fonts_;
  bool optionAsMeta_ = true;
  terminalkit::TerminalBell bell_ = terminalkit::TerminalBell::sound;
  terminalkit::TerminalScrollBarSetting scrollBar_ = terminalkit::TerminalScrollBarSetting::whileScrolling;
  bool shellIntegration_ = true;
  bool showStatusLine_ = true;
  std::vector<terminalkit::TerminalRowKey> keyRow_;
  bool keyRowWithKeyboard_ = false;
  AppAppearance appearance_ = AppAppearance::system;
  bool webLinksBeside_ = false;
  bool askBeforeQuitting_ = true;
  bool askBeforeEnding_ = true;
  SearchEngine searchEngine_ = SearchEngine::google;
  std::function<Date()> clock_ = Date::now;
  base::Observable changes_;
  // Whether each font that ships with the app is there: the app's resources
  // do not change while it runs, so each is looked up once.
  mutable std::array<std::optional<bool>, 7> shippedAvailable_;
};

}  // namespace norvo::settings
