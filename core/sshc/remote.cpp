/*
 * Drives one libssh session channel for callers on other threads: requests, flushes, pulls and the
 * final free are handed to the connection's owner thread, and callbacks there fill the buffers the
 * callers wait on. Input goes from write() through in_ to flush(); output goes from onData() or
 * pull() through out_ to read() or take(). mu_ guards the buffers and most flags, cv_ wakes the
 * waiters, and channel_ belongs to the owner thread. The functions after the class start scripts
 * and commands on such a session, and runScript() also gathers what one leaves.
 */
#include "core/sshc/remote.h"

#include <algorithm>
#include <future>

#include "core/sshc/owner.h"

namespace norvo::sshc {
namespace {

// The most one ssh_channel_write() is given; flush() copies that much out of in_ under mu_ each
// round.
constexpr std::size_t kWriteChunk = 32 * 1024;
constexpr std::size_t kPullChunk = 64 * 1024;
constexpr auto kWindowRecheck = std::chrono::milliseconds(2);

// Marks `n` more bytes of `buffer` as taken, `offset` counting those taken
// so far. They leave the buffer once they are half of it: taking them out
// each time would move the rest along, a megabyte for each 32 KiB.
void taken(std::string& buffer, std::size_t& offset, std::size_t n) {
  // `offset + n` must not pass the buffer's end. With 100 bytes and n = 40, the first call only
  // moves offset to 40; the second makes it 80, erases those 80 and leaves 20 bytes at offset 0.
  offset += n;
  if (offset == buffer.size()) {
    buffer.clear();
    offset = 0;
  } else if (offset >= buffer.size() / 2) {
    buffer.erase(0, offset);
    offset = 0;
  }
}

}  // namespace

// Only fills in the callback table; open() attaches it on the owner thread. libssh gets `this` and
// the table's address, so the object must stay in place until finish() has removed the callbacks.
RemoteSession::RemoteSession(std::shared_ptr<Client> client) : client_(std::move(client)) {
  ssh_callbacks_init(&callbacks_);
  callbacks_.userdata = this;
  callbacks_.channel_data_function = &RemoteSession::onData;
  callbacks_.channel_eof_function = &RemoteSession::onEof;
  callbacks_.channel_close_function = &RemoteSession::onClose;
  callbacks_.channel_exit_status_function = &RemoteSession::onExitStatus;
  callbacks_.channel_exit_signal_function = &RemoteSession::onExitSignal;
  callbacks_.channel_write_wontblock_function = &RemoteSession::onWontBlock;
}

base::Result<std::unique_ptr<RemoteSession>> RemoteSession::open(std::shared_ptr<Client> client) {
  if (!client) return base::fail("no connection to the host");
  std::unique_ptr<RemoteSession> r(new RemoteSession(std::move(client)));
  RemoteSession* self = r.get();
  // Subscribed before the channel is asked for, so a connection that ends at any later point wakes
  // every waiter.
  r->connectionEnded_ = r->client_->session().ended().onDone([self] {
    {
      std::lock_guard lock(self->mu_);
      self->outEnded_ = true;
      // A reader at the end of output still waits while stalled_ is set, and with the connection
      // gone no pull may come to clear it.
      self->stalled_ = false;
      self->hostClosed_ = true;
      // The first error is kept: the host may have closed the channel before the connection went.
      if (self->writeError_.empty()) self->writeError_ = "the connection to the host has ended";
      self->cv_.notify_all();
    }
    // Cancelled with mu_ released, so that whatever the cancel sets off can take mu_.
    self->ended_.cancel();
  });
  NORVO_TRY(r->request("opening an SSH session", [self](ssh_session s, ssh_channel) {
    // This step runs again until the host answers, so the channel is made and its callbacks
    // attached on the first pass alone. If opening fails, the early return destroys `r`, and
    // close() then frees the channel.
    if (self->channel_ == nullptr) {
      self->channel_ = ssh_channel_new(s);
      if (self->channel_ == nullptr) return SSH_ERROR;
      ssh_set_channel_callbacks(self->channel_, &self->callbacks_);
      self->client_->session().owner().onIdle(self, [self] { self->announce(); });
    }
    return ssh_channel_open_session(self->channel_);
  }));
  return r;
}

RemoteSession::~RemoteSession() {
  // close() first: it gets the channel and its callbacks out of libssh while the members they use
  // still exist.
  close();
  connectionEnded_.reset();
}

// A step of the owner's loop, run again after every event until the host
// has answered, rather than a blocking call inside libssh: the loop serves
// the connection's other channels meanwhile and hurries the
// acknowledgements of what the host sends (pump.h), which a blocking call
// would leave to the kernel's delayed ACK, tens of milliseconds a request.
base::Status RemoteSession::request(const char* what, std::function<int(ssh_session, ssh_channel)> work) {
  bool gone = false;
  base::Status done = client_->session().owner().call([this, &gone, work = std::move(work)](ssh_session s) {
    {
      std::lock_guard lock(mu_);
      // A null channel alone is normal, since open() comes here to create it; together with
      // closed_ it means finish() has run. SSH_OK then just ends the step.
      gone = closed_ && channel_ == nullptr;
    }
    return gone ? SSH_OK : work(s, channel_);
  });
  // Looked at before `done`, which reports success in this case.
  if (gone) return base::fail(std::string(what), base::Error("the session is closed"));
  if (!done && done.error().text() == kConnectionEnded)
    return base::fail(std::string(what), base::Error("the connection to the host has ended"));
  if (!done) return base::fail(std::string(what), done.error());
  return {};
}

base::Status RemoteSession::setEnv(const std::string& name, const std::string& value) {
  // Borrowing the arguments by reference works because request() waits for the step to finish.
  return request("setting the environment", [&](ssh_session, ssh_channel c) {
    return ssh_channel_request_env(c, name.c_str(), value.c_str());
  });
}

base::Status RemoteSession::requestPty(const std::string& term, int columns, int rows) {
  return request("asking for a terminal", [&](ssh_session, ssh_channel c) {
    return ssh_channel_request_pty_size(c, term.c_str(), columns, rows);
  });
}

base::Status RemoteSession::requestAgent() {
  return request("asking to forward the agent",
                 [](ssh_session, ssh_channel c) { return ssh_channel_request_auth_agent(c); });
}

base::Status RemoteSession::exec(const std::string& command) {
  return request("starting the command",
                 [&](ssh_session, ssh_channel c) { return ssh_channel_request_exec(c, command.c_str()); });
}

base::Status RemoteSession::shell() {
  return request("starting the shell", [](ssh_session, ssh_channel c) { return ssh_channel_request_shell(c); });
}

base::Status RemoteSession::resize(int columns, int rows) {
  // SSH gives no reply to a window change, so success means it was sent, not that the host applied
  // it. The same goes for signal().
  return request("resizing the terminal",
                 [=](ssh_session, ssh_channel c) { return ssh_channel_change_pty_size(c, columns, rows); });
}

base::Status RemoteSession::signal(const std::string& name) {
  return request("sending a signal",
                 [&](ssh_session, ssh_channel c) { return ssh_channel_request_send_signal(c, name.c_str()); });
}

base::Status RemoteSession::write(std::string_view data) {
  if (data.empty()) return {};
  std::unique_lock lock(mu_);
  if (closed_ || inputEnd_) return base::fail("writing to the host: the session's input is closed");
  if (!writeError_.empty()) return base::fail("writing to the host", base::Error(writeError_));
  in_.append(data);
  // One posted flush serves all writers: it takes mu_ when it runs and so sees whatever was
  // appended before that.
  if (!flushing_) {
    flushing_ = true;
    lock.unlock();
    if (!client_->session().post([this](ssh_session) { flush(); })) {
      lock.lock();
      // No flush will come, so this error is what ends the wait below.
      writeError_ = "the connection to the host has ended";
    } else {
      lock.lock();
    }
  }
  // Waits for the whole queue to empty, so with several writers each also waits for bytes the
  // others have added.
  cv_.wait(lock, [&] { return inHeld() == 0 || closed_ || !writeError_.empty(); });
  // Every byte handed to the channel is written, even when the host has
  // closed since: a quick command often reads its input and ends before
  // this thread wakes, and its end is for the reader to see.
  if (inHeld() == 0) return {};
  if (!writeError_.empty()) return base::fail("writing to the host", base::Error(writeError_));
  return base::fail("writing to the host: the session is closed");
}

void RemoteSession::closeInput() {
  {
    std::lock_guard lock(mu_);
    if (inputEnd_ || closed_) return;
    inputEnd_ = true;
    // The flush already posted will see inputEnd_ after its loop and send the EOF itself.
    if (flushing_) return;
    flushing_ = true;
  }
  (void)client_->session().post([this](ssh_session) { flush(); });
}

void RemoteSession::flush() {
  {
    std::lock_guard lock(mu_);
    // Cleared before the queue is looked at, so a write that arrives while this flush runs posts
    // another one and its bytes are not left behind.
    flushing_ = false;
  }
  // libssh may call back here from inside ssh_channel_write: the outer call goes on.
  if (channel_ == nullptr || inFlush_) return;
  inFlush_ = true;
  bool waitWindow = false;
  for (;;) {
    std::string chunk;
    {
      std::lock_guard lock(mu_);
      if (inHeld() == 0 || !writeError_.empty()) break;
      std::size_t window = ssh_channel_window_size(channel_);
      if (window == 0) {
        waitWindow = true;
        break;
      }
      // With 50000 bytes held and a window of 100000, the rounds send 32768 and then 17232; with a
      // window of 10000, the first sends 10000.
      chunk = in_.substr(inTaken_, std::min({inHeld(), kWriteChunk, window}));
    }
    // mu_ is free during the call, since libssh may run this session's callbacks inside it and
    // they lock mu_.
    int rc = ssh_channel_write(channel_, chunk.data(), static_cast<uint32_t>(chunk.size()));
    std::lock_guard lock(mu_);
    if (rc == SSH_ERROR) {
      writeError_ = ssh_get_error(ssh_channel_get_session(channel_));
      cv_.notify_all();
      break;
    }
    if (rc <= 0) {
      // Nothing taken for now: try again once the loop has turned.
      if (!flushing_) {
        flushing_ = true;
        (void)client_->session().post([this](ssh_session) { flush(); });
      }
      break;
    }
    // libssh may take less than the chunk; the rest stays held and is copied again in the next
    // round.
    taken(in_, inTaken_, static_cast<std::size_t>(rc));
    cv_.notify_all();
  }
  if (waitWindow) {
    // libssh says nothing when the host opens the window again: look again shortly.
    windowWait_ = base::Timer(kWindowRecheck, [this] {
      std::lock_guard lock(mu_);
      // The timer only posts, because the channel may be touched on the owner thread alone. A
      // flush already posted will look at the window anyway.
      if (flushing_ || closed_) return;
      flushing_ = true;
      (void)client_->session().post([this](ssh_session) { flush(); });
    });
  }
  bool eof = false;
  {
    std::lock_guard lock(mu_);
    // Bytes still held, for want of window or after an error, put the EOF off; a later flush comes
    // back to it. eofSent_ keeps it to one.
    eof = inHeld() == 0 && inputEnd_ && !eofSent_;
    if (eof) eofSent_ = true;
  }
  if (eof) ssh_channel_send_eof(channel_);
  inFlush_ = false;
}

base::Result<std::size_t> RemoteSession::read(char* buf, std::size_t len) {
  std::unique_lock lock(mu_);
  // The end of output counts only once nothing is stalled: after the host's EOF, libssh may still
  // hold bytes that a pull has to bring over.
  cv_.wait(lock, [&] { return outHeld() > 0 || closed_ || readsEnded_ || (outEnded_ && !stalled_); });
  // Output already held is still handed out after close() or EOF, but not after endReads(). As 0
  // means the end, `len` should be above 0.
  if (outHeld() == 0 || readsEnded_) return std::size_t{0};
  std::size_t n = std::min(len, outHeld());
  std::copy_n(out_.data() + outRead_, n, buf);
  taken(out_, outRead_, n);
  // Waiting for half the window avoids posting a pull for every small read. From a full 1 MiB read
  // 16 KiB at a time, the 33rd read is the first to leave less than 512 KiB and posts it.
  if (stalled_ && !pulling_ && outHeld() < kOutputWindow / 2) {
    pulling_ = true;
    lock.unlock();
    (void)client_->session().post([this](ssh_session) { pull(); });
  }
  return n;
}

bool RemoteSession::take(std::string& into) {
  // Must come before the swap below, which turns this string into out_: old text left in it would
  // be read as new output. Clearing normally keeps the storage for reuse.
  into.clear();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return outHeld() > 0 || closed_ || readsEnded_ || (outEnded_ && !stalled_); });
  if (outHeld() == 0 || readsEnded_) return false;
  if (outRead_ == 0) {
    out_.swap(into);
  } else {
    // An earlier read() took the front of out_, so only the tail is copied.
    into.assign(out_, outRead_);
    out_.clear();
    outRead_ = 0;
  }
  // No half-window test as in read(): the buffer has just been emptied.
  if (stalled_ && !pulling_) {
    pulling_ = true;
    lock.unlock();
    (void)client_->session().post([this](ssh_session) { pull(); });
  }
  return true;
}

void RemoteSession::endReads() {
  std::lock_guard lock(mu_);
  // Output still gathers in out_ up to kOutputWindow and then stalls, so a command that prints
  // more may block.
  readsEnded_ = true;
  cv_.notify_all();
}

std::string RemoteSession::readAll() {
  std::string all;
  char buf[16384];
  for (;;) {
    auto n = read(buf, sizeof buf);
    // A closed session or lost connection ends the text just as a normal end does; wait() tells
    // them apart.
    if (!n || *n == 0) return all;
    all.append(buf, *n);
  }
}

void RemoteSession::pull() {
  if (!pullChunk_) pullChunk_ = std::make_unique<char[]>(kPullChunk);
  char* chunk = pullChunk_.get();
  bool full = false;
  for (;;) {
    std::size_t room;
    {
      std::lock_guard lock(mu_);
      room = outHeld() < kOutputWindow ? kOutputWindow - outHeld() : 0;
    }
    if (room == 0 || channel_ == nullptr) {
      full = room == 0;
      break;
    }
    int n = ssh_channel_read_nonblocking(channel_, chunk, static_cast<uint32_t>(std::min(room, kPullChunk)), 0);
    // Nothing more to take, the end, or an error: `full` stays false, so stalled_ is cleared below
    // and a reader waiting at the end can return.
    if (n <= 0) break;
    std::lock_guard lock(mu_);
    out_.append(chunk, static_cast<std::size_t>(n));
    cv_.notify_all();
  }
  std::lock_guard lock(mu_);
  // Both flags change under one lock. If room ran out again, stalled_ stays set with pulling_
  // clear, so a later read can post the next pull.
  pulling_ = false;
  stalled_ = full;
  cv_.notify_all();
}

RemoteExit RemoteSession::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return hostClosed_ || closed_; });
  // `known` is false when the channel closed or the connection ended before any status or signal
  // arrived.
  return exit_;
}

std::optional<RemoteExit> RemoteSession::waitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // None means the command has not been seen to end; an exit with `known` false means it ended
  // without saying how.
  if (!cv_.wait_for(lock, timeout, [&] { return hostClosed_ || closed_; })) return std::nullopt;
  return exit_;
}

std::string RemoteSession::errorOutput() {
  std::lock_guard lock(mu_);
  return err_;
}

void RemoteSession::close() {
  {
    std::lock_guard lock(mu_);
    // A second caller returns at once, without waiting for the first to free the channel.
    if (closed_) return;
    closed_ = true;
    cv_.notify_all();
  }
  auto done = std::make_shared<std::promise<void>>();
  auto freed = done->get_future();
  bool posted = client_->session().post([this, done](ssh_session) {
    finish();
    done->set_value();
  });
  if (posted) {
    // The posted work uses `this`, so the destructor must not go on before it has run.
    freed.wait();
  } else {
    // The owner is going away: wait until it has freed the channel with the connection.
    client_->done().wait();
    // finish() does not run on this path, so the timer is stopped here.
    windowWait_.stop();
  }
  ended_.cancel();
}

void RemoteSession::finish() {
  windowWait_.stop();
  // Null when opening failed before a channel was made.
  if (channel_ == nullptr) return;
  client_->session().owner().dropIdle(this);
  // Callbacks and the idle hook go before the channel does, so freeing it cannot call back into
  // this session.
  ssh_remove_channel_callbacks(channel_, &callbacks_);
  ssh_channel_free(channel_);  // sends the close first when the channel is open
  channel_ = nullptr;
}

int RemoteSession::onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* self) {
  auto* r = static_cast<RemoteSession*>(self);
  std::lock_guard lock(r->mu_);
  const char* bytes = static_cast<const char*>(data);
  if (isStderr != 0) {
    // Taken whole with no limit and no wake-up, as nothing waits on standard error.
    r->err_.append(bytes, len);
    return static_cast<int>(len);
  }
  // With 1000000 bytes held there is room for 48576. Of 60000 arriving, 48576 are taken and
  // returned as the count; libssh keeps the other 11424 for a later pull or callback.
  std::size_t room = r->outHeld() < kOutputWindow ? kOutputWindow - r->outHeld() : 0;
  std::size_t take = std::min<std::size_t>(room, len);
  r->out_.append(bytes, take);
  if (take < len) r->stalled_ = true;
  // libssh hands over a packet at a time: the reader is woken once the
  // owner has read what came (announce()), unless this much waits already.
  if (r->outHeld() >= kWakeBatch || r->stalled_) {
    r->unannounced_ = false;
    r->cv_.notify_all();
  } else {
    r->unannounced_ = true;
  }
  return static_cast<int>(take);
}

void RemoteSession::announce() {
  std::lock_guard lock(mu_);
  // Runs when the owner's loop goes idle, so several small packets cost the reader one wake-up.
  if (!unannounced_) return;
  unannounced_ = false;
  cv_.notify_all();
}

void RemoteSession::onEof(ssh_session, ssh_channel, void* self) {
  auto* r = static_cast<RemoteSession*>(self);
  std::lock_guard lock(r->mu_);
  // Only output has ended: the exit status may still follow, so wait() goes on and input stays
  // open.
  r->outEnded_ = true;
  r->cv_.notify_all();
}

void RemoteSession::onClose(ssh_session, ssh_channel, void* self) {
  auto* r = static_cast<RemoteSession*>(self);
  {
    std::lock_guard lock(r->mu_);
    r->outEnded_ = true;
    r->hostClosed_ = true;
    // Set after a normal end too, so a write still waiting for room in the window gives up.
    if (r->writeError_.empty()) r->writeError_ = "the host closed the session";
    r->cv_.notify_all();
  }
  r->ended_.cancel();
}

void RemoteSession::onExitStatus(ssh_session, ssh_channel, int status, void* self) {
  auto* r = static_cast<RemoteSession*>(self);
  std::lock_guard lock(r->mu_);
  // Wakes no one: wait() returns on the channel's close, which comes after the status.
  r->exit_.known = true;
  r->exit_.code = status;
}

void RemoteSession::onExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                                 void* self) {
  auto* r = static_cast<RemoteSession*>(self);
  std::lock_guard lock(r->mu_);
  r->exit_.known = true;
  // Not 0, so runScript() counts a signal as a failure by the code alone.
  r->exit_.code = -1;
  r->exit_.signal = signal != nullptr ? signal : "";
}

int RemoteSession::onWontBlock(ssh_session, ssh_channel, uint32_t, void* self) {
  // The byte count is ignored because flush() asks for the window itself.
  static_cast<RemoteSession*>(self)->flush();
  return 0;
}

base::Result<std::unique_ptr<RemoteSession>> startScript(Runner& runner, std::string_view script) {
  auto session = runner.newSession();
  if (!session) return std::unexpected(session.error());
  // On failure the local session is destroyed, which closes its channel.
  NORVO_TRY(startScriptOn(**session, script));
  return session;
}

base::Status startScriptOn(RemoteSession& session, std::string_view script) {
  // The bootstrap reads one line as the script; anything after a line feed would become the
  // script's input instead.
  if (script.find('\n') != std::string_view::npos) return base::fail("a script for the host must be one line");
  NORVO_TRY(session.exec(kScriptBootstrap));
  return session.write(std::string(script) + "\n");
}

std::string commandPrelude(std::size_t length) {
  // $(...) drops trailing line feeds: the x after the bytes keeps them.
  return "c=$(dd bs=1 count=" + std::to_string(length) + " 2>/dev/null; echo x); c=${c%x}; eval \"$c\"";
}

base::Status startCommandOn(RemoteSession& session, std::string_view command) {
  // Shell variables cannot hold a NUL, so the text would not survive the prelude.
  if (command.find('\0') != std::string_view::npos) return base::fail("a command for the host cannot hold a NUL byte");
  NORVO_TRY(startScriptOn(session, commandPrelude(command.size())));
  return session.write(command);
}

base::Result<ScriptRun> runScript(Runner& runner, std::string_view script, std::optional<std::string_view> input) {
  auto session = startScript(runner, script);
  if (!session) return std::unexpected(session.error());
  ScriptRun ran;
  // A failed write is kept, not returned: the command may have ended without reading its input,
  // and its output and status still count.
  base::Status wrote = input ? (*session)->write(*input) : base::Status{};
  (*session)->closeInput();
  // Output is drained before waiting, since a command blocked on a full window would never exit.
  // Standard error is fetched last, when it is complete.
  ran.out = (*session)->readAll();
  ran.exit = (*session)->wait();
  ran.err = (*session)->errorOutput();
  (*session)->close();
  if (!ran.exit.known) {
    // The write error matters only here: a known status decides by itself, so a command that exits
    // 0 without reading all its input has succeeded.
    ran.failure = wrote ? base::Error("the connection ended before the command did") : wrote.error();
  } else if (ran.exit.code != 0) {
    ran.failure = exitError(ran.exit);
  }
  return ran;
}

base::Error exitError(const RemoteExit& exit) {
  if (!exit.known) return base::Error("the command's end is unknown");
  // Tested before the status, which is -1 for a signal and would say nothing useful.
  if (!exit.signal.empty()) return base::Error("the command was ended by signal " + exit.signal);
  return base::Error("the command exited with status " + std::to_string(exit.code), exit.code);
}

}  // namespace norvo::sshc
