// One hop's libssh session on its owner thread. libssh is not safe for use
// from two threads at once, so the session, and later its channels, are
// only ever touched by that thread:
//
//   handshake   the owner runs libssh blocking: key exchange, the host-key
//               check (before any user authentication), the login. The
//               caller waits; cancelling its context shuts the pump down,
//               which ends the handshake at once.
//   open        the owner runs libssh non-blocking in an event loop and runs
//               the work posted to it, woken by an eventfd.
//   ended       the connection is gone (the pump or libssh saw it end).
//   closed      the owner thread has disconnected, freed the session and
//               ended; the pump has stopped.
//
// The session speaks over a socketpair that the pump (pump.h) joins to the
// transport. libssh reads neither the user's config nor any known_hosts file
// (SSH_OPTIONS_PROCESS_CONFIG off, SSH_OPTIONS_HOSTKEYS always set).
#pragma once

#include <libssh/libssh.h>

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/sshc/agent.h"
#include "core/sshc/key_lines.h"
#include "core/sshc/pump.h"

namespace norvo::sshc {

// Host-key algorithms accepted when the known hosts name none for a host.
inline constexpr const char* kDefaultHostKeyAlgorithms =
    "ssh-ed25519,ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256";

// What one hop's handshake needs.
struct Handshake {
  std::string host;  // the name libssh is told; the stream is already connected
  int port = 22;
  std::string user;
  std::vector<std::string> hostKeyAlgorithms;  // empty: kDefaultHostKeyAlgorithms
  // Accepts the host's key or says why not; runs before any authentication.
  std::function<base::Status(const PublicKey&)> checkHostKey;
  // Logs in; the agent is the in-process one libssh was given.
  std::function<base::Status(ssh_session, AgentServer&)> authenticate;
};

class Session {
 public:
  // Runs the handshake and login over `transport` (taken, closed in any
  // case) on a new owner thread, and returns once logged in.
  [[nodiscard]] static base::Result<std::unique_ptr<Session>> open(const base::Context& ctx, int transport,
                                                                   Handshake handshake);
  // Closes. Must not run on the owner thread.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs `work` on the owner thread, in order; false once the session ended.
  bool post(std::function<void(ssh_session)> work);
  // Done when the connection has ended.
  const base::Context& ended() const { return pump_->ended(); }
  // Bytes that came from the host so far.
  std::uint64_t inbound() const { return pump_->inbound(); }
  // Disconnects and waits for the owner thread and the pump; repeatable.
  // From the owner thread it only asks the loop to end.
  void close();

 private:
  explicit Session(int transport);
  void run(const base::Context& ctx, Handshake handshake, std::promise<base::Status>& started);
  base::Status handshake(const base::Context& ctx, ssh_session s, const Handshake& hs);
  void loop(ssh_session s);
  void drain(ssh_session s);

  std::unique_ptr<Pump> pump_;
  AgentServer agent_;
  int wake_ = -1;  // eventfd
  std::mutex mu_;
  std::deque<std::function<void(ssh_session)>> work_;  // mu_
  bool stopping_ = false;                              // mu_
  int sessionEnd_ = -1;  // the owner's: closed after libssh let go of it
  std::thread owner_;
};

}  // namespace norvo::sshc
