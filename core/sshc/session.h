// One hop's libssh session on its owner thread. libssh is not safe for use
// from two threads at once, so the session, and later its channels, are
// only ever touched by that thread:
//
//   handshake   the owner runs libssh blocking: key exchange, the host-key
//               check (before any user authentication), the login. The
//               caller waits; cancelling its context shuts the pump down,
//               which ends the handshake at once.
//   open        the owner runs libssh non-blocking in an event loop: the
//               work posted to it (woken by an eventfd), the steps that wait
//               for the host's answers, and the bytes of every channel
//               (owner.h, channel.h).
//   ended       the connection is gone (the pump or libssh saw it end).
//   closed      the owner thread has disconnected, freed the session and
//               ended; the pump has stopped.
//
// The session speaks over a first hop's TCP socket itself, or over a
// socketpair that the pump (pump.h) joins to the transport. libssh reads neither the user's config nor any known_hosts file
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
#include "base/thread.h"
#include "core/sshc/agent.h"
#include "core/sshc/channel.h"
#include "core/sshc/key_lines.h"
#include "core/sshc/owner.h"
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
  [[nodiscard]] static base::Result<std::unique_ptr<Session>> open(const base::Context& ctx,
                                                                   std::unique_ptr<Transport> transport,
                                                                   Handshake handshake);
  // Closes. Must not run on the owner thread.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs `work` on the owner thread, in order; false once the session ended.
  bool post(std::function<void(ssh_session)> work) { return owner_->post(std::move(work)); }
  // The shared side of the owner thread: steps and channels.
  Owner& owner() { return *owner_; }
  // A new session channel.
  [[nodiscard]] base::Result<std::shared_ptr<Channel>> openSession();
  // A TCP connection to host:port made by the host (a direct-tcpip channel).
  [[nodiscard]] base::Result<std::shared_ptr<Channel>> openTCP(const std::string& host, int port);
  // Sends OpenSSH's keepalive request with a reply wanted; its answer, a
  // refusal included, shows as inbound bytes.
  void sendKeepalive();
  // From now on, every agent channel the host opens goes to `accept`, on the
  // owner thread: it must not block.
  void acceptAgentChannels(std::function<void(std::shared_ptr<Channel>)> accept);
  // Waits up to `timeout` for more than `seen` inbound bytes (see Pump::waitInbound).
  bool waitInbound(std::uint64_t seen, base::Clock::duration timeout, const base::Context& stop) {
    return pump_->waitInbound(seen, timeout, stop);
  }
  // Done when the connection has ended.
  const base::Context& ended() const { return pump_->ended(); }
  // Bytes that came from the host so far.
  std::uint64_t inbound() const { return pump_->inbound(); }
  // Ends the stream under the session at once, as a broken transport would.
  void abort() { pump_->shutdown(); }
  // Disconnects and waits for the owner thread and the pump; repeatable.
  // From the owner thread it only asks the loop to end.
  void close();

 private:
  explicit Session(std::unique_ptr<Transport> transport);
  void run(const base::Context& ctx, Handshake handshake, std::promise<base::Status>& started);
  base::Status handshake(const base::Context& ctx, ssh_session s, const Handshake& hs);
  void loop(ssh_session s);
  // Frees the session and closes its end of the socketpair, once.
  void release(ssh_session s);
  static ssh_channel onAgentChannel(ssh_session s, void* self);

  std::unique_ptr<Pump> pump_;
  AgentServer agent_;
  std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
  int sessionEnd_ = -1;  // the owner's: closed after libssh let go of it
  // The owner thread's alone:
  ssh_callbacks_struct callbacks_{};
  // libssh counts the socket's bytes here while the loop runs.
  ssh_counter_struct counted_{};
  std::function<void(std::shared_ptr<Channel>)> acceptAgent_;
  base::Thread thread_;  // the owner thread
};

}  // namespace norvo::sshc
