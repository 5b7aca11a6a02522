#include "core/sshc/channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/sshc/owner.h"
#include "core/sshc/pump.h"

namespace norvo::sshc {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Rounds of one turn before the owner polls again.
constexpr int kRounds = 64;
// A relay sends on to its session in pieces of this much while more keeps
// coming, and everything it holds once the owner is about to wait: libssh
// hands over a few KiB per poll, and a send for each woke the session's
// owner thread as often.
constexpr std::size_t kRelayBatch = 64 * 1024;
// A reader hears of the host's data once kWakeBatch waits, once the owner
// has nothing else to do, or after this many turns.
constexpr int kQuietTurns = 8;
// How long a relay that ends waits for the session to take the host's last bytes.
constexpr auto kRelayLastWords = std::chrono::seconds(1);

// The turn after the poll acts on it; a recv that would block is left out until then.
int onRelayReady(socket_t, int revents, void* relay) {
  if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0) static_cast<Relay*>(relay)->readable = true;
  return 0;
}

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

void onExitStatus(ssh_session, ssh_channel, int status, void* data) {
  auto* c = static_cast<ChannelState*>(data);
  std::lock_guard lock(c->mu);
  c->exit.status = status;
}

void onExitSignal(ssh_session, ssh_channel, const char* signal, int core, const char*, const char*, void* data) {
  auto* c = static_cast<ChannelState*>(data);
  std::lock_guard lock(c->mu);
  c->exit.signal = signal != nullptr ? signal : "";
  c->exit.coreDumped = core != 0;
}

// Marks the channel gone and wakes every wait on it.
void markClosed(ChannelState& c, std::optional<base::Error> why) {
  std::lock_guard lock(c.mu);
  if (!c.closed && why && !(c.inEnd && c.errEnd)) c.error = std::move(why);
  c.closed = true;
  c.cv.notify_all();
}

}  // namespace

// ---- the owner's side ----

struct Owner::Waiter {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  base::Status status;

  void finish(base::Status s) {
    std::lock_guard lock(mu);
    done = true;
    status = std::move(s);
    cv.notify_all();
  }
};

// Its pages are touched only as far as reads fill it.
Owner::Owner() : scratch_(std::make_unique_for_overwrite<char[]>(kScratch)) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

Owner::~Owner() {
  if (wake_ >= 0) ::close(wake_);
}

bool Owner::post(std::function<void(ssh_session)> work) {
  {
    std::lock_guard lock(mu_);
    if (stopping_ || ended_) return false;
    work_.push_back(std::move(work));
  }
  wake();
  return true;
}

void Owner::wake() {
  std::uint64_t one = 1;
  (void)::write(wake_, &one, sizeof one);
}

base::Status Owner::call(Step step) {
  auto waiter = std::make_shared<Waiter>();
  bool posted = post([this, step = std::move(step), waiter](ssh_session) mutable {
    pending_.push_back({std::move(step), std::move(waiter)});
  });
  if (!posted) return base::fail(kConnectionEnded);
  std::unique_lock lock(waiter->mu);
  waiter->cv.wait(lock, [&] { return waiter->done; });
  return waiter->status;
}

base::Result<std::shared_ptr<Channel>> Owner::openChannel(std::function<int(ssh_channel)> open) {
  auto state = std::make_shared<ChannelState>();
  auto self = shared_from_this();
  NORVO_TRY(call([this, state, open = std::move(open)](ssh_session s) {
    if (state->channel == nullptr) state->channel = ssh_channel_new(s);
    if (state->channel == nullptr) return SSH_ERROR;
    int rc = open(state->channel);
    if (rc == SSH_ERROR) {
      ssh_channel_free(state->channel);
      state->channel = nullptr;
    } else if (rc == SSH_OK) {
      adopt(state);
    }
    return rc;
  }));
  return std::make_shared<Channel>(std::move(self), std::move(state));
}

std::shared_ptr<Channel> Owner::adopt(ssh_channel channel) {
  auto state = std::make_shared<ChannelState>();
  state->channel = channel;
  adopt(state);
  return std::make_shared<Channel>(shared_from_this(), std::move(state));
}

bool Owner::relay(const std::shared_ptr<ChannelState>& state, int fd, std::shared_ptr<PumpMeter> meter) {
  bool posted = post([this, state, fd, meter](ssh_session) {
    ChannelState& c = *state;
    auto r = std::make_unique<Relay>();
    r->fd = fd;
    r->meter = meter;
    bool open;
    {
      // What came before the relay started goes first, even from a channel
      // already gone: it may say why.
      std::lock_guard lock(c.mu);
      std::swap(r->toSession, c.in);
      open = !c.closed && !c.wantClose && c.channel != nullptr && event_ != nullptr;
    }
    meter->received(r->toSession.size());
    c.relay = std::move(r);
    if (open) pollRelay(c);
    else endRelay(c);
  });
  if (!posted) ::close(fd);
  return posted;
}

void Owner::adopt(const std::shared_ptr<ChannelState>& state) {
  ssh_callbacks_init(&state->callbacks);
  state->callbacks.userdata = state.get();
  state->callbacks.channel_exit_status_function = onExitStatus;
  state->callbacks.channel_exit_signal_function = onExitSignal;
  ssh_add_channel_callbacks(state->channel, &state->callbacks);
  channels_.push_back(state);
}

void Owner::turn(ssh_session s) {
  for (;;) {
    std::function<void(ssh_session)> work;
    {
      std::lock_guard lock(mu_);
      if (work_.empty()) break;
      work = std::move(work_.front());
      work_.pop_front();
    }
    work(s);
  }
  // libssh reads packets inside any call, so a step's answer or a
  // channel's bytes may arrive while another is served: go round until a
  // round gets nowhere, since the next poll would not report what libssh
  // has already read.
  bool settled = false;
  for (int round = 0; round < kRounds && !settled; ++round) {
    bool moved = runSteps(s);
    moved = serviceChannels() || moved;
    moved = runSteps(s) || moved;
    settled = !moved;
  }
  announce(false);
  if (!settled) wake();  // more to do, after the next poll
}

void Owner::announce(bool all) {
  for (auto& c : channels_) {
    if (c->quiet == 0 || (!all && ++c->quiet <= kQuietTurns)) continue;
    c->quiet = 0;
    std::lock_guard lock(c->mu);
    c->cv.notify_all();
  }
}

void Owner::onIdle(const void* key, std::function<void()> announce) {
  idleHooks_.emplace_back(key, std::move(announce));
}

void Owner::dropIdle(const void* key) {
  std::erase_if(idleHooks_, [key](const auto& hook) { return hook.first == key; });
}

void Owner::idle() {
  announce(true);
  for (auto& [key, hook] : idleHooks_) hook();
  for (auto& c : channels_) {
    if (!c->relay) continue;
    bool broken = false;
    toSession(*c->relay, true, broken);
    if (broken) wake();  // the next turn ends it
    pollRelay(*c);
  }
}

bool Owner::runSteps(ssh_session s) {
  bool finished = false;
  for (std::size_t i = 0; i < pending_.size();) {
    int rc = pending_[i].step(s);
    if (rc == SSH_AGAIN) {
      ++i;
      continue;
    }
    auto waiter = std::move(pending_[i].waiter);
    pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
    waiter->finish(rc == SSH_OK ? base::Status{} : base::fail(ssh_get_error(s)));
    finished = true;
  }
  return finished;
}

bool Owner::serviceChannels() {
  bool moved = false;
  for (std::size_t i = 0; i < channels_.size();) {
    ChannelState& c = *channels_[i];
    moved = service(c) || moved;
    bool gone;
    {
      std::lock_guard lock(c.mu);
      gone = c.closed;
    }
    if (!gone) {
      ++i;
      continue;
    }
    if (c.relay) endRelay(c);
    ssh_remove_channel_callbacks(c.channel, &c.callbacks);
    ssh_channel_free(c.channel);
    c.channel = nullptr;
    channels_.erase(channels_.begin() + static_cast<std::ptrdiff_t>(i));
    moved = true;
  }
  return moved;
}

bool Owner::service(ChannelState& c) {
  bool wantClose, sendEof = false;
  {
    std::lock_guard lock(c.mu);
    wantClose = c.wantClose;
  }
  if (wantClose) {
    flush(c);
    if (c.relay) endRelay(c);
    ssh_channel_close(c.channel);
    markClosed(c, std::nullopt);
    return true;
  }
  bool broken = false;
  bool moved = c.relay && fromSession(c, broken);
  bool outEnded = false, errEnded = false;
  moved = take(c, 0, outEnded) || moved;
  // Polling one stream lets libssh read packets, which may bring data for
  // the other; left in libssh, no later poll of the socket would report it
  // and the host's window would stay shut until some other event. So the
  // first stream is taken again after every look at the extended one.
  for (;;) {
    bool err = take(c, 1, errEnded);
    bool out = take(c, 0, outEnded);
    moved = moved || err || out;
    if (!err && !out) break;
  }
  moved = flush(c) || moved;
  if (c.relay) moved = toSession(*c.relay, false, broken) || moved;
  bool remoteClosed = ssh_channel_is_closed(c.channel) != 0;
  bool relayEnds = false;
  {
    std::lock_guard lock(c.mu);
    if (outEnded && !c.inEnd) c.inEnd = true, c.cv.notify_all();
    if (errEnded && !c.errEnd) c.errEnd = true, c.cv.notify_all();
    if (c.wantEof && !c.eofSent && c.out.empty()) sendEof = c.eofSent = true;
    if (c.relay) {
      // The host's end of its data, or a session's socket that broke, ends
      // the relay and the channel, as the end of a pump's direction does.
      relayEnds = c.inEnd || broken;
    } else if (remoteClosed && ((c.inEnd && c.errEnd) || !c.full)) {
      c.inEnd = c.errEnd = true;
      c.closed = true;
      c.cv.notify_all();
    }
  }
  if (relayEnds) {
    endRelay(c);
    ssh_channel_close(c.channel);
    markClosed(c, std::nullopt);
    return true;
  }
  if (sendEof && !c.closed) ssh_channel_send_eof(c.channel);
  if (c.relay) pollRelay(c);
  return moved || sendEof;
}

// The session's bytes, while the host may take more.
bool Owner::fromSession(ChannelState& c, bool& broken) {
  Relay& r = *c.relay;
  bool moved = false;
  while (!r.sessionEnded && r.readable) {
    std::size_t room;
    {
      std::lock_guard lock(c.mu);
      room = c.out.size() < kChannelBuffer ? kChannelBuffer - c.out.size() : 0;
    }
    if (room == 0) break;
    ssize_t n = ::recv(r.fd, scratch_.get(), std::min(room, kScratch), MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      broken = !wouldBlock();
      r.readable = false;
      break;
    }
    moved = true;
    std::lock_guard lock(c.mu);
    if (n == 0) {
      // The session's orderly end: the host hears it, and its side ends the relay.
      r.sessionEnded = true;
      c.wantEof = true;
      break;
    }
    c.out.append(scratch_.get(), static_cast<std::size_t>(n));
  }
  return moved;
}

// Sends on the host's bytes: a batch at a time, or all of them, or as much
// as the socket takes while it is behind.
bool Owner::toSession(Relay& r, bool all, bool& broken) {
  bool moved = false;
  while (!r.toSession.empty()) {
    std::size_t left = r.toSession.size();
    if (!all && !r.backlog && left < kRelayBatch) break;
    ssize_t n = ::send(r.fd, r.toSession.data(), left, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (wouldBlock()) {
        r.backlog = true;
      } else if (errno == EPIPE) {
        // The session let go of its end: its last words (a goodbye) may
        // still wait to be read and sent on, and its end of stream then
        // ends the relay by way of the host. The host's bytes have no one
        // to go to.
        r.sessionGone = true;
        r.toSession.clear();
      } else {
        broken = true;
      }
      break;
    }
    r.toSession.drop(static_cast<std::size_t>(n));
    moved = true;
  }
  if (r.toSession.empty()) r.backlog = false;
  return moved;
}

// Polls the session's socket for what the relay can act on now: its bytes
// while the host has room for them, room for ours while the socket is behind.
void Owner::pollRelay(ChannelState& c) {
  Relay& r = *c.relay;
  short want = r.backlog ? POLLOUT : 0;
  if (!r.sessionEnded) {
    std::lock_guard lock(c.mu);
    if (c.out.size() < kChannelBuffer) want |= POLLIN;
  }
  if (want == r.events) return;
  if (r.events != 0) ssh_event_remove_fd(event_, r.fd);
  if (want != 0) ssh_event_add_fd(event_, r.fd, want, onRelayReady, &r);
  r.events = want;
}

void Owner::endRelay(ChannelState& c) {
  Relay& r = *c.relay;
  // The host's last bytes before its end are the session's last word (a
  // refusal, the reason for a disconnect): they get a moment to go.
  const auto until = std::chrono::steady_clock::now() + kRelayLastWords;
  while (!r.toSession.empty()) {
    ssize_t n = ::send(r.fd, r.toSession.data(), r.toSession.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      r.toSession.drop(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (n == 0 || !wouldBlock() || left.count() <= 0) break;
    pollfd p{r.fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  if (r.events != 0) ssh_event_remove_fd(event_, r.fd);
  ::shutdown(r.fd, SHUT_RDWR);
  ::close(r.fd);
  r.meter->finish();
  c.relay.reset();
}

// Takes what libssh holds of one stream while the reader has room; `ended`
// when the host ended the stream and everything was taken.
bool Owner::take(ChannelState& c, int stream, bool& ended) {
  ByteQueue ChannelState::*buffer = stream == 0 ? &ChannelState::in : &ChannelState::err;
  bool moved = false;
  for (;;) {
    std::size_t space;
    if (c.relay) {
      // A relayed stream carries no extended data: any is dropped.
      std::size_t held = c.relay->toSession.size();
      space = stream != 0 ? kScratch : held < kChannelBuffer ? kChannelBuffer - held : 0;
      if (space == 0) return moved;
    } else {
      std::lock_guard lock(c.mu);
      std::size_t held = (c.*buffer).size();
      space = held < kChannelBuffer ? kChannelBuffer - held : 0;
      if (space == 0) {
        c.full = true;
        return moved;
      }
    }
    int avail = ssh_channel_poll(c.channel, stream);
    if (avail == SSH_EOF || (avail <= 0 && ssh_channel_is_closed(c.channel) != 0)) ended = true;
    if (avail <= 0) return moved;
    int n;
    if (c.unwidened >= kWindowStep) {
      // libssh keeps the host's window at about 1.25 MiB by itself, too
      // little to keep a chain's long round trip full; a read that asks for
      // more than libssh holds and the window allows widens the window to
      // what was asked. So now and then a read asks for all the room there is.
      n = ssh_channel_read_timeout(c.channel, scratch_.get(),
                                   static_cast<std::uint32_t>(std::min(space, kScratch)), stream, 0);
      c.unwidened = 0;
    } else {
      std::size_t want = std::min({static_cast<std::size_t>(avail), space, kScratch});
      n = ssh_channel_read_nonblocking(c.channel, scratch_.get(), static_cast<std::uint32_t>(want), stream);
    }
    if (n <= 0) return moved;
    c.unwidened += static_cast<std::size_t>(n);
    moved = true;
    if (c.relay) {
      if (stream == 0 && !c.relay->sessionGone) {
        c.relay->toSession.append(scratch_.get(), static_cast<std::size_t>(n));
        c.relay->meter->received(static_cast<std::size_t>(n));
      }
      continue;
    }
    std::lock_guard lock(c.mu);
    (c.*buffer).append(scratch_.get(), static_cast<std::size_t>(n));
    if ((c.*buffer).size() >= kWakeBatch) {
      c.cv.notify_all();
      c.quiet = 0;
    } else if (c.quiet == 0) {
      c.quiet = 1;
    }
  }
}

bool Owner::flush(ChannelState& c) {
  // Only what the host's window takes is copied out, and only what libssh
  // took is dropped: the rest stays where it is, so a full window costs no
  // copy of the whole buffer on every turn of the loop. Writers only append,
  // and only this thread drops, so the bytes copied stay the first ones.
  const std::size_t room = ssh_channel_window_size(c.channel);
  std::string pending;
  {
    std::lock_guard lock(c.mu);
    pending.assign(c.out.data(), std::min(c.out.size(), room));
  }
  if (pending.empty()) return false;
  std::size_t done = 0;
  bool failed = false;
  while (done < pending.size()) {
    std::uint32_t window = ssh_channel_window_size(c.channel);
    if (window == 0) break;
    std::size_t n = std::min({pending.size() - done, static_cast<std::size_t>(window), kChunk});
    int w = ssh_channel_write(c.channel, pending.data() + done, static_cast<std::uint32_t>(n));
    if (w < 0) {
      failed = true;
      break;
    }
    if (w == 0) break;
    done += static_cast<std::size_t>(w);
  }
  std::lock_guard lock(c.mu);
  if (failed) {
    c.error = base::Error("writing to the channel failed");
    c.closed = true;
  }
  c.out.drop(done);
  c.cv.notify_all();
  return done > 0 || failed;
}

void Owner::end(ssh_session s, const base::Error& why) {
  std::deque<std::function<void(ssh_session)>> work;
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    work.swap(work_);
  }
  for (auto& w : work) w(s);
  for (auto& p : pending_) p.waiter->finish(base::fail(why.text()));
  pending_.clear();
  for (auto& c : channels_) {
    if (c->relay) endRelay(*c);
    ssh_remove_channel_callbacks(c->channel, &c->callbacks);
    c->channel = nullptr;  // freed with the session
    markClosed(*c, why);
  }
  channels_.clear();
}

void Owner::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake();
}

bool Owner::stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

// ---- the handle's side ----

Channel::~Channel() { close(); }

base::Result<std::size_t> Channel::readFrom(ByteQueue ChannelState::*buffer, bool ChannelState::*end, char* buf,
                                            std::size_t n) {
  ChannelState& c = *state_;
  std::unique_lock lock(c.mu);
  c.cv.wait(lock, [&] { return !(c.*buffer).empty() || c.*end || c.closed || c.wantClose; });
  if (c.wantClose) return base::fail("the channel is closed");
  if ((c.*buffer).empty()) {
    if (c.error) return std::unexpected(*c.error);
    return std::size_t{0};
  }
  std::size_t taken = (c.*buffer).take(buf, n);
  bool wake = c.full && (c.*buffer).size() < kChannelBuffer / 2;
  if (wake) c.full = false;
  lock.unlock();
  if (wake) owner_->wake();
  return taken;
}

base::Result<std::size_t> Channel::read(char* buf, std::size_t n) {
  return readFrom(&ChannelState::in, &ChannelState::inEnd, buf, n);
}

base::Result<std::size_t> Channel::readStderr(char* buf, std::size_t n) {
  return readFrom(&ChannelState::err, &ChannelState::errEnd, buf, n);
}

base::Status Channel::write(std::string_view bytes) {
  ChannelState& c = *state_;
  while (!bytes.empty()) {
    {
      std::unique_lock lock(c.mu);
      c.cv.wait(lock, [&] { return c.closed || c.wantClose || c.out.size() < kChannelBuffer; });
      if (c.closed || c.wantClose) return std::unexpected(c.error.value_or(base::Error("the channel is closed")));
      if (c.wantEof) return base::fail("the channel's data was already ended");
      std::size_t n = std::min(bytes.size(), kChannelBuffer - c.out.size());
      c.out.append(bytes.data(), n);
      bytes.remove_prefix(n);
    }
    owner_->wake();
  }
  return {};
}

base::Status Channel::closeWrite() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed || state_->wantClose) return base::fail("the channel is closed");
    state_->wantEof = true;
  }
  owner_->wake();
  return {};
}

void Channel::close() {
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed || state_->wantClose) return;
    state_->wantClose = true;
    state_->cv.notify_all();
  }
  owner_->wake();
}

bool Channel::relay(int fd, std::shared_ptr<PumpMeter> meter) {
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return own >= 0 && owner_->relay(state_, own, std::move(meter));
}

bool Channel::closed() const {
  std::lock_guard lock(state_->mu);
  return state_->closed;
}

Exit Channel::wait(const base::Context& ctx) {
  ChannelState& c = *state_;
  auto sub = ctx.onDone([&c] {
    std::lock_guard lock(c.mu);
    c.cv.notify_all();
  });
  std::unique_lock lock(c.mu);
  c.cv.wait(lock, [&] { return c.closed || ctx.done(); });
  return c.exit;
}

base::Status Channel::request(std::function<int(ssh_channel)> step) {
  auto state = state_;
  return owner_->call([state, step = std::move(step)](ssh_session) {
    if (state->channel == nullptr) return SSH_ERROR;
    return step(state->channel);
  });
}

base::Status Channel::requestEnv(const std::string& name, const std::string& value) {
  return request([name, value](ssh_channel ch) { return ssh_channel_request_env(ch, name.c_str(), value.c_str()); });
}

base::Status Channel::requestPty(const PtyRequest& pty) {
  return request([pty](ssh_channel ch) {
    return ssh_channel_request_pty_size(ch, pty.term.c_str(), pty.columns, pty.rows);
  });
}

base::Status Channel::requestShell() { return request([](ssh_channel ch) { return ssh_channel_request_shell(ch); }); }

base::Status Channel::requestExec(const std::string& command) {
  return request([command](ssh_channel ch) { return ssh_channel_request_exec(ch, command.c_str()); });
}

base::Status Channel::requestSubsystem(const std::string& name) {
  return request([name](ssh_channel ch) { return ssh_channel_request_subsystem(ch, name.c_str()); });
}

base::Status Channel::requestAgentForwarding() {
  return request([](ssh_channel ch) { return ssh_channel_request_auth_agent(ch); });
}

base::Status Channel::windowChange(int columns, int rows) {
  return request([columns, rows](ssh_channel ch) { return ssh_channel_change_pty_size(ch, columns, rows); });
}

base::Status Channel::sendSignal(const std::string& name) {
  return request([name](ssh_channel ch) { return ssh_channel_request_send_signal(ch, name.c_str()); });
}

}  // namespace norvo::sshc
