#include "core/sshc/dialer.h"

#include <fmt/format.h>

#include "core/sshc/auth.h"
#include "core/sshc/session.h"
#include "core/sshc/tcp.h"

namespace norvo::sshc {

base::Result<std::shared_ptr<Client>> Dialer::dial(const base::Context& ctx, const std::vector<Hop>& hops,
                                                   Prompter& prompter) const {
  return dialRoute(ctx, hops, prompter, nullptr);
}

base::Result<std::shared_ptr<Client>> Dialer::dialListing(const base::Context& ctx, const std::vector<Hop>& hops,
                                                          Prompter& prompter, std::shared_ptr<Signer> signer) const {
  return dialRoute(ctx, hops, prompter, std::move(signer));
}

base::Result<std::shared_ptr<Client>> Dialer::dialRoute(const base::Context& ctx, const std::vector<Hop>& hops,
                                                        Prompter& prompter, std::shared_ptr<Signer> signer) const {
  if (hops.empty()) return base::fail("no host to connect to");
  const Hop& hop = hops.front();
  if (hops.size() > 1) return base::fail(hop.label(), base::Error("routes through other hosts are not supported yet"));
  if (!hop.proxyCommand.empty()) return base::fail(hop.label(), base::Error("a ProxyCommand is not supported yet"));
  const std::string address = hop.address();
  trace(prompter, kStageReaching, fmt::format("Connecting to {} ({})", hop.label(), address));
  const auto began = std::chrono::steady_clock::now();
  auto timeout = hop.connectTimeout.count() > 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(hop.connectTimeout)
                                                : std::chrono::milliseconds(kDefaultConnectTimeout);
  auto fd = dialAgain(ctx, prompter, address, [&] { return connectTCP(ctx, address, timeout); });
  if (!fd) return base::fail(hop.label(), fd.error());
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  trace(prompter, kStageReaching, fmt::format("Reached {} in {} ms", address, took.count()));

  auto login = std::make_shared<Login>();
  LoginSetup setup;
  setup.ctx = ctx;
  setup.prompter = &prompter;
  setup.login = login;
  setup.hop = hop;
  setup.home = home;
  setup.only = signer;
  if (!signer) {
    setup.device = keys.device;
    // An agent that cannot be reached is no agent: the login goes on without.
    if (!hop.agent.empty()) {
      if (auto agent = AgentClient::connect(hop.agent)) setup.agent = std::move(*agent);
    }
  }
  Handshake hs;
  hs.host = hop.host;
  hs.port = hop.port;
  hs.user = hop.user;
  if (knownHosts) hs.hostKeyAlgorithms = knownHosts->algorithms(hop);
  hs.checkHostKey = [&](const PublicKey& key) -> base::Status {
    if (!knownHosts) return base::fail("no known hosts to check the key against");
    return knownHosts->check(prompter, hop, ctx, key);
  };
  const std::string label = hop.label();
  hs.authenticate = [&](ssh_session s, AgentServer& agent) {
    return authenticate(s, agent, setup, [&](const std::string& banner) {
      trace(prompter, kStageLogin, fmt::format("{} says: {}", label, banner));
    });
  };
  auto session = Session::open(ctx, *fd, std::move(hs));
  if (!session) {
    if (setup.agent) setup.agent->close();
    if (auto err = ctx.err()) return std::unexpected(*err);
    return std::unexpected(loginError(login->stoppedBy().value_or(session.error()), hop));
  }
  trace(prompter, kStageLogin, fmt::format("Logged in to {} {}", label, login->how()));
  return std::make_shared<Client>(hop, login, std::move(*session), setup.agent);
}

}  // namespace norvo::sshc
