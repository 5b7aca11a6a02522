#include "core/sshc/session.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "core/sshc/key_files.h"

namespace norvo::sshc {
namespace {

using namespace std::chrono_literals;

// How long a closing session waits for its goodbye to leave.
constexpr auto kFlushOnClose = 1s;

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

base::Error sshError(ssh_session s) { return base::Error(ssh_get_error(s)); }

}  // namespace

Session::Session(int transport) : pump_(std::make_unique<Pump>(transport)) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

base::Result<std::unique_ptr<Session>> Session::open(const base::Context& ctx, int transport, Handshake handshake) {
  std::unique_ptr<Session> session(new Session(transport));
  if (!session->pump_->ok() || session->wake_ < 0) return base::failErrno("making the session's socketpair", errno);
  std::promise<base::Status> started;
  auto status = started.get_future();
  {
    // A cancelled request ends the stream under the handshake.
    Pump* pump = session->pump_.get();
    auto cancel = ctx.onDone([pump] { pump->shutdown(); });
    Session* s = session.get();
    session->owner_ = std::thread(
        [s, ctx, hs = std::move(handshake), &started]() mutable { s->run(ctx, std::move(hs), started); });
    auto result = status.get();
    if (!result) return std::unexpected(result.error());  // the session closes as it goes
  }
  return session;
}

Session::~Session() {
  close();
  if (wake_ >= 0) ::close(wake_);
}

bool Session::post(std::function<void(ssh_session)> work) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || pump_->ended().done()) return false;
    work_.push_back(std::move(work));
  }
  std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
  return true;
}

void Session::close() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
  if (!owner_.joinable() || owner_.get_id() == std::this_thread::get_id()) return;
  owner_.join();
  // libssh closed its end when it freed the session: the pump ends once the
  // goodbye has left, or is cut short.
  pump_->ended().waitFor(kFlushOnClose);
  pump_->shutdown();
}

void Session::run(const base::Context& ctx, Handshake hs, std::promise<base::Status>& started) {
  ssh_session s = ssh_new();
  base::Status status = s != nullptr ? handshake(ctx, s, hs) : base::fail("libssh could not make a session");
  if (!status) {
    if (s != nullptr) ssh_free(s);
    if (sessionEnd_ >= 0) ::close(sessionEnd_);
    pump_->shutdown();
    started.set_value(std::move(status));
    return;
  }
  started.set_value({});
  loop(s);
  ssh_disconnect(s);
  ssh_free(s);
  ::close(sessionEnd_);
}

base::Status Session::handshake(const base::Context& ctx, ssh_session s, const Handshake& hs) {
  (void)ctx;
  bool no = false;
  // libssh uses this end but leaves closing it to us; it frees the agent's.
  socket_t fd = sessionEnd_ = pump_->takeSessionEnd();
  if (ssh_options_set(s, SSH_OPTIONS_FD, &fd) != SSH_OK) return std::unexpected(sshError(s));
  unsigned int port = static_cast<unsigned int>(hs.port);
  std::string algorithms = hs.hostKeyAlgorithms.empty() ? kDefaultHostKeyAlgorithms : joined(hs.hostKeyAlgorithms);
  if (ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_HOST, hs.host.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_PORT, &port) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_USER, hs.user.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, algorithms.c_str()) != SSH_OK)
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
  struct Wake {
    Session* self;
    ssh_session s;
  } wake{this, s};
  ssh_event_add_fd(
      event, wake_, POLLIN,
      [](socket_t fd, int, void* data) {
        std::uint64_t n;
        while (::read(fd, &n, sizeof n) > 0) {
        }
        auto* w = static_cast<Wake*>(data);
        w->self->drain(w->s);
        return 0;
      },
      &wake);
  bool stopped = false;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      stopped = stopping_;
    }
    if (stopped) break;
    int rc = ssh_event_dopoll(event, -1);
    if (rc == SSH_ERROR || ssh_is_connected(s) == 0) break;
  }
  // The connection has ended by itself: tell whoever watches it.
  if (!stopped) pump_->shutdown();
  drain(s);
  ssh_event_remove_fd(event, wake_);
  ssh_event_remove_session(event, s);
  ssh_event_free(event);
}

void Session::drain(ssh_session s) {
  for (;;) {
    std::function<void(ssh_session)> work;
    {
      std::lock_guard lock(mu_);
      if (work_.empty()) return;
      work = std::move(work_.front());
      work_.pop_front();
    }
    work(s);
  }
}

}  // namespace norvo::sshc
