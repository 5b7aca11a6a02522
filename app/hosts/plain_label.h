// Texts of the hosts page's views.
#pragma once

#include <QString>
#include <string>

#include "app/kit/plain_label.h"

namespace norvo::app_hosts {

inline QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace norvo::app_hosts
