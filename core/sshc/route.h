// Routes: a destination turned into the hops to pass through, the first
// dialled directly (or through a ProxyCommand), each later one reached
// through the one before, the destination last. Each hop carries what the
// dial and login need, from the destination, the user's SSH configuration
// and local defaults. A route holds at most kMaxHops hops, so a ProxyJump
// loop in the configuration ends with an error rather than recursing on.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/sshconfig/sshconfig.h"

namespace norvo::sshc {

inline constexpr int kMaxHops = 8;
inline constexpr int kDefaultPort = 22;

// One host on the way; a plain value.
struct Hop {
  std::string name;  // as the user or the jump list gave it, without a user part
  std::string host;  // the address to dial: the configured HostName, else name
  int port = kDefaultPort;
  std::string user;
  std::vector<std::string> identityFiles;
  bool identitiesOnly = false;
  std::string agent;  // the agent's socket; empty for none
  bool forwardAgent = false;
  std::string proxyCommand;  // only ever on the first hop
  std::string knownHostsName;     // "host", or "[host]:port" off port 22
  std::string knownHostsAddress;  // "host:port", the host in brackets when it holds a colon
  std::vector<std::string> knownHostsFiles;  // the user's own, read only
  std::chrono::seconds connectTimeout{0};    // zero: the dialer's default
  std::chrono::seconds aliveInterval{0};     // zero: the dialer's default

  // "host:port" ("[host]:port" for an IPv6 literal).
  std::string address() const;
  // "user@name", with ":port" off port 22; names the hop in progress lines and errors.
  std::string label() const;

  bool operator==(const Hop&) const = default;
};

using Getenv = std::function<std::string(std::string_view)>;

// What a route needs of the environment beside the destination.
struct RouteEnv {
  std::optional<sshconfig::Book> book;  // none without an SSH folder or when the config failed
  std::string home;
  std::string sshDir;  // may be empty: then no key files, agent or known-hosts files
  std::string localUser;
  Getenv getenv;  // the captured environment; the process's when empty
};

// What the app asks to reach (the Destination's route fields).
struct Target {
  std::string host;  // may carry "user@" in front
  std::string user;
  int port = 0;      // 0: none given
  std::string jump;  // comma-separated jump list
  bool forwardAgent = false;
};

// The hops to `target`. Host, user and jump names given here (they come from
// the app, which takes them from other devices) are refused when they could
// change a ProxyCommand's meaning; names in the user's own config pass.
[[nodiscard]] base::Result<std::vector<Hop>> route(const Target& target, const RouteEnv& env);

// The pool's key: each hop's "user@address" (plus " (proxy command)") joined
// by " > ". Aliases, key files, agents and time-outs do not enter it.
std::string routeKey(const std::vector<Hop>& hops);

// One entry of a jump list: host text (with its user part) and port (0 for none).
struct Jump {
  std::string host;
  int port = 0;
};
[[nodiscard]] base::Result<Jump> parseJump(std::string_view entry);

// Splits at the last "@": user (empty without one) and host.
std::pair<std::string, std::string> splitUser(std::string_view text);

// A configured number of seconds; zero when not a number or below 1.
std::chrono::seconds seconds(std::string_view value);

// The agent socket an IdentityAgent value names, or empty for none.
std::string agentSocket(std::string_view value, const sshconfig::Tokens& tokens, const Getenv& getenv);

// The name a key is filed under in known_hosts: "host" on port 22, else "[host]:port".
std::string knownHostsName(std::string_view host, int port);

}  // namespace norvo::sshc
