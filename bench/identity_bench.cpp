// This computer's identities and the team's key lines, on the main thread.
//
// The device key is loaded again before every signature, so loading it from
// the keyring and signing once runs beside `secret-tool lookup` of the same
// item (libsecret's own command-line client, a process per lookup), on a
// private session bus with a real GNOME Keyring. LetIn runs on every change
// of the Who May Log In sheet: 200 member keys against 400 tagged lines must
// fit in one 60 Hz frame.
//
//   identity_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "base/base64.h"
#include "bench/support.h"
#include "hosts/host_line.h"
#include "identity/keychain_identity_store.h"
#include "platform/testing/keyring_session.h"

namespace {

using namespace norvo;
using Clock = std::chrono::steady_clock;

template <class F>
bench::Figures time(int rounds, F&& f) {
  bench::Figures figures;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    f();
    figures.us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return figures;
}

void keyring(int rounds) {
  auto& session = platform::testing::KeyringSession::shared();
  if (!session.running()) bench::die("no private session bus with a keyring (dbus-daemon, gnome-keyring)");
  const std::string data = bench::makeTempDir("identity-bench");
  std::shared_ptr<platform::SecretStore> secrets = platform::openSecretStore(data);
  if (secrets->backEnd() != "secret-service") bench::die("the keyring is not reachable");
  auto owner = std::make_shared<platform::ScriptedOwnerCheck>(false);
  const std::string service = "app.norvo.bench.identity";
  auto store = identity::KeychainIdentityStore::deviceKey({secrets, owner}, "bench", service);
  if (!store.loadOrCreate()) bench::die("first load");

  auto ours = time(rounds, [&] {
    auto id = store.loadOrCreate();
    if (!id || !id->signature("a session's signing question")) bench::die("load and sign");
  });
  auto peer = time(rounds, [&] {
    if (bench::run({"secret-tool", "lookup", "service", service, "account", "device-key"}).empty())
      bench::die("secret-tool lookup");
  });
  const double oursMs = ours.median() / 1000, peerMs = peer.median() / 1000;
  std::printf("%-34s ours %8.2f ms   secret-tool lookup %8.2f ms   goal no slower: %s\n",
              "loadOrCreate + sign (libsecret)", oursMs, peerMs, bench::verdict(oursMs <= peerMs));
  (void)store.remove();
  std::system(("rm -rf " + data).c_str());
}

void letIn(int rounds) {
  const hosts::Uuid team = hosts::Uuid::random();
  std::vector<hosts::MemberPair> members;
  std::vector<hosts::HostLine> lines;
  std::set<std::string> present, wanted, keep;
  for (int i = 0; i < 200; ++i) {
    hosts::TeamMemberKey key;
    key.deviceID = "DEVICE-" + std::to_string(i);
    key.deviceName = "Laptop " + std::to_string(i);
    key.key = "ssh-ed25519 " + base::encodeBase64("login-" + std::to_string(i)) + " c";
    key.listingKey = "ecdsa-sha2-nistp256 " + base::encodeBase64("listing-" + std::to_string(i));
    hosts::TeamShare::Person person;
    person.userID = "user-" + std::to_string(i / 2);
    person.name = "Person " + std::to_string(i / 2);
    if (i % 4 != 3) wanted.insert(hosts::HostLine::holderID(person.userID, key.deviceID));
    // Half the members have their current lines, a quarter an older login key.
    const bool old = i % 4 == 1;
    lines.push_back({person.userID, key.deviceID, "login", old ? base::encodeBase64("old-" + std::to_string(i)) : key.keyBlob(), "c"});
    present.insert(lines.back().blob);
    members.emplace_back(std::move(key), std::move(person));
  }
  for (int i = 0; i < 200; ++i) {
    // Leftovers of devices that left, every third kept.
    hosts::HostLine line{"user-gone-" + std::to_string(i / 2), "GONE-" + std::to_string(i), i % 2 ? "listing" : "login",
                         base::encodeBase64("gone-" + std::to_string(i)), "Tovrel team Lab: someone"};
    if (i % 3 == 0) keep.insert(line.holderID());
    lines.push_back(std::move(line));
  }
  std::size_t changes = 0;
  auto figures = time(rounds, [&] {
    const hosts::GroupTeam::LetIn result(members, lines, present, wanted, keep, team, "Lab");
    changes += result.changes.size();
  });
  constexpr double kFrameMs = 1000.0 / 60;
  const double worst = figures.at(1.0) / 1000;
  std::printf("%-34s median %8.2f ms   worst %8.2f ms   goal < %.1f ms: %s\n", "LetIn 200 keys, 400 lines",
              figures.median() / 1000, worst, kFrameMs, bench::verdict(worst < kFrameMs));
  if (changes == 0) bench::die("LetIn changed nothing");
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 30;
  letIn(rounds);
  keyring(rounds);
  return 0;
}
