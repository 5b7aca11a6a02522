// The snippets' texts (UTF-8) as Qt strings.
#pragma once

#include <QString>
#include <string>

namespace norvo::app_snippets {

inline QString q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace norvo::app_snippets
