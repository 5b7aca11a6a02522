/*
 * Builds the command that resumes the agent conversation in front of a shell. resumeCommand
 * searches the front process's group for a session identifier, from Claude Code's session file or
 * a Codex lock file, then reduces the front process's own arguments with resumeArgs, appends the
 * resume words and quotes the result for a shell. Without an identifier there is no command.
 */
#include "engine/paneinfo/resume.h"

#include <re2/re2.h>

#include <algorithm>
#include <fmt/format.h>
#include <map>

#include "base/json.h"
#include "base/private_file.h"
#include "engine/paneinfo/program.h"

namespace norvo::paneinfo {

namespace {

const RE2& claudeSessionID() {
  static const RE2 re("^[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}$");
  return re;
}

const RE2& codexLock() {
  // The only capturing group is the identifier. The pattern is open at the front, so any folder
  // may precede it, but the end is anchored.
  static const RE2 re("/thread-writer-locks/([0-9A-Fa-f]{8}(?:-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12})\\.lock$");
  return re;
}

const RE2& plainWord() {
  // "=" is plain except as the first character, where zsh would expand the word. An empty word
  // does not match and so gets quoted.
  static const RE2 re("^[A-Za-z0-9_@%+:,./-][A-Za-z0-9_@%+=:,./-]*$");
  return re;
}

// How many words after an option are its values: -1 every word up to the
// next option.
using Options = std::map<std::string_view, int>;

const Options& claudeOptions() {
  // Keys are bare option names; resumeArgs cuts off "=value" before looking one up. An option not
  // listed is dropped from the command.
  static const Options options = {
      {"--permission-mode", 1}, {"--model", 1}, {"--fallback-model", 1}, {"--effort", 1},
      {"--agent", 1}, {"--agents", 1}, {"--settings", 1}, {"--append-system-prompt", 1},
      {"--system-prompt", 1}, {"--plugin-dir", 1},
      {"--add-dir", -1}, {"--mcp-config", -1}, {"--allowedTools", -1}, {"--allowed-tools", -1},
      {"--disallowedTools", -1}, {"--disallowed-tools", -1},
      {"--dangerously-skip-permissions", 0}, {"--allow-dangerously-skip-permissions", 0},
      {"--ide", 0}, {"--chrome", 0}, {"--no-chrome", 0},
  };
  return options;
}

const Options& codexOptions() {
  static const Options options = {
      {"--sandbox", 1}, {"-s", 1}, {"--ask-for-approval", 1}, {"-a", 1}, {"--model", 1}, {"-m", 1},
      {"--profile", 1}, {"-p", 1}, {"--config", 1}, {"-c", 1}, {"--add-dir", 1}, {"--enable", 1},
      {"--disable", 1}, {"--local-provider", 1},
      {"--full-auto", 0}, {"--dangerously-bypass-approvals-and-sandbox", 0}, {"--search", 0}, {"--oss", 0},
  };
  return options;
}

bool isOption(const std::string& word) { return !word.empty() && word.front() == '-'; }

// An unset variable and an empty one look the same to the caller.
std::string lookup(const std::map<std::string, std::string>& env, const std::string& name) {
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

}  // namespace

std::vector<std::string> withoutInterpreter(const std::vector<std::string>& args) {
  // A lone "node" or "bun" has no script to stand in for it, so it stays.
  if (args.size() >= 2) {
    std::string_view first = baseName(args.front());
    if (first == "node" || first == "bun") return {args.begin() + 1, args.end()};
  }
  return args;
}

bool isClaude(const std::vector<std::string>& args) {
  std::vector<std::string> words = withoutInterpreter(args);
  if (words.empty()) return false;
  std::string_view name = baseName(words.front());
  if (!name.empty() && name.front() == '-') name.remove_prefix(1);
  if (name == "claude" || name.starts_with("claude.")) return true;
  // Catches a script whose own name says nothing, such as ".../@anthropic-ai/claude-code/cli.js",
  // by its folder.
  return words.front().find("/@anthropic-ai/claude-code/") != std::string::npos;
}

std::optional<std::string> claudeSession(pid_t pid, const std::map<std::string, std::string>& env,
                                         const std::string& home) {
  std::string config = lookup(env, "CLAUDE_CONFIG_DIR");
  // The folder is CLAUDE_CONFIG_DIR, else ".claude" under the process's HOME, else under `home`;
  // with all three empty there is nowhere to look.
  if (config.empty()) {
    std::string base = lookup(env, "HOME");
    if (base.empty()) base = home;
    if (base.empty()) return std::nullopt;
    config = base + "/.claude";
  }
  base::Result<std::string> text = base::readFile(fmt::format("{}/sessions/{}.json", config, pid));
  if (!text || text->size() > kMaxSessionFile) return std::nullopt;
  base::Result<base::Json> json = base::parseJson(*text);
  if (!json || !json->is_object()) return std::nullopt;
  // A key of the wrong type makes the file unreadable, as a strict decoder would.
  const base::Json& j = *json;
  // The pointers returned point into `json`, which must outlive them.
  auto field = [&](const char* key) { return j.contains(key) ? &j.at(key) : nullptr; };
  const base::Json* pidField = field("pid");
  const base::Json* idField = field("sessionId");
  const base::Json* kindField = field("kind");
  // A missing or null key passes here and takes a default below; only a value of another type
  // rejects the file.
  if ((pidField && !pidField->is_null() && !pidField->is_number_integer()) ||
      (idField && !idField->is_null() && !idField->is_string()) ||
      (kindField && !kindField->is_null() && !kindField->is_string()))
    return std::nullopt;
  long long filePid = pidField && pidField->is_number_integer() ? pidField->get<long long>() : 0;
  std::string id = idField && idField->is_string() ? idField->get<std::string>() : std::string();
  std::string kind = kindField && kindField->is_string() ? kindField->get<std::string>() : std::string();
  // 0 stands for a file that names no process and is accepted; any other number must equal the
  // process asked for.
  if (filePid != 0 && filePid != pid) return std::nullopt;
  if (!kind.empty() && kind != "interactive") return std::nullopt;
  // A missing identifier is an empty string by now and fails this match, so a returned identifier
  // always has the full 8-4-4-4-12 form.
  if (!RE2::FullMatch(id, claudeSessionID())) return std::nullopt;
  return id;
}

std::optional<std::string> codexSession(const std::vector<std::string>& openFiles) {
  std::string id;
  for (const std::string& path : openFiles)
    if (RE2::PartialMatch(path, codexLock(), &id)) return id;
  return std::nullopt;
}

std::vector<std::string> resumeArgs(std::string_view agent, const std::vector<std::string>& args) {
  if (args.empty()) return {};
  std::vector<std::string> out;
  // `i` is the first word after the head, which is copied unfiltered: the program word alone, or
  // for ollama everything through "--".
  std::size_t i = 1;
  if (baseName(args.front()) == "ollama") {
    auto dashes = std::find(args.begin(), args.end(), "--");
    // With no "--" all words are ollama's own and are kept; the added "--" puts the resume words
    // that the caller appends on the agent's side.
    if (dashes == args.end()) {
      out = args;
      out.push_back("--");
      return out;
    }
    i = static_cast<std::size_t>(dashes - args.begin()) + 1;
  }
  out.assign(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(i));

  const Options& options = agent == "codex" ? codexOptions() : claudeOptions();
  while (i < args.size()) {
    const std::string& word = args[i++];
    // Drops the prompt and also the values of options that were not kept, since those values are
    // ordinary words here.
    if (!isOption(word)) continue;
    std::size_t eq = word.find('=');
    // Without "=", eq is npos and the whole word is looked up; "--model=opus" is looked up as
    // "--model".
    auto it = options.find(std::string_view(word).substr(0, eq));
    if (it == options.end()) continue;
    out.push_back(word);
    if (eq != std::string::npos || it->second == 0) continue;
    // A following option is never taken as a value: "-m -x" keeps "-m" alone. A count of -1 goes
    // on to the next option or the end.
    for (int taken = 0; i < args.size() && !isOption(args[i]) && (it->second < 0 || taken < 1); ++taken)
      out.push_back(args[i++]);
  }
  return out;
}

std::string shellQuote(const std::string& word) {
  if (RE2::FullMatch(word, plainWord())) return word;
  std::string out = "'";
  for (char c : word) {
    // A single quote cannot stand inside single quotes, so the string is closed, an escaped quote
    // added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string shellJoin(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += shellQuote(w);
  }
  return out;
}

std::string resumeCommand(System& sys, const Snapshot& snapshot, pid_t front, const std::string& home) {
  auto at = snapshot.procs.find(front);
  if (at == snapshot.procs.end()) return {};
  std::string agent;
  std::optional<std::string> id;
  // The whole group is searched because the process that has the session file or lock need not be
  // the front one.
  for (pid_t candidate : snapshot.group(at->second.pgrp)) {
    if (isClaude(sys.commandLine(candidate))) {
      id = claudeSession(candidate, sys.environ(candidate), home);
      agent = "claude";
    }
    // Also reached when a Claude process gave no identifier; `agent` may be overwritten then, and
    // it counts only once `id` is set.
    if (!id) {
      id = codexSession(sys.openFiles(candidate));
      agent = "codex";
    }
    if (id) break;
  }
  if (!id) return {};

  // These are the front process's words, even if another member of the group supplied the
  // identifier.
  std::vector<std::string> args = withoutInterpreter(sys.commandLine(front));
  if (args.empty()) return {};
  // The word "exec" anywhere in a Codex command line means no resume command is offered.
  if (agent == "codex" && std::find(args.begin(), args.end(), "exec") != args.end()) return {};
  std::vector<std::string> command = resumeArgs(agent, args);
  if (agent == "codex") {
    command.push_back("resume");
  } else {
    command.push_back("--resume");
  }
  // The identifier goes last, right after the resume word, as in "claude --model opus --resume
  // <id>".
  command.push_back(*id);
  return shellJoin(command);
}

}  // namespace norvo::paneinfo
