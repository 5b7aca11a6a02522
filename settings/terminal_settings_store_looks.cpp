// The looks in force: the font, themes and terminal settings worked out from
// the stored settings, the libraries and the fonts of this computer. Nothing
// is kept between reads but what the font library caches.
#include "settings/terminal_settings_store.h"
#include "terminalkit/shipped_themes.h"

namespace norvo::settings {
namespace {

using terminalkit::TerminalThemes;

// The theme mode that leaves the light and dark themes in charge; a mode that was never set reads
// the same way.
constexpr std::string_view kAutomatic = "automatic";

}  // namespace

// Copies the looks, replaces one field and hands the whole to setLooks, so that comparing, writing
// and announcing stay in one place. The date is part of the field: the same value under a new date
// still counts as a change.
template <class T>
void TerminalSettingsStore::setLooksField(std::optional<Looks::Field<T>> Looks::*field, T value, Date date) {
  Looks looks = looks_;
  looks.*field = Looks::Field<T>{std::move(value), date};
  setLooks(std::move(looks));
}

// The template's body is in this file alone, so a member defined in another source file can set a
// text field only through this instantiation. The bool and double forms are instantiated by their
// uses below.
template void TerminalSettingsStore::setLooksField(std::optional<Looks::Field<std::string>> Looks::*, std::string, Date);

TerminalSettingsStore::TerminalFontChoice TerminalSettingsStore::fontChoice() const {
  if (deviceFont_) return *deviceFont_;
  if (!looks_.font) return TerminalFontChoice::defaultForLanguages();
  return TerminalFontChoice::fromRawValue(looks_.font->value);
}

// An installed font leaves the looks' own font untouched, so that one is in force again once the
// device font is cleared.
void TerminalSettingsStore::setFontChoice(const TerminalFontChoice& choice) {
  if (choice.kind() == TerminalFontChoice::Kind::installed) {
    setDeviceFont(choice);
    return;
  }
  // The device font has to go: fontChoice() prefers it, and the choice written to the looks below
  // would stay hidden behind it.
  setDeviceFont(std::nullopt);
  setLooksField(&Looks::font, choice.rawValue(), clock_());
}

TerminalSettingsStore::ResolvedFont TerminalSettingsStore::resolvedFont() const {
  const TerminalFontChoice choice = fontChoice();
  switch (choice.kind()) {
    case TerminalFontChoice::Kind::family:
      // The choice is rebuilt from the family found, since the stored identifier can be stale
      // while the name still matches.
      if (const auto* family = fonts_.family(choice)) return {TerminalFontChoice::family(family->name, family->id()), false};
      break;
    case TerminalFontChoice::Kind::installed:
      // Asked afresh at each read, unlike the shipped fonts below: an installed font can come or
      // go while the app runs.
      if (choice.isAvailable()) return {choice, false};
      break;
    default: {
      // The kind's number is the index, so each shipped kind must be numbered below the array's
      // size of 7; a higher one makes at() throw.
      auto& known = shippedAvailable_.at(static_cast<std::size_t>(choice.kind()));
      if (!known) known = choice.isAvailable();
      if (*known) return {choice, false};
    }
  }
  return {TerminalFontChoice::defaultForLanguages(), true};
}

std::optional<TerminalSettingsStore::TerminalFontChoice> TerminalSettingsStore::chineseFont() const {
  if (!looks_.chineseFont || looks_.chineseFont->value.empty()) return std::nullopt;
  return TerminalFontChoice::fromRawValue(looks_.chineseFont->value);
}

void TerminalSettingsStore::setChineseFont(const std::optional<TerminalFontChoice>& font) {
  // No font is stored as empty text, not as a missing field, so that clearing the choice carries a
  // date too. chineseFont() reads both as none.
  setLooksField(&Looks::chineseFont, font ? font->rawValue() : std::string(), clock_());
}

bool TerminalSettingsStore::ligatures() const { return looks_.ligatures ? looks_.ligatures->value : false; }
void TerminalSettingsStore::setLigatures(bool on) { setLooksField(&Looks::ligatures, on, clock_()); }

double TerminalSettingsStore::lineSpacing() const { return looks_.lineSpacing ? looks_.lineSpacing->value : 1.0; }
void TerminalSettingsStore::setLineSpacing(double spacing) { setLooksField(&Looks::lineSpacing, spacing, clock_()); }

double TerminalSettingsStore::minimumContrast() const {
  return looks_.minimumContrast ? looks_.minimumContrast->value : kDefaultMinimumContrast;
}
void TerminalSettingsStore::setMinimumContrast(double ratio) { setLooksField(&Looks::minimumContrast, ratio, clock_()); }

void TerminalSettingsStore::setThemeMode(std::string mode) { setLooksField(&Looks::themeMode, std::move(mode), clock_()); }
void TerminalSettingsStore::setLightTheme(std::string id) { setLooksField(&Looks::lightTheme, std::move(id), clock_()); }
void TerminalSettingsStore::setDarkTheme(std::string id) { setLooksField(&Looks::darkTheme, std::move(id), clock_()); }

// The result can be `fallback` itself, so it must not outlive that argument.
const terminalkit::TerminalTheme& TerminalSettingsStore::themeOr(const std::optional<Looks::Field<std::string>>& field,
                                                                 const terminalkit::TerminalTheme& fallback) const {
  const auto* theme = themes_.theme(field ? std::string_view(field->value) : std::string_view(fallback.id()));
  return theme != nullptr ? *theme : fallback;
}

terminalkit::TerminalThemePair TerminalSettingsStore::theme() const {
  // A mode that names a theme uses it for both light and dark. If the library no longer has it,
  // control falls through to the pair.
  if (looks_.themeMode && looks_.themeMode->value != kAutomatic) {
    if (const auto* one = themes_.theme(looks_.themeMode->value)) return terminalkit::TerminalThemePair(*one);
  }
  return terminalkit::TerminalThemePair(themeOr(looks_.lightTheme, TerminalThemes::basicLight()),
                                        themeOr(looks_.darkTheme, TerminalThemes::basicDark()));
}

terminalkit::TerminalTypeface TerminalSettingsStore::font() const {
  terminalkit::TerminalTypeface typeface;
  typeface.font = resolvedFont().font;
  typeface.ligatures = ligatures();
  typeface.lineSpacing = lineSpacing();
  typeface.chinese = chineseFont();
  // Only the identifier is brought up to date here. A family the library lacks stays as chosen,
  // where resolvedFont() would put the default in its place.
  if (typeface.chinese) {
    if (const auto* family = fonts_.family(*typeface.chinese)) {
      typeface.chinese = TerminalFontChoice::family(family->name, family->id());
    }
  }
  return typeface;
}

terminalkit::TerminalSettings TerminalSettingsStore::terminalSettings() const {
  const auto typeface = font();
  terminalkit::TerminalSettings settings;
  settings.fontSize = fontSize_;
  settings.font = typeface.font;
  settings.themes = theme();
  settings.ligatures = typeface.ligatures;
  settings.lineSpacing = typeface.lineSpacing;
  settings.chineseFont = typeface.chinese;
  settings.minimumContrast = minimumContrast();
  settings.optionAsMeta = optionAsMeta_;
  settings.bell = bell_;
  settings.scrollBar = scrollBar_;
  settings.keyRow = keyRow_;
  settings.keyRowWithKeyboard = keyRowWithKeyboard_;
  return settings;
}

void TerminalSettingsStore::resetText() {
  setDeviceFont(std::nullopt);
  // One reading of the clock dates the four fields alike. Each is still set on its own, so
  // observers hear four changes and can see the looks half reset in between.
  const Date now = clock_();
  // Empty text reads as the default for the languages of the computer that reads it, so no
  // particular font is fixed here.
  setLooksField(&Looks::font, std::string(), now);
  setLooksField(&Looks::chineseFont, std::string(), now);
  setLooksField(&Looks::ligatures, false, now);
  setLooksField(&Looks::lineSpacing, 1.0, now);
  setFontSize(terminalkit::TerminalPreferences::kDefaultFontSize);
}

void TerminalSettingsStore::resetColours() {
  // Defaults are written as values under the date of the reset, not removed. Imported themes stay
  // in the library.
  const Date now = clock_();
  setLooksField(&Looks::themeMode, std::string(kAutomatic), now);
  setLooksField(&Looks::lightTheme, TerminalThemes::basicLight().id(), now);
  setLooksField(&Looks::darkTheme, TerminalThemes::basicDark().id(), now);
  setLooksField(&Looks::minimumContrast, kDefaultMinimumContrast, now);
}

}  // namespace norvo::settings
