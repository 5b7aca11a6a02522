// Opening one push notice end to end as TovrelNotifications does, against a
// real GNOME Keyring on a private bus: the key id's check, three reads of the
// Secret Service (host, seal key, last shown), the HPKE opening, the two
// writes of the shown marks under their lock and the content. Beside it,
// three `secret-tool lookup` calls of the same items, the least a shell
// script would need. Both alternate in one loop. Goal: faster than the
// three lookups.
//
//   notices_bench [rounds]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/base64.h"
#include "bench/support.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/pushwire.h"
#include "extension/notice_opener.h"
#include "platform/testing/keyring_session.h"

int main(int argc, char** argv) {
  using namespace norvo;
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
  auto& keyring = platform::testing::KeyringSession::shared();
  if (!keyring.running()) bench::die("no keyring");
  const std::string dir = bench::makeTempDir("notices-bench");
  std::shared_ptr<platform::SecretStore> store = platform::makeSecretServiceStore().value();
  push::PushKeychain secrets(store, std::nullopt, std::string(extension::kTovrelPushGroup));
  const auto seal = secrets.sealKey();
  if (!seal) bench::die("seal key");
  const std::string seed(32, '\x07');
  const std::string keyID = pushwire::keyId(pushwire::crypto::ed25519Public(seed).value());
  if (!secrets.setHost({"HOST", "build box", pushwire::crypto::ed25519Public(seed).value(), true}, keyID))
    bench::die("host");
  secrets.setLastShown(1, "keeper");
  const extension::OpenerOptions options{extension::shownLockPath(dir)};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  pushwire::Notification n;
  n.hostRef = "HOST";
  n.keeper = "0123456789abcdef";
  n.shell = "build";
  n.program = "claude";
  n.state = "blocked";
  n.kind = "permission";
  n.text = "Allow the agent to run the test suite again with the network on?";
  n.at = now;

  bench::Figures ours, lookups;
  for (int i = 0; i < rounds; ++i) {
    // A record of its own each round (sealing is outside the timing): equal times pass, exact replays do not.
    extension::NoticeContent arriving;
    arriving.userInfo = {{"k", keyID}, {"s", base::encodeBase64(pushwire::seal(seal->publicKey(), keyID, n).value())}};
    auto start = std::chrono::steady_clock::now();
    if (!extension::openNotice(arriving, secrets, options, now)) bench::die("open");
    ours.us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());

    start = std::chrono::steady_clock::now();
    for (const std::string& account : {"host:" + keyID, std::string("seal"), std::string("last-shown")})
      if (bench::run({"secret-tool", "lookup", "service", push::pushService(), "account", account}).empty())
        bench::die("secret-tool lookup " + account);
    lookups.us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  const double o = ours.median() / 1000, l = lookups.median() / 1000;
  std::printf("%-46s %8.2f ms (p99 %8.2f)\n", "openNotice with the Secret Service", o, ours.p99() / 1000);
  std::printf("%-46s %8.2f ms (p99 %8.2f)\n", "three secret-tool lookups of the same items", l, lookups.p99() / 1000);
  std::printf("%-46s %8.3f    goal faster: %s\n", "ratio", o / l, bench::verdict(o < l));
  return 0;
}
