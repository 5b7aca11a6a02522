// The command line that resumes a coding agent's conversation, for an agent
// in front of a shell: Claude Code ("claude ... --resume <id>") or Codex
// ("codex ... resume <id>").
//
// Which conversation runs is learnt from files the agents keep: Claude Code
// writes "<config>/sessions/<pid>.json" for each interactive process, Codex
// holds "…/thread-writer-locks/<id>.lock" open while it writes a thread. The
// command keeps the options that shape the session (model, permissions,
// folders) and drops the rest, such as the first prompt.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "engine/paneinfo/system.h"

namespace norvo::paneinfo {

// Largest Claude Code session file read.
inline constexpr std::size_t kMaxSessionFile = 1024 * 1024;

// The resume command for the agent among the front process's group; empty
// when none is found. `home` stands in for an agent that has no HOME.
std::string resumeCommand(System& sys, const Snapshot& snapshot, pid_t front, const std::string& home);

// The arguments without a leading "node" or "bun" that runs the agent's script.
std::vector<std::string> withoutInterpreter(const std::vector<std::string>& args);

// Whether a command line runs Claude Code.
bool isClaude(const std::vector<std::string>& args);

// The session identifier in Claude Code's file for process `pid`, given the
// process's environment; nothing when the file is missing or does not fit.
std::optional<std::string> claudeSession(pid_t pid, const std::map<std::string, std::string>& env,
                                         const std::string& home);

// The conversation identifier of the first open Codex lock file.
std::optional<std::string> codexSession(const std::vector<std::string>& openFiles);

// The agent's arguments reduced to the head and the options worth keeping.
std::vector<std::string> resumeArgs(std::string_view agent, const std::vector<std::string>& args);

// Words quoted for a POSIX shell where needed, joined with blanks.
std::string shellQuote(const std::string& word);
std::string shellJoin(const std::vector<std::string>& words);

}  // namespace norvo::paneinfo
