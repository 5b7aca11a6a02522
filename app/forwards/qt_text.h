// The forwards' texts (UTF-8) as Qt strings.
#pragma once

#include <QString>
#include <string_view>

namespace norvo::app_forwards {

inline QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace norvo::app_forwards
