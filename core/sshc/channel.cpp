#include "core/sshc/channel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "core/sshc/owner.h"

namespace norvo::sshc {
namespace {

constexpr std::size_t kChunk = 64 * 1024;
// Rounds of one turn before the owner polls again.
constexpr int kRounds = 64;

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

Owner::Owner() : scratch_(kChunk) { wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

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
  for (int round = 0; round < kRounds; ++round) {
    bool moved = runSteps(s);
    moved = serviceChannels() || moved;
    moved = runSteps(s) || moved;
    if (!moved) return;
  }
  wake();  // more to do, after the next poll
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
    ssh_channel_close(c.channel);
    markClosed(c, std::nullopt);
    return true;
  }
  bool outEnded = false, errEnded = false;
  bool moved = take(c, 0, outEnded);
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
  bool remoteClosed = ssh_channel_is_closed(c.channel) != 0;
  std::lock_guard lock(c.mu);
  if (outEnded && !c.inEnd) c.inEnd = true, c.cv.notify_all();
  if (errEnded && !c.errEnd) c.errEnd = true, c.cv.notify_all();
  if (c.wantEof && !c.eofSent && c.out.empty()) sendEof = c.eofSent = true;
  if (remoteClosed && ((c.inEnd && c.errEnd) || !c.full)) {
    c.inEnd = c.errEnd = true;
    c.closed = true;
    c.cv.notify_all();
  }
  if (sendEof && !c.closed) ssh_channel_send_eof(c.channel);
  return moved || sendEof;
}

// Takes what libssh holds of one stream while the reader has room; `ended`
// when the host ended the stream and everything was taken.
bool Owner::take(ChannelState& c, int stream, bool& ended) {
  std::string ChannelState::*buffer = stream == 0 ? &ChannelState::in : &ChannelState::err;
  bool moved = false;
  for (;;) {
    std::size_t space;
    {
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
    std::size_t want = std::min({static_cast<std::size_t>(avail), space, scratch_.size()});
    int n = ssh_channel_read_nonblocking(c.channel, scratch_.data(), static_cast<std::uint32_t>(want), stream);
    if (n <= 0) return moved;
    std::lock_guard lock(c.mu);
    (c.*buffer).append(scratch_.data(), static_cast<std::size_t>(n));
    c.cv.notify_all();
    moved = true;
  }
}

bool Owner::flush(ChannelState& c) {
  std::string pending;
  {
    std::lock_guard lock(c.mu);
    pending.swap(c.out);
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
  } else if (done < pending.size()) {
    c.out.insert(0, pending, done);
  }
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

base::Result<std::size_t> Channel::readFrom(std::string ChannelState::*buffer, bool ChannelState::*end, char* buf,
                                            std::size_t n) {
  ChannelState& c = *state_;
  std::unique_lock lock(c.mu);
  c.cv.wait(lock, [&] { return !(c.*buffer).empty() || c.*end || c.closed || c.wantClose; });
  if (c.wantClose) return base::fail("the channel is closed");
  if ((c.*buffer).empty()) {
    if (c.error) return std::unexpected(*c.error);
    return std::size_t{0};
  }
  std::size_t taken = std::min(n, (c.*buffer).size());
  std::copy_n((c.*buffer).data(), taken, buf);
  (c.*buffer).erase(0, taken);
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
      c.out.append(bytes.substr(0, n));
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
