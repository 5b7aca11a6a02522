/*
 * Maps each terminal action to its stored name, title, menu name and shortcut, and decides from a
 * view core whether it can run now. rawValue() is the base of the naming: fromRawValue() searches
 * it backwards and name() builds on it, and isEnabled() by name searches name() in turn. Nothing
 * is cached, so availability reflects the core at the moment of the call.
 */
#include "terminalkit/terminal_actions.h"

#include "terminalkit/terminal_find.h"
#include "terminalkit/terminal_view_core.h"

namespace norvo::terminalkit {

std::string_view TerminalActions::rawValue(TerminalAction action) {
  switch (action) {
    case TerminalAction::find: return "find";
    case TerminalAction::findNext: return "findNext";
    case TerminalAction::findPrevious: return "findPrevious";
    case TerminalAction::previousPrompt: return "previousPrompt";
    case TerminalAction::nextPrompt: return "nextPrompt";
    case TerminalAction::selectOutput: return "selectOutput";
    case TerminalAction::copyOutput: return "copyOutput";
    case TerminalAction::pasteHistory: return "pasteHistory";
  }
  // Reached only for a value outside the enum. The fallback is not empty because name() changes
  // the first character unchecked.
  return "find";
}

// The match is exact and case-sensitive: "findNext" is found, "FindNext" gives none.
std::optional<TerminalAction> TerminalActions::fromRawValue(std::string_view raw) {
  for (auto action : kAllCases) {
    if (rawValue(action) == raw) return action;
  }
  return std::nullopt;
}

std::string_view TerminalActions::title(TerminalAction action) {
  switch (action) {
    case TerminalAction::find: return "Find\u2026";
    case TerminalAction::findNext: return "Find Next";
    case TerminalAction::findPrevious: return "Find Previous";
    case TerminalAction::previousPrompt: return "Previous Prompt";
    case TerminalAction::nextPrompt: return "Next Prompt";
    case TerminalAction::selectOutput: return "Select Output";
    case TerminalAction::copyOutput: return "Copy Output";
    case TerminalAction::pasteHistory: return "Paste from History\u2026";
  }
  return "";
}

std::string TerminalActions::name(TerminalAction action) {
  std::string raw(rawValue(action));
  // Plain ASCII arithmetic, so a raw value has to start with a lower-case letter: "findNext"
  // becomes "FindNext", then "terminalFindNext".
  raw[0] = static_cast<char>(raw[0] - 'a' + 'A');
  return "terminal" + raw;
}

std::optional<TerminalShortcut> TerminalActions::shortcut(TerminalAction action) {
  // The modifiers are separate bits: C | S is 3 and C | A | S is 7, which keeps the two actions on
  // "g" apart.
  constexpr std::uint32_t C = TerminalShortcut::kControl, S = TerminalShortcut::kShift, A = TerminalShortcut::kAlt;
  switch (action) {
    case TerminalAction::find: return TerminalShortcut{"f", C | S};
    case TerminalAction::findNext: return TerminalShortcut{"g", C | S};
    case TerminalAction::findPrevious: return TerminalShortcut{"g", C | A | S};
    case TerminalAction::previousPrompt: return TerminalShortcut{"up", C | S};
    case TerminalAction::nextPrompt: return TerminalShortcut{"down", C | S};
    case TerminalAction::selectOutput: return TerminalShortcut{"a", C | A | S};
    case TerminalAction::copyOutput: return std::nullopt;
    case TerminalAction::pasteHistory: return TerminalShortcut{"h", C | S};
  }
  return std::nullopt;
}

std::optional<bool> TerminalActions::isEnabled(std::string_view name, const TerminalViewCore& core) {
  for (auto action : kAllCases) {
    // The class name is needed here because the parameter `name` hides the method.
    if (TerminalActions::name(action) == name) return isEnabled(action, core);
  }
  return std::nullopt;
}

bool TerminalActions::isEnabled(TerminalAction action, const TerminalViewCore& core) {
  const auto& model = core.model();
  // Comes before the switch because the cases below dereference the model; without one even
  // pasteHistory is off.
  if (!model) return false;
  switch (action) {
    case TerminalAction::find:
    case TerminalAction::findNext:
    // The core doesn't keep the find model alive, so these three go off once its owner lets go of
    // it.
    case TerminalAction::findPrevious: return !core.find.expired();
    case TerminalAction::previousPrompt:
    case TerminalAction::nextPrompt: return !model->alternateScreen() && !model->promptRows().empty();
    case TerminalAction::selectOutput: return !model->alternateScreen() && core.command({}, true).has_value();
    // Unlike selectOutput, this has no alternate screen check, so output can still be copied while
    // a full-screen program runs.
    case TerminalAction::copyOutput: return core.command({}, true).has_value();
    case TerminalAction::pasteHistory: return true;
  }
  return false;
}

// Can give none even when isEnabled() is true for copyOutput: a command whose output is just blank
// lines is found, but outputText() returns none for it.
std::optional<std::string> TerminalActions::outputToCopy(const TerminalViewCore& core) {
  if (!core.model()) return std::nullopt;
  const auto command = core.command({}, true);
  if (!command) return std::nullopt;
  return core.model()->outputText(*command);
}

}  // namespace norvo::terminalkit
