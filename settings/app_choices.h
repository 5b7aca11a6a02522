// Two small choices of the app's general settings: how the app looks
// (following the system, or always light or dark) and the engine for words
// typed into a page's address field. Raw values are matched exactly.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace norvo::settings {

enum class AppAppearance { system, light, dark };

struct AppAppearances {
  static constexpr std::array<AppAppearance, 3> kAllCases{AppAppearance::system, AppAppearance::light,
                                                          AppAppearance::dark};
  static std::optional<AppAppearance> fromRawValue(std::string_view raw);
  static std::string_view rawValue(AppAppearance appearance);
};

enum class SearchEngine { google, duckDuckGo, bing, ecosia };

struct SearchEngines {
  static constexpr std::array<SearchEngine, 4> kAllCases{SearchEngine::google, SearchEngine::duckDuckGo,
                                                         SearchEngine::bing, SearchEngine::ecosia};
  static std::optional<SearchEngine> fromRawValue(std::string_view raw);
  static std::string_view rawValue(SearchEngine engine);
};

}  // namespace norvo::settings
