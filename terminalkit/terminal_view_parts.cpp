#include "terminalkit/terminal_view_parts.h"

#include <utf8proc.h>

#include <algorithm>
#include <atomic>

namespace norvo::terminalkit {

std::uint64_t TerminalMenuItem::nextID() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

TerminalPasteHistory& TerminalPasteHistory::shared() {
  static TerminalPasteHistory history;
  return history;
}

void TerminalPasteHistory::record(const std::string& text) {
  if (text.size() > kMaxBytes) return;
  if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return;
  std::erase(texts_, text);
  texts_.insert(texts_.begin(), text);
  if (texts_.size() > kLimit) texts_.resize(kLimit);
}

std::string TerminalPasteHistory::label(std::string_view text) {
  std::string_view line;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
    break;
  }
  // Cut after kLabelLength scalars, never inside one.
  std::size_t count = 0, i = 0;
  while (i < line.size() && count < kLabelLength) {
    utf8proc_int32_t scalar = 0;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(line.data() + i),
                                    static_cast<utf8proc_ssize_t>(line.size() - i), &scalar);
    i += n > 0 ? static_cast<std::size_t>(n) : 1;
    ++count;
  }
  if (i >= line.size()) return std::string(line);
  return std::string(line.substr(0, i)) + "\u2026";
}

std::span<const TerminalFind::Row> TerminalFind::rowsOnLine(TerminalID terminal, std::int64_t line) const {
  const auto it = hits.find(terminal);
  if (it == hits.end()) return {};
  const auto& rows = it->second;
  const auto [lo, hi] = std::equal_range(rows.begin(), rows.end(), line, [](const auto& a, const auto& b) {
    if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Row>) {
      return a.span.line < b;
    } else {
      return a < b.span.line;
    }
  });
  return {lo, hi};
}

}  // namespace norvo::terminalkit
