// The integration scripts as built into the program (generated from scripts/).
#pragma once

#include <string_view>
#include <vector>

namespace norvo::shellinteg::detail {

struct ScriptFile {
  std::string_view path;  // relative to the integration folder
  std::string_view bytes;
};

// Every script file, in the order of the build's list.
const std::vector<ScriptFile>& scriptFiles();

}  // namespace norvo::shellinteg::detail
