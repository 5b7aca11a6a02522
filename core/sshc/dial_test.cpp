/*
 * Runs real logins against a private sshd on the loopback address, and against small fake peers,
 * to check what the dialer offers, asks, reports and closes. A test starts the server with
 * serve(), builds a hop for it, sets the answers the app will give and dials. It then reads three
 * records: the app's trace lines, the secrets it was asked for, and the server's debug log.
 * serve() has to come before hop() and the authorize helpers, which all read from the running
 * server. After each test the trace lines are searched for the known password and passphrase.
 */
#include "core/sshc/dialer.h"

#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/sshc/key_files.h"
#include "core/sshc/testing/app.h"
#include "core/sshc/testing/sshd.h"
#include "core/sshc/wire.h"

namespace norvo::sshc {
namespace {

using testing::App;
using testing::DeviceKey;
using testing::UserAgent;

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The server, dialer, app and folder belong to one test. Tests that dial more than once share the
// app's counters and lists between the dials, so they clear or account for them in between.
class DialIntegration : public ::testing::Test {
 protected:
  // A server with private users; `extra` joins its config.
  void serve(const std::string& extra, const std::string& keyType = "ed25519") {
    // The debug level matters: tests look in the server's log for the methods tried, the keys
    // asked about and their fingerprints.
    sshd_ = std::make_unique<testing::Sshd>("LogLevel DEBUG3\n" + extra, keyType, true);
    ASSERT_TRUE(sshd_->running()) << sshd_->log();
    dialer_.knownHosts = std::make_shared<KnownHosts>(dir_.str() + "/known_hosts");
    // With the test folder as home, a key file there shows up in the trace lines as ~/name, which
    // the expectations rely on.
    dialer_.home = dir_.str();
  }
  // Names no key files and no agent, so a plain hop() has only the dialer's device key, if set,
  // and typed answers to log in with. Tests add the rest to their copy.
  Hop hop() const {
    Hop h;
    h.name = h.host = "127.0.0.1";
    h.port = sshd_->port();
    h.user = testing::kTestUser;
    h.knownHostsName = knownHostsName(h.host, h.port);
    h.knownHostsAddress = h.host + ":" + std::to_string(h.port);
    return h;
  }
  // A key made by ssh-keygen in this test's folder; `form` is "", "PEM" or "PKCS8".
  std::string keygen(const std::string& name, const std::string& type, const std::string& passphrase = "",
                     const std::string& form = "") {
    // ssh-keygen writes the public half beside it as path + ".pub", which authorizeFile() reads.
    // The quotes around the passphrase keep its blank from splitting the shell command.
    std::string path = dir_.str() + "/" + name;
    auto made = testing::run("ssh-keygen -q -t " + type + " -N '" + passphrase + "' -C test -f " + path +
                             (form.empty() ? "" : " -m " + form));
    EXPECT_EQ(made.status, 0) << made.output;
    return path;
  }
  void authorize(const std::string& line) {
    // Appends, so keys authorized earlier in the same test stay valid.
    std::ofstream(sshd_->authorizedKeys(), std::ios::app) << line << "\n";
  }
  void authorizeFile(const std::string& path) { authorize(testing::run("cat " + path + ".pub").output); }
  base::Result<std::shared_ptr<Client>> dial(const Hop& h, const base::Context& ctx = base::Context::background()) {
    return dialer_.dial(ctx, {h}, app_);
  }
  // No secret ever shows in a line or an error the app could see.
  void expectNoSecret(const std::string& text) {
    for (const auto& secret : secrets_) EXPECT_THAT(text, Not(HasSubstr(secret)));
  }
  // Runs after failed tests too, so a secret in a trace line is reported whatever else went wrong.
  void TearDown() override {
    for (const auto& line : app_.lines) expectNoSecret(line);
  }

  base::testing::TempDir dir_{"dial"};
  std::unique_ptr<testing::Sshd> sshd_;
  Dialer dialer_;
  App app_;
  // The order counts: tests lock their key files with secrets_[1], the passphrase.
  std::vector<std::string> secrets_{testing::kTestPassword, "sesame passphrase"};
};

// Reading the folder takes a descriptor of its own, which is counted as well. Both sides of a
// comparison include it, so only the difference between two calls means something.
std::size_t openFiles() {
  auto it = std::filesystem::directory_iterator("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(it, std::filesystem::directory_iterator()));
}

TEST_F(DialIntegration, PasswordLoginAsksTheHostKeyFirstAndClosesOnce) {
  serve("PasswordAuthentication yes");
  app_.answers = {testing::kTestPassword};
  auto client = dial(hop());
  ASSERT_TRUE(client) << client.error().text();
  const std::string label = hop().label();
  EXPECT_EQ(app_.hostKeys, 1);
  // The digit in front is the stage the line was traced under: 1 while reaching the host, 2 for
  // the host key, 3 for the login.
  EXPECT_TRUE(app_.saw("1 Connecting to " + label + " (" + hop().address() + ")"));
  EXPECT_TRUE(app_.saw("3 Logging in to " + label + " as norvo, with no key to offer"));
  EXPECT_TRUE(app_.saw("3 Asking for " + label + "'s password"));
  EXPECT_TRUE(app_.saw("3 Logged in to " + label + " with what was typed"));
  ASSERT_EQ(app_.secrets.size(), 1u);
  EXPECT_EQ(app_.secrets[0].kind, Secret::Kind::kPassword);
  EXPECT_EQ(app_.secrets[0].prompt, label + "'s password");
  // True only when nothing but typed answers opened the session; a login by key and password
  // together reports false.
  EXPECT_TRUE((*client)->login()->typedOnly());
  // The key the user trusted is remembered: the next dial asks nothing.
  EXPECT_THAT(testing::run("cat " + dir_.str() + "/known_hosts").output, HasSubstr(hop().knownHostsName + " ssh-ed25519 "));

  EXPECT_FALSE((*client)->done().done());
  (*client)->close();
  (*client)->close();
  // The second close above must change nothing. Both contexts have ended by now, so whoever waits
  // on either is released.
  EXPECT_TRUE((*client)->done().done());
  EXPECT_TRUE((*client)->lifetime().done());
  // Drops the first client before the files are counted, so the number compared below holds none
  // of its descriptors.
  client->reset();

  // A second dial leaves no more open files than the first: the session's,
  // the pump's and the agent's ends are all closed.
  const std::size_t files = openFiles();
  app_.answers = {testing::kTestPassword};
  auto again = dial(hop());
  ASSERT_TRUE(again) << again.error().text();
  // Still one from the first dial: the host key was found in known_hosts and the app was not asked
  // again.
  EXPECT_EQ(app_.hostKeys, 1);
  again->reset();
  EXPECT_EQ(openFiles(), files);
}

TEST_F(DialIntegration, ClientClosesItselfWhenTheServerGoesAway) {
  serve("PasswordAuthentication yes");
  app_.answers = {testing::kTestPassword};
  auto client = dial(hop());
  ASSERT_TRUE(client) << client.error().text();
  sshd_->killConnections();
  // The 30 seconds are an upper bound for a slow machine, not a delay. The wait ends as soon as
  // the client notices the lost connection, with no close() from the test.
  EXPECT_TRUE((*client)->done().waitFor(30s));
  EXPECT_TRUE((*client)->lifetime().done());
}

TEST_F(DialIntegration, HostKeyDeclinedOrChangedEndsBeforeAnyLogin) {
  serve("PasswordAuthentication yes");
  app_.trust = false;
  app_.answers = {testing::kTestPassword};
  auto declined = dial(hop());
  ASSERT_FALSE(declined);
  // A refusal by the user counts as a cancel, not as a failure of the host, so callers can tell
  // the two apart.
  EXPECT_TRUE(isCancelled(declined.error())) << declined.error().text();
  EXPECT_TRUE(app_.saw("2 The key was not trusted"));
  EXPECT_TRUE(app_.secrets.empty());

  // Another key trusted for this host: refused as changed, nothing asked.
  std::string other = keygen("other", "ed25519");
  auto line = testing::run("cat " + other + ".pub").output;
  // Opened without append, so the other key becomes the only entry for this host. The dialer still
  // has the same KnownHosts, so the next dial must pick up what the file holds now.
  std::ofstream(dir_.str() + "/known_hosts") << hop().knownHostsName << " " << line;
  auto changed = dial(hop());
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().findCode(kHostKeyChangedCode), nullptr) << changed.error().text();
  EXPECT_THAT(changed.error().text(), HasSubstr("presented a different ssh-ed25519 key"));
  EXPECT_TRUE(app_.secrets.empty());
  // Covers both dials: neither got as far as sending a login request, so no user name or key was
  // shown to a host that was not trusted.
  EXPECT_THAT(sshd_->log(), Not(HasSubstr("userauth-request")));
}

TEST_F(DialIntegration, KeyFilesInEachFormWithAndWithoutPassphrase) {
  serve("");
  struct Case {
    std::string type, form;
    bool locked;
  };
  const Case cases[] = {{"ed25519", "", false}, {"ed25519", "", true},  {"ecdsa", "PEM", false},
                        {"ecdsa", "PEM", true}, {"rsa", "PKCS8", false}, {"ecdsa", "PKCS8", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + c.form + (c.locked ? " with a passphrase" : ""));
    std::string path = keygen("id" + std::to_string(n++), c.type, c.locked ? secrets_[1] : "", c.form);
    // Confirms that ssh-keygen really wrote the form the case is about, and that encrypted()
    // recognises a lock in the OpenSSH, PEM and PKCS8 layouts.
    ASSERT_EQ(encrypted(testing::run("cat " + path).output), c.locked);
    authorizeFile(path);
    app_.secrets.clear();
    // An answer is ready even for the unlocked keys, so it is the count of secrets below, not a
    // lack of answers, that shows nothing was asked.
    app_.answers = {secrets_[1]};
    Hop h = hop();
    // Only this file is offered. Keys authorized in earlier rounds are still accepted by the
    // server but cannot stand in for the one under test.
    h.identityFiles = {path};
    auto client = dial(h);
    ASSERT_TRUE(client) << client.error().text() << sshd_->log();
    EXPECT_EQ((*client)->login()->how(), "with a key");
    EXPECT_EQ(app_.secrets.size(), c.locked ? 1u : 0u);
    if (c.locked) {
      EXPECT_EQ(app_.secrets[0].kind, Secret::Kind::kPassphrase);
      EXPECT_EQ(app_.secrets[0].prompt, path);
    }
    // n was already raised when the file was named, so the first round, id0, is looked up here
    // with n at 1.
    EXPECT_TRUE(app_.saw("3 " + h.label() + " took ~/" + "id" + std::to_string(n - 1)));
  }
}

TEST_F(DialIntegration, GarbageGreetingAndSilentPeer) {
  // A peer that answers with no SSH greeting.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays zero, so the system picks a free one; getsockname reads it back and the hop
  // uses it.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listener, 4);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  Hop h;
  h.name = h.host = "127.0.0.1";
  h.port = ntohs(a.sin_port);
  h.user = "someone";
  h.knownHostsName = knownHostsName(h.host, h.port);
  h.knownHostsAddress = h.host + ":" + std::to_string(h.port);
  dialer_.knownHosts = std::make_shared<KnownHosts>("");

  // Accepts on a thread because dial() blocks until the handshake has ended.
  std::thread garbage([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    const char text[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
    (void)::write(fd, text, sizeof text - 1);
    ::close(fd);
  });
  auto bad = dial(h);
  // Joined before the assertion below: an early return with a joinable thread would end the whole
  // test program.
  garbage.join();
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error().text(), ::testing::StartsWith(h.label() + ": ")) << bad.error().text();
  EXPECT_THAT(bad.error().text(), HasSubstr("no SSH greeting from the host"));

  // A peer that accepts and says nothing: a cancel ends the handshake, and
  // the peer sees its connection closed.
  int peer = -1;
  // Guards `peer`, which one thread sets and another waits for.
  std::mutex mu;
  std::condition_variable cv;
  std::thread silent([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    std::lock_guard lock(mu);
    peer = fd;
    cv.notify_all();
  });
  auto ctx = base::Context::withCancel(base::Context::background());
  std::thread canceller([&] {
    std::unique_lock lock(mu);
    // Holds the cancel back until the connection has been accepted, so it strikes the handshake
    // and not the connect. The condition also covers the case where the accept came first and its
    // notification was missed.
    cv.wait(lock, [&] { return peer >= 0; });
    ctx.cancel();
  });
  auto t0 = std::chrono::steady_clock::now();
  auto cancelled = dial(h, ctx);
  auto took = std::chrono::steady_clock::now() - t0;
  canceller.join();
  silent.join();
  ASSERT_FALSE(cancelled);
  // The bare cancel text, without the host label that other failures carry, because the dialer
  // reports the context's error ahead of whatever the broken transport said.
  EXPECT_EQ(cancelled.error().text(), base::kContextCanceled);
  // The peer stays silent for good, so a quick return shows that the cancel ended the handshake
  // and not some timeout.
  EXPECT_LT(took, 5s);
  // Bounds the read below. Were the connection still open, the read would fail with -1 after 30
  // seconds and the check for 0 would report it, instead of the test hanging.
  timeval guard{30, 0};
  ::setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  char buf[256];
  ssize_t n;
  while ((n = ::read(peer, buf, sizeof buf)) > 0) {  // our greeting, then the end
  }
  EXPECT_EQ(n, 0);  // closed, not left open
  ::close(peer);
  ::close(listener);
}

TEST_F(DialIntegration, AgentKeyIsAskedAboutBeforeItSignsAndItsFileIsNotUnlocked) {
  serve("PasswordAuthentication yes");
  UserAgent agent(dir_.str());
  ASSERT_GT(agent.pid, 0);
  // The file is locked, but the agent holds its key: no passphrase is asked.
  std::string held = keygen("held", "ed25519", secrets_[1]);
  {
    // ssh-add would ask for the passphrase; give the agent an unlocked copy.
    testing::run("cp " + held + " " + held + ".plain && ssh-keygen -q -p -P '" + secrets_[1] + "' -N '' -f " + held + ".plain");
    // The copy lost only its passphrase and is the same key pair, so the agent now holds the key
    // that the locked file names.
    agent.add(held + ".plain");
  }
  std::string refused = keygen("refused", "ecdsa", secrets_[1]);  // never authorized
  authorizeFile(held);
  Hop h = hop();
  h.agent = agent.socket;
  // Four entries with four outcomes: `refused` is offered from its file, `held` is left to the
  // agent, the missing file is skipped, and so is the authorized_keys file, which holds no private
  // key.
  h.identityFiles = {refused, held, dir_.str() + "/missing", sshd_->authorizedKeys()};
  auto client = dial(h);
  ASSERT_TRUE(client) << client.error().text();
  // The host turns down `refused` when asked about it, so there is never a reason to unlock it. A
  // passphrase is wanted only for a key the host would take.
  EXPECT_TRUE(app_.secrets.empty());  // neither the held key's nor the refused key's passphrase
  EXPECT_EQ((*client)->login()->how(), "with a key");
  auto key = parseAuthorizedKey(testing::run("cat " + held + ".pub").output);
  ASSERT_TRUE(key);
  EXPECT_TRUE(app_.saw("3 Logging in to " + h.label() + " as norvo, offering 1 of the agent's keys, ~/refused"));
  EXPECT_TRUE(app_.saw("3 " + h.label() + " took the agent's key " + keyName(key->key)));
  // "none" first, and every key asked about before any signature.
  std::string log = sshd_->log();
  // Each search gives the first place the text occurs. A text that is absent gives npos, the
  // largest value, so a missing "none" or query also fails the comparisons below.
  auto none = log.find("method none"), query = log.find("publickey test pkalg"),
       signature = log.find("Accepted publickey for norvo");
  ASSERT_NE(signature, std::string::npos) << log;
  EXPECT_LT(none, query);
  EXPECT_LT(query, signature);
}

TEST_F(DialIntegration, DeviceKeySignedByTheApp) {
  for (bool ed25519 : {true, false}) {
    SCOPED_TRACE(ed25519 ? "Ed25519" : "P-256");
    // Each round starts a new server with its own authorized keys, so the device key has to be
    // authorized after this call.
    serve("");
    DeviceKey device(ed25519);
    authorize(device.pub.authorized());
    dialer_.keys.device = device.pub;
    // Refers to this round's device, so a later round must set a new signer before it dials.
    app_.sign = [&](std::string_view data) -> base::Result<std::string> { return device.sign(data); };
    auto client = dial(hop());
    ASSERT_TRUE(client) << client.error().text();
    EXPECT_EQ((*client)->login()->how(), "with this device's key");
    EXPECT_TRUE(app_.saw("3 " + hop().label() + " took this device's key"));
    // One signature for one login: asking the host whether it would take the key costs the app
    // nothing.
    EXPECT_EQ(app_.signs, 1);
    app_.signs = 0;
  }
}

TEST_F(DialIntegration, DeclinedDeviceKeyEndsTheLoginAndAsksNothingMore) {
  serve("PasswordAuthentication yes");
  DeviceKey device(true);
  authorize(device.pub.authorized());
  dialer_.keys.device = device.pub;
  app_.answers = {testing::kTestPassword};
  auto declined = dial(hop());  // no signer: the app declines
  ASSERT_FALSE(declined);
  EXPECT_TRUE(isCancelled(declined.error())) << declined.error().text();
  EXPECT_EQ(app_.signs, 1);
  // The server allows passwords and an answer was ready, yet none was asked for. Declining to sign
  // ends the login instead of moving on to the next method.
  EXPECT_TRUE(app_.secrets.empty());
}

TEST_F(DialIntegration, ShortDeviceSignatureFailsOnlyThatKey) {
  serve("KbdInteractiveAuthentication yes\nUsePAM yes\nPasswordAuthentication yes");
  DeviceKey device(true);
  authorize(device.pub.authorized());
  dialer_.keys.device = device.pub;
  // An Ed25519 signature is 64 bytes, so 63 is one short. The key is dropped and the login goes on
  // with the other methods.
  app_.sign = [](std::string_view) -> base::Result<std::string> { return std::string(63, 'x'); };
  // Keyboard-interactive through PAM is declined; the password follows on the same session.
  app_.answers = {};
  auto refused = dial(hop());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(isCancelled(refused.error())) << refused.error().text();
  // With no answers left, the prompt from the server is declined first and the password second.
  // Declining the first only moves on to the next method; declining the last one ends the login as
  // cancelled.
  ASSERT_EQ(app_.secrets.size(), 2u);
  EXPECT_EQ(app_.secrets[0].kind, Secret::Kind::kPrompt);
  EXPECT_EQ(app_.secrets[1].kind, Secret::Kind::kPassword);

  app_.secrets.clear();
  app_.answers = {testing::kTestPassword};
  auto client = dial(hop());
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ((*client)->login()->how(), "with what was typed");
  EXPECT_TRUE(app_.saw("3 " + hop().label() + " asks: Password:"));
  ASSERT_EQ(app_.secrets.size(), 1u);
  EXPECT_EQ(app_.secrets[0].kind, Secret::Kind::kPrompt);
  // The server marked its prompt as not to be shown while typing, and that mark has to reach the
  // app.
  EXPECT_FALSE(app_.secrets[0].echo);
}

TEST_F(DialIntegration, KeyThenPasswordWhenTheHostWantsBoth) {
  // The server demands both methods in this order. Its banner has blanks in front and empty lines
  // behind, which the trace line expected below no longer has.
  serve("PasswordAuthentication yes\nAuthenticationMethods publickey,password\nBanner " + dir_.write("banner", "  Welcome, norvo.\n\n"));
  std::string key = keygen("both", "ed25519");
  authorizeFile(key);
  Hop h = hop();
  h.identityFiles = {key};
  app_.answers = {testing::kTestPassword};
  auto client = dial(h);
  ASSERT_TRUE(client) << client.error().text();
  // The key is what the login is named after, even though a password was needed as well.
  EXPECT_EQ((*client)->login()->how(), "with a key");
  EXPECT_FALSE((*client)->login()->typedOnly());
  EXPECT_EQ(app_.secrets.size(), 1u);
  EXPECT_TRUE(app_.saw("3 " + h.label() + " says: Welcome, norvo."));
}

TEST_F(DialIntegration, RefusedEverywhereSaysSoAndNoSecretLeaks) {
  serve("PasswordAuthentication yes");
  // The host does not know this key, so its passphrase is not asked for and the three questions
  // counted below are all for the password.
  std::string locked = keygen("locked", "ed25519", secrets_[1]);  // not authorized
  Hop h = hop();
  h.identityFiles = {locked};
  // Nothing listens there. An agent that cannot be reached must not stop the login.
  h.agent = dir_.str() + "/no-agent.sock";
  app_.answers = {"wrong one", "wrong two", "wrong three"};
  auto refused = dial(h);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().findCode(kLoginRefusedCode) != nullptr, true) << refused.error().text();
  EXPECT_THAT(refused.error().text(), ::testing::StartsWith(h.label() + " did not let this device log in ("));
  ASSERT_EQ(app_.secrets.size(), 3u);
  for (const auto& s : app_.secrets) EXPECT_EQ(s.kind, Secret::Kind::kPassword);
  expectNoSecret(refused.error().text());
  // These are not in secrets_, so the check after the test would not look for them: a wrong
  // password is often nearly the right one and must not be traced either.
  for (const auto& wrong : {"wrong one", "wrong two", "wrong three"})
    for (const auto& line : app_.lines) EXPECT_THAT(line, Not(HasSubstr(wrong)));
}

TEST_F(DialIntegration, ThreeWrongPassphrasesEndTheLogin) {
  serve("PasswordAuthentication yes");
  std::string locked = keygen("locked", "ed25519", secrets_[1]);
  // Authorized on purpose: the host says it would take the key, and only then is the passphrase
  // needed.
  authorizeFile(locked);
  Hop h = hop();
  h.identityFiles = {locked};
  // Three wrong passphrases, then the right password. The fourth answer would let the login
  // succeed if the dialer fell back to it, so the failure shows that it did not.
  app_.answers = {"no", "nope", "still no", testing::kTestPassword};
  auto failed = dial(h);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), h.label() + ": " + locked + ": the passphrase was wrong three times");
  EXPECT_EQ(app_.secrets.size(), 3u);  // and no password
}

// What is not an agent or not a key is passed over without a word: a
// socket that answers garbage, a text file, a missing file.
TEST_F(DialIntegration, ASocketThatIsNoAgentAndAFileThatIsNoKeyAreSkipped) {
  serve("");
  std::string key = keygen("id", "ed25519");
  authorizeFile(key);
  const std::string socketPath = dir_.str() + "/not-an-agent.sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  std::thread garbage([&] {
    int fd = ::accept(listener, nullptr, nullptr);
    // The shutdown after the dial makes a waiting accept fail, so this thread ends even if the
    // dialer never connected.
    if (fd < 0) return;
    char buf[64];
    (void)::read(fd, buf, sizeof buf);
    // Framed as an agent's reply, a length of 4 and then four bytes, but the content answers
    // nothing that was asked. sizeof minus one leaves out the closing zero, so 8 bytes go out.
    const char text[] = "\0\0\0\4nope";
    (void)::write(fd, text, sizeof text - 1);
    ::close(fd);
  });
  Hop h = hop();
  h.agent = socketPath;
  // The usable key comes last, so the login succeeds only if the two before it are passed over.
  h.identityFiles = {dir_.write("notes.txt", "not a key\n"), dir_.str() + "/missing", key};
  auto client = dial(h);
  ::shutdown(listener, SHUT_RDWR);
  // Joined ahead of the assertion, which would otherwise return while the thread is still
  // joinable.
  garbage.join();
  ::close(listener);
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_EQ((*client)->login()->how(), "with a key");
  EXPECT_TRUE(app_.saw("3 Logging in to " + h.label() + " as norvo, offering ~/id"));
  for (const auto& line : app_.lines) EXPECT_THAT(line, Not(HasSubstr("notes.txt")));
}

// Two files of one key offer it once; with IdentitiesOnly only the agent's
// keys that a file names are offered.
TEST_F(DialIntegration, OneKeyInTwoFilesAndIdentitiesOnlyWithAnAgent) {
  serve("");
  UserAgent agent(dir_.str());
  ASSERT_GT(agent.pid, 0);
  std::string named = keygen("named", "ed25519"), other = keygen("other", "ed25519");
  agent.add(named);
  agent.add(other);
  authorizeFile(named);
  testing::run("cp " + named + " " + named + "-copy && cp " + named + ".pub " + named + "-copy.pub");
  auto namedKey = parseAuthorizedKey(testing::run("cat " + named + ".pub").output);
  auto otherKey = parseAuthorizedKey(testing::run("cat " + other + ".pub").output);
  ASSERT_TRUE(namedKey && otherKey);

  Hop h = hop();
  // Two paths with one public key. A server counts each offer against its limit of attempts, so a
  // repeat would waste one.
  h.identityFiles = {named, named + "-copy"};
  auto twice = dial(h);
  ASSERT_TRUE(twice) << twice.error().text();
  EXPECT_TRUE(app_.saw("3 Logging in to " + h.label() + " as norvo, offering ~/named"));

  h.agent = agent.socket;
  h.identitiesOnly = true;
  auto only = dial(h);
  ASSERT_TRUE(only) << only.error().text();
  // The agent holds two keys and the files name one of them twice, which leaves a single key to
  // offer, now through the agent.
  EXPECT_TRUE(app_.saw("3 Logging in to " + h.label() + " as norvo, offering 1 of the agent's keys"));
  // The agent's other key never reached the host.
  EXPECT_THAT(sshd_->log(), HasSubstr(fingerprint(namedKey->key)));
  // The line before shows that the log does record the fingerprints of offered keys, so the
  // absence of this one means it was not offered.
  EXPECT_THAT(sshd_->log(), Not(HasSubstr(fingerprint(otherKey->key))));
}

}  // namespace
}  // namespace norvo::sshc
