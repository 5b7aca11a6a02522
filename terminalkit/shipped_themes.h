// The themes that ship in the resource folder's Themes/, read once per
// process, and the two basic themes the app falls back to.
#pragma once

#include <string_view>
#include <vector>

#include "terminalkit/resources.h"
#include "terminalkit/theme.h"

namespace norvo::terminalkit {

class TerminalThemes {
 public:
  // The shipped themes in theme-list order, read on first use.
  static const std::vector<TerminalTheme>& all();
  // The first shipped theme with exactly this id, or null.
  static const TerminalTheme* theme(std::string_view id);
  // "basic-light" and "basic-dark"; without them the program stops.
  static const TerminalTheme& basicLight();
  static const TerminalTheme& basicDark();

  // Every JSON theme of a resource folder's Themes/, sorted by family, then
  // name (stable); files that cannot be read or parsed are left out.
  static std::vector<TerminalTheme> load(const TerminalResources& resources);
};

}  // namespace norvo::terminalkit
