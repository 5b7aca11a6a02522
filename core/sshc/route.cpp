#include "core/sshc/route.h"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "base/quote.h"
#include "base/text.h"

namespace norvo::sshc {
namespace {

bool pathExists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

std::string_view trimmedSpace(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// A decimal port in 1..65535, or none.
std::optional<int> portNumber(std::string_view text) {
  int port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
    return std::nullopt;
  return port;
}

std::string lookup(const Getenv& getenv, std::string_view name) {
  if (getenv) return getenv(name);
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? std::string() : value;
}

// Host and port of a network address ("host:port", "[v6]:port"); none when
// the text has no port part, as for a bare IPv6 literal.
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view text) {
  if (text.starts_with('[')) {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    return std::pair{std::string(text.substr(1, close - 1)), std::string(text.substr(close + 2))};
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos || text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
  return std::pair{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// A name that could change what a ProxyCommand's tokens run, as OpenSSH
// refuses such names on its command line.
bool unsafeName(std::string_view name) {
  if (name.starts_with('-')) return true;
  for (unsigned char c : name)
    if (std::isspace(c) || std::iscntrl(c) || std::string_view("'\"`$\\;&|<>(){}").find(static_cast<char>(c)) !=
                                                     std::string_view::npos)
      return true;
  return false;
}

base::Status checkName(std::string_view what) {
  auto [user, host] = splitUser(what);
  if (unsafeName(user) || unsafeName(host))
    return base::fail(fmt::format("{}: a host or user name may not hold blanks, control characters or any of "
                                  "'\"`$\\;&|<>(){{}}, nor begin with \"-\"",
                                  base::quote(what)));
  return {};
}

class Router {
 public:
  explicit Router(const RouteEnv& env) : env_(env) {}

  base::Result<std::vector<Hop>> route(std::string_view hostText, std::string_view userArg, int portArg,
                                       std::string_view jumpArg, bool agent, int depth) const {
    auto [userPart, name] = splitUser(hostText);
    if (depth >= kMaxHops) return tooMany(name);
    if (name.empty()) return base::fail("no host to connect to");
    sshconfig::Options conf = env_.book ? env_.book->resolve(name) : sshconfig::Options{};

    Hop hop;
    hop.name = name;
    hop.host = conf.hostName.empty() ? name : conf.hostName;
    hop.user = !userArg.empty() ? std::string(userArg)
               : !userPart.empty() ? userPart
               : !conf.user.empty() ? conf.user
                                    : env_.localUser;
    if (portArg != 0) {
      hop.port = portArg;
    } else if (!conf.port.empty()) {
      auto port = portNumber(conf.port);
      if (!port) return base::fail(fmt::format("{}: port {} in ~/.ssh/config", name, base::quote(conf.port)));
      hop.port = *port;
    }
    sshconfig::Tokens tokens{hop.host, name, std::to_string(hop.port), hop.user, env_.localUser, env_.home};
    if (!env_.sshDir.empty()) local(hop, conf, tokens);
    hop.forwardAgent = agent || conf.forwardAgent;
    std::string khName = conf.hostKeyAlias.empty() ? hop.host : conf.hostKeyAlias;
    hop.knownHostsAddress = base::hostAndPort(khName, hop.port);
    hop.knownHostsName = knownHostsName(khName, hop.port);
    hop.connectTimeout = seconds(conf.connectTimeout);
    hop.aliveInterval = seconds(conf.serverAliveInterval);

    std::string jumps(jumpArg.empty() ? std::string_view(conf.proxyJump) : jumpArg);
    if (jumps.empty() || jumps == "none") {
      if (!conf.proxyCommand.empty() && conf.proxyCommand != "none")
        hop.proxyCommand = sshconfig::expandTokens(conf.proxyCommand, tokens);
      return std::vector<Hop>{std::move(hop)};
    }
    return viaJumps(std::move(hop), jumps, depth);
  }

  static base::Result<std::vector<Hop>> tooMany(std::string_view name) {
    return base::fail(fmt::format("{}: more than {} hosts on the way (a ProxyJump that loops?)", name, kMaxHops));
  }

 private:
  void local(Hop& hop, const sshconfig::Options& conf, const sshconfig::Tokens& tokens) const {
    for (const auto& file : conf.identityFiles) hop.identityFiles.push_back(sshconfig::expandTokens(file, tokens));
    if (conf.identityFiles.empty())
      for (const char* base : {"id_rsa", "id_ecdsa", "id_ed25519"})
        if (std::string path = env_.sshDir + "/" + base; pathExists(path)) hop.identityFiles.push_back(path);
    hop.identitiesOnly = conf.identitiesOnly;
    hop.agent = agentSocket(conf.identityAgent, tokens, env_.getenv);
    for (const auto& file : conf.userKnownHostsFiles) hop.knownHostsFiles.push_back(sshconfig::expandTokens(file, tokens));
    if (conf.userKnownHostsFiles.empty()) hop.knownHostsFiles.push_back(env_.sshDir + "/known_hosts");
  }

  base::Result<std::vector<Hop>> viaJumps(Hop hop, const std::string& jumps, int depth) const {
    std::vector<Hop> hops;
    std::string_view rest = jumps;
    for (bool first = true; ; first = false) {
      auto comma = rest.find(',');
      std::string_view entry = trimmedSpace(rest.substr(0, comma));
      auto jump = parseJump(entry);
      if (!jump)
        return base::fail(fmt::format("{}: ProxyJump {}", hop.name, base::quote(jumps)), std::move(jump.error()));
      int inner = depth + static_cast<int>(hops.size()) + 1;
      NORVO_ASSIGN_OR_RETURN(auto sub, route(jump->host, "", jump->port, "", false, inner));
      if (first)
        hops = std::move(sub);
      else
        hops.push_back(std::move(sub.back()));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    hops.push_back(std::move(hop));
    if (depth + static_cast<int>(hops.size()) > kMaxHops) return tooMany(hops.back().name);
    return hops;
  }

  const RouteEnv& env_;
};

}  // namespace

std::string Hop::address() const { return base::hostAndPort(host, port); }

std::string Hop::label() const {
  if (port != kDefaultPort) return user + "@" + base::hostAndPort(name, port);
  return user + "@" + name;
}

base::Result<std::vector<Hop>> route(const Target& target, const RouteEnv& env) {
  NORVO_TRY(checkName(target.host));
  NORVO_TRY(checkName(target.user));
  for (std::string_view rest = target.jump; !rest.empty();) {
    auto comma = rest.find(',');
    std::string_view entry = trimmedSpace(rest.substr(0, comma));
    if (entry.starts_with("ssh://")) entry.remove_prefix(6);
    NORVO_TRY(checkName(entry));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return Router(env).route(target.host, target.user, target.port, target.jump, target.forwardAgent, 0);
}

std::string routeKey(const std::vector<Hop>& hops) {
  std::string key;
  for (const auto& hop : hops) {
    if (!key.empty()) key += " > ";
    key += hop.user + "@" + hop.address();
    if (!hop.proxyCommand.empty()) key += " (" + hop.proxyCommand + ")";
  }
  return key;
}

base::Result<Jump> parseJump(std::string_view entry) {
  if (entry.empty()) return base::fail("an empty host");
  if (entry.starts_with("ssh://")) entry.remove_prefix(6);
  auto [user, rest] = splitUser(entry);
  Jump jump{rest, 0};
  if (auto split = splitHostPort(rest)) {
    auto port = portNumber(split->second);
    if (!port) return base::fail(fmt::format("port {}", base::quote(split->second)));
    jump = {split->first, *port};
  }
  if (!user.empty()) jump.host = user + "@" + jump.host;
  return jump;
}

std::pair<std::string, std::string> splitUser(std::string_view text) {
  auto at = text.rfind('@');
  if (at == std::string_view::npos) return {std::string(), std::string(text)};
  return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

std::chrono::seconds seconds(std::string_view value) {
  long n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (value.empty() || ec != std::errc() || end != value.data() + value.size() || n < 1) return std::chrono::seconds(0);
  return std::chrono::seconds(n);
}

std::string agentSocket(std::string_view value, const sshconfig::Tokens& tokens, const Getenv& getenv) {
  if (value.empty() || value == "SSH_AUTH_SOCK") return lookup(getenv, "SSH_AUTH_SOCK");
  if (value == "none") return {};
  if (value.starts_with('$')) return lookup(getenv, value.substr(1));
  return sshconfig::expandTokens(value, tokens);
}

std::string knownHostsName(std::string_view host, int port) {
  if (port == kDefaultPort) return std::string(host);
  return fmt::format("[{}]:{}", host, port);
}

}  // namespace norvo::sshc
