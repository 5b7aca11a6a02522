#include "core/sshc/client.h"

namespace norvo::sshc {

Client::Client(Hop hop, std::shared_ptr<Login> login, std::unique_ptr<Session> session,
               std::shared_ptr<AgentClient> agent)
    : hop_(std::move(hop)), login_(std::move(login)), agent_(std::move(agent)), session_(std::move(session)) {
  // Waits for the connection's end or for close(), whichever is first.
  watch_ = std::thread([this] {
    base::Context ended = session_->ended();
    auto sub = ended.onDone([life = lifetime_] { life.cancel(); });
    lifetime_.wait();
    close();
  });
}

Client::~Client() {
  close();
  if (watch_.joinable()) watch_.join();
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
  session_->close();
  if (agent_) agent_->close();
}

}  // namespace norvo::sshc
