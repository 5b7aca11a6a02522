#include "core/sshc/client.h"

#include "base/thread.h"

namespace norvo::sshc {

Client::Client(std::vector<std::unique_ptr<Session>> chain, Hop hop, std::shared_ptr<Login> login,
               std::vector<std::shared_ptr<AgentClient>> closers, std::shared_ptr<AgentClient> agent)
    : hop_(std::move(hop)),
      login_(std::move(login)),
      agent_(std::move(agent)),
      chain_(std::move(chain)),
      closers_(std::move(closers)) {}

Client::~Client() {
  close();
  if (watch_.joinable()) watch_.join();
  if (keepAlive_.joinable()) keepAlive_.join();
}

base::Status Client::start() {
  // Any hop's stream that ends breaks the chain.
  for (const auto& session : chain_) watches_.push_back(session->ended().onDone([life = lifetime_] { life.cancel(); }));
  auto started = [this]() -> base::Status {
    NORVO_ASSIGN_OR_RETURN(watch_, base::Thread::start([this] {
      lifetime_.wait();
      close();
    }));
    NORVO_ASSIGN_OR_RETURN(keepAlive_, base::Thread::start([this] { keepAlive(); }));
    return {};
  }();
  if (!started) close();
  return started;
}

void Client::close() {
  std::call_once(closeOnce_, [this] {
    lifetime_.cancel();
    closeAll();
    done_.cancel();
  });
}

void Client::closeAll() {
  std::lock_guard lock(mu_);
  for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) (*it)->close();
  for (const auto& closer : closers_) closer->close();
}

// A keepalive every interval; any byte from the host after it was sent
// answers it (sshd's refusal is a packet too). The pump's end is the
// transport error.
void Client::keepAlive() {
  using Clock = base::Clock;
  const auto interval =
      hop_.aliveInterval.count() > 0 ? Clock::duration(hop_.aliveInterval) : Clock::duration(kDefaultAliveInterval);
  Session& last = session();
  auto tick = Clock::now() + interval;
  int misses = 0;
  for (;;) {
    if (lifetime_.waitFor(tick - Clock::now())) return;
    const std::uint64_t seen = last.inbound();
    last.sendKeepalive();
    tick += interval;
    const bool answered = last.waitInbound(seen, tick - Clock::now(), lifetime_);
    if (lifetime_.done()) return;
    if (last.ended().done()) break;
    if (answered) {
      misses = 0;
    } else if (++misses >= kKeepaliveMisses) {
      break;
    }
  }
  close();
}

void Client::check(std::chrono::milliseconds timeout) {
  if (lifetime_.done()) return;
  Session& last = session();
  const std::uint64_t seen = last.inbound();
  last.sendKeepalive();
  const bool answered = last.waitInbound(seen, timeout, lifetime_);
  if (lifetime_.done()) return;
  if (!answered || last.ended().done()) close();
}

base::Result<std::shared_ptr<Channel>> Client::newSession() { return session().openSession(); }

base::Result<std::shared_ptr<Channel>> Client::dialTCP(const std::string& host, int port) {
  return session().openTCP(host, port);
}

base::Status Client::forwardAgent() {
  std::call_once(forwardOnce_, [this] {
    if (!forwarding_) {
      forwardOK_ = base::fail(kNoAgentToForward);
      return;
    }
    // One thread per agent channel, holding only the agent and the channel,
    // so several questions may be open at once; each ends with its channel.
    // A channel that gets no thread is closed: the host's program hears
    // that the agent is not there this time.
    session().acceptAgentChannels([agent = forwarding_](std::shared_ptr<Channel> channel) {
      if (!base::startThread([agent, channel] { agent->serve(*channel); })) channel->close();
    });
  });
  return forwardOK_;
}

base::Status Client::forwardAgentTo(Channel& session) {
  NORVO_TRY(forwardAgent());
  auto asked = session.requestAgentForwarding();
  if (!asked) return base::fail("the host refused to forward the agent", asked.error());
  return {};
}

}  // namespace norvo::sshc
