// The eight terminal actions the app's menus offer for the terminal that has
// the keyboard: their titles, the names their menu actions go by, their
// shortcuts on Linux (Ctrl+Shift, plus Alt where one key has two actions)
// and when each is available.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvo::terminalkit {

class TerminalViewCore;

enum class TerminalAction { find, findNext, findPrevious, previousPrompt, nextPrompt, selectOutput, copyOutput,
                            pasteHistory };

// A key and its modifiers: `key` is a lower-case letter, "up" or "down".
struct TerminalShortcut {
  static constexpr std::uint32_t kControl = 1;
  static constexpr std::uint32_t kShift = 2;
  static constexpr std::uint32_t kAlt = 4;
  std::string_view key;
  std::uint32_t modifiers = 0;
  friend bool operator==(const TerminalShortcut&, const TerminalShortcut&) = default;
};

struct TerminalActions {
  static constexpr std::array<TerminalAction, 8> kAllCases{
      TerminalAction::find,       TerminalAction::findNext,     TerminalAction::findPrevious,
      TerminalAction::previousPrompt, TerminalAction::nextPrompt, TerminalAction::selectOutput,
      TerminalAction::copyOutput, TerminalAction::pasteHistory};

  // The case name, as stored: "find", "previousPrompt".
  static std::string_view rawValue(TerminalAction action);
  static std::optional<TerminalAction> fromRawValue(std::string_view raw);
  // "Find…" and "Paste from History…" end in U+2026.
  static std::string_view title(TerminalAction action);
  // The name of the action's menu action: "terminal" and the raw value with
  // its first letter upper-cased ("terminalFind", "terminalPreviousPrompt").
  static std::string name(TerminalAction action);
  static std::optional<TerminalShortcut> shortcut(TerminalAction action);
  // Whether the action named `name` is available now; none when no action
  // has that name.
  static std::optional<bool> isEnabled(std::string_view name, const TerminalViewCore& core);
  static bool isEnabled(TerminalAction action, const TerminalViewCore& core);
  // What Copy Output copies: the output of the jumped prompt's command, else
  // of the last command with output; none without either.
  static std::optional<std::string> outputToCopy(const TerminalViewCore& core);
};

}  // namespace norvo::terminalkit
