// A logged-in SSH connection chain: the libssh sessions of every hop, first
// hop first, the last being the destination, with what closes with them.
// A client is open until close() runs (by its holder; by itself when any
// hop's stream ends, when three keepalives in a row go unanswered, or when
// a probe fails), then closed for good: lifetime() is cancelled as closing
// starts, done() once everything is closed. close() is safe from any
// thread, any number of times; it closes the hops from the last to the
// first, then the closers (the connections to the user's agent).
//
// The operations on the host act on the last hop; any number of threads
// may use them at once.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/thread.h"
#include "core/sshc/agent.h"
#include "core/sshc/channel.h"
#include "core/sshc/forwarded_agent.h"
#include "core/sshc/login.h"
#include "core/sshc/route.h"
#include "core/sshc/session.h"

namespace norvo::sshc {

// The keepalive interval when the last hop names no ServerAliveInterval.
inline constexpr std::chrono::seconds kDefaultAliveInterval{15};
// Unanswered keepalives in a row that close the client.
inline constexpr int kKeepaliveMisses = 3;

class Client {
 public:
  // Takes the logged-in sessions, first hop first; `hop` and `login` are the
  // last hop's. `agent` is the user's agent of the last hop's login, if any.
  Client(std::vector<std::unique_ptr<Session>> chain, Hop hop, std::shared_ptr<Login> login,
         std::vector<std::shared_ptr<AgentClient>> closers, std::shared_ptr<AgentClient> agent);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the watch on the chain and the keepalive; the dialer calls it once.
  // Without a thread for them the client is closed and the refusal returned.
  [[nodiscard]] base::Status start();
  // The agent the host may reach; without one forwardAgent() fails. Before start().
  void setForwarding(std::shared_ptr<ForwardedAgent> forwarding) { forwarding_ = std::move(forwarding); }

  const Hop& hop() const { return hop_; }
  const std::shared_ptr<Login>& login() const { return login_; }
  // The user's agent that the last hop's login used; none when there was none.
  const std::shared_ptr<AgentClient>& agent() const { return agent_; }
  // Done once the client has closed.
  const base::Context& done() const { return done_; }
  // Cancelled when the client starts closing; questions asked on its behalf end with it.
  const base::Context& lifetime() const { return lifetime_; }
  // The number of hops.
  std::size_t hops() const { return chain_.size(); }
  // The last hop's session; work on it runs on its owner thread.
  Session& session() { return *chain_.back(); }
  void close();
  // Probes the connection once; closes the client when no answer comes within
  // `timeout` or the connection fails.
  void check(std::chrono::milliseconds timeout);

  // A new session channel on the last hop.
  [[nodiscard]] base::Result<std::shared_ptr<Channel>> newSession();
  // A TCP connection to host:port as seen from the last hop.
  [[nodiscard]] base::Result<std::shared_ptr<Channel>> dialTCP(const std::string& host, int port);
  // Makes the client serve the agent channels the host opens, once; every
  // call returns the first call's outcome: kNoAgentToForward without an agent.
  [[nodiscard]] base::Status forwardAgent();
  // forwardAgent(), then asks the host to forward the agent on `session`.
  [[nodiscard]] base::Status forwardAgentTo(Channel& session);

 private:
  void closeAll();
  void keepAlive();

  const Hop hop_;
  const std::shared_ptr<Login> login_;
  const std::shared_ptr<AgentClient> agent_;
  std::shared_ptr<ForwardedAgent> forwarding_;
  std::mutex mu_;  // chain_ and closers_
  const std::vector<std::unique_ptr<Session>> chain_;
  std::vector<std::shared_ptr<AgentClient>> closers_;
  base::Context lifetime_ = base::Context::withCancel(base::Context::background());
  base::Context done_ = base::Context::withCancel(base::Context::background());
  std::once_flag closeOnce_;
  std::once_flag forwardOnce_;
  base::Status forwardOK_;
  std::vector<base::Context::Subscription> watches_;
  base::Thread watch_, keepAlive_;
};

}  // namespace norvo::sshc
