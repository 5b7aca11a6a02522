/*
 * Merges built-in fonts, the font library's families and the installed families into the options
 * of the two font pickers. The installed families sit in one process-wide slot that current()
 * fills on first use and fills again after a fontconfig change or forget(). The list builders take
 * those families as an argument, so a caller can also pass a set made with of() and leave the slot
 * alone.
 */
#include "app/settings/font_lists.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "terminalkit/fonts.h"

namespace norvo::app_settings {
namespace {

using Kind = TerminalFontChoice::Kind;

std::optional<InstalledFamilies>& kept() {
  static std::optional<InstalledFamilies> families;
  return families;
}

bool contains(const std::vector<TerminalFontChoice>& list, const TerminalFontChoice& choice) {
  return std::find(list.begin(), list.end(), choice) != list.end();
}

}  // namespace

// The reference points into the slot: forget(), or a later call that finds the fonts changed, ends
// the life of what it refers to.
const InstalledFamilies& InstalledFamilies::current() {
  // FcConfigUptoDate is false once a font folder or configuration file has
  // changed since fontconfig last read them.
  if (kept() && FcConfigUptoDate(nullptr) == FcFalse) {
    // The reload comes before the refill. Without it the check above would go on failing against
    // the old configuration, and each call would throw the kept answer away.
    FcInitBringUptoDate();
    kept().reset();
  }
  if (!kept()) kept() = of(terminalkit::TerminalFonts::installedMonospacedFamilies());
  return *kept();
}

InstalledFamilies InstalledFamilies::of(std::vector<TerminalFontChoice> all) {
  InstalledFamilies families;
  families.all = std::move(all);
  // Reads the member, as the parameter of the same name has been moved from.
  for (const TerminalFontChoice& choice : families.all) {
    if (choice.coversChinese()) families.chinese.push_back(choice);
  }
  return families;
}

void InstalledFamilies::forget() { kept().reset(); }

std::vector<TerminalFontChoice> fontList(const settings::FontLibrary& library, const InstalledFamilies& installed,
                                         const TerminalFontChoice& selected) {
  std::vector<TerminalFontChoice> list;
  for (Kind kind : {Kind::jetBrainsMono, Kind::firaCode, Kind::cascadiaCode, Kind::d2Coding, Kind::udevGothic, Kind::vt323,
                    Kind::sfMono}) {
    list.emplace_back(kind);
  }
  for (const settings::FontLibrary::Family& family : library.families()) {
    list.push_back(TerminalFontChoice::family(family.name, family.id()));
  }
  // Names are gathered before any installed family is added, so installed families are compared
  // with the built-in and library ones, not with each other.
  std::vector<std::string> names;
  for (const TerminalFontChoice& choice : list) names.push_back(choice.displayName());
  for (const TerminalFontChoice& choice : installed.all) {
    if (std::find(names.begin(), names.end(), choice.displayName()) == names.end()) list.push_back(choice);
  }
  // This test is by equality, not by name: a selected installed font left out above for its name
  // still gets an entry here.
  if (!contains(list, selected)) list.push_back(selected);
  return list;
}

std::vector<TerminalFontChoice> chineseList(const settings::FontLibrary& library, const InstalledFamilies& installed,
                                            const std::optional<TerminalFontChoice>& chosen) {
  std::vector<TerminalFontChoice> list;
  for (const settings::FontLibrary::Family& family : library.families()) {
    TerminalFontChoice choice = TerminalFontChoice::family(family.name, family.id());
    if (choice.coversChinese()) list.push_back(std::move(choice));
  }
  list.insert(list.end(), installed.chinese.begin(), installed.chinese.end());
  // An empty `chosen` adds nothing; a chosen family that no longer covers Chinese, or is gone,
  // keeps an entry.
  if (chosen && !contains(list, *chosen)) list.push_back(*chosen);
  return list;
}

// Rebuilt the same way as the lists build their library entries, so that it compares equal to one
// of them. A choice the library does not know is returned unchanged.
TerminalFontChoice selectedFont(const settings::TerminalSettingsStore& store) {
  TerminalFontChoice choice = store.fontChoice();
  if (const settings::FontLibrary::Family* family = store.fonts().family(choice)) {
    return TerminalFontChoice::family(family->name, family->id());
  }
  return choice;
}

// Only the start of each tag counts: "en-US", "zh-CN", "ja" gives true at the second entry, while
// "ja-JP", "zh-CN" gives false at the first.
bool chineseIsFirstEastAsianLanguage(const std::vector<std::string>& languages) {
  for (std::string language : languages) {
    std::transform(language.begin(), language.end(), language.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (language.starts_with("ja") || language.starts_with("ko")) return false;
    if (language.starts_with("zh")) return true;
  }
  return false;
}

}  // namespace norvo::app_settings
