// The two readers behind TerminalThemeFiles::importTheme. Each fills every
// field of the theme but id and name, which the import sets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "terminalkit/theme.h"

namespace norvo::terminalkit::detail {

struct ReadTheme {
  TerminalTheme::Fields fields;
  std::vector<std::string> ignored;
};

// Whether the bytes are a property list with a dictionary at the top.
bool isPropertyListDictionary(std::string_view data);
[[nodiscard]] base::Result<ReadTheme> readITermColors(std::string_view data, const std::string& name);
[[nodiscard]] base::Result<ReadTheme> readGhosttyTheme(std::string_view data, const std::string& name);

}  // namespace norvo::terminalkit::detail
