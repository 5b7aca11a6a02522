#include "core/bus/output_settings.h"

#include <algorithm>

namespace norvo::bus {

base::Result<std::vector<term::Trigger>> compileTriggers(const WireTriggers& triggers) {
  std::vector<term::Trigger> out;
  out.reserve(static_cast<std::size_t>(triggers.size()));
  for (const auto& t : triggers) {
    NORVO_ASSIGN_OR_RETURN(term::Trigger compiled, term::compileTrigger(t.id(), t.pattern(), t.highlight(), t.notify()));
    out.push_back(std::move(compiled));
  }
  return out;
}

term::Colors colorsOf(const terminal::v1::TerminalColors& message) {
  term::Colors colors = term::kDefaultColors;
  colors.foreground = message.foreground();
  colors.background = message.background();
  colors.cursor = message.cursor();
  const int n = std::min<int>(message.palette_size(), static_cast<int>(colors.palette.size()));
  for (int i = 0; i < n; ++i) colors.palette[static_cast<std::size_t>(i)] = message.palette(i);
  return colors;
}

}  // namespace norvo::bus
