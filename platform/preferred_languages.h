// The user's preferred languages, most preferred first, as BCP 47 tags.
//
// Read from the locale environment at each call: the colon list of LANGUAGE,
// else the first of LC_ALL, LC_MESSAGES and LANG that is set. "ja_JP.UTF-8"
// gives "ja-JP"; "C" and "POSIX" name no language and are skipped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvo::platform {

std::vector<std::string> preferredLanguages();

// One POSIX locale name as a BCP 47 tag; empty for "C", "POSIX" and "".
std::string languageTag(std::string_view locale);

}  // namespace norvo::platform
