// The small neighbours of a terminal view's controller: the shared paste
// history, the find state whose hits the view draws, and the entries of the
// menus the view shows. Each holds only what the controller reads of it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "terminalkit/records.h"

namespace norvo::terminalkit {

// One entry of a menu the view shows.
struct TerminalMenuItem {
  struct Action {
    std::function<void()> run;
  };
  struct Submenu {
    std::vector<TerminalMenuItem> items;
  };
  struct Divider {};
  struct Header {};
  using Kind = std::variant<Action, Submenu, Divider, Header>;

  std::uint64_t id = 0;  // fresh for every entry made
  std::string label;
  Kind kind = Divider{};
  std::optional<bool> checked;  // none: no check mark
  bool isEnabled = true;
  bool isDestructive = false;

  // A fresh identifier, never 0.
  static std::uint64_t nextID();
};

// The texts copied and pasted in any terminal view, newest first.
class TerminalPasteHistory {
 public:
  static constexpr std::size_t kLimit = 20;
  static constexpr std::size_t kMaxBytes = 1 << 20;
  // Characters of a menu label before it is cut with an ellipsis.
  static constexpr std::size_t kLabelLength = 40;

  // The one history the process's views share.
  static TerminalPasteHistory& shared();

  const std::vector<std::string>& texts() const { return texts_; }
  // Keeps `text` first; white space alone and texts over kMaxBytes are not kept.
  void record(const std::string& text);
  void clear() { texts_.clear(); }
  // The text's first line that holds more than white space, trimmed and cut
  // to kLabelLength characters.
  static std::string label(std::string_view text);

 private:
  std::vector<std::string> texts_;
};

// A stretch of one line that a find hit covers: columns [start, end).
struct TerminalSpan {
  std::int64_t line = 0;  // absolute
  int start = 0;
  int end = 0;
  friend bool operator==(const TerminalSpan&, const TerminalSpan&) = default;
};

// The find bar's hits over a window's terminals, as the views draw them.
class TerminalFind {
 public:
  // One span of hit number `hit`; a terminal's rows are sorted by line.
  struct Row {
    TerminalSpan span;
    int hit = 0;
  };
  struct Current {
    TerminalID terminal;
    int index = 0;  // among that terminal's hits
  };

  bool shown = false;
  std::map<TerminalID, std::vector<Row>> hits;
  std::optional<Current> current;

  // The rows of `terminal` on `line`, found by binary search.
  std::span<const Row> rowsOnLine(TerminalID terminal, std::int64_t line) const;
};

}  // namespace norvo::terminalkit
