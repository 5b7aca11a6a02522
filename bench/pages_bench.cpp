// Page commands beside plain carriers of the same bytes, in one run:
//   ask     one ask over a device socket to a listener whose handler answers
//           at once, beside socat carrying the same request and reply bytes
//           over a Unix socket to a server that answers at once
//   relay   100 asks at once through one `tovrel-keeper pages-relay` over
//           the loopback sshd, answered by the core's relay server, beside
//           the same 100 asks carried by the bare channel: a socket served
//           by one thread that writes each ask's request line into one
//           `ssh host cat` channel and, for each line echoed back, gives the
//           next asker the reply. Both sides make 100 connections to a Unix
//           socket and one round trip of the channel per round, with the
//           same askers; only what carries them differs.
//   lines   the channel alone, for scale: 100 request lines written at once
//           into `cat` and read back, with no asker and no socket
// Goals: ask p50 and p99 no worse than socat's; the relay at least half
// the bare channel's rate.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <barrier>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/thread.h"
#include "bench/support.h"
#include "core/bus/core.h"
#include "core/keeperssh/keeperssh.h"
#include "core/sshc/remote.h"
#include "core/sshc/testing/host.h"
#include "engine/host/pages/pages.h"
#include "engine/keeper/client_conn.h"
#include "engine/keeper/listener.h"

namespace norvo::bench {
namespace {

constexpr int kAskRounds = 400;
constexpr int kRelayRounds = 15;
constexpr int kConcurrent = 100;
const std::string kDevice = "0123456789abcdef";

pages::Request request() {
  pages::Request r;
  r.keeper = "00112233445566aa";
  r.command = "click";
  r.args = R"({"target":{"ref":"e12"}})";
  return r;
}

pages::Reply reply() {
  pages::Reply r;
  r.text = "clicked";
  r.page = pages::Page{3000, "/", "Home", ""};
  return r;
}

// A server that answers each connection's first line with `answer` and closes.
class TrivialServer {
 public:
  TrivialServer(const std::string& path, std::string answer) : answer_(std::move(answer)) {
    auto fd = keeper::listenUnix(path);
    if (!fd) die(fd.error().text());
    fd_ = fd->release();
    thread_ = std::thread([this] { serve(); });
  }
  ~TrivialServer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string got;
      char buf[4096];
      for (ssize_t n; got.find('\n') == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
      (void)::write(c, answer_.data(), answer_.size());
      ::close(c);
    }
  }
  std::string answer_;
  int fd_ = -1;
  std::thread thread_;
};

// A program whose standard input and output are one end of a socket pair;
// the other end is ours.
struct Carrier {
  pid_t pid = -1;
  int fd = -1;
  explicit Carrier(std::vector<std::string> args) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) die("socketpair");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pair[1], 0);
    posix_spawn_file_actions_adddup2(&fa, pair[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) die("cannot run " + args[0]);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pair[1]);
    fd = pair[0];
  }
  void end() {
    ::shutdown(fd, SHUT_RDWR);
    ::waitpid(pid, nullptr, 0);
    ::close(fd);
  }
};

// One socat that sends the request line and returns once the whole reply came.
std::chrono::steady_clock::duration socatAsk(const std::string& path, const std::string& requestBytes, const std::string& replyBytes) {
  const auto start = std::chrono::steady_clock::now();
  Carrier socat({"socat", "-", "UNIX-CONNECT:" + path});
  if (::write(socat.fd, requestBytes.data(), requestBytes.size()) != static_cast<ssize_t>(requestBytes.size()))
    die("socat took no request");
  std::string got;
  char buf[4096];
  for (ssize_t n; got.size() < replyBytes.size() && (n = ::read(socat.fd, buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  const auto took = std::chrono::steady_clock::now() - start;
  if (got != replyBytes) die("socat carried another reply: " + got);
  socat.end();
  return took;
}

// 100 askers on threads of their own that stay for every round, so that
// making threads is not timed: a round is 100 asks at once on the socket,
// until every one had its reply.
class HundredAskers {
 public:
  explicit HundredAskers(std::string socket)
      : socket_(std::move(socket)), start_(kConcurrent + 1), done_(kConcurrent + 1) {
    for (int i = 0; i < kConcurrent; ++i)
      threads_.emplace_back([this] {
        const pages::Request req = request();
        const pages::Reply rep = reply();
        for (;;) {
          start_.arrive_and_wait();
          if (quit_) return;
          auto got = pages::ask(socket_, std::chrono::seconds(30), req);
          if (!got || *got != rep) ++failed_;
          done_.arrive_and_wait();
        }
      });
  }
  ~HundredAskers() {
    quit_ = true;
    start_.arrive_and_wait();
    for (auto& t : threads_) t.join();
  }
  std::chrono::steady_clock::duration round() {
    const auto start = std::chrono::steady_clock::now();
    start_.arrive_and_wait();
    done_.arrive_and_wait();
    const auto took = std::chrono::steady_clock::now() - start;
    if (failed_ > 0) die(std::to_string(failed_.load()) + " asks failed");
    return took;
  }

 private:
  std::string socket_;
  std::barrier<> start_, done_;
  std::atomic<bool> quit_{false};
  std::atomic<int> failed_{0};
  std::vector<std::thread> threads_;
};

void askBeside(const std::string& dir) {
  const pages::Request req = request();
  const pages::Reply rep = reply();
  auto listener = pages::Listener::listen(dir + "/ours.sock", [&](const pages::Request&) { return rep; });
  if (!listener) die(listener.error().text());
  TrivialServer server(dir + "/theirs.sock", pages::line(pages::toJson(rep)));
  const std::string requestBytes = pages::line(pages::toJson(req));
  const std::string replyBytes = pages::line(pages::toJson(rep));

  Figures ours = timeRounds(kAskRounds, [&] {
    auto got = pages::ask(dir + "/ours.sock", std::chrono::seconds(5), req);
    if (!got || *got != rep) die("the ask failed");
  });
  Figures theirs = timeRounds(kAskRounds, [&] { return socatAsk(dir + "/theirs.sock", requestBytes, replyBytes); });
  const bool met = ours.median() <= theirs.median() && ours.p99() <= theirs.p99();
  std::printf("ask      norvo p50 %8.1f us  p99 %8.1f us   socat p50 %8.1f us  p99 %8.1f us   %s\n", ours.median(),
              ours.p99(), theirs.median(), theirs.p99(), verdict(met));
}

// The bare channel carrying asks, as little as can carry them: one thread
// takes each connection's request line and writes the lines of the asks
// that came together into `cat` in one write; another, for each line `cat`
// gives back, writes the reply to the asker whose line it was (the lines
// come back in the order they went) and closes its connection.
class CatCarrier {
 public:
  CatCarrier(const std::string& path, sshc::RemoteSession& cat, std::string replyBytes)
      : cat_(cat), reply_(std::move(replyBytes)) {
    auto fd = keeper::listenUnix(path);
    if (!fd) die(fd.error().text());
    listen_ = fd->release();
    ::fcntl(listen_, F_SETFL, O_NONBLOCK);  // every connection waiting is taken in one turn
    taker_ = std::thread([this] { take(); });
    giver_ = std::thread([this] { give(); });
  }
  // After the channel closed, which ends the giver.
  ~CatCarrier() {
    ::shutdown(listen_, SHUT_RDWR);
    taker_.join();
    giver_.join();
    ::close(listen_);
  }

 private:
  void take() {
    std::vector<std::pair<int, std::string>> reading;
    std::vector<pollfd> fds;
    for (;;) {
      fds.assign(1, pollfd{listen_, POLLIN, 0});
      for (auto& [fd, got] : reading) fds.push_back(pollfd{fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents & (POLLHUP | POLLERR)) return;
      if (fds[0].revents & POLLIN) {
        for (int c; (c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) reading.emplace_back(c, std::string());
        if (errno != EAGAIN) return;
      }
      std::string lines;
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        auto& [fd, got] = reading[i - 1];
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) die("an asker went before its line");
        got.append(buf, static_cast<std::size_t>(n));
        if (got.back() != '\n') continue;
        lines += got;
        std::lock_guard lock(mu_);
        waiting_.push_back(fd);
        fd = -1;
      }
      std::erase_if(reading, [](const auto& r) { return r.first < 0; });
      if (!lines.empty() && !cat_.write(lines)) die("cat took no lines");
    }
  }
  void give() {
    std::string got;
    char buf[65536];
    for (;;) {
      auto n = cat_.read(buf, sizeof buf);
      if (!n || *n == 0) return;
      got.append(buf, *n);
      for (std::size_t end; (end = got.find('\n')) != std::string::npos;) {
        got.erase(0, end + 1);
        int fd = -1;
        {
          std::lock_guard lock(mu_);
          if (waiting_.empty()) die("cat echoed a line nobody sent");
          fd = waiting_.front();
          waiting_.pop_front();
        }
        (void)::write(fd, reply_.data(), reply_.size());
        ::close(fd);
      }
    }
  }

  sshc::RemoteSession& cat_;
  const std::string reply_;
  int listen_ = -1;
  std::mutex mu_;
  std::deque<int> waiting_;  // mu_: connections whose lines went, in order
  std::thread taker_, giver_;
};

// Both sides use the core's own SSH connection to the host: the relay runs
// as the core runs it (keeperssh), and `cat` on a session of the same kind.
void relayBeside(sshc::testing::TestHost& host, const std::string& dir) {
  const std::string build = keeperBuild(NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper");
  const std::string place = host.home() + "/.local/share/tovrel/" + build;
  run({"mkdir", "-p", place});
  run({"cp", NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper", place + "/tovrel-keeper"});
  run({"touch", place + "/.complete"});
  run({"chown", "-R", "4242:4242", host.home()});
  auto client = host.dial();
  if (!client) die(client.error().text());

  // Ours: the relay on the host, the core's relay server here.
  std::promise<std::string> ready;
  const pages::Reply rep = reply();
  auto relayed = base::Thread::start([&] {
    sshc::ClientRunner runner(*client);
    auto ended = keeperssh::relayPages(runner, keeperssh::Program{build, nullptr}, kDevice, [&](keeper::ByteStream& s) {
      return bus::serveRelay(s, [&](const pages::Request&) { return rep; },
                             [&](const std::string& path) { ready.set_value(path); });
    });
    if (!ended) std::fprintf(stderr, "the relay ended: %s\n", ended.error().text().c_str());
  });
  if (!relayed) die(relayed.error().text());
  auto readyFuture = ready.get_future();
  if (readyFuture.wait_for(std::chrono::seconds(30)) != std::future_status::ready) die("the relay did not start");
  HundredAskers ours(readyFuture.get());

  // Theirs: the same asks on a socket here, carried through `cat` on the host.
  sshc::ClientRunner runner(*client);
  auto cat = sshc::startScript(runner, "cat");
  if (!cat) die(cat.error().text());
  std::optional<CatCarrier> carrier;
  carrier.emplace(dir + "/carried.sock", **cat, pages::line(pages::toJson(rep)));
  HundredAskers theirs(dir + "/carried.sock");

  // The first rounds start the relay's workers and the channel; then the
  // sides take turns, round by round.
  (void)ours.round();
  (void)theirs.round();
  Figures ourRounds, theirRounds;
  for (int i = 0; i < kRelayRounds; ++i) {
    ourRounds.us.push_back(std::chrono::duration<double, std::micro>(ours.round()).count());
    theirRounds.us.push_back(std::chrono::duration<double, std::micro>(theirs.round()).count());
  }

  // The channel alone: 100 request lines at once through a `cat` of its own.
  auto bare = sshc::startScript(runner, "cat");
  if (!bare) die(bare.error().text());
  std::string lines;
  for (int i = 0; i < kConcurrent; ++i) lines += pages::line(pages::toJson(request()));
  auto echo = [&] {
    if (!(*bare)->write(lines)) die("cat took no lines");
    std::string got;
    char buf[65536];
    while (got.size() < lines.size()) {
      auto n = (*bare)->read(buf, sizeof buf);
      if (!n || *n == 0) die("cat ended");
      got.append(buf, *n);
    }
    if (got != lines) die("cat echoed something else");
  };
  echo();
  Figures lineRounds = timeRounds(kRelayRounds, echo);
  (*bare)->close();
  (*cat)->close();
  carrier.reset();
  (*client)->close();
  relayed->join();

  auto rate = [](Figures& f) { return kConcurrent / (f.median() / 1e6); };
  const double ourRate = rate(ourRounds), theirRate = rate(theirRounds), lineRate = rate(lineRounds);
  std::printf("relay    norvo %8.0f asks/s (100 at once in %.1f ms)   ssh cat carrying them %8.0f asks/s (%.1f ms)   "
              "ratio %.3f  %s\n",
              ourRate, ourRounds.median() / 1000, theirRate, theirRounds.median() / 1000, ourRate / theirRate,
              verdict(ourRate >= theirRate / 2));
  std::printf("lines    ssh cat alone %8.0f lines/s (100 at once in %.2f ms, no asker and no socket): "
              "the relay is %.3f of it, the carried asks %.3f\n",
              lineRate, lineRounds.median() / 1000, ourRate / lineRate, theirRate / lineRate);
}

}  // namespace
}  // namespace norvo::bench

int main() {
  using namespace norvo;
  using namespace norvo::bench;
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string dir = makeTempDir("pages-bench");
  askBeside(dir);
  sshc::testing::TestHost host;
  if (!host.running()) die("sshd did not start");
  relayBeside(host, dir);
  run({"rm", "-rf", dir});
  return 0;
}
