// Texts of the hosts page's views.
#pragma once

#include <QString>
#include <string>
#include <string_view>

#include "app/kit/plain_label.h"

namespace norvo::app_hosts {

inline QString q(const std::string& text) { return QString::fromStdString(text); }
inline QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace norvo::app_hosts
