// The relay on an SSH host: the device socket there, carried over the
// relay's standard input and output to the core, which answers each
// request envelope with a reply envelope of the same id.
//
// One thread does all of it around one poll: it takes the connections,
// reads each one's request, writes the envelopes of the requests that came
// together in one write, and writes each reply to its asker as it comes.
// Agents that ask at once cost their connections and a few writes, not a
// thread each woken twice per ask; a slow asker or a slow core holds only
// its own bytes, never the loop.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/quote.h"
#include "engine/host/pages/detail/io.h"
#include "engine/host/pages/pages.h"
#include "engine/keeper/listener.h"

namespace norvo::pages {
namespace {

Reply failure(std::string error) {
  Reply r;
  r.error = std::move(error);
  return r;
}

// What a descriptor made non-blocking holds now: 0 at its end, EAGAIN when
// nothing has come yet, which leaves a ValueReader reading it as it was.
base::Result<std::size_t> readNow(int fd, char* buf, std::size_t n) {
  for (;;) {
    const ssize_t r = ::read(fd, buf, n);
    if (r >= 0) return static_cast<std::size_t>(r);
    if (errno != EINTR) return base::failErrno("read", errno);
  }
}

// How long taking connections waits when no descriptor is to be had.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

bool later(const base::Error& e) { return e.findCode(EAGAIN) != nullptr || e.findCode(EWOULDBLOCK) != nullptr; }

// Writes what the descriptor takes now; the number of bytes, or -1 when it failed.
ssize_t writeNow(int fd, bool socket, std::string_view data) {
  for (;;) {
    // A peer that has gone must not end this process with SIGPIPE.
    const ssize_t w = socket ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                             : ::write(fd, data.data(), data.size());
    if (w >= 0) return w;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }
}

// Sets O_NONBLOCK on fd for as long as this lives, then puts the flags back.
class NonBlocking {
 public:
  explicit NonBlocking(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL)) {
    if (flags_ >= 0) (void)::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK);
  }
  ~NonBlocking() {
    if (flags_ >= 0) (void)::fcntl(fd_, F_SETFL, flags_);
  }
  NonBlocking(const NonBlocking&) = delete;
  NonBlocking& operator=(const NonBlocking&) = delete;

 private:
  int fd_, flags_;
};

// One connection to the device socket: its request read, then carried and
// waited for, then the reply written, then closed.
struct Asker {
  enum class Step { kReading, kWaiting, kWriting, kDone };
  explicit Asker(keeper::UniqueFd conn)
      : fd(std::move(conn)), reader([fd = fd.get()](char* buf, std::size_t n) { return readNow(fd, buf, n); }) {}
  keeper::UniqueFd fd;
  ValueReader reader;
  Step step = Step::kReading;
  std::uint64_t id = 0;  // kWaiting: the envelope's
  std::string out;       // kWriting: the reply line, and how much of it went
  std::size_t sent = 0;
  // kReading: the read limit; kWaiting: the reply wait; kWriting: the
  // longest the asker may take no bytes.
  Clock::time_point deadline;
};

class Relay {
 public:
  Relay(std::string path, int in, int out, const RelayOptions& options)
      : path_(std::move(path)),
        in_(in),
        out_(out),
        outSocket_(detail::isSocket(out)),
        options_(options),
        input_([in](char* buf, std::size_t n) { return readNow(in, buf, n); }, kEnvelopeDepth) {}

  ~Relay() { stopListening(); }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  base::Status listen() {
    NORVO_ASSIGN_OR_RETURN(detail::PrivateSocket socket, detail::listenPrivate(path_));
    listening_ = std::move(socket);
    (void)::fcntl(listening_.fd.get(), F_SETFL, O_NONBLOCK);  // every connection waiting is taken in one turn
    nextCheck_ = Clock::now() + options_.listener.every;
    return {};
  }

  // Until the input ends and the askers still connected have been answered.
  base::Status run() {
    NonBlocking in(in_), out(out_);
    std::vector<pollfd> fds;
    std::vector<Asker*> polled;
    while (!ended_ || !askers_.empty()) {
      fds.clear();
      polled.clear();
      // A descriptor left out is polled as -1: one polled for nothing
      // would still wake the loop at its hang-up, again and again.
      const bool accepting = listening_.fd && Clock::now() >= acceptAfter_;
      fds.push_back(pollfd{ended_ ? -1 : in_, POLLIN, 0});
      fds.push_back(pollfd{accepting ? listening_.fd.get() : -1, POLLIN, 0});
      fds.push_back(pollfd{pending_.empty() || broken_ ? -1 : out_, POLLOUT, 0});
      Clock::time_point wake = ended_ ? Clock::time_point::max() : nextCheck_;
      if (listening_.fd && !accepting) wake = std::min(wake, acceptAfter_);
      for (auto& a : askers_) {
        wake = std::min(wake, a->deadline);
        if (a->step == Asker::Step::kWaiting) continue;
        const short events = a->step == Asker::Step::kReading ? POLLIN : POLLOUT;
        fds.push_back(pollfd{a->fd.get(), events, 0});
        polled.push_back(a.get());
      }
      int ms = -1;
      if (wake != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now()).count();
        ms = static_cast<int>(std::clamp<std::int64_t>(left, 0, 1 << 30));
      }
      if (::poll(fds.data(), fds.size(), ms) < 0 && errno != EINTR) return base::failErrno("poll", errno);

      if (fds[0].revents != 0) readInput();
      if (fds[1].revents != 0) accept();
      for (std::size_t i = 0; i < polled.size(); ++i) {
        if (fds[3 + i].revents == 0) continue;
        if (polled[i]->step == Asker::Step::kReading) readRequest(*polled[i]);
        else if (polled[i]->step == Asker::Step::kWriting) writeReply(*polled[i]);
      }
      expire();
      flush();
      std::erase_if(askers_, [](const auto& a) { return a->step == Asker::Step::kDone; });
    }
    return ended();
  }

  // The first envelope, written before the loop starts.
  base::Status say(const Envelope& e) { return detail::writeAll(out_, line(toJson(e)), std::nullopt); }

 private:
  base::Status ended() const {
    if (inputError_) return std::unexpected(*inputError_);
    return {};
  }

  void accept() {
    for (;;) {
      const int conn = ::accept4(listening_.fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (conn < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // EMFILE and the like: a moment later there may be room again; the
        // connections wait in the backlog meanwhile.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
          acceptAfter_ = Clock::now() + kAcceptPause;
        return;
      }
      auto asker = std::make_unique<Asker>(keeper::UniqueFd(conn));
      asker->deadline = Clock::now() + options_.listener.readLimit;
      // An asker writes its request as it connects: most are read here.
      readRequest(*asker);
      askers_.push_back(std::move(asker));
    }
  }

  void readRequest(Asker& a) {
    auto value = a.reader.next();
    if (!value && later(value.error())) return;
    base::Result<Request> request = base::fail("EOF");
    if (!value) request = std::unexpected(value.error());
    else if (*value) request = requestOf(**value);
    if (!request) return answer(a, failure(kUnreadable + request.error().text()));
    if (ended_ || broken_) return answer(a, failure(kConnectionEnded));
    Envelope asked;
    asked.id = ++next_;
    asked.request = std::move(*request);
    pending_ += line(toJson(asked));
    a.id = asked.id;
    a.step = Asker::Step::kWaiting;
    a.deadline = Clock::now() + options_.replyWait;
    waiting_[a.id] = &a;
  }

  // The reply goes to the asker at once, as far as its socket takes it.
  void answer(Asker& a, const Reply& reply) {
    if (a.step == Asker::Step::kWaiting) waiting_.erase(a.id);
    a.out = line(toJson(reply));
    a.sent = 0;
    a.step = Asker::Step::kWriting;
    a.deadline = Clock::now() + options_.listener.readLimit;
    writeReply(a);
  }

  void writeReply(Asker& a) {
    const ssize_t w = writeNow(a.fd.get(), true, std::string_view(a.out).substr(a.sent));
    if (w < 0) {
      a.step = Asker::Step::kDone;  // the asker went: nobody is left to tell
      return;
    }
    if (w > 0) a.deadline = Clock::now() + options_.listener.readLimit;
    a.sent += static_cast<std::size_t>(w);
    if (a.sent == a.out.size()) a.step = Asker::Step::kDone;
  }

  void readInput() {
    for (;;) {
      auto value = input_.next();
      if (!value && later(value.error())) return;
      if (!value) return endInput(value.error());
      if (!*value) return endInput(std::nullopt);
      auto e = envelopeOf(**value);
      if (!e) return endInput(e.error());
      if (!e->reply) continue;
      // A reply for an id nobody waits for (answered, timed out) is dropped.
      auto it = waiting_.find(e->id);
      if (it != waiting_.end()) answer(*it->second, *e->reply);
    }
  }

  // The core is gone: every ask still waiting is told, and no more are taken.
  void endInput(std::optional<base::Error> error) {
    ended_ = true;
    inputError_ = std::move(error);
    stopListening();
    for (auto& a : askers_)
      if (a->step == Asker::Step::kWaiting || a->step == Asker::Step::kReading) answer(*a, failure(kConnectionEnded));
  }

  void stopListening() {
    if (!listening_.fd) return;
    detail::removeIfOurs(path_, listening_.inode);
    listening_.fd.reset();
  }

  void expire() {
    const auto now = Clock::now();
    for (auto& a : askers_) {
      if (a->deadline > now) continue;
      switch (a->step) {
        case Asker::Step::kReading: answer(*a, failure(std::string(kUnreadable) + "i/o timeout")); break;
        case Asker::Step::kWaiting: answer(*a, failure(kNoAnswer)); break;
        case Asker::Step::kWriting: a->step = Asker::Step::kDone; break;
        case Asker::Step::kDone: break;
      }
    }
    if (ended_ || now < nextCheck_) return;
    nextCheck_ = now + options_.listener.every;
    // A cleaner of temporary files or a user's rm took the socket's file:
    // agents would be cut off for good, so it is made again. A file of
    // another kind at the path is someone else's and is left alone.
    struct stat st;
    if (::lstat(path_.c_str(), &st) != 0 && errno == ENOENT) {
      if (auto again = detail::listenPrivate(path_)) {
        listening_ = std::move(*again);
        (void)::fcntl(listening_.fd.get(), F_SETFL, O_NONBLOCK);
      }
    }
  }

  // Sends the envelopes that came this turn, as far as the output takes them.
  void flush() {
    if (pending_.empty() || broken_) return;
    const ssize_t w = writeNow(out_, outSocket_, pending_);
    if (w >= 0) {
      pending_.erase(0, static_cast<std::size_t>(w));
      return;
    }
    // Once the output failed the core is gone: nothing more is tried, and
    // every ask it carried is told now rather than at its reply wait.
    broken_ = true;
    pending_.clear();
    for (auto& a : askers_)
      if (a->step == Asker::Step::kWaiting) answer(*a, failure(kConnectionEnded));
  }

  const std::string path_;
  const int in_, out_;
  const bool outSocket_;
  const RelayOptions options_;
  detail::PrivateSocket listening_;
  Clock::time_point nextCheck_;
  Clock::time_point acceptAfter_;  // no connection is taken before then
  ValueReader input_;
  std::vector<std::unique_ptr<Asker>> askers_;
  std::unordered_map<std::uint64_t, Asker*> waiting_;  // the kWaiting askers by envelope id
  std::string pending_;                                // envelopes not yet written whole
  std::uint64_t next_ = 0;
  bool broken_ = false;  // a write to the output failed
  bool ended_ = false;   // the input ended
  std::optional<base::Error> inputError_;
};

}  // namespace

base::Status relay(const std::string& keepers, const std::string& device, int in, int out,
                   const RelayOptions& options) {
  auto failed = [&](const base::Error& e) -> base::Status {
    Envelope said;
    said.error = e.text();
    (void)detail::writeAll(out, line(toJson(said)), std::nullopt);
    return std::unexpected(e);
  };
  if (!validDeviceName(device)) return failed(base::Error(base::quote(device) + " is not a device's name"));
  auto pagesDir = dir(keepers);
  if (!pagesDir) return failed(pagesDir.error());
  const std::string path = *pagesDir + "/" + device + ".sock";
  Relay relay(path, in, out, options);
  if (auto listening = relay.listen(); !listening) return failed(listening.error());
  Envelope ready;
  ready.ready = path;
  NORVO_TRY(relay.say(ready));
  return relay.run();
}

}  // namespace norvo::pages
