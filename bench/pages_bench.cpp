// Page commands beside plain carriers of the same bytes, in one run:
//   ask     one ask over a device socket to a listener whose handler answers
//           at once, beside socat carrying the same request and reply bytes
//           over a Unix socket to a server that answers at once
//   relay   100 asks at once through one `tovrel-keeper pages-relay` over
//           the loopback sshd, answered by the core's relay server, beside
//           100 request lines echoed through one `ssh host cat` channel
// Goals: ask p50 and p99 no worse than socat's; the relay at least half
// the bare channel's rate.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <barrier>
#include <future>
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

// Both sides use the core's own SSH connection to the host: the relay runs
// as the core runs it (keeperssh), and `cat` on a session of the same kind.
void relayBeside(sshc::testing::TestHost& host) {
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
  const std::string socket = readyFuture.get();
  HundredAskers askers(socket);
  (void)askers.round();  // the first round starts the relay's workers
  Figures ours = timeRounds(kRelayRounds, [&] { return askers.round(); });

  // Theirs: the same request lines echoed through `cat` on the host.
  sshc::ClientRunner runner(*client);
  auto cat = sshc::startScript(runner, "cat");
  if (!cat) die(cat.error().text());
  std::string lines;
  for (int i = 0; i < kConcurrent; ++i) lines += pages::line(pages::toJson(request()));
  auto echo = [&] {
    if (!(*cat)->write(lines)) die("cat took no lines");
    std::string got;
    char buf[65536];
    while (got.size() < lines.size()) {
      auto n = (*cat)->read(buf, sizeof buf);
      if (!n || *n == 0) die("cat ended");
      got.append(buf, *n);
    }
    if (got != lines) die("cat echoed something else");
  };
  echo();  // the channel is up before it is timed, as the relay was
  Figures theirs = timeRounds(kRelayRounds, echo);
  (*cat)->close();
  (*client)->close();
  relayed->join();

  const double ourRate = kConcurrent / (ours.median() / 1e6), theirRate = kConcurrent / (theirs.median() / 1e6);
  std::printf("relay    norvo %8.0f asks/s (100 at once in %.1f ms)   ssh cat %8.0f lines/s (%.1f ms)   ratio %.3f  %s\n",
              ourRate, ours.median() / 1000, theirRate, theirs.median() / 1000, ourRate / theirRate,
              verdict(ourRate >= theirRate / 2));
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
  relayBeside(host);
  run({"rm", "-rf", dir});
  return 0;
}
