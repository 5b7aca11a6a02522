// The texts copied from or pasted into any terminal of the app, newest
// first, for the paste-history menu. Kept in memory only: it starts empty at
// every launch and is never stored. Main thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace norvo::terminalkit {

class TerminalPasteHistory {
 public:
  static constexpr std::size_t kLimit = 20;
  static constexpr std::size_t kMaxBytes = 1 << 20;  // UTF-8 bytes of the longest text kept
  static constexpr std::size_t kTitleLength = 60;    // characters before a title is cut

  // The one history of the process.
  static TerminalPasteHistory& shared();

  // Newest first, no two equal, none blank, none over kMaxBytes.
  std::vector<std::string> texts;

  // Makes `text` the newest entry; an empty or blank text, or one over
  // kMaxBytes, changes nothing.
  void record(const std::string& text);
  // The one-line menu title of a text: its first line that holds more than
  // white space, trimmed, cut at kTitleLength characters, and the count of
  // further non-empty lines.
  static std::string title(std::string_view text);
};

}  // namespace norvo::terminalkit
