#include "settings/app_choices.h"

namespace norvo::settings {

std::optional<AppAppearance> AppAppearances::fromRawValue(std::string_view raw) {
  for (auto appearance : kAllCases) {
    if (rawValue(appearance) == raw) return appearance;
  }
  return std::nullopt;
}

std::string_view AppAppearances::rawValue(AppAppearance appearance) {
  switch (appearance) {
    case AppAppearance::system: return "system";
    case AppAppearance::light: return "light";
    case AppAppearance::dark: return "dark";
  }
  return "system";
}

std::optional<SearchEngine> SearchEngines::fromRawValue(std::string_view raw) {
  for (auto engine : kAllCases) {
    if (rawValue(engine) == raw) return engine;
  }
  return std::nullopt;
}

std::string_view SearchEngines::rawValue(SearchEngine engine) {
  switch (engine) {
    case SearchEngine::google: return "google";
    case SearchEngine::duckDuckGo: return "duckDuckGo";
    case SearchEngine::bing: return "bing";
    case SearchEngine::ecosia: return "ecosia";
  }
  return "google";
}

}  // namespace norvo::settings
