// What a user can open from a terminal's text: the link under a cell (a
// styled hyperlink, else an address written in the text), the file path
// mentioned under a cell (compiler messages, tracebacks), and what a link's
// text opens. Pure functions over the rows of one logical line; offsets are
// UTF-16 units of the joined text, as in TerminalSearch.
//
// File addresses are built and read by the small RFC 3986 code here: scheme
// "file", an empty host, the absolute path percent-encoded as a path
// segment allows, and an optional fragment "L" line ["C" column].
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "terminalkit/terminal_search.h"

namespace norvo::terminalkit {

// What a link opens: a web address ("http", "https", "ftp") or a file on the
// shell's host, as a "file" address.
struct TerminalLinkTarget {
  enum class Kind { web, hostFile };
  Kind kind = Kind::web;
  std::string url;

  // None for text that is no address that can be opened.
  static std::optional<TerminalLinkTarget> make(std::string_view link);
  friend bool operator==(const TerminalLinkTarget&, const TerminalLinkTarget&) = default;
};

// A file path mentioned in the text, with an optional line and column.
struct TerminalPathMention {
  static constexpr std::size_t kLongestPath = 4096;  // UTF-8 bytes

  std::string path;
  int line = 0;    // 0: none
  int column = 0;  // 0: none
  std::vector<TerminalLink::Span> spans;
  friend bool operator==(const TerminalPathMention&, const TerminalPathMention&) = default;

  static std::optional<TerminalPathMention> find(std::span<const TerminalLine> lines, std::int64_t firstLine, int row,
                                                 int column);
  // Whether a candidate reads as a path rather than an option, an address,
  // a version number or a plain word.
  static bool isPlausiblePath(std::string_view candidate);
  // The "file" address of a path, with "#L<line>[C<column>]" when the line
  // is above 0; "file://" and the path unchanged for a relative path.
  static std::string fileURLString(std::string_view path, int line, int column);
};

// RFC 3986 pieces of the file addresses.
std::string percentEncodePath(std::string_view path);
std::string percentDecode(std::string_view text);

}  // namespace norvo::terminalkit
