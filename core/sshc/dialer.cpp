/*
 * Opens a chain of SSH sessions, one per hop, and hands it over as one Client for the last host.
 * The public entry points all lead to dialRoute, which calls dialHop for each hop in order.
 * dialHop gets a transport, from a TCP connection, a proxy command or a channel through the hop
 * before, then runs the handshake, the host key check and the login on it. What has been opened is
 * collected in Opened, so a hop that fails has everything before it closed. After the last hop the
 * sessions and agent connections pass to the Client.
 */
#include "core/sshc/dialer.h"

#include <fmt/format.h>

#include <cstdlib>

#include "core/sshc/auth.h"
#include "core/sshc/proxy_command.h"
#include "core/sshc/session.h"
#include "core/sshc/tcp.h"

namespace norvo::sshc {
namespace {

// Shares the pointer without owning the object, so nothing is deleted when the last copy goes. The
// caller must keep the prompter alive as long as the client, since a forwarded agent may still
// hold it after the dial.
std::shared_ptr<Prompter> unowned(Prompter& prompter) { return std::shared_ptr<Prompter>(std::shared_ptr<Prompter>(), &prompter); }

// The order matches the choice in dialHop: a hop after the first goes through the one before it,
// even if it has a ProxyCommand. For hops gw and web, web gets " through " and gw's label.
std::string viaSuffix(const std::vector<Hop>& hops, std::size_t i) {
  if (i > 0) return " through " + hops[i - 1].label();
  if (!hops[i].proxyCommand.empty()) return " with its ProxyCommand";
  return "";
}

}  // namespace

// What a dial has opened so far; closed from the last hop to the first,
// then the agent connections, when the dial fails.
struct Dialer::Opened {
  std::vector<std::unique_ptr<Session>> chain;
  std::vector<std::shared_ptr<AgentClient>> closers;
  std::shared_ptr<Login> login;        // the newest hop's
  std::shared_ptr<AgentClient> agent;  // the newest hop's user agent

  void closeAll() {
    // Each session runs inside a channel of the one before, so closing the first one early would
    // cut off the later ones before they could close.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->close();
    for (const auto& closer : closers) closer->close();
  }
};

base::Result<std::shared_ptr<Client>> Dialer::dial(const base::Context& ctx, const std::vector<Hop>& hops,
                                                   std::shared_ptr<Prompter> prompter) const {
  return dialRoute(ctx, hops, prompter, nullptr);
}

base::Result<std::shared_ptr<Client>> Dialer::dial(const base::Context& ctx, const std::vector<Hop>& hops,
                                                   Prompter& prompter) const {
  return dialRoute(ctx, hops, unowned(prompter), nullptr);
}

base::Result<std::shared_ptr<Client>> Dialer::dialListing(const base::Context& ctx, const std::vector<Hop>& hops,
                                                          Prompter& prompter, std::shared_ptr<Signer> signer) const {
  // The signer takes part in the last hop's login only. With one given, no agent is forwarded
  // either.
  return dialRoute(ctx, hops, unowned(prompter), std::move(signer));
}

base::Result<std::shared_ptr<Client>> Dialer::dialRoute(const base::Context& ctx, const std::vector<Hop>& hops,
                                                        const std::shared_ptr<Prompter>& prompter,
                                                        std::shared_ptr<Signer> signer) const {
  // The code below takes hops.back(), which is undefined for an empty list.
  if (hops.empty()) return base::fail("no host to connect to");
  Opened opened;
  for (std::size_t i = 0; i < hops.size(); ++i) {
    auto session = dialHop(ctx, hops, i, *prompter, signer, opened);
    if (!session) {
      opened.closeAll();
      return std::unexpected(session.error());
    }
    opened.chain.push_back(std::move(*session));
  }
  // Each hop overwrites this, so it is now the last hop's agent, or null if that hop has none.
  auto agent = opened.agent;
  auto client = std::make_shared<Client>(std::move(opened.chain), hops.back(), opened.login,
                                         std::move(opened.closers), agent);
  // Forwarding needs something that can sign, an agent or the device key. It is set up before
  // start(), and tied to the client's lifetime so that it ends with it.
  if (!signer && (agent || keys.device))
    client->setForwarding(
        std::make_shared<ForwardedAgent>(agent, keys.device, hops.back().label(), prompter, client->lifetime()));
  NORVO_TRY(client->start());
  return client;
}

base::Result<std::unique_ptr<Session>> Dialer::dialHop(const base::Context& ctx, const std::vector<Hop>& hops,
                                                       std::size_t i, Prompter& prompter,
                                                       const std::shared_ptr<Signer>& signer, Opened& opened) const {
  const Hop& hop = hops[i];
  const bool last = i + 1 == hops.size();
  const std::string label = hop.label();
  const std::string address = hop.address();
  trace(prompter, kStageReaching, fmt::format("Connecting to {} ({}){}", label, address, viaSuffix(hops, i)));
  const auto began = std::chrono::steady_clock::now();

  base::Result<std::unique_ptr<Transport>> transport = nullptr;
  if (i > 0) {
    // A cancel ends the hop before, which ends the channel's opening with it.
    Session& before = *opened.chain.back();
    auto cancel = ctx.onDone([&before] { before.abort(); });
    // The hop before makes this connection, so the name is resolved and reached from there, not
    // from this machine.
    auto channel = before.openTCP(hop.host, hop.port);
    if (channel) transport = channelTransport(std::move(*channel));
    else transport = std::unexpected(channel.error());
  } else if (!hop.proxyCommand.empty()) {
    // SHELL may be unset, and a string must not be built from a null pointer, so an empty one
    // stands for "no shell given".
    const char* shell = std::getenv("SHELL");
    transport = proxyCommand(hop.proxyCommand, shell != nullptr ? shell : "");
  } else {
    // Zero or less means that no timeout was set. A ConnectTimeout of 7 becomes 7000 ms.
    auto timeout = hop.connectTimeout.count() > 0
                       ? std::chrono::duration_cast<std::chrono::milliseconds>(hop.connectTimeout)
                       : std::chrono::milliseconds(kDefaultConnectTimeout);
    auto fd = dialAgain(ctx, prompter, address, [&] { return connectTCP(ctx, address, timeout); });
    if (fd) transport = socketTransport(*fd);
    else transport = std::unexpected(fd.error());
  }
  if (!transport) {
    // A cancel also shows up as a failed transport. Asking the context first returns the plain
    // cancel, which callers recognise, instead of an error under the host's label.
    if (auto err = ctx.err()) return std::unexpected(*err);
    return base::fail(label, transport.error());
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  trace(prompter, kStageReaching, fmt::format("Reached {} in {} ms", address, took.count()));

  // Shared, because it outlives this call: the login steps record in it what worked or what
  // stopped them, and the last hop's goes on to the client.
  auto login = std::make_shared<Login>();
  LoginSetup setup;
  setup.ctx = ctx;
  setup.prompter = &prompter;
  setup.login = login;
  setup.hop = hop;
  setup.home = home;
  // Earlier hops log in the usual way even when a signer is given. On the last hop the signer
  // replaces both the device key and the agent.
  if (last) setup.only = signer;
  if (!setup.only) {
    setup.device = keys.device;
    // An agent that cannot be reached is no agent: the login goes on without.
    if (!hop.agent.empty()) {
      if (auto agent = AgentClient::connect(hop.agent)) setup.agent = std::move(*agent);
    }
  }
  // Recorded before the handshake, so that a failed login still has its agent connection closed by
  // closeAll().
  if (setup.agent) opened.closers.push_back(setup.agent);
  Handshake hs;
  hs.host = hop.host;
  hs.port = hop.port;
  hs.user = hop.user;
  if (knownHosts) hs.hostKeyAlgorithms = knownHosts->algorithms(hop);
  hs.checkHostKey = [&](const PublicKey& key) -> base::Status {
    // Without a store there is nothing to compare the key with, so the connection is refused
    // instead of trusted.
    if (!knownHosts) return base::fail("no known hosts to check the key against");
    return knownHosts->check(prompter, hop, ctx, key);
  };
  // Uses `setup`, `label` and the prompter by reference. They are locals or arguments of this
  // call, which is enough because the login runs while Session::open does.
  hs.authenticate = [&](ssh_session s, AgentServer& agent) {
    return authenticate(s, agent, setup, [&](const std::string& banner) {
      trace(prompter, kStageLogin, fmt::format("{} says: {}", label, banner));
    });
  };
  auto session = Session::open(ctx, std::move(*transport), std::move(hs));
  if (!session) {
    if (auto err = ctx.err()) return std::unexpected(*err);
    // What stopped the login says more than the session's own error, so it comes first: after
    // three wrong passphrases the user reads that, and not merely that the handshake failed.
    return std::unexpected(loginError(login->stoppedBy().value_or(session.error()), hop));
  }
  trace(prompter, kStageLogin, fmt::format("Logged in to {} {}", label, login->how()));
  // Stored only once the hop is logged in, replacing the previous hop's, so the client gets the
  // login of the host it was dialled for.
  opened.login = login;
  opened.agent = setup.agent;
  return std::move(*session);
}

}  // namespace norvo::sshc
