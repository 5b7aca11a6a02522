// Dialing one hop to logged in, with a key of the user's agent, beside
// `ssh -o BatchMode=yes <host> true` against the same sshd in the same run.
// Both sides trust the host's key from the same known_hosts file. The peer
// also opens a session and runs `true`, which on a loaded machine is most of
// its time (sshd forks and executes for the session): the second line does
// the same on our side, so that like is compared with like.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "bench/support.h"
#include "core/sshc/dialer.h"
#include "core/sshc/testing/sshd.h"

namespace norvo::bench {
namespace {

constexpr int kRuns = 30;

Figures sample(const std::function<void()>& fn) {
  fn();  // warm up: page cache, the server's first fork
  return timeRounds(kRuns, fn);
}

}  // namespace
}  // namespace norvo::bench

int main() {
  using namespace norvo;
  using namespace norvo::bench;
  ::signal(SIGPIPE, SIG_IGN);
  std::string dir = makeTempDir("dial-bench");
  sshc::testing::Sshd sshd("PermitRootLogin prohibit-password");
  if (!sshd.running()) die("sshd did not start");
  std::string agentOut = run({"ssh-agent", "-a", dir + "/agent.sock", "-s"});
  auto at = agentOut.find("SSH_AGENT_PID=");
  if (at == std::string::npos) die("ssh-agent did not start");
  pid_t agent = std::stoi(agentOut.substr(at + 14));
  run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/id"});
  run({"env", "SSH_AUTH_SOCK=" + dir + "/agent.sock", "ssh-add", "-q", dir + "/id"});
  run({"sh", "-c", "cat " + dir + "/id.pub >> " + sshd.authorizedKeys()});
  const std::string name = "[127.0.0.1]:" + std::to_string(sshd.port());
  {
    std::string line = sshd.publicKey();
    std::ofstream(dir + "/known_hosts") << name << " " << line.substr(0, line.rfind(' ')) << "\n";
  }

  sshc::Dialer dialer;
  dialer.knownHosts = std::make_shared<sshc::KnownHosts>(dir + "/known_hosts");
  sshc::Hop hop;
  hop.name = hop.host = "127.0.0.1";
  hop.port = sshd.port();
  hop.user = "root";
  hop.agent = dir + "/agent.sock";
  hop.knownHostsName = name;
  hop.knownHostsAddress = "127.0.0.1:" + std::to_string(sshd.port());
  sshc::Silent silent;
  auto ours = sample([&] {
    auto client = dialer.dial(base::Context::background(), {hop}, silent);
    if (!client) die("our dial failed: " + client.error().text());
    (*client)->close();
  });
  auto ssh = [&](const std::string& command) {
    return run({"env", "SSH_AUTH_SOCK=" + dir + "/agent.sock", "ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o",
                "UserKnownHostsFile=" + dir + "/known_hosts", "-o", "GlobalKnownHostsFile=/dev/null", "-o",
                "StrictHostKeyChecking=yes", "-p", std::to_string(sshd.port()), "root@127.0.0.1", command});
  };
  if (ssh("echo ok") != "ok\n") die("ssh could not log in to the same server");
  auto peer = sample([&] { ssh("true"); });
  auto oursTrue = sample([&] {
    auto client = dialer.dial(base::Context::background(), {hop}, silent);
    if (!client) die("our dial failed: " + client.error().text());
    auto channel = (*client)->newSession();
    if (!channel || !(*channel)->requestExec("true")) die("our exec failed");
    (*channel)->wait();
    (*client)->close();
  });
  double o = ours.median(), p = peer.median(), t = oursTrue.median();
  std::printf("%-44s norvo %9.0f us   %-12s %9.0f us   ratio %.3f  %s\n", "dial to logged in, one hop, agent key", o,
              "ssh true", p, o / p, verdict(o <= 1.2 * p));
  std::printf("%-44s norvo %9.0f us   %-12s %9.0f us   ratio %.3f  %s\n", "dial and run true, one hop, agent key", t,
              "ssh true", p, t / p, verdict(t <= 1.2 * p));
  ::kill(agent, SIGTERM);
  run({"rm", "-rf", dir});
  return 0;
}
