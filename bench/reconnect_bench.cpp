// Reconnects and port forwards beside OpenSSH in one run, against the same
// sshd (a test user of its own, logging in with a key):
//   - a dropped link (the server's connection processes stopped): the time
//     until the core sends Lost, keepalives every second, beside
//     `ssh -o ServerAliveInterval=1 -o ServerAliveCountMax=3` noticing the
//     same drop;
//   - with the link back, the time from CheckConnections to Opened, beside
//     OpenSSH's connect-to-prompt;
//   - through one forward, a 256 MB transfer and 1,000 sequential short
//     connections, beside `ssh -L`.
// `reconnect_bench forward` runs the forward half alone.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "bench/support.h"
#include "core/cmd/norvocore/norvocore.h"
#include "core/sshc/testing/host.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::bench {
namespace {

using Clock = std::chrono::steady_clock;
using core::v1::AppToCore;
using core::v1::CoreToApp;
using namespace std::chrono_literals;

constexpr int kRounds = 3;
constexpr std::size_t kTransfer = 256u << 20;
constexpr int kTransferRounds = 5;
constexpr int kShortConnections = 1000;

void send(const AppToCore& m) {
  const std::string bytes = m.SerializeAsString();
  norvocore_send(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The app's side: every message with the time it came; frames acknowledged.
class CoreSide {
 public:
  CoreSide() : worker_([this] { run(); }) { norvocore_start(&CoreSide::callback, this); }
  ~CoreSide() {
    norvocore_stop();
    {
      std::lock_guard lock(mu_);
      quit_ = true;
      cv_.notify_all();
    }
    worker_.join();
  }
  // The time the first message from `from` on that `match` accepts came.
  Clock::time_point waitFor(const std::function<bool(const CoreToApp&)>& match, const std::string& what,
                            std::size_t from = 0) {
    std::unique_lock lock(mu_);
    Clock::time_point at;
    bool found = cv_.wait_for(lock, 120s, [&] {
      for (std::size_t i = from; i < seen_.size(); ++i)
        if (match(seen_[i].first)) {
          at = seen_[i].second;
          return true;
        }
      return false;
    });
    if (!found) die("the core never sent " + what);
    return at;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return seen_.size();
  }
  // NORVO_BENCH_STAGES=1: each progress line from `from` on with its time
  // since `since`, to see which step of a reconnect takes the time.
  void printStages(std::size_t from, Clock::time_point since) {
    static const bool stages = std::getenv("NORVO_BENCH_STAGES") != nullptr;
    if (!stages) return;
    std::lock_guard lock(mu_);
    for (std::size_t i = from; i < seen_.size(); ++i) {
      const auto& [m, at] = seen_[i];
      const double ms = std::chrono::duration<double, std::milli>(at - since).count();
      if (m.has_connect_progress()) std::fprintf(stderr, "  %5.0f ms  %s\n", ms, m.connect_progress().line().c_str());
      if (m.has_opened()) std::fprintf(stderr, "  %5.0f ms  Opened\n", ms);
    }
  }

 private:
  static void callback(void* context, const unsigned char* data, unsigned long length) {
    auto* self = static_cast<CoreSide*>(context);
    std::lock_guard lock(self->mu_);
    self->inbox_.emplace_back(std::string(reinterpret_cast<const char*>(data), length), Clock::now());
    self->cv_.notify_all();
  }
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || !inbox_.empty(); });
      if (quit_) return;
      auto [bytes, at] = std::move(inbox_.front());
      inbox_.pop_front();
      CoreToApp m;
      if (!m.ParseFromString(bytes)) continue;
      std::optional<AppToCore> ack;
      if (m.has_frame()) {
        ack.emplace();
        ack->mutable_ack()->set_terminal_id(m.frame().terminal_id());
        ack->mutable_ack()->set_seq(m.frame().seq());
      }
      seen_.emplace_back(std::move(m), at);
      cv_.notify_all();
      if (ack) {
        lock.unlock();
        send(*ack);
        lock.lock();
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<std::string, Clock::time_point>> inbox_;
  std::vector<std::pair<CoreToApp, Clock::time_point>> seen_;
  bool quit_ = false;
  std::thread worker_;
};

struct Setup {
  sshc::testing::TestHost* host = nullptr;
  std::string dir;
  std::string config;  // OpenSSH's client config, and the core's
  std::string build;
};

core::v1::Destination destination(const Setup& setup) {
  core::v1::Destination d;
  d.set_host("127.0.0.1");
  d.set_user(sshc::testing::kTestUser);
  d.set_port(setup.host->sshd().port());
  return d;
}

void startCore(CoreSide& core, const Setup& setup) {
  AppToCore m;
  auto* s = m.mutable_start();
  s->set_app_name("Norvo");
  s->set_known_hosts(setup.dir + "/known_hosts");
  s->set_ssh_dir(setup.dir + "/ssh");
  s->set_host_keepers(NORVO_HOST_KEEPERS);
  s->set_build(setup.build);
  s->set_device_name("bench");
  s->set_device_id("bench-device");
  s->add_environment("HOME=" + setup.dir);
  send(m);
  core.waitFor([](const CoreToApp& r) { return r.has_ready(); }, "ready");
}

// A process of OpenSSH's with its standard output on a pipe.
struct Spawned {
  pid_t pid = -1;
  int out = -1;
  ~Spawned() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
};

std::unique_ptr<Spawned> spawn(std::vector<std::string> args) {
  auto s = std::make_unique<Spawned>();
  const Reading r = spawnReading(std::move(args));
  s->pid = r.pid;
  s->out = r.out;
  return s;
}

std::vector<std::string> ssh(const Setup& setup, std::vector<std::string> more) {
  std::vector<std::string> args = {"ssh", "-F", setup.config, "-p", std::to_string(setup.host->sshd().port()),
                                   std::string(sshc::testing::kTestUser) + "@127.0.0.1"};
  args.insert(args.begin() + 3, more.begin(), more.end());
  return args;
}

// The drop: the time until the core's Lost beside the time until ssh exits,
// from the same SIGSTOP. Leaves terminal `id` reconnecting behind a stopped
// server, so that the next attempt waits for CheckConnections.
std::pair<Clock::duration, Clock::duration> drop(CoreSide& core, const Setup& setup, std::uint64_t id) {
  auto args = ssh(setup, {"-o", "ServerAliveInterval=1", "-o", "ServerAliveCountMax=3"});
  args.push_back("echo up; exec sleep 1000");
  auto peer = spawn(args);
  if (!readUntil(peer->out, "up")) die("ssh did not log in");
  const std::size_t from = core.count();
  setup.host->sshd().signalServer("STOP");
  setup.host->sshd().signalConnections("STOP");
  const auto stopped = Clock::now();
  std::thread waiter([&] { ::waitpid(peer->pid, nullptr, 0); });
  const auto lost = core.waitFor([id](const CoreToApp& r) { return r.has_lost() && r.lost().terminal_id() == id; },
                                 "lost", from);
  waiter.join();
  const auto sshGone = Clock::now();
  peer->pid = -1;
  return {lost - stopped, sshGone - stopped};
}

Clock::duration backAgain(CoreSide& core, const Setup& setup, std::uint64_t id) {
  const std::size_t from = core.count();
  setup.host->sshd().signalConnections("CONT");
  setup.host->sshd().signalServer("CONT");
  AppToCore check;
  check.mutable_check_connections();
  const auto sent = Clock::now();
  send(check);
  const auto opened = core.waitFor(
      [id](const CoreToApp& r) { return r.has_opened() && r.opened().terminal_id() == id; }, "opened again", from);
  core.printStages(from, sent);
  return opened - sent;
}

Clock::duration sshToPrompt(const Setup& setup) {
  auto args = ssh(setup, {});
  args.push_back("echo prompt-here");
  const auto began = Clock::now();
  auto peer = spawn(args);
  if (!readUntil(peer->out, "prompt-here")) die("ssh did not answer");
  return Clock::now() - began;
}

int connectTo(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  for (int i = 0; i < 3000; ++i) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(2ms);  // ssh -L listens a moment after it starts
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  die("nothing listens on " + std::to_string(port));
}

// Reads until the other side ends; the bytes read.
std::size_t drain(int fd) {
  std::vector<char> buf(256 * 1024);
  std::size_t total = 0;
  for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) total += static_cast<std::size_t>(n);
  ::close(fd);
  return total;
}

Clock::duration transfer(int port) {
  const auto began = Clock::now();
  if (drain(connectTo(port)) != kTransfer) die("a transfer came short");
  return Clock::now() - began;
}

Clock::duration shortConnections(int port) {
  const auto began = Clock::now();
  for (int i = 0; i < kShortConnections; ++i)
    if (drain(connectTo(port)) == 0) die("a short connection brought nothing");
  return Clock::now() - began;
}

// Starts a forward to the host's `remote` port from `local` here; the local
// port it listens on. The host is this machine, so the local port must be
// another one: a forward listening on its own remote port would carry each
// connection back into itself.
int ourForward(CoreSide& core, const Setup& setup, std::uint64_t id, int local, int remote) {
  AppToCore m;
  m.mutable_start_forward()->set_forward_id(id);
  *m.mutable_start_forward()->mutable_destination() = destination(setup);
  m.mutable_start_forward()->set_local_port(static_cast<std::uint32_t>(local));
  m.mutable_start_forward()->set_remote_port(static_cast<std::uint32_t>(remote));
  const std::size_t from = core.count();
  send(m);
  int listening = 0;
  core.waitFor([&](const CoreToApp& r) {
    if (!r.has_forward() || r.forward().forward_id() != id || r.forward().state() != core::v1::Forward::STATE_RUNNING)
      return false;
    listening = static_cast<int>(r.forward().local_port());
    return true;
  }, "a running forward", from);
  return listening;
}

// A socat server on loopback serving `what` to each connection, once it listens.
std::unique_ptr<Spawned> serve(int port, const std::string& what) {
  auto server = spawn({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork,backlog=512",
                       "SYSTEM:" + what});
  ::close(connectTo(port));
  return server;
}

void line(const char* what, Figures ours, const char* peerName, Figures peer, bool met) {
  peerLine(44, 12, what, ours, peerName, peer, met);
}

// The reconnect half: a kept shell whose link drops and comes back.
void reconnects(CoreSide& core, const Setup& setup) {
  AppToCore open;
  auto* o = open.mutable_open_host();
  o->mutable_terminal()->set_terminal_id(1);
  o->mutable_terminal()->set_columns(80);
  o->mutable_terminal()->set_rows(24);
  *o->mutable_destination() = destination(setup);
  o->mutable_destination()->set_keeper(true);
  send(open);
  core.waitFor([](const CoreToApp& r) { return r.has_opened() && r.opened().terminal_id() == 1; }, "opened");

  Figures lost, sshLost, opened;
  for (int i = 0; i < kRounds; ++i) {
    auto [ours, theirs] = drop(core, setup, 1);
    lost.us.push_back(std::chrono::duration<double, std::micro>(ours).count());
    sshLost.us.push_back(std::chrono::duration<double, std::micro>(theirs).count());
    opened.us.push_back(std::chrono::duration<double, std::micro>(backAgain(core, setup, 1)).count());
  }
  auto prompt = timeRounds(kRounds, [&] { return sshToPrompt(setup); });
  line("a dropped link until it is noticed", lost, "ssh alive 1x3", sshLost, lost.median() <= sshLost.median());
  line("CheckConnections until Opened again", opened, "ssh to prompt", prompt,
       opened.median() <= 1.2 * prompt.median());
  // The kept shell ends with the run.
  AppToCore close;
  close.mutable_close()->set_terminal_id(1);
  const std::size_t from = core.count();
  send(close);
  core.waitFor([](const CoreToApp& r) { return r.has_closed() && r.closed().terminal_id() == 1; }, "closed", from);
}

// The forward half: a bulk transfer and many short connections.
void forwards(CoreSide& core, const Setup& setup) {
  const int bulkPort = sshc::testing::freePort(), shortPort = sshc::testing::freePort();
  auto bulk = serve(bulkPort, "head -c " + std::to_string(kTransfer) + " /dev/zero");
  auto brief = serve(shortPort, "echo hi");
  const int ourBulk = ourForward(core, setup, 10, sshc::testing::freePort(), bulkPort);
  const int ourShort = ourForward(core, setup, 11, sshc::testing::freePort(), shortPort);
  const int sshBulk = sshc::testing::freePort(), sshShort = sshc::testing::freePort();
  auto tunnel = spawn(ssh(setup, {"-N", "-L", std::to_string(sshBulk) + ":localhost:" + std::to_string(bulkPort), "-L",
                                  std::to_string(sshShort) + ":localhost:" + std::to_string(shortPort)}));
  // Turn about, so that a change in the machine's load falls on both.
  Figures ourBytes, sshBytes;
  for (int i = 0; i < kTransferRounds; ++i) {
    ourBytes.us.push_back(std::chrono::duration<double, std::micro>(transfer(ourBulk)).count());
    sshBytes.us.push_back(std::chrono::duration<double, std::micro>(transfer(sshBulk)).count());
  }
  line("256 MB through one forward", ourBytes, "ssh -L", sshBytes, ourBytes.median() <= sshBytes.median());
  auto ourMany = timeRounds(1, [&] { return shortConnections(ourShort); });
  auto sshMany = timeRounds(1, [&] { return shortConnections(sshShort); });
  line("1,000 short connections through it", ourMany, "ssh -L", sshMany, ourMany.median() <= sshMany.median());
}

}  // namespace
}  // namespace norvo::bench

int main(int argc, char** argv) {
  using namespace norvo;
  using namespace norvo::bench;
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
  sshc::testing::TestHost host;
  if (!host.running()) die("sshd did not start");
  Setup setup;
  setup.host = &host;
  setup.dir = makeTempDir("reconnect-bench");
  setup.build = keeperBuild(NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper");
  run({"mkdir", "-p", setup.dir + "/ssh"});
  run({"cp", host.keyFile(), setup.dir + "/ssh/id_ed25519"});
  setup.config = setup.dir + "/ssh/config";
  std::ofstream(setup.config) << "Host *\n  IdentityFile " << host.keyFile()
                              << "\n  IdentitiesOnly yes\n  BatchMode yes\n  StrictHostKeyChecking no\n"
                                 "  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n  ServerAliveInterval 1\n";
  std::ofstream(setup.dir + "/known_hosts") << "[127.0.0.1]:" << host.sshd().port() << " " << host.sshd().publicKey();

  const bool forwardOnly = argc > 1 && std::string(argv[1]) == "forward";
  CoreSide core;
  startCore(core, setup);
  if (!forwardOnly) reconnects(core, setup);
  forwards(core, setup);
  run({"rm", "-rf", setup.dir});
  return 0;
}

