/*
 * Joins a terminal to a remote link, which openTelnet() can supply, and lets control words in the
 * typed input break, release or reopen it. One thread per link carries bytes from Remote through
 * the translator to the screen, while another carries typed bytes the opposite way. run() copies
 * nothing itself: it waits on a queue for an end of either side or a new window size. The current
 * link, its translator and the release flags change under mu_, the queue has eventsMu_ and screen
 * output has outMu_. The reading threads are detached and use the Bridge, so it has to outlive
 * them.
 */
#include "engine/host/console/bridge.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>

#include "engine/host/names/name_lookup.h"

namespace norvo::console {
namespace {

constexpr std::size_t kReadSize = 32768;
constexpr std::string_view kControl = "\x1b]7503;";
// One budget for a whole dial: the addresses tried in turn share it, they do not get it each.
constexpr int kDialMs = 15000;

base::Status writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // The link's descriptor does not block, so a full send buffer shows up as EAGAIN. Waiting
      // for POLLOUT without a limit means the call returns only once everything is written or a
      // real error occurs.
      if (errno == EAGAIN) {
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, -1);
        continue;
      }
      return base::failErrno("writing", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// Takes over `fd`, which must already be non-blocking: read() relies on EAGAIN to reach its poll.
// `hangupIsEnd` makes EIO count as a normal end of the link.
Remote::Remote(int fd, bool hangupIsEnd) : fd_(fd), hangupIsEnd_(hangupIsEnd) {
  if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

Remote::~Remote() {
  close();
  for (const int end : wake_)
    if (end >= 0) ::close(end);
}

// Wakes a waiting reader and closes the descriptor only after the last one has left read().
// Closing earlier would let the system hand the same number to another file while a reader still
// uses it.
void Remote::close() {
  std::unique_lock lock(mu_);
  if (closed_) return;
  closed_ = true;
  closing_ = true;
  // Nobody reads this byte back, so the pipe stays readable and wakes each reader that polls it,
  // however many there are.
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  idle_.wait(lock, [&] { return readers_ == 0; });
  ::close(fd_);
}

base::Result<std::size_t> Remote::read(char* buf, std::size_t size) {
  {
    // The check and the count share one lock: a reader is either refused here or seen by close(),
    // which then waits for it.
    std::lock_guard lock(mu_);
    if (closed_) return base::fail("the link was closed");
    ++readers_;
  }
  base::Result<std::size_t> result = 0;
  // The descriptor does not block: a busy link is read without a poll first.
  for (;;) {
    // Tested on every round, because a link that always has data or an interrupted call can come
    // back here without the wake pipe being looked at.
    if (closing_) {
      result = base::fail("the link was closed");
      break;
    }
    const ssize_t n = ::read(fd_, buf, size);
    if (n >= 0) {
      result = static_cast<std::size_t>(n);
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      // Reported as 0 bytes, the same as an end of file, so readLink() posts an end without an
      // error.
      if (errno == EIO && hangupIsEnd_) result = 0;
      else result = base::failErrno("reading", errno);
      break;
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) {
      result = base::failErrno("waiting for the link", errno);
      break;
    }
  }
  std::lock_guard lock(mu_);
  --readers_;
  idle_.notify_all();
  return result;
}

base::Status Remote::write(std::string_view bytes) { return writeAll(fd_, bytes); }

// The codec's reply is returned, not sent: readLink() writes it to the link while it still holds
// the lock that guards the translator.
Translator::FromLink Telnet::fromRemote(std::string_view bytes) {
  auto got = codec_.receive(bytes);
  return {std::move(got.data), std::move(got.reply)};
}

// Accepts "host", "host:port" and "[v6]:port". "[::1]:2323" splits at its last colon into "[::1]"
// and "2323", then loses its brackets; "box" has no colon and gets port 23.
base::Result<Link> openTelnet(const std::string& address, int cols, int rows) {
  const auto colon = address.rfind(':');
  std::string host = address.substr(0, colon);
  const std::string port = colon == std::string::npos ? "23" : address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned portNumber = 0;
  const auto [end, parsed] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
  // The whole text must be a number: "23x" stops before its end, an empty port does not parse, and
  // 0 and 65536 are out of range.
  if (parsed != std::errc() || end != port.data() + port.size() || portNumber == 0 || portNumber > 65535)
    return base::fail(fmt::format("cannot dial {}: \"{}\" is not a port number", address, port));
  // The keeper is a static program: the host's name-service modules cannot
  // be loaded into it, so names are found the way its push sender finds them.
  auto found = names::lookUp(host, static_cast<std::uint16_t>(portNumber));
  if (!found) return base::fail(fmt::format("cannot dial {}", address), std::move(found).error());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDialMs);
  int fd = -1;
  // The error shown if no address connects is that of the last one tried; this value stands if
  // there was none to try.
  int lastErr = ETIMEDOUT;
  for (const sockaddr_storage& a : *found) {
    const int s = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
      lastErr = errno;
      continue;
    }
    int err = connect(s, reinterpret_cast<const sockaddr*>(&a), names::addressLength(a)) == 0 ? 0 : errno;
    if (err == EINPROGRESS) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{s, POLLOUT, 0};
      // Once the deadline has passed the wait is 0 ms, so a later address succeeds only if its
      // connection is ready at once.
      const int ready = poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
      // A socket turns writable when connecting fails as well as when it succeeds; SO_ERROR tells
      // which, with 0 for success.
      socklen_t len = sizeof err;
      if (ready <= 0) err = ETIMEDOUT;
      else getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    if (err != 0) {
      ::close(s);
      lastErr = err;
      continue;
    }
    fd = s;
    break;
  }
  if (fd < 0) return base::fail(fmt::format("cannot dial {}: {}", address, std::strerror(lastErr)));
  // A server's Synch sends its data mark as urgent data: kept in the stream,
  // the codec drops it with its IAC instead of a stray byte reaching the screen.
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
  auto [codec, opening] = telnet::newCodec(cols, rows);
  if (auto sent = writeAll(fd, opening); !sent) {
    ::close(fd);
    return base::fail(fmt::format("cannot dial {}", address), std::move(sent).error());
  }
  return Link{std::make_shared<Remote>(fd, false), std::make_unique<Telnet>(std::move(codec))};
}

// After this, Ctrl-C arrives as byte 3 instead of raising a signal, and Enter arrives as a
// carriage return. Output is not processed either, which is why noteText() writes "\r\n" itself.
base::Status makeRaw(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return base::failErrno("reading the terminal's settings", errno);
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB);
  t.c_cflag |= CS8;
  // A read blocks until at least one byte is there, with no timer, so readTerminal() can take 0 as
  // the end.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) return base::failErrno("setting the terminal raw", errno);
  return {};
}

WindowSize size(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return {};
  return {ws.ws_col, ws.ws_row};
}

namespace {

int gWinchPipe[2] = {-1, -1};

// Runs as a signal handler, so it only writes a byte and restores errno for the code it
// interrupted. The pipe does not block: if it is full the byte is lost, but a wake-up is already
// waiting.
void onWinch(int) {
  const int saved = errno;
  (void)!::write(gWinchPipe[1], "w", 1);
  errno = saved;
}

}  // namespace

// Works once per process: a later call finds the pipe in place and returns. The detached watcher
// keeps the reference, so `bridge` must live as long as the watcher does.
void resizes(int fd, Bridge& bridge) {
  if (gWinchPipe[0] >= 0 || pipe2(gWinchPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction sa {};
  sa.sa_handler = onWinch;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
  auto watcher = base::Thread::start([fd, &bridge] {
    base::nameThisThread("console-winch");
    std::array<char, 64> drain{};
    for (;;) {
      pollfd p{gWinchPipe[0], POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) return;
      // Empties the pipe before asking for the size, so a burst of signals becomes one report, and
      // a signal arriving after this leaves a byte for another round.
      while (::read(gWinchPipe[0], drain.data(), drain.size()) > 0) {
      }
      bridge.windowChanged(size(fd));
    }
  });
  if (watcher) watcher->detach();
}

void Bridge::post(Event event) {
  std::lock_guard lock(eventsMu_);
  events_.push_back(std::move(event));
  eventsReady_.notify_one();
}

void Bridge::windowChanged(WindowSize ws) {
  std::lock_guard lock(eventsMu_);
  // Only the newest size is kept: if 100, 110 and 120 columns come before run() looks, it sees
  // just 120.
  pendingSize_ = ws;
  eventsReady_.notify_one();
}

Bridge::Event Bridge::take() {
  std::unique_lock lock(eventsMu_);
  eventsReady_.wait(lock, [&] { return !events_.empty() || pendingSize_; });
  // Queued events go before a size, so an ended link is dealt with before anyone tries to resize
  // it.
  if (!events_.empty()) {
    Event e = std::move(events_.front());
    events_.pop_front();
    return e;
  }
  const WindowSize ws = *pendingSize_;
  pendingSize_.reset();
  return ws;
}

void Bridge::write(std::string_view bytes) {
  if (bytes.empty()) return;
  std::lock_guard lock(outMu_);
  (void)writeAll(out, bytes);
}

void Bridge::noteText(std::string_view text) {
  write(fmt::format("\r\n\x1b[2m[{}]\x1b[0m\r\n", text));
}

int Bridge::run() {
  if (!title.empty()) write(fmt::format("\x1b]2;{}\a", title));
  auto opened = open();
  if (!opened) {
    note("{}", opened.error().text());
    return 1;
  }
  note("{}", name);
  // The link is in place before typing is read, so the first keys have somewhere to go.
  attach(std::move(*opened));
  if (auto reader = base::Thread::start([this] { readTerminal(); })) reader->detach();
  else {
    note("{} ended: {}", name, reader.error().text());
    return 1;
  }

  std::shared_ptr<Remote> ended;
  std::optional<base::Error> why;
  for (bool going = true; going;) {
    Event event = take();
    if (std::holds_alternative<TermEnded>(event)) {
      std::shared_ptr<Remote> current;
      {
        std::lock_guard lock(mu_);
        current = std::move(remote_);
        translator_.reset();
      }
      if (current) current->close();
      return 0;
    }
    if (auto* e = std::get_if<LinkEnded>(&event)) {
      std::lock_guard lock(mu_);
      // release takes remote_ away before closing it, so the old reader's end finds no link, or
      // the reopened one, and must not end the session.
      if (e->remote != remote_) continue;  // released or replaced since
      ended = std::move(remote_);
      translator_.reset();
      why = std::move(e->error);
      going = false;
    } else if (auto* ws = std::get_if<WindowSize>(&event)) {
      std::lock_guard lock(mu_);
      if (remote_ && translator_) {
        // A size of 0 is raised to 1 before the translator sees it. The write stays under mu_ so
        // that its bytes cannot land in the middle of typed ones.
        const std::string bytes = translator_->resize(std::max(ws->cols, 1), std::max(ws->rows, 1));
        if (!bytes.empty()) (void)remote_->write(bytes);
      }
    }
  }
  ended->close();
  if (!why && eofIsExit) {
    note("The session was closed");
    return 0;
  }
  if (!why) note("{} ended: the adapter was unplugged", name);
  else note("{} ended: {}", name, why->text());
  return 1;
}

// Called by run() and, on a reopen, by the terminal thread. The link is stored before its reader
// starts; otherwise readLink() would find another remote_ and drop the first bytes.
void Bridge::attach(Link link) {
  std::shared_ptr<Remote> remote = link.remote;
  {
    std::lock_guard lock(mu_);
    remote_ = remote;
    translator_ = std::move(link.translator);
    released_ = false;
    toldReleased_ = false;
  }
  auto reader = base::Thread::start([this, remote] { readLink(remote); });
  if (reader) reader->detach();
  else post(LinkEnded{remote, reader.error()});
}

void Bridge::readLink(std::shared_ptr<Remote> remote) {
  base::nameThisThread("console-link");
  std::string buf(kReadSize, '\0');
  for (;;) {
    auto got = remote->read(buf.data(), buf.size());
    if (!got || *got == 0) {
      std::optional<base::Error> error;
      if (!got) error = std::move(got).error();
      post(LinkEnded{std::move(remote), std::move(error)});
      return;
    }
    std::string screen;
    {
      std::lock_guard lock(mu_);
      // These bytes belong to a link that was released or replaced. The loop goes on to the next
      // read, which fails once close() has begun, and that ends the thread.
      if (remote_ != remote || !translator_) continue;
      auto from = translator_->fromRemote(std::string_view(buf.data(), *got));
      if (!from.answer.empty()) (void)remote->write(from.answer);
      screen = std::move(from.screen);
    }
    write(screen);
  }
}

void Bridge::readTerminal() {
  base::nameThisThread("console-term");
  std::string buf(kReadSize, '\0');
  for (;;) {
    const ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      post(TermEnded{});
      return;
    }
    // Handled here rather than handed to run(): a hand-over per read cost
    // more than the copy itself. Everything typed() touches is under a lock.
    typed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
  }
}

// Splits typed bytes into link input and control words. In "ab", the opening, "break", BEL, "cd",
// the opening starts at 2 and is 7 long, so the word runs from 9 to the BEL at 14; "ab" and "cd"
// go to the link.
void Bridge::typed(std::string_view chunk) {
  while (!chunk.empty()) {
    const auto start = chunk.find(kControl);
    if (start == std::string_view::npos) {
      send(chunk);
      return;
    }
    send(chunk.substr(0, start));
    const auto bel = chunk.find('\a', start + kControl.size());
    if (bel == std::string_view::npos) {
      send(chunk.substr(start));
      return;
    }
    control(chunk.substr(start + kControl.size(), bel - start - kControl.size()));
    chunk.remove_prefix(bel + 1);
  }
}

void Bridge::send(std::string_view bytes) {
  if (bytes.empty()) return;
  bool tell = false;
  {
    std::lock_guard lock(mu_);
    if (released_) {
      // Tested and set under one lock, so each release brings the notice once, at the first key
      // typed, not at every key.
      tell = !toldReleased_;
      toldReleased_ = true;
    } else if (remote_ && translator_) {
      (void)remote_->write(translator_->fromTerm(bytes));
    }
  }
  if (tell) note("The port is released: what you type goes nowhere until Reopen Port");
}

void Bridge::control(std::string_view word) {
  if (word == "break") {
    std::shared_ptr<Remote> current;
    {
      std::lock_guard lock(mu_);
      current = remote_;
    }
    if (!current || !sendBreak) return;
    if (auto sent = sendBreak(*current); !sent) note("Could not send a break: {}", sent.error().text());
  } else if (word == "release" && releasable) {
    std::shared_ptr<Remote> current;
    bool wasReleased = false;
    {
      std::lock_guard lock(mu_);
      current = std::move(remote_);
      translator_.reset();
      wasReleased = released_;
      released_ = true;
      toldReleased_ = false;
    }
    // close() returns with the descriptor gone, so the note below invites other programs only when
    // the port is really free.
    if (current && !wasReleased) current->close();
    note("Released {}: another program may open it now. Reopen Port takes it back", name);
  } else if (word == "reopen" && releasable) {
    {
      std::lock_guard lock(mu_);
      if (!released_) return;
    }
    // Opened without mu_, since it may take long. A failure leaves released_ set, so the word can
    // be sent again.
    auto opened = open();
    if (!opened) {
      note("Could not take the port back: {}", opened.error().text());
      return;
    }
    attach(std::move(*opened));
    note("{}", name);
  }
}

}  // namespace norvo::console
