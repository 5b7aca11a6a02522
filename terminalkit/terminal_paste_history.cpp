#include "terminalkit/terminal_paste_history.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <fmt/format.h>

namespace norvo::terminalkit {

namespace {

// A scalar and its length, or U+FFFD for one byte that starts no scalar.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t at) {
  utf8proc_int32_t scalar = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                  static_cast<utf8proc_ssize_t>(text.size() - at), &scalar);
  if (n < 1) return {U'\uFFFD', 1};
  return {static_cast<char32_t>(scalar), static_cast<std::size_t>(n)};
}

// Unicode's White_Space property.
bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool isBlank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, n] = decode(text, i);
    if (!isWhiteSpace(c)) return false;
    i += n;
  }
  return true;
}

// The lines between line breaks of every kind, empty ones left out.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0, i = 0;
  auto cut = [&](std::size_t end) {
    if (end > start) lines.push_back(text.substr(start, end - start));
  };
  while (i < text.size()) {
    const auto [c, n] = decode(text, i);
    const bool lineBreak = (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
    if (!lineBreak) {
      i += n;
      continue;
    }
    cut(i);
    i += n;
    if (c == 0x0D && i < text.size() && text[i] == '\n') ++i;
    start = i;
  }
  cut(text.size());
  return lines;
}

// The byte length of the first `count` grapheme clusters, or npos when the
// text has no more than `count` of them.
std::size_t clusterPrefix(std::string_view text, std::size_t count) {
  std::size_t clusters = 0, i = 0;
  utf8proc_int32_t state = 0;
  char32_t previous = 0;
  while (i < text.size()) {
    const auto [c, n] = decode(text, i);
    if (i == 0 || utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous),
                                                   static_cast<utf8proc_int32_t>(c), &state)) {
      if (clusters == count) return i;
      ++clusters;
    }
    previous = c;
    i += n;
  }
  return std::string_view::npos;
}

}  // namespace

TerminalPasteHistory& TerminalPasteHistory::shared() {
  static TerminalPasteHistory history;
  return history;
}

void TerminalPasteHistory::record(const std::string& text) {
  if (text.empty() || text.size() > kMaxBytes || isBlank(text)) return;
  std::erase(texts, text);
  texts.insert(texts.begin(), text);
  if (texts.size() > kLimit) texts.resize(kLimit);
}

std::string TerminalPasteHistory::title(std::string_view text) {
  const std::vector<std::string_view> lines = nonEmptyLines(text);
  std::string title;
  for (std::string_view line : lines) {
    if (isBlank(line)) continue;
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t");
    title = std::string(line.substr(first, last - first + 1));
    break;
  }
  if (const std::size_t cut = clusterPrefix(title, kTitleLength); cut != std::string_view::npos) {
    title = title.substr(0, clusterPrefix(title, kTitleLength - 1)) + "\u2026";
  }
  if (lines.size() >= 2) {
    const std::size_t more = lines.size() - 1;
    title += fmt::format("  (+{} line{})", more, more == 1 ? "" : "s");
  }
  return title;
}

}  // namespace norvo::terminalkit
