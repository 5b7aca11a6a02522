// SSH chains beside OpenSSH in one run, against the same servers:
//   - `cat` of a 256 MB file over an exec session, one hop and through a
//     two-hop chain, beside `ssh <host> cat <file> >/dev/null` and `ssh -J`;
//     both sides measured from the start of the dial to the last byte;
//   - the time from SIGSTOP of the server's connection processes until the
//     client gives up, with keepalives every second, beside
//     `ssh -o ServerAliveInterval=1 -o ServerAliveCountMax=3` running the
//     same command.
#include <signal.h>
#include <spawn.h>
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

// Where the stop falls in a client's keepalive cycle decides whether it
// notices three or four intervals later. Both clients run the same command
// and are stopped the same pause after its first line, a pause that steps
// through one interval over the rounds, so both get the same spread. Each
// client's cycle starts at its own offset from that line (ours at the dial,
// ssh's at the last bytes it read), which would move a figure of evenly
// spaced stops by up to one step; a stop falls at random within its step, so
// the mean of the rounds is a fair estimate for both.
constexpr int kDeadRounds = 16;
constexpr const char* kIdleCommand = "echo up; exec sleep 1000";

Clock::duration pause(int round) {
  static std::mt19937 random{std::random_device{}()};
  std::uniform_real_distribution<double> within(0, 1);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((round + within(random)) / kDeadRounds));
}

// The time from stopping the server's connection processes until `closed` says so.
template <class Closed>
Clock::duration untilClosed(const sshc::testing::Sshd& sshd, int round, Closed closed) {
  std::this_thread::sleep_for(pause(round));
  sshd.signalConnections("STOP");
  auto start = Clock::now();
  closed();
  auto took = Clock::now() - start;
  sshd.signalConnections("CONT");
  return took;
}

Clock::duration ourDeadLink(const Setup& setup, int round) {
  auto sshd = server(setup);
  sshc::Hop h = hop(setup, *sshd);
  h.aliveInterval = 1s;
  Trusting trusting;
  auto client = setup.dialer.dial(base::Context::background(), {h}, trusting);
  if (!client) die("our dial failed: " + client.error().text());
  auto channel = (*client)->newSession();
  if (!channel || !(*channel)->requestExec(kIdleCommand)) die("our exec failed");
  char buf[16];
  auto n = (*channel)->read(buf, sizeof buf);
  if (!n || std::string_view(buf, *n) != "up\n") die("our command did not start");
  return untilClosed(*sshd, round, [&] {
    if (!(*client)->done().waitFor(60s)) die("our client did not notice");
  });
}

Clock::duration peerDeadLink(const Setup& setup, int round) {
  auto sshd = server(setup);
  int out[2];
  if (::pipe(out) != 0) die("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"ssh", "-F", setup.config, "-o", "ServerAliveInterval=1", "-o",
                                   "ServerAliveCountMax=3", "-p", std::to_string(sshd->port()), "root@127.0.0.1",
                                   kIdleCommand};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, "ssh", &fa, nullptr, argv.data(), environ) != 0) die("cannot run ssh");
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (!readUntil(out[0], "up")) die("ssh did not log in");
  auto took = untilClosed(*sshd, round, [&] { ::waitpid(pid, nullptr, 0); });
  ::close(out[0]);
  return took;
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
    // Rounds alternate between the two, so a change of load falls on both.
    Figures dead, sshDead;
    auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    for (int round = 0; round < kDeadRounds; ++round) {
      dead.us.push_back(us(ourDeadLink(setup, round)));
      sshDead.us.push_back(us(peerDeadLink(setup, round)));
    }
    const double o = dead.mean() / 1000, p = sshDead.mean() / 1000;
    std::printf("%-46s norvo %8.0f ms   %-16s %8.0f ms   ratio %.3f  %s (mean of %d stops)\n",
                "SIGSTOP of the server until the client closes", o, "ssh alive 1 x3", p, o / p, verdict(o <= p),
                kDeadRounds);
  }
  run({"rm", "-rf", setup.dir});
  return 0;
}
