#include "connect/running_texts.h"

#include <array>
#include <variant>

#include "kit/text.h"
#include "connect/destination_text.h"

namespace norvo::connect {
namespace {

using session::RunningShell;


bool isCrashSignal(std::string_view signal) {
  static constexpr std::array<std::string_view, 8> kCrashSignals = {"SIGSEGV", "SIGBUS",  "SIGILL",  "SIGFPE",
                                                                    "SIGABRT", "SIGSYS", "SIGTRAP", "SIGKILL"};
  for (auto s : kCrashSignals) {
    if (s == signal) return true;
  }
  return false;
}

bool lostOrTrying(const RunningShell& shell) {
  return std::holds_alternative<RunningShell::Lost>(shell.state) ||
         std::holds_alternative<RunningShell::StillTrying>(shell.state);
}

bool isEnded(const RunningShell& shell) { return std::holds_alternative<RunningShell::Ended>(shell.state); }

std::string lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool readsAsUuid(std::string_view word) {
  if (word.size() != 36) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? word[i] != '-' : !isHex(word[i])) return false;
  }
  return true;
}

bool readsAsIdentifier(std::string_view word) {
  if (readsAsUuid(word)) return true;
  std::size_t hex = 0;
  bool digit = false;
  for (char c : word) {
    if (c == '-') continue;
    if (!isHex(c)) return false;
    ++hex;
    digit = digit || (c >= '0' && c <= '9');
  }
  return hex >= 12 && digit;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += kDot;
    out += p;
  }
  return out;
}

}  // namespace

bool isCrash(const RunningShell& shell) {
  const auto* ended = std::get_if<RunningShell::Ended>(&shell.state);
  return ended && isCrashSignal(ended->signal);
}

bool isTrouble(const RunningShell& shell) { return isCrash(shell) || lostOrTrying(shell); }

std::string stateText(const RunningShell& shell, session::TimePoint now) {
  return std::visit(
      [&](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, RunningShell::Running>) {
          return shell.handle && s.since ? kit::elapsedText(*s.since, now) : std::string();
        } else if constexpr (std::is_same_v<S, RunningShell::HeldElsewhere>) {
          return "on " + s.holder;
        } else if constexpr (std::is_same_v<S, RunningShell::AtPrompt>) {
          return "at prompt";
        } else if constexpr (std::is_same_v<S, RunningShell::Ended>) {
          return s.signal.empty() ? "ended \u00B7 exit " + std::to_string(s.code) : "ended \u00B7 " + s.signal;
        } else if constexpr (std::is_same_v<S, RunningShell::Lost>) {
          return "connection lost";
        } else if constexpr (std::is_same_v<S, RunningShell::Waiting>) {
          return "Waiting";
        } else if constexpr (std::is_same_v<S, RunningShell::Reconnecting>) {
          return "reconnecting\u2026";
        } else {
          return "host not reached";
        }
      },
      shell.state);
}

std::string helpText(const RunningShell& shell) {
  return std::visit(
      [&](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, RunningShell::Running> || std::is_same_v<S, RunningShell::AtPrompt>) {
          return "This shell is running";
        } else if constexpr (std::is_same_v<S, RunningShell::HeldElsewhere>) {
          return "This shell is running, held by " + s.holder;
        } else if constexpr (std::is_same_v<S, RunningShell::Ended>) {
          if (s.signal.empty()) return "This shell ended, exit " + std::to_string(s.code);
          if (isCrashSignal(s.signal)) return "This shell's program ended by " + s.signal + ": it crashed or was killed";
          return "This shell ended by " + s.signal;
        } else if constexpr (std::is_same_v<S, RunningShell::Lost>) {
          std::string text = "The connection to this shell ended";
          if (!s.reason.empty()) {
            auto reason = kit::sentenceCased(s.reason);
            if (!reason.empty() && reason.back() == '.') reason.pop_back();
            text += ": " + reason;
          }
          return text + ". Reconnect in its pane";
        } else if constexpr (std::is_same_v<S, RunningShell::Waiting>) {
          return "This shell waits for you";
        } else if constexpr (std::is_same_v<S, RunningShell::Reconnecting>) {
          return "Reconnecting to this shell's keeper";
        } else {
          return "This shell's host has not been reached for over a minute. Still trying";
        }
      },
      shell.state);
}

bool canRemove(const RunningShell& shell) { return isEnded(shell) && !shell.handle && shell.kept.has_value(); }

std::optional<std::string> actionTitle(const RunningShell& shell) {
  if (canRemove(shell)) return "Remove";
  if (lostOrTrying(shell) && shell.handle) return "Reconnect";
  return std::nullopt;
}

std::optional<std::string> idleText(const RunningShell& shell, session::TimePoint now) {
  if (shell.handle) return std::nullopt;
  std::optional<session::TimePoint> since;
  if (const auto* r = std::get_if<RunningShell::Running>(&shell.state)) since = r->since;
  if (const auto* p = std::get_if<RunningShell::AtPrompt>(&shell.state)) since = p->since;
  if (!since) return std::nullopt;
  return kit::elapsedText(*since, now);
}

DotTone dotTone(const RunningShell& shell) {
  if (isTrouble(shell)) return DotTone::kTrouble;
  if (isEnded(shell) || std::holds_alternative<RunningShell::Reconnecting>(shell.state)) return DotTone::kQuiet;
  if (std::holds_alternative<RunningShell::Waiting>(shell.state)) return DotTone::kWaiting;
  return DotTone::kGood;
}

std::string withoutIdentifiers(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto end = std::min(text.find(' ', i), text.size());
    const auto word = text.substr(i, end - i);
    if (!word.empty() && !readsAsIdentifier(word)) {
      if (!out.empty()) out += ' ';
      out += word;
    }
    i = end + 1;
  }
  return out;
}

bool countsAsNoName(std::string_view name) { return name == "shell" || session::genericShellNames().contains(name); }

std::string cardTitle(const RunningShell& shell, bool inGroup) {
  if (!inGroup) return shell.title();
  std::string title = lastComponent(shell.folder);
  if (shell.folder.empty() || title.empty()) {
    title = countsAsNoName(shell.name) ? "shell" : withoutIdentifiers(shell.name);
  }
  if (shell.number >= 2) title += std::string(kDot) + std::to_string(shell.number);
  return title;
}

std::vector<std::string> cardLines(const RunningShell& shell, bool inGroup, session::TimePoint now) {
  const auto idle = idleText(shell, now);
  const bool named = !countsAsNoName(shell.name);
  std::vector<std::string> lines;
  if (inGroup) {
    std::optional<std::string> namePart;
    if (!lastComponent(shell.folder).empty() && !shell.folder.empty() && named) {
      namePart = withoutIdentifiers(shell.name);
    }
    lines.push_back(joined({namePart.value_or(""), idle.value_or("")}));
    if (namePart && idle) lines.push_back(*namePart);
  } else {
    const auto f = [&](std::string x) { return joined({named ? shell.name : "", std::move(x), idle.value_or("")}); };
    if (!shell.folder.empty()) {
      lines.push_back(f(shell.folder));
      const auto last = lastComponent(shell.folder);
      if (!last.empty() && last != shell.folder) lines.push_back(f("\u2026/" + last));
    }
    lines.push_back(f(""));
  }
  if (const auto action = actionTitle(shell)) {
    const auto state = stateText(shell, now);
    for (auto& line : lines) line = line.empty() ? state : state + std::string(kDot) + line;
    lines.push_back(state);
  }
  return lines;
}

}  // namespace norvo::connect
