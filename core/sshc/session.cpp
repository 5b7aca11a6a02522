#include "core/sshc/session.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include <libssh/server.h>  // ssh_send_keepalive, which clients use too

#include "core/sshc/key_files.h"

namespace norvo::sshc {
namespace {

using namespace std::chrono_literals;

// How long a closing session waits for its goodbye to leave.
constexpr auto kFlushOnClose = 1s;
// Polls at most before the goodbye, waiting for one that finds nothing to do.
constexpr int kQuietRounds = 16;
// A host streaming output (a `cat` of a large file) sends each few KiB as
// soon as it has them, and an owner that waits again after each wakes for
// every one: on the host's own cores each wake-up, with its polls, reads of
// 4 KiB and acknowledgements, was taken from the host's output. So once a
// wait follows this much, the next burst is let gather, while work from
// other threads still wakes the loop at once. Only for sessions whose
// channels hand their bytes to their readers themselves (shells,
// commands): the channels the owner moves carry forwards and transfers
// whose exchanges wait on each answer, and a forward's thousand short
// connections took 0.4-0.8 s longer, its 256 MB 8-16 % longer.
constexpr std::uint64_t kStreaming = 8 * 1024;
// On a TCP socket the kernel says when this much has come (SO_RCVLOWAT),
// so a burst may gather for longer without the host waiting on our
// window: libssh opens it again once less than 640,000 bytes are left,
// and the owner wakes well before that however fast the link. A 200 MB
// stream woke the owner a quarter as often as with a blind millisecond's
// wait, and the client's CPU fell by a tenth. Elsewhere (a ProxyCommand's
// or a jump's socketpair, where the kernel ignores the mark) the wait is a
// blind millisecond.
constexpr int kGatherBytes = 256 * 1024;
constexpr auto kGatherSocket = std::chrono::milliseconds(4);
constexpr auto kGather = std::chrono::microseconds(1000);

std::string algorithmList(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

base::Error sshError(ssh_session s) { return base::Error(ssh_get_error(s)); }

// AES-GCM ahead of ChaCha20-Poly1305 on a processor with AES and carry-less
// multiply instructions: there the host encrypts a bulk stream in about
// two thirds of the time (a forward's 256 MB: its sshd spent 370 ms of CPU
// rather than 560). Elsewhere libssh's own order, which puts ChaCha20 first.
const char* preferredCiphers() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul"))
    return "aes128-gcm@openssh.com,aes256-gcm@openssh.com,chacha20-poly1305@openssh.com,"
           "aes256-ctr,aes192-ctr,aes128-ctr";
#endif
  return nullptr;
}

// A write that fails on a dead socket has libssh close it while the session
// still counts as connected; no read can then tell the loop, and every
// request after it would fail on the same dead connection.
bool connectionGone(ssh_session s) {
  return ssh_is_connected(s) == 0 || (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0;
}

// Waits a moment for work posted to the owner (left for the loop to take),
// but not for the socket: the host's bytes gather in the meantime, until
// enough have come when `socket` is a TCP socket (-1 otherwise).
void gather(int wakeFd, int socket) {
  pollfd fds[2] = {{wakeFd, POLLIN, 0}, {socket, POLLIN, 0}};
  int mark = 0;
  if (socket >= 0) {
    // A mark above half the receive buffer would make the kernel grow the
    // buffer and clamp the TCP window to the mark: keep well below it.
    int buffer = 0;
    socklen_t size = sizeof buffer;
    if (::getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &buffer, &size) == 0) mark = std::min(kGatherBytes, buffer / 4);
    if (mark > 1 && ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) != 0) mark = 0;
  }
  const auto limit = mark > 1 ? std::chrono::nanoseconds(kGatherSocket) : std::chrono::nanoseconds(kGather);
  const timespec wait{0, limit.count()};
  (void)::ppoll(fds, mark > 1 ? 2 : 1, &wait, nullptr);
  if (mark > 1) {
    // libssh's own polls must see every byte again.
    const int one = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  }
}

}  // namespace

Session::Session(std::unique_ptr<Transport> transport) : pump_(std::make_unique<Pump>(std::move(transport))) {}

base::Result<std::unique_ptr<Session>> Session::open(const base::Context& ctx, std::unique_ptr<Transport> transport,
                                                     Handshake handshake) {
  std::unique_ptr<Session> session(new Session(std::move(transport)));
  NORVO_TRY(session->pump_->ready());
  NORVO_TRY(session->agent_.ready());
  if (!session->owner_->ok()) return base::failErrno("making the session's wake-up", errno);
  std::promise<base::Status> started;
  auto status = started.get_future();
  {
    // A cancelled request ends the stream under the handshake.
    Pump* pump = session->pump_.get();
    auto cancel = ctx.onDone([pump] { pump->shutdown(); });
    Session* s = session.get();
    auto owner = base::Thread::start(
        [s, ctx, hs = std::move(handshake), &started]() mutable { s->run(ctx, std::move(hs), started); });
    if (!owner) {
      pump->shutdown();
      return std::unexpected(owner.error());
    }
    session->thread_ = std::move(*owner);
    auto result = status.get();
    if (!result) return std::unexpected(result.error());  // the session closes as it goes
  }
  return session;
}

Session::~Session() { close(); }

base::Result<std::shared_ptr<Channel>> Session::openSession() {
  return owner_->openChannel([](ssh_channel ch) { return ssh_channel_open_session(ch); });
}

base::Result<std::shared_ptr<Channel>> Session::openTCP(const std::string& host, int port) {
  return owner_->openChannel(
      [host, port](ssh_channel ch) { return ssh_channel_open_forward(ch, host.c_str(), port, "127.0.0.1", 0); });
}

void Session::sendKeepalive() {
  // In non-blocking mode libssh sends a new global request only once the
  // answer to the last one was collected, and a call that collects sends
  // nothing: the second call sends when the first only collected.
  post([](ssh_session s) {
    ssh_send_keepalive(s);
    ssh_send_keepalive(s);
  });
}

void Session::acceptAgentChannels(std::function<void(std::shared_ptr<Channel>)> accept) {
  post([this, accept = std::move(accept)](ssh_session s) mutable {
    acceptAgent_ = std::move(accept);
    ssh_callbacks_init(&callbacks_);
    callbacks_.userdata = this;
    callbacks_.channel_open_request_auth_agent_function = onAgentChannel;
    ssh_set_callbacks(s, &callbacks_);
  });
}

ssh_channel Session::onAgentChannel(ssh_session s, void* self) {
  auto* session = static_cast<Session*>(self);
  ssh_channel channel = ssh_channel_new(s);
  if (channel == nullptr) return nullptr;
  session->acceptAgent_(session->owner_->adopt(channel));
  return channel;
}

void Session::close() {
  owner_->stop();
  if (!thread_.joinable() || thread_.id() == std::this_thread::get_id()) return;
  thread_.join();
  // libssh closed its end when it freed the session: the pump ends once the
  // goodbye has left (over a channel: once the host has ended its side
  // after it), or is cut short.
  pump_->ended().waitFor(kFlushOnClose);
  pump_->stop();
}

void Session::run(const base::Context& ctx, Handshake hs, std::promise<base::Status>& started) {
  pthread_setname_np(pthread_self(), "sshc-owner");
  ssh_session s = ssh_new();
  base::Status status = s != nullptr ? handshake(ctx, s, hs) : base::fail("libssh could not make a session");
  if (!status) {
    release(s);
    pump_->shutdown();
    started.set_value(std::move(status));
    return;
  }
  started.set_value({});
  loop(s);
  ssh_disconnect(s);
  release(s);
}

void Session::release(ssh_session s) {
  // libssh closes the socket it was given when it is freed while still
  // holding it (after a failed handshake); a disconnect lets go of it
  // unclosed. Closing it twice could close another thread's new descriptor.
  const bool libsshCloses = s != nullptr && sessionEnd_ >= 0 && ssh_get_fd(s) == sessionEnd_;
  if (s != nullptr) ssh_free(s);
  if (sessionEnd_ >= 0 && !libsshCloses) ::close(sessionEnd_);
  pump_->sessionClosed();
}

base::Status Session::handshake(const base::Context& ctx, ssh_session s, const Handshake& hs) {
  (void)ctx;
  bool no = false;
  // libssh uses this end but leaves closing it to us; it frees the agent's.
  socket_t fd = sessionEnd_ = pump_->takeSessionEnd();
  if (ssh_options_set(s, SSH_OPTIONS_FD, &fd) != SSH_OK) return std::unexpected(sshError(s));
  unsigned int port = static_cast<unsigned int>(hs.port);
  std::string algorithms = hs.hostKeyAlgorithms.empty() ? kDefaultHostKeyAlgorithms : algorithmList(hs.hostKeyAlgorithms);
  if (ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_HOST, hs.host.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_PORT, &port) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_USER, hs.user.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, algorithms.c_str()) != SSH_OK)
    return std::unexpected(sshError(s));
  if (const char* ciphers = preferredCiphers();
      ciphers != nullptr && (ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, ciphers) != SSH_OK ||
                             ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, ciphers) != SSH_OK))
    return std::unexpected(sshError(s));
  if (int agent = agent_.takeClientEnd(); agent >= 0 && ssh_set_agent_socket(s, agent) != SSH_OK) ::close(agent);
  if (ssh_connect(s) != SSH_OK) {
    if (ssh_get_serverbanner(s) == nullptr) return base::fail("no SSH greeting from the host", sshError(s));
    return std::unexpected(sshError(s));
  }
  ssh_key presented = nullptr;
  if (ssh_get_server_publickey(s, &presented) != SSH_OK) return std::unexpected(sshError(s));
  auto key = publicOf(presented);
  ssh_key_free(presented);
  if (!key) return std::unexpected(key.error());
  NORVO_TRY(hs.checkHostKey(*key));
  return hs.authenticate(s, agent_);
}

void Session::loop(ssh_session s) {
  ssh_set_blocking(s, 0);
  ssh_event event = ssh_event_new();
  ssh_event_add_session(event, s);
  // libssh polls every descriptor of the event inside its own calls too, so
  // a wake may be taken while the owner is busy: the flag keeps it.
  bool woken = false;
  ssh_event_add_fd(
      event, owner_->wakeFd(), POLLIN,
      [](socket_t fd, int, void* flag) {
        std::uint64_t n;
        while (::read(fd, &n, sizeof n) > 0) {
        }
        *static_cast<bool*>(flag) = true;
        return 0;
      },
      &woken);
  owner_->setEvent(event);
  ssh_set_counters(s, &counted_, nullptr);
  std::uint64_t inboundAtWait = 0;
  bool stopped = false;
  for (;;) {
    woken = false;
    owner_->turn(s);
    if (owner_->stopping()) {
      stopped = true;
      break;
    }
    if (connectionGone(s)) break;
    if (woken) continue;
    // The host's bytes are gathered while more are ready, and handed on
    // (readers woken, relays sent on) once nothing is.
    int rc = ssh_event_dopoll(event, 0);
    if (rc == SSH_AGAIN) {
      owner_->idle();
      // What came is acknowledged before waiting for more: a host may be
      // holding its next packet back until it is.
      pump_->sessionRead();
      // Not while libssh holds bytes of ours the socket did not take: they
      // wait for the socket's room, which only the event's poll sees.
      if (counted_.in_bytes - inboundAtWait >= kStreaming && (ssh_get_poll_flags(s) & SSH_WRITE_PENDING) == 0 &&
          !owner_->movesChannels())
        gather(owner_->wakeFd(), pump_->readsSocket() ? sessionEnd_ : -1);
      inboundAtWait = counted_.in_bytes;
      rc = ssh_event_dopoll(event, -1);
    }
    if (rc == SSH_ERROR || connectionGone(s)) break;
  }
  // The connection has ended by itself: tell whoever watches it.
  if (!stopped) pump_->shutdown();
  // What the channels were given before the close goes out with it: the
  // goodbye of a later hop travels in one of them.
  if (stopped) owner_->turn(s);
  owner_->end(s, base::Error(kConnectionEnded));
  if (stopped) {
    // libssh writes a packet at once only when its last poll found the
    // socket writable with nothing queued, and queues it otherwise; a
    // queued goodbye would be lost when the session is freed. So: drain the
    // queue, then poll until a round finds nothing to do (a packet that
    // came meanwhile, such as the host's answer to a channel's close, may
    // have had libssh write again), then say goodbye.
    ssh_blocking_flush(s, static_cast<int>(std::chrono::milliseconds(kFlushOnClose).count()));
    for (int round = 0; round < kQuietRounds && ssh_event_dopoll(event, 0) == SSH_OK; ++round) {
    }
    ssh_disconnect(s);
  }
  owner_->setEvent(nullptr);
  ssh_set_counters(s, nullptr, nullptr);
  ssh_event_remove_fd(event, owner_->wakeFd());
  ssh_event_remove_session(event, s);
  ssh_event_free(event);
}

}  // namespace norvo::sshc
