// Running this app's keeper build on a host over one logged-in connection.
//
// Every subcommand goes through one wrapper script that finds the build's
// keeper under $HOME/.local/share/tovrel/<build>/ or says, in words this
// package knows, that the build is gone (GoneError). Each operation then asks
// the caller to put the build back (Program::restore) and tries once more.
//
//   start, list, serial-ports   one JSON answer on standard output
//   push                        the push command's answer, passed through
//   attach, join                keeper frames both ways over the session
//   pages-relay                 relay envelopes both ways, served by the caller
//
// Names written into a command (the build, keeper ids, arguments) must be
// plain (install::isPlainName); anything else is refused before a session opens.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/sshc/remote.h"
#include "engine/host/console/found.h"
#include "engine/host/hostkeeper/hostkeeper.h"
#include "engine/keeper/client_conn.h"

namespace norvo::keeperssh {

// Which keeper to run on one connection.
struct Program {
  std::string build;
  // Puts the build back on the host; may be empty.
  std::function<base::Status()> restore;
};

// The build's keeper is not on the host: "tovrel-keeper <build> is not on the host".
inline constexpr int kGoneCode = 0x474f4e45;  // "GONE": no errno or exit status
base::Error goneError(const std::string& build);
// Whether `error` is, or wraps, a GoneError.
bool isGone(const base::Error& error);

// The wrapper's one-line script for `args`, or why they cannot go on a command line.
[[nodiscard]] base::Result<std::string> command(const std::string& build, const std::vector<std::string>& args);
// The error to report for a failed command: the GoneError, the standard error's text, or `sshError`.
base::Error failure(const std::string& build, std::string_view standardError, const base::Error& sshError);

// Runs `op`, and once more after a successful restore when it failed with a GoneError.
template <class T>
base::Result<T> again(const Program& program, const std::function<base::Result<T>()>& op) {
  auto first = op();
  if (first || !isGone(first.error()) || !program.restore) return first;
  if (auto restored = program.restore(); !restored) return std::unexpected(restored.error());
  return op();
}

// A `list` answer, which may carry an error beside what it lists.
struct ListReply {
  hostkeeper::ListAnswer answer;
  std::optional<base::Error> error;
};

[[nodiscard]] base::Result<std::string> start(sshc::Runner& runner, const Program& program,
                                              const hostkeeper::StartRequest& request);
ListReply list(sshc::Runner& runner, const Program& program);
ListReply parseList(std::string_view bytes);
// How `keeperId` ended: its record in "ended", else one made from a listed
// keeper's exit; none when neither exists.
std::optional<keeper::End> endOf(const hostkeeper::ListAnswer& answer, const std::string& keeperId);
[[nodiscard]] base::Result<std::string> push(sshc::Runner& runner, const Program& program, const std::string& word,
                                             const std::vector<std::string>& args, std::string_view input);
[[nodiscard]] base::Result<std::vector<console::Found>> serialPorts(sshc::Runner& runner, const Program& program);

// Asks the host to forward this computer's agent on a session.
using AgentRequest = std::function<base::Status(sshc::RemoteSession&)>;
// Runs once the keeper connection is done with the SSH connection: after a
// failed attach, or at the first close of the connection it returned.
using Release = std::function<void()>;

// A keeper connection over a new session, its Hello read within the keeper's
// time. With `agent`, "--agent" goes to the keeper when the host agreed to
// forward the agent.
[[nodiscard]] base::Result<std::unique_ptr<keeper::Conn>> attach(sshc::Runner& runner, const Program& program,
                                                                 const std::string& keeperId, Release release,
                                                                 AgentRequest agent = nullptr);
[[nodiscard]] base::Result<std::unique_ptr<keeper::Conn>> join(sshc::Runner& runner, const Program& program,
                                                               const std::string& keeperId, Release release);

// Serves the pages relay over the keeper's standard output (read) and input
// (write) until it ends; no error at a clean end.
using ServeRelay = std::function<base::Status(keeper::ByteStream& relay)>;
[[nodiscard]] base::Status relayPages(sshc::Runner& runner, const Program& program, const std::string& relayName,
                                      const ServeRelay& serve);

}  // namespace norvo::keeperssh
