// Locales for shells: which installed UTF-8 locale a new shell gets when the
// environment names none, chosen from the user's preferred languages.
//
// "Installed" means the C library can load the locale's character type; where
// the preferred locale is missing the choice falls back to C.UTF-8, which the
// C library always carries.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvo::termhost {

// Whether the C library can load `name` (such as "de_DE.UTF-8").
bool hasLocale(std::string_view name);

// A language tag's language (lower case) and region (the last later field of
// exactly two bytes, upper case): "zh-Hans-CN" gives ("zh", "CN"), "es-419"
// gives ("es", "").
std::pair<std::string, std::string> splitTag(std::string_view tag);

// An installed UTF-8 locale for a language: its usual region first (en_US,
// ja_JP, ...), then the language as region (de_DE), then the first installed
// "<language>_*.UTF-8" in byte order; "" when there is none.
std::string languageLocale(std::string_view language);

// The locale for the preferred language tags, in the user's order;
// "en_US.UTF-8" when none gives one and that is installed, else "C.UTF-8".
std::string pickLocale(const std::vector<std::string>& languages);

// `env` with "LANG=" and pickLocale(languages) appended, unless it already has
// a LANG, LC_ALL or LC_CTYPE entry.
std::vector<std::string> shellEnv(const std::vector<std::string>& env, const std::vector<std::string>& languages);

}  // namespace norvo::termhost
