/*
 * Turns the locale variables into language tags, reading LANGUAGE as a list and the others only as
 * a fallback.
 */
#include "platform/preferred_languages.h"

#include <stdlib.h>

namespace norvo::platform {

std::string languageTag(std::string_view locale) {
  // language[_territory][.codeset][@modifier]: the codeset and modifier are
  // no part of the tag.
  locale = locale.substr(0, locale.find_first_of(".@"));
  // Tested after the cut, so "C.UTF-8" is down to "C" here and gives an empty tag too.
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::vector<std::string> preferredLanguages() {
  std::vector<std::string> languages;
  if (const char* list = ::getenv("LANGUAGE"); list != nullptr) {
    std::string_view rest(list);
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      if (std::string tag = languageTag(rest.substr(0, colon)); !tag.empty()) languages.push_back(std::move(tag));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    // A LANGUAGE that yields no tag, such as "C:", falls through to the variables below.
    if (!languages.empty()) return languages;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = ::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    if (std::string tag = languageTag(value); !tag.empty()) languages.push_back(std::move(tag));
    // The first variable that is not empty decides, even when it names no language: LC_ALL=C hides
    // LANG=de_DE.
    break;
  }
  return languages;
}

}  // namespace norvo::platform
