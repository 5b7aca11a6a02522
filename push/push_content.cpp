/*
 * Turns a decrypted notice and its registered host into the title and body the user reads. The
 * constructor trims the optional fields, looks up the program and the state in two constant
 * tables, and joins the parts, leaving out separators for fields that are empty. Unknown programs
 * and states still give usable text, so nothing here fails.
 */
#include "push/push_content.h"

#include <array>

#include "kit/text.h"

namespace norvo::push {
namespace {

struct ProgramRow {
  // Must be lowercase, since the lookup lowercases the name it is given and compares exactly.
  std::string_view name;  // lowercase
  std::string_view display;
};
constexpr std::array kPrograms{
    ProgramRow{"claude-code", "Claude Code"}, ProgramRow{"claude", "Claude Code"},
    ProgramRow{"claude_code", "Claude Code"}, ProgramRow{"codex", "Codex"},
    ProgramRow{"codex-cli", "Codex"},         ProgramRow{"gemini", "Gemini CLI"},
    ProgramRow{"gemini-cli", "Gemini CLI"},   ProgramRow{"opencode", "OpenCode"},
    ProgramRow{"aider", "Aider"},             ProgramRow{"cursor-agent", "Cursor Agent"},
    ProgramRow{"qwen-code", "Qwen Code"},
};

struct StateRow {
  std::string_view state;
  std::optional<std::string_view> kind;  // none: any kind
  std::string_view sentence;
};
// The first matching row wins, so the "blocked" row for any kind must stay after the rows with a
// kind; placed earlier, it would hide them.
constexpr std::array kStates{
    StateRow{"blocked", "permission", "Needs your permission"},
    StateRow{"blocked", "question", "Has a question for you"},
    StateRow{"blocked", "auth", "Needs you to sign in"},
    StateRow{"blocked", std::nullopt, "Is waiting for you"},
    StateRow{"done", std::nullopt, "Finished"},
    StateRow{"command", std::nullopt, "A command finished"},
    StateRow{"notify", std::nullopt, "Sent a notification"},
};
constexpr std::string_view kOtherState = "Wants you";

// A field without a value trims to nothing.
std::string trimmed(const std::optional<std::string>& s) { return s ? std::string(kit::trimmed(*s)) : std::string(); }

// Changes only ASCII letters and ignores the locale; the bytes of other UTF-8 characters pass
// through.
std::string lowercased(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

PushContent::PushContent(const PushNotification& notification, const PushHost& host)
    : threadIdentifier(host.hostRef), targetContentIdentifier(notification.keeper), at(notification.at) {
  const std::string shell = trimmed(notification.shell);
  // The host's title is used untrimmed; only the shell's name is trimmed, and one of white space
  // alone adds no separator.
  title = shell.empty() ? host.title : host.title + " \u00B7 " + shell;

  const std::string program = programName(trimmed(notification.program));
  const std::string_view sentence = stateLine(notification.state, notification.kind);
  body = program.empty() ? std::string(sentence) : program + ": " + std::string(sentence);

  if (const std::string text = trimmed(notification.text); !text.empty()) body += "\n\u201C" + text + "\u201D";
}

std::string PushContent::programName(std::string_view name) {
  const std::string lower = lowercased(name);
  for (const ProgramRow& row : kPrograms)
    if (row.name == lower) return std::string(row.display);
  // The fallback returns the name as given, not the lowercased copy: "Vim" stays "Vim".
  return std::string(name);
}

std::string_view PushContent::stateLine(std::string_view state, std::optional<std::string_view> kind) {
  // An absent kind is compared as an empty one. Both miss the three specific "blocked" rows and
  // reach "Is waiting for you".
  const std::string_view k = kind.value_or("");
  for (const StateRow& row : kStates)
    if (row.state == state && (!row.kind || *row.kind == k)) return row.sentence;
  return kOtherState;
}

}  // namespace norvo::push
