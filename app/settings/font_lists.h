// The Text pane's two lists of fonts, and the installed fixed-pitch families
// they draw on, kept until fontconfig sees a change of the font folders.
#pragma once

#include <string>
#include <vector>

#include "settings/terminal_settings_store.h"
#include "terminalkit/font_choice.h"

namespace norvo::app_settings {

using terminalkit::TerminalFontChoice;

// This computer's installed fixed-pitch families and which of them cover
// Chinese. Reading every face for its coverage is slow, so the answer is kept
// until fontconfig reports that its font folders changed.
struct InstalledFamilies {
  std::vector<TerminalFontChoice> all;
  std::vector<TerminalFontChoice> chinese;

  // Those of `all` that cover Chinese worked out.
  static InstalledFamilies of(std::vector<TerminalFontChoice> all);
  static const InstalledFamilies& current();
  // Forgets the kept answer.
  static void forget();
};

// The Font picker's options: the seven built-in fonts, the library's
// families, the installed families not named like one of those, then
// `selected` when none of them is it.
std::vector<TerminalFontChoice> fontList(const settings::FontLibrary& library, const InstalledFamilies& installed,
                                         const TerminalFontChoice& selected);
// The Chinese picker's options after "System": the library's families that
// cover Chinese, the installed ones that do, then `chosen` when none is it.
std::vector<TerminalFontChoice> chineseList(const settings::FontLibrary& library, const InstalledFamilies& installed,
                                            const std::optional<TerminalFontChoice>& chosen);
// The store's font choice, with a library family shown by its current name
// and identifier.
TerminalFontChoice selectedFont(const settings::TerminalSettingsStore& store);

// Whether Chinese is the first East Asian language of `languages`, most
// preferred first.
bool chineseIsFirstEastAsianLanguage(const std::vector<std::string>& languages);

}  // namespace norvo::app_settings
