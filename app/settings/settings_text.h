// Texts the settings panes share: UTF-8 as Qt strings, and the stored theme mode
// that follows the system's appearance.
#pragma once

#include <QString>
#include <string_view>

namespace norvo::app_settings {

inline QString fromStd(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline constexpr std::string_view kAutomatic = "automatic";

}  // namespace norvo::app_settings
