// Host-key lookups and alias resolution beside OpenSSH's own tools, in one
// run: a lookup in a 10,000-line hashed known_hosts file against
// `ssh-keygen -F`, and resolving an alias of a 1,000-host config with
// includes against `ssh -G`. Both sides do the whole job each time (read
// the files, match, answer), so the peers' figures include starting their
// process, which is part of what they cost.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "bench/support.h"
#include "core/sshc/known_hosts.h"
#include "core/sshc/route.h"
#include "core/sshconfig/sshconfig.h"

namespace norvo::bench {
namespace {

// After its warm-up call each side is timed 30 times, and `median()` reads index 15 of the sorted
// samples, the 16th fastest.
constexpr int kRuns = 30;
constexpr int kKnownLines = 10000;
constexpr int kHosts = 1000;

double timeUs(const std::function<void()>& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

Figures sample(const std::function<void()>& fn) {
  Figures f;
  fn();  // warm the page cache
  for (int i = 0; i < kRuns; ++i) f.us.push_back(timeUs(fn));
  return f;
}

// Takes the figures by value because `median()` sorts the samples in place. A ratio below 1 means
// our side was quicker, and a tie counts as met.
void report(const char* what, Figures ours, Figures peer, const char* peerName) {
  double o = ours.median(), p = peer.median();
  std::printf("%-44s norvo %9.0f us   %-12s %9.0f us   ratio %.3f  %s\n", what, o, peerName, p, o / p, verdict(o <= p));
}

void knownHostsLookup(const std::string& dir) {
  std::string pub = run({"sh", "-c", "ssh-keygen -q -t ed25519 -N '' -f " + dir + "/k && cat " + dir + "/k.pub"});
  auto key = sshc::parseAuthorizedKey(pub);
  if (!key) die("no key from ssh-keygen");
  std::string file = dir + "/known_hosts";
  {
    std::ofstream out(file);
    // Every line carries the same key, so only the hashed name tells one line from another.
    for (int i = 0; i < kKnownLines; ++i)
      out << sshc::hashName("[host" + std::to_string(i) + ".example]:2222") << " " << key->key.authorized() << "\n";
  }
  sshc::Hop hop;
  // The last name written, so a search from the top passes the 9,999 other lines first. The number
  // is spelled out here and in the peer's command, and has to follow `kKnownLines`.
  hop.name = hop.host = "host9999.example";
  hop.port = 2222;
  hop.user = "me";
  hop.knownHostsName = "[host9999.example]:2222";
  hop.knownHostsFiles = {file};
  sshc::KnownHosts hosts("");
  sshc::Silent silent;
  auto ours = sample([&] {
    // A miss ends the program, so a failed lookup can't be counted as a fast one.
    if (!hosts.check(silent, hop, base::Context::background(), key->key)) die("the key was not found");
  });
  auto peer = sample([&] {
    // `run` drops the exit status, so empty output is the sign that nothing matched.
    if (run({"ssh-keygen", "-F", "[host9999.example]:2222", "-f", file}).empty()) die("ssh-keygen found nothing");
  });
  report("lookup in 10,000 hashed known_hosts lines", ours, peer, "ssh-keygen -F");
}

void aliasResolution(const std::string& dir) {
  std::string ssh = dir + "/.ssh";
  run({"mkdir", "-p", ssh + "/conf.d"});
  for (int part = 0; part < 10; ++part) {
    std::ofstream out(ssh + "/conf.d/part" + std::to_string(part) + ".conf");
    for (int i = part * kHosts / 10; i < (part + 1) * kHosts / 10; ++i)
      out << "Host h" << i << " alias" << i << "\n  HostName 10.0." << i / 250 << "." << i % 250
          << "\n  User u" << i << "\n  Port " << 2000 + i << "\n  IdentityFile ~/.ssh/id_" << i << "\n\n";
  }
  {
    std::ofstream out(ssh + "/config");
    out << "Include conf.d/*.conf\nHost *\n  ServerAliveInterval 30\n  IdentitiesOnly yes\n";
  }
  const std::string alias = "h" + std::to_string(kHosts - 1);
  auto ours = sample([&] {
    // Loading stays inside the timed function because `ssh -G` also reads its files on each run.
    auto book = sshconfig::load(ssh + "/config", dir);
    if (!book) die("the config did not load");
    sshc::RouteEnv env{*book, dir, ssh, "me", [](std::string_view) { return std::string(); }};
    auto hops = sshc::route(sshc::Target{alias, "", 0, "", false}, env);
    // The last hop's port shows that the values came from the alias's own block: 2000 + 1000 - 1 =
    // 2999.
    if (!hops || hops->back().port != 2000 + kHosts - 1) die("the alias did not resolve");
  });
  auto peer = sample([&] {
    // 2999 is written out here, so changing `kHosts` means changing this text too.
    if (run({"env", "HOME=" + dir, "ssh", "-G", "-F", ssh + "/config", alias}).find("port 2999") == std::string::npos)
      die("ssh -G did not resolve the alias");
  });
  report("alias of a 1,000-host config with includes", ours, peer, "ssh -G");
}

}  // namespace
}  // namespace norvo::bench

int main() {
  std::string dir = norvo::bench::makeTempDir("sshconfig-bench");
  norvo::bench::knownHostsLookup(dir);
  norvo::bench::aliasResolution(dir);
  norvo::bench::run({"rm", "-rf", dir});
  return 0;
}
