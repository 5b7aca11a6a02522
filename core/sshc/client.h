// A logged-in SSH connection: the libssh session of the last hop (the
// destination), with what closes with it. A client is open until close()
// runs (by its holder, or by itself when its connection ends), then closed
// for good: lifetime() is cancelled as closing starts, done() once
// everything is closed. close() is safe from any thread, any number of times.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/context.h"
#include "core/sshc/agent.h"
#include "core/sshc/login.h"
#include "core/sshc/route.h"
#include "core/sshc/session.h"

namespace norvo::sshc {

class Client {
 public:
  // Takes the logged-in session of `hop`; `closers` close after it. Starts
  // the watch that closes the client when the connection ends.
  Client(Hop hop, std::shared_ptr<Login> login, std::unique_ptr<Session> session,
         std::shared_ptr<AgentClient> agent);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Hop& hop() const { return hop_; }
  const std::shared_ptr<Login>& login() const { return login_; }
  // The user's agent that the login used; none when there was none.
  const std::shared_ptr<AgentClient>& agent() const { return agent_; }
  // Done once the client has closed.
  const base::Context& done() const { return done_; }
  // Cancelled when the client starts closing; questions asked on its behalf end with it.
  const base::Context& lifetime() const { return lifetime_; }
  // The last hop's session; work on it runs on its owner thread.
  Session& session() { return *session_; }
  void close();

 private:
  void closeAll();

  const Hop hop_;
  const std::shared_ptr<Login> login_;
  const std::shared_ptr<AgentClient> agent_;
  std::mutex mu_;  // chain and closers
  std::unique_ptr<Session> session_;
  base::Context lifetime_ = base::Context::withCancel(base::Context::background());
  base::Context done_ = base::Context::withCancel(base::Context::background());
  std::once_flag closeOnce_;
  std::thread watch_;
};

}  // namespace norvo::sshc
