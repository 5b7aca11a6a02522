// SSH chains beside OpenSSH in one run, against the same servers:
//   - `cat` of a 256 MB file over an exec session, one hop and through a
//     two-hop chain, beside `ssh <host> cat <file> >/dev/null` and `ssh -J`;
//     both sides measured from the start of the dial to the last byte;
//   - the time from SIGSTOP of the server's connection processes until the
//     client gives up, with keepalives every second, beside
//     `ssh -o ServerAliveInterval=1 -o ServerAliveCountMax=3` running the
//     same command, stopped by the same signal.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "bench/support.h"
#include "core/sshc/dialer.h"
#include "core/sshc/testing/sshd.h"

namespace norvo::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 3;
constexpr std::size_t kFileSize = 256u << 20;

// The app would ask once per host; the bench trusts each key as it comes.
struct Trusting final : sshc::Declining {
  base::Result<bool> trustHostKey(const base::Context&, const sshc::KeyQuestion&) override { return true; }
};

struct Setup {
  std::string dir;
  std::string config;  // OpenSSH's client config
  sshc::Dialer dialer;
};

std::unique_ptr<sshc::testing::Sshd> server(const Setup& setup) {
  auto sshd = std::make_unique<sshc::testing::Sshd>("LogLevel INFO");
  if (!sshd->running()) die("sshd did not start");
  run({"sh", "-c", "cat " + setup.dir + "/id.pub >> " + sshd->authorizedKeys()});
  return sshd;
}

sshc::Hop hop(const Setup& setup, const sshc::testing::Sshd& sshd) {
  sshc::Hop h;
  h.name = h.host = "127.0.0.1";
  h.port = sshd.port();
  h.user = "root";
  h.identityFiles = {setup.dir + "/id"};
  h.identitiesOnly = true;
  h.knownHostsName = sshc::knownHostsName(h.host, h.port);
  h.knownHostsAddress = "127.0.0.1:" + std::to_string(h.port);
  return h;
}

// Our side: dial, exec cat, read every byte.
Clock::duration ourCat(const Setup& setup, const std::vector<sshc::Hop>& route, const std::string& file) {
  Trusting trusting;
  auto start = Clock::now();
  auto client = setup.dialer.dial(base::Context::background(), route, trusting);
  if (!client) die("our dial failed: " + client.error().text());
  auto channel = (*client)->newSession();
  if (!channel || !(*channel)->requestExec("cat " + file)) die("our exec failed");
  std::vector<char> buf(256 * 1024);
  std::size_t total = 0;
  for (;;) {
    auto n = (*channel)->read(buf.data(), buf.size());
    if (!n || *n == 0) break;
    total += *n;
  }
  auto took = Clock::now() - start;
  if (total != kFileSize) die("our cat brought " + std::to_string(total) + " bytes");
  (*client)->close();
  return took;
}

Clock::duration peerCat(const Setup& setup, const std::string& args, const std::string& file) {
  auto start = Clock::now();
  std::string out = run({"sh", "-c", "ssh -F " + setup.config + " " + args + " cat " + file + " | wc -c"});
  auto took = Clock::now() - start;
  if (std::stoull(out) != kFileSize) die("ssh's cat brought " + out);
  return took;
}

// Where the stop falls in a client's keepalive cycle decides the figure:
// both clients send a keepalive each interval, the first one after the
// stop goes unanswered, and each gives up three intervals after it. So a
// stop's figure is three intervals plus the wait for that first keepalive,
// a sawtooth over the stop's place in the cycle, and a mean of stops is
// fair only as far as they cover each client's cycle evenly. The two
// cycles lie differently: ours runs from our client's start, while ssh's
// keepalives fall on whole seconds of the monotonic clock (seen in its
// system calls), so that every ssh of a round is in one phase. Stops placed
// a pause after the first line, as they were, stepped evenly through our
// cycle but fell at random in ssh's, and 16 of them moved ssh's mean by
// some +-70 ms, more than the clients differ. So each round starts on a
// whole second, its stop steps through the interval from a whole second,
// which covers ssh's cycle in kDeadRounds steps, and it stops kClients of
// our clients started a fraction of the interval apart, which lie a dial's
// time after their slots in every round, so the steps cover each of them
// as evenly. As many ssh clients run beside them, started in turn between
// ours, should ssh's phase ever follow its start. One signal stops all of
// them, so a change of load falls on both sides alike.
constexpr int kDeadRounds = 16;
constexpr int kClients = 4;  // of each side, in each round
constexpr std::chrono::milliseconds kAlive{1000};
constexpr const char* kIdleCommand = "echo up; exec sleep 1000";

// The processes of the server's connections, their children first: a
// stop is one kill(2) each, so all of them stop within microseconds rather
// than in the tens of milliseconds a shell's pgrep and kill took.
std::vector<pid_t> connectionProcesses(const sshc::testing::Sshd& sshd) {
  const std::string pid = std::to_string(sshd.pid());
  const std::string listed =
      run({"sh", "-c", "m=$(pgrep -P " + pid + "); for p in $m; do pgrep -P $p; done; echo $m"});
  std::vector<pid_t> pids;
  for (std::size_t at = 0; at < listed.size();) {
    const std::size_t end = listed.find_first_of(" \n", at);
    if (end != at) pids.push_back(static_cast<pid_t>(std::stol(listed.substr(at, end - at))));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return pids;
}

void signalAll(const std::vector<pid_t>& pids, int signal) {
  for (pid_t p : pids) ::kill(p, signal);
}

// One of our clients, up and running the idle command; `gaveUp` is when it closed.
struct Ours {
  std::shared_ptr<sshc::Client> client;
  std::shared_ptr<sshc::Channel> channel;
  Clock::time_point gaveUp;
};

void startOurs(const Setup& setup, const sshc::testing::Sshd& sshd, Ours& ours) {
  sshc::Hop h = hop(setup, sshd);
  h.aliveInterval = std::chrono::duration_cast<std::chrono::seconds>(kAlive);
  Trusting trusting;
  auto client = setup.dialer.dial(base::Context::background(), {h}, trusting);
  if (!client) die("our dial failed: " + client.error().text());
  auto channel = (*client)->newSession();
  if (!channel || !(*channel)->requestExec(kIdleCommand)) die("our exec failed");
  char buf[16];
  auto n = (*channel)->read(buf, sizeof buf);
  if (!n || std::string_view(buf, *n) != "up\n") die("our command did not start");
  ours.client = std::move(*client);
  ours.channel = std::move(*channel);
}

struct Theirs {
  pid_t pid = -1;
  int out = -1;
  Clock::time_point gaveUp;
};

Theirs startSsh(const Setup& setup, const sshc::testing::Sshd& sshd) {
  const auto alive = std::chrono::duration_cast<std::chrono::seconds>(kAlive).count();
  Reading r = spawnReading({"ssh", "-F", setup.config, "-o", "ServerAliveInterval=" + std::to_string(alive), "-o",
                            "ServerAliveCountMax=3", "-p", std::to_string(sshd.port()), "root@127.0.0.1",
                            kIdleCommand});
  return {r.pid, r.out, {}};
}

// One round: each client's time from the stop to its giving up, in microseconds, added to its side's figures.
void deadRound(const Setup& setup, int round, Figures& ourFigures, Figures& theirFigures) {
  static std::mt19937 random{std::random_device{}()};
  auto sshd = server(setup);
  std::vector<Ours> ours(kClients);
  std::vector<Theirs> theirs(kClients);
  const auto slot = kAlive / (2 * kClients);
  // From a whole second too, so that our cycles stand at about the same
  // places in every round and the steps cover them as evenly as ssh's.
  const auto first = std::chrono::ceil<std::chrono::seconds>(Clock::now());
  {
    std::vector<std::jthread> dialing;
    for (int i = 0; i < kClients; ++i) {
      dialing.emplace_back([&, i] {
        std::this_thread::sleep_until(first + 2 * i * slot);
        startOurs(setup, *sshd, ours[i]);
      });
      std::this_thread::sleep_until(first + (2 * i + 1) * slot);
      theirs[i] = startSsh(setup, *sshd);
    }
  }
  for (auto& t : theirs)
    if (!readUntil(t.out, "up")) die("ssh did not log in");
  // This round's step through the interval, from a whole second of the
  // monotonic clock: ssh's keepalives fall on those seconds (every ssh
  // client of a round is in one phase), ours a dial's time after their slots.
  std::uniform_real_distribution<double> within(0, 1);
  const auto step = std::chrono::duration_cast<Clock::duration>((round + within(random)) / kDeadRounds * kAlive);
  const std::vector<pid_t> serving = connectionProcesses(*sshd);
  if (serving.size() < 2 * kClients) die("the server serves fewer connections than it was given");
  auto stopAt = std::chrono::ceil<std::chrono::seconds>(Clock::now()) + step;
  std::this_thread::sleep_until(stopAt);
  signalAll(serving, SIGSTOP);
  const auto stopped = Clock::now();
  {
    std::vector<std::jthread> waiting;
    for (auto& o : ours)
      waiting.emplace_back([&o] {
        if (!o.client->done().waitFor(60s)) die("our client did not notice");
        o.gaveUp = Clock::now();
      });
    for (auto& t : theirs)
      waiting.emplace_back([&t] {
        ::waitpid(t.pid, nullptr, 0);
        t.gaveUp = Clock::now();
      });
  }
  signalAll(serving, SIGCONT);
  auto us = [&](Clock::time_point at) { return std::chrono::duration<double, std::micro>(at - stopped).count(); };
  for (const auto& o : ours) ourFigures.us.push_back(us(o.gaveUp));
  for (const auto& t : theirs) {
    theirFigures.us.push_back(us(t.gaveUp));
    ::close(t.out);
  }
}

void line(const char* what, Figures ours, const char* peerName, Figures peer, bool met) {
  peerLine(46, 16, what, ours, peerName, peer, met);
}

}  // namespace
}  // namespace norvo::bench

// `chain_bench [cat|dead]` runs only the cat cases or only the stop case.
int main(int argc, char** argv) {
  using namespace norvo;
  using namespace norvo::bench;
  ::signal(SIGPIPE, SIG_IGN);
  Setup setup;
  setup.dir = makeTempDir("chain-bench");
  run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", setup.dir + "/id"});
  setup.config = setup.dir + "/config";
  std::ofstream(setup.config) << "Host *\n  User root\n  IdentityFile " << setup.dir
                              << "/id\n  IdentitiesOnly yes\n  BatchMode yes\n  StrictHostKeyChecking no\n"
                                 "  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n";
  setup.dialer.knownHosts = std::make_shared<sshc::KnownHosts>(setup.dir + "/known_hosts");
  const std::string file = setup.dir + "/data";
  run({"sh", "-c", "head -c " + std::to_string(kFileSize) + " /dev/urandom > " + file});

  auto jump = server(setup), target = server(setup);

  const std::string only = argc > 1 ? argv[1] : "";
  const std::string port = std::to_string(target->port());
  if (only.empty() || only == "cat") {
    auto one = timeRounds(kRounds, [&] { return ourCat(setup, {hop(setup, *target)}, file); });
    auto sshOne = timeRounds(kRounds, [&] { return peerCat(setup, "-p " + port + " 127.0.0.1", file); });
    line("cat 256 MB, one hop", one, "ssh cat", sshOne, one.median() <= sshOne.median());
    auto two = timeRounds(kRounds, [&] { return ourCat(setup, {hop(setup, *jump), hop(setup, *target)}, file); });
    auto sshTwo = timeRounds(kRounds, [&] {
      return peerCat(setup, "-J root@127.0.0.1:" + std::to_string(jump->port()) + " -p " + port + " 127.0.0.1", file);
    });
    line("cat 256 MB, two hops", two, "ssh -J cat", sshTwo, two.median() <= sshTwo.median());
  }
  if (only.empty() || only == "dead") {
    Figures dead, sshDead;
    for (int round = 0; round < kDeadRounds; ++round) deadRound(setup, round, dead, sshDead);
    const double o = dead.mean() / 1000, p = sshDead.mean() / 1000;
    std::printf("%-46s norvo %8.0f ms   %-16s %8.0f ms   ratio %.3f  %s (mean of %zu stops each)\n",
                "SIGSTOP of the server until the client closes", o, "ssh alive 1 x3", p, o / p, verdict(o <= p),
                dead.us.size());
  }
  run({"rm", "-rf", setup.dir});
  return 0;
}
