/*
 * Turns preferred language tags into the name of a UTF-8 locale that the C library can load. Each
 * tag is split into language and region; the exact pair is tried first, then the language alone,
 * then the next tag. Candidates are confirmed with hasLocale, and the system's locale lists are
 * read only after the cheaper guesses fail. Nothing is cached, so each call sees the locales
 * installed at that time.
 */
#include "engine/termhost/launch/locale.h"

#include <dirent.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>

namespace norvo::termhost {
namespace {

// Languages whose region is not simply their own code in upper case; "de" needs no entry because
// languageLocale tries de_DE by itself.
constexpr std::pair<std::string_view, std::string_view> kUsualRegion[] = {
    {"en", "US"}, {"ko", "KR"}, {"ja", "JP"}, {"zh", "CN"}, {"sv", "SE"}, {"da", "DK"}, {"el", "GR"},
    {"cs", "CZ"}, {"uk", "UA"}, {"he", "IL"}, {"hi", "IN"}, {"ca", "ES"}, {"sl", "SI"}, {"et", "EE"},
    {"kk", "KZ"}, {"hy", "AM"}, {"eu", "ES"}, {"be", "BY"}, {"sr", "RS"}};

// The lambda takes unsigned char because std::toupper is undefined for negative values, which
// bytes above 127 can be as plain char.
std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Spells a locale's codeset the way shells are told it: "de_CH.utf8" is
// "de_CH.UTF-8".
std::string canonicalName(std::string_view name) {
  auto dot = name.find('.');
  if (dot == std::string_view::npos) return std::string(name);
  std::string codeset = lower(name.substr(dot + 1));
  std::string_view rest;
  // A modifier is kept, with its case, from the original name: "ca_ES.utf8@valencia" becomes
  // "ca_ES.UTF-8@valencia".
  if (auto at = codeset.find('@'); at != std::string::npos) {
    rest = std::string_view(name).substr(dot + 1 + at);
    codeset.resize(at);
  }
  if (codeset == "utf8" || codeset == "utf-8") return std::string(name.substr(0, dot)) + ".UTF-8" + std::string(rest);
  return std::string(name);
}

// Names of locales this system knows of: those compiled one per folder, and
// those the distribution lists as supported or to be generated. Which of them
// are installed is asked of the C library.
std::set<std::string> knownLocaleNames() {
  std::set<std::string> names;
  if (DIR* dir = ::opendir("/usr/lib/locale")) {
    while (dirent* e = ::readdir(dir))
      if (e->d_name[0] != '.') names.insert(canonicalName(e->d_name));
    ::closedir(dir);
  }
  for (const char* list : {"/usr/share/i18n/SUPPORTED", "/etc/locale.gen"}) {
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
      // Skipping "#" lets commented-out entries count: "# de_CH.UTF-8 UTF-8" gives "de_CH.UTF-8".
      // Words from prose comments get in too; languageLocale filters them out.
      auto start = line.find_first_not_of("# \t");
      if (start == std::string::npos) continue;
      auto end = line.find_first_of(" \t", start);
      names.insert(canonicalName(line.substr(start, end == std::string::npos ? end : end - start)));
    }
  }
  return names;
}

}  // namespace

bool hasLocale(std::string_view name) {
  // An empty name would mean "from the environment", and a name with "/" a
  // file path; neither names an installed locale.
  if (name.empty() || name.find('/') != std::string_view::npos) return false;
  // Only the character type is asked for, so a locale lacking other categories still passes. The
  // copy supplies the terminating NUL that a string_view may lack.
  locale_t loc = ::newlocale(LC_CTYPE_MASK, std::string(name).c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  ::freelocale(loc);
  return true;
}

std::pair<std::string, std::string> splitTag(std::string_view tag) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  // The last field ends at tag.size(), which sets start one past it and stops the loop. Empty
  // fields are dropped.
  while (start <= tag.size()) {
    std::size_t end = std::min(tag.find_first_of("-_", start), tag.size());
    if (end > start) fields.push_back(tag.substr(start, end - start));
    start = end + 1;
  }
  if (fields.empty()) return {};
  std::string region;
  // Later matches overwrite earlier ones, and the language field itself is skipped.
  for (std::size_t i = 1; i < fields.size(); ++i)
    if (fields[i].size() == 2) region = upper(fields[i]);
  return {lower(fields[0]), region};
}

std::string languageLocale(std::string_view language) {
  for (const auto& [lang, region] : kUsualRegion) {
    if (lang != language) continue;
    std::string name = std::string(language) + "_" + std::string(region) + ".UTF-8";
    if (hasLocale(name)) return name;
  }
  std::string same = std::string(language) + "_" + upper(language) + ".UTF-8";
  if (hasLocale(same)) return same;
  const std::string prefix = std::string(language) + "_";
  // The suffix ".UTF-8" is 6 bytes, so the size check demands a non-empty region.
  for (const std::string& name : knownLocaleNames())  // std::set: byte order
    if (name.starts_with(prefix) && name.ends_with(".UTF-8") && name.size() > prefix.size() + 6 && hasLocale(name))
      return name;
  return "";
}

std::string pickLocale(const std::vector<std::string>& languages) {
  for (const auto& tag : languages) {
    auto [language, region] = splitTag(tag);
    if (language.empty()) continue;
    if (!region.empty()) {
      std::string name = language + "_" + region + ".UTF-8";
      if (hasLocale(name)) return name;
    }
    if (std::string name = languageLocale(language); !name.empty()) return name;
  }
  // C.UTF-8 is returned without a check, so callers always get a non-empty name.
  return hasLocale("en_US.UTF-8") ? "en_US.UTF-8" : "C.UTF-8";
}

std::vector<std::string> shellEnv(const std::vector<std::string>& env, const std::vector<std::string>& languages) {
  for (const auto& entry : env) {
    // An entry without "=" counts as a key in full, because substr then takes the whole string.
    std::string_view key = std::string_view(entry).substr(0, entry.find('='));
    if (key == "LANG" || key == "LC_ALL" || key == "LC_CTYPE") return env;
  }
  std::vector<std::string> out = env;
  out.push_back("LANG=" + pickLocale(languages));
  return out;
}

}  // namespace norvo::termhost
