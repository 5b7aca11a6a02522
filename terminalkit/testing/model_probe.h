// Tests only: checks what must hold of a TerminalModel after every frame that
// applied cleanly, reading its private style table.
#pragma once

#include <string>

#include <fmt/format.h>

#include "terminalkit/terminal_model.h"

namespace norvo::terminalkit::detail {

struct ModelProbe {
  // Observers registered now.
  static std::size_t observers(const TerminalModel& m) { return m.observers_->size(); }

  // The first broken rule, or the empty text.
  static std::string fault(const TerminalModel& m) {
    if (m.rows_ < 1 || m.columns_ < 1) return fmt::format("size {}x{}", m.columns_, m.rows_);
    if (m.screen_.size() != static_cast<std::size_t>(m.rows_)) {
      return fmt::format("{} screen lines for {} rows", m.screen_.size(), m.rows_);
    }
    if (static_cast<std::int64_t>(m.history_.size()) > m.historyLimit_) {
      return fmt::format("{} history lines over a limit of {}", m.history_.size(), m.historyLimit_);
    }
    if (m.cursor_.column < 0 || m.cursor_.column >= m.columns_ || m.cursor_.row < 0 || m.cursor_.row >= m.rows_) {
      return fmt::format("cursor at {},{} outside {}x{}", m.cursor_.column, m.cursor_.row, m.columns_, m.rows_);
    }
    if (m.styles_.empty() || !(m.styles_[0] == TerminalStyle{})) return "style 0 is not the default style";
    if (m.styleIDs_.size() != m.styles_.size()) {
      return fmt::format("{} style ids for {} styles", m.styleIDs_.size(), m.styles_.size());
    }
    for (std::size_t i = 0; i < m.styles_.size(); ++i) {
      auto it = m.styleIDs_.find(m.styles_[i]);
      if (it == m.styleIDs_.end() || it->second != static_cast<int>(i)) return fmt::format("style {} has no id", i);
    }
    return "";
  }
};

}  // namespace norvo::terminalkit::detail
