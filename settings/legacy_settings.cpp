// The one-time move of the settings of an older version: its font (a choice,
// or a file in its own font folder) and its colour scheme. Runs on every
// start; once the old keys are gone it finds nothing to do.
#include <array>
#include <map>
#include <string>
#include <utility>

#include "settings/terminal_settings_store.h"

namespace norvo::settings {
namespace {

using terminalkit::TerminalPreferences;

// The colour schemes of the older version and the themes they became.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kLegacySchemes{{
    {"basicLight", "basic-light"},
    {"basicDark", "basic-dark"},
    {"cde", "cde"},
    {"solarizedLight", "solarized-light"},
    {"solarizedDark", "solarized-dark"},
}};

constexpr std::string_view kFilePrefix = "file:";

}  // namespace

void TerminalSettingsStore::migrateLegacySettings(const Path& legacyFonts) {
  // Moved values are dated at the Unix epoch, so that a value chosen on
  // another device at any later date wins when the looks are merged.
  const Date epoch = Date::fromUnix(0);
  if (defaults_.get(TerminalPreferences::kFontKey)) {
    if (auto font = defaults_.getString(TerminalPreferences::kFontKey)) {
      if (font->starts_with(kFilePrefix)) {
        std::map<std::string, TerminalFontChoice> adopted;
        if (!legacyFonts.empty()) adopted = fonts_.importLegacyFolder(legacyFonts);
        if (auto it = adopted.find(font->substr(kFilePrefix.size())); it != adopted.end()) {
          setLooksField(&Looks::font, it->second.rawValue(), epoch);
        }
      } else if (auto choice = TerminalFontChoice::fromRawValue(*font); choice.kind() == TerminalFontChoice::Kind::installed) {
        setDeviceFont(std::move(choice));
      } else {
        setLooksField(&Looks::font, *font, epoch);
      }
    }
    defaults_.remove(TerminalPreferences::kFontKey);
  }
  if (defaults_.get(TerminalPreferences::kColorsKey)) {
    if (auto scheme = defaults_.getString(TerminalPreferences::kColorsKey)) {
      for (const auto& [legacy, theme] : kLegacySchemes) {
        if (legacy == *scheme) setLooksField(&Looks::themeMode, std::string(theme), epoch);
      }
    }
    defaults_.remove(TerminalPreferences::kColorsKey);
  }
}

}  // namespace norvo::settings
