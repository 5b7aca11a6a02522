/*
 * Dials real sshd servers through one or more hops and checks the resulting client from both ends.
 * A test starts its servers with serve(), describes the route with hop(), dials it, and runs
 * programs over session channels. The servers' debug logs then show which way a connection came
 * and how it was closed. Further tests cover proxy commands, many channels at once, a slow reader,
 * and servers that stop answering.
 */
#include "core/sshc/dialer.h"

#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <thread>

#include "core/sshc/tcp.h"
#include "core/sshc/testing/app.h"
#include "core/sshc/testing/namespaces.h"
#include "core/sshc/testing/settle.h"
#include "core/sshc/testing/sshd.h"

namespace norvo::sshc {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::App;

// What a program run over a session channel printed, and how it ended.
struct Output {
  std::string out;
  Exit exit;
};

// Runs one command to its end. Input is fed from a second thread while this one reads, and the
// exit is asked for after both are finished.
Output runOn(Client& client, const std::string& command, const std::string& input = "") {
  Output result;
  auto channel = client.newSession();
  EXPECT_TRUE(channel) << channel.error().text();
  if (!channel) return result;
  auto& ch = **channel;
  EXPECT_TRUE(ch.requestExec(command));
  // Writes wait once the channel's buffer is full. With a program such as cat, writing all the
  // input before reading could leave both sides waiting for each other.
  std::thread feeder([&] {
    if (!input.empty()) {
      EXPECT_TRUE(ch.write(input));
    }
    // Sent even without input, since a program that reads its input to the end would otherwise not
    // finish.
    EXPECT_TRUE(ch.closeWrite());
  });
  char buf[65536];
  for (;;) {
    auto n = ch.read(buf, sizeof buf);
    // A read error ends the loop like the end of the data does; the caller's check of the output
    // shows what is missing.
    if (!n || *n == 0) break;
    result.out.append(buf, *n);
  }
  // The feeder uses the channel and the input by reference, so it must be done before they go.
  feeder.join();
  // The exit status can come after the last output, so it is taken once the channel has closed.
  result.exit = ch.wait();
  return result;
}

using testing::Namespaces;

// Servers that let root in with the test's key: a chain of them on loopback.
class ChainIntegration : public ::testing::Test {
 protected:
  // Key and known hosts lie in the test's own folder, so tests share neither.
  void SetUp() override {
    key_ = dir_.str() + "/id";
    ASSERT_EQ(testing::run("ssh-keygen -q -t ed25519 -N '' -C chain -f " + key_).status, 0);
    dialer_.knownHosts = std::make_shared<KnownHosts>(dir_.str() + "/known_hosts");
    dialer_.home = dir_.str();
  }
  testing::Sshd& serve(const std::string& extra = "", testing::Place place = {}) {
    // The tests wait for log lines that sshd writes only at its debug levels.
    auto sshd = std::make_unique<testing::Sshd>("LogLevel DEBUG3\n" + extra, "ed25519", false, std::move(place));
    EXPECT_TRUE(sshd->running()) << sshd->log();
    // Can be written after the server has started, as sshd reads the file at each login.
    std::ofstream(sshd->authorizedKeys()) << testing::run("cat " + key_ + ".pub").output;
    servers_.push_back(std::move(sshd));
    // The vector holds pointers, so this reference stays good when later servers make it grow.
    return *servers_.back();
  }
  Hop hop(const testing::Sshd& sshd, const std::string& host = "127.0.0.1") const {
    Hop h;
    h.name = h.host = host;
    h.port = sshd.port();
    h.user = "root";
    h.identityFiles = {key_};
    h.identitiesOnly = true;
    // Servers on loopback differ by port alone, so the port goes into the names their host keys
    // are kept under.
    h.knownHostsName = knownHostsName(h.host, h.port);
    h.knownHostsAddress = h.host + ":" + std::to_string(h.port);
    return h;
  }

  // Members are destroyed in reverse order, so the folder with the key outlives the servers and
  // the dialer.
  base::testing::TempDir dir_{"chain"};
  std::string key_;
  std::unique_ptr<Namespaces> namespaces_;  // outlives the servers in them
  std::vector<std::unique_ptr<testing::Sshd>> servers_;
  Dialer dialer_;
  App app_;
};

TEST_F(ChainIntegration, TwoHopsThroughTheFirstClosedFromTheLast) {
  auto& jump = serve();
  auto& target = serve();
  const Hop first = hop(jump), last = hop(target);
  auto client = dialer_.dial(base::Context::background(), {first, last}, app_);
  ASSERT_TRUE(client) << client.error().text() << jump.log();
  EXPECT_TRUE(app_.saw("1 Connecting to " + last.label() + " (" + last.address() + ") through " + first.label()));
  EXPECT_TRUE(app_.saw("3 Logged in to " + last.label() + " with a key"));
  EXPECT_EQ((*client)->hops(), 2u);
  EXPECT_EQ((*client)->hop(), last);
  // The jump opened the way to the target.
  EXPECT_TRUE(jump.waitLog("direct-tcpip"));
  EXPECT_EQ(runOn(**client, "echo $SSH_CONNECTION").out.substr(0, 10), "127.0.0.1 ");

  // Closed from two threads at once: the target's way through the jump
  // closes before the jump's own connection.
  std::thread other([&] { (*client)->close(); });
  (*client)->close();
  other.join();
  // Both calls to close() have returned by now, so the end must already be visible without a wait.
  EXPECT_TRUE((*client)->done().done());
  // Each hop says goodbye to its own server, the target through the jump.
  EXPECT_TRUE(target.waitLog("Received disconnect from 127.0.0.1")) << target.log();
  ASSERT_TRUE(jump.waitLog("Received disconnect from 127.0.0.1")) << jump.log();
  const std::string log = jump.log();
  // The jump's log must show the tunnel's close before the goodbye. If the close is missing, find
  // gives npos, the largest value, and the check fails as well.
  EXPECT_LT(log.find("rcvd close"), log.find("Received disconnect from 127.0.0.1"));
  // A closed client refuses new work with an error instead of leaving the caller waiting.
  auto after = (*client)->newSession();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().text(), kConnectionEnded);
}

// The target sits in a namespace that only the jump's namespace reaches:
// the first hop (on loopback here) reaches the jump, the jump the target.
TEST_F(ChainIntegration, ThreeHopsReachATargetOnlyTheJumpCanSee) {
  namespaces_ = std::make_unique<Namespaces>();
  const std::string jumpNs = namespaces_->add("j"), targetNs = namespaces_->add("t");
  // The first link joins the test's own namespace to the jump's, the second the jump's to the
  // target's. No link joins the two ends.
  const std::string jumpAddress = namespaces_->link("", jumpNs, 1);
  const std::string targetAddress = namespaces_->link(jumpNs, targetNs, 2);
  auto& first = serve();
  auto& jump = serve("", {jumpNs, jumpAddress});
  auto& target = serve("", {targetNs, targetAddress});
  ASSERT_TRUE(jump.running() && target.running());
  // Nothing but the jump reaches the target.
  auto direct = connectTCP(base::Context::background(), targetAddress + ":" + std::to_string(target.port()), 2000ms);
  EXPECT_FALSE(direct);

  // Each address is the one the hop before it can reach, not one the test itself could necessarily
  // use.
  const std::vector<Hop> route = {hop(first), hop(jump, jumpAddress), hop(target, targetAddress)};
  auto client = dialer_.dial(base::Context::background(), route, app_);
  ASSERT_TRUE(client) << client.error().text();
  EXPECT_TRUE(app_.saw("1 Connecting to " + route[2].label() + " (" + route[2].address() + ") through " +
                       route[1].label()));
  // The source address is the jump's end of the second link, which shows that the jump made the
  // connection.
  EXPECT_TRUE(target.waitLog("Connection from " + namespaces_->address(2, 1) + " port")) << target.log();
  EXPECT_EQ(runOn(**client, "echo far").out, "far\n");
  (*client)->close();
  // The goodbye went through both channels before their connections closed.
  EXPECT_TRUE(target.waitLog("Received disconnect from " + namespaces_->address(2, 1))) << target.log();
}

TEST_F(ChainIntegration, ASecondHopThatRefusesTheLoginClosesTheFirst) {
  auto& jump = serve();
  auto& target = serve();
  // Opening the stream for writing empties the file.
  std::ofstream(target.authorizedKeys()).flush();  // the key is not let in there
  // Cannot be reached, as its way would lead through the hop that refuses the login.
  auto third = hop(target);
  auto refused = dialer_.dial(base::Context::background(), {hop(jump), hop(target), third}, app_);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().findCode(kLoginRefusedCode), nullptr) << refused.error().text();
  EXPECT_THAT(refused.error().text(), StartsWith(hop(target).label() + " did not let this device log in"));
  // A failure further on must still end the first hop with a proper disconnect.
  EXPECT_TRUE(jump.waitLog("Received disconnect from 127.0.0.1")) << jump.log();
}

TEST_F(ChainIntegration, ProxyCommandsCarryTheFirstHop) {
  auto& jump = serve();
  auto& target = serve();
  const std::string pidFile = dir_.str() + "/proxy.pid";
  // With -W, ssh joins its own input and output to the target's port by way of the jump.
  const std::string sshW = "ssh -q -i " + key_ +
                           " -o IdentitiesOnly=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -p " +
                           std::to_string(jump.port()) + " -W 127.0.0.1:" + std::to_string(target.port()) +
                           " root@127.0.0.1";
  for (const std::string& command :
       {"socat - TCP:127.0.0.1:" + std::to_string(target.port()), sshW}) {
    SCOPED_TRACE(command);
    Hop h = hop(target);
    // The exec keeps the shell's process id, so the file names the process that carries the
    // connection. The command stands inside single quotes and must hold none itself.
    h.proxyCommand = "sh -c 'echo $$ > " + pidFile + "; exec " + command + "'";
    auto client = dialer_.dial(base::Context::background(), {h}, app_);
    ASSERT_TRUE(client) << client.error().text();
    EXPECT_TRUE(app_.saw("1 Connecting to " + h.label() + " (" + h.address() + ") with its ProxyCommand"));
    EXPECT_EQ(runOn(**client, "echo through").out, "through\n");
    std::string pid = testing::run("cat " + pidFile).output;
    // The newline has to go, or the path under /proc would match no process.
    pid.pop_back();
    struct stat st;
    // Shows that the id is right while the connection lives; without this, the check after close
    // could pass on a wrong id.
    EXPECT_EQ(::stat(("/proc/" + pid).c_str(), &st), 0);
    (*client)->close();
    // An ended process keeps its /proc entry until its parent waits for it, so a missing entry
    // means it was reaped, not just ended.
    EXPECT_NE(::stat(("/proc/" + pid).c_str(), &st), 0) << "the ProxyCommand was not reaped";
  }
}

TEST_F(ChainIntegration, ABrokenProxyCommandFailsItsHopAndLeavesNoProcess) {
  auto& target = serve();
  const std::string pidFile = dir_.str() + "/proxy.pid";
  // The first command ends without sending anything. The second answers with something that is not
  // SSH and then stays, so the dial has to end it itself.
  for (std::string command : {"exit 0", "echo 'HTTP/1.0 200 OK'; echo; sleep 30"}) {
    SCOPED_TRACE(command);
    Hop h = hop(target);
    h.proxyCommand = "sh -c 'echo $$ > " + pidFile + "; " + command + "'";
    auto failed = dialer_.dial(base::Context::background(), {h}, app_);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().text(), StartsWith(h.label() + ": ")) << failed.error().text();
    std::string pid = testing::run("cat " + pidFile).output;
    pid.pop_back();
    struct stat st;
    // Looked at without a wait, so the process must be gone by the time the dial returns.
    EXPECT_NE(::stat(("/proc/" + pid).c_str(), &st), 0) << "the ProxyCommand is still there";
  }
}

TEST_F(ChainIntegration, ManyTasksUseTheLastHopAtOnce) {
  auto& jump = serve();
  auto& target = serve();
  auto client = dialer_.dial(base::Context::background(), {hop(jump), hop(target)}, app_);
  ASSERT_TRUE(client) << client.error().text();
  // Three megabytes through cat both ways, beside small commands.
  std::string data(3 << 20, '\0');
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(42);
  for (auto& c : data) c = static_cast<char>(random());
  std::vector<std::thread> tasks;
  std::vector<Output> outputs(8);
  for (int i = 0; i < 8; ++i)
    tasks.emplace_back([&, i] {
      // Each task writes its own element of outputs, so no lock is needed. Task 3 prints 3 and
      // exits with 3, which shows up any mix between channels.
      outputs[i] = i == 0 ? runOn(**client, "cat", data) : runOn(**client, "echo " + std::to_string(i) + "; exit " + std::to_string(i));
    });
  for (auto& t : tasks) t.join();
  // Compared as a bool, so a failure prints the size and not three megabytes.
  EXPECT_TRUE(outputs[0].out == data) << outputs[0].out.size() << " bytes came back";
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(outputs[i].out, std::to_string(i) + "\n");
    EXPECT_EQ(outputs[i].exit.status, i);
  }
}

// More than every buffer and window on the way holds, read in pauses: the
// hop before stops relaying while the last hop's reader is behind, and
// every byte still comes, in order.
TEST_F(ChainIntegration, AReaderThatFallsBehindThroughTwoHopsGetsEveryByte) {
  auto& jump = serve();
  auto& target = serve();
  auto client = dialer_.dial(base::Context::background(), {hop(jump), hop(target)}, app_);
  ASSERT_TRUE(client) << client.error().text();
  const std::string file = dir_.str() + "/data";
  // Kept in a file so the test can compare against it; the servers run on the same machine and can
  // read it.
  ASSERT_EQ(testing::run("head -c 24M /dev/urandom > " + file).status, 0);
  auto channel = (*client)->newSession();
  ASSERT_TRUE(channel) << channel.error().text();
  ASSERT_TRUE((*channel)->requestExec("cat " + file));
  std::string got;
  char buf[65536];
  for (int reads = 1;; ++reads) {
    auto n = (*channel)->read(buf, sizeof buf);
    ASSERT_TRUE(n) << n.error().text();
    if (*n == 0) break;
    got.append(buf, *n);
    // A read gives at most 64 KiB, so 24 MiB takes at least 384 reads and at least 12 of these
    // pauses.
    if (reads % 32 == 0) std::this_thread::sleep_for(50ms);
  }
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string sent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent) << "the bytes came changed or out of order";
}

TEST_F(ChainIntegration, KeepalivesCloseAFrozenConnectionAndRefusalsCountAsAnswers) {
  auto& target = serve();
  Hop h = hop(target);
  h.aliveInterval = 1s;
  auto client = dialer_.dial(base::Context::background(), {h}, app_);
  ASSERT_TRUE(client) << client.error().text();
  // sshd refuses each keepalive; the client stays.
  ASSERT_TRUE(target.waitLog("keepalive@openssh.com want_reply 1", 4)) << target.log();
  EXPECT_FALSE((*client)->done().done());

  // Stopped processes leave their TCP connections open, so no end of stream arrives and the
  // missing answers are the only sign.
  target.signalConnections("STOP");
  const auto stopped = std::chrono::steady_clock::now();
  EXPECT_TRUE((*client)->done().waitFor(30s));
  // The wait above allows 30 seconds, so a late close and one that does not come at all fail in
  // different places.
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s);
  // A stopped process does not act on an ordinary termination signal until it is continued.
  target.signalConnections("CONT");
}

TEST_F(ChainIntegration, CheckClosesAFrozenClientAndLeavesALiveOne) {
  auto& target = serve();
  auto client = dialer_.dial(base::Context::background(), {hop(target)}, app_);
  ASSERT_TRUE(client) << client.error().text();
  (*client)->check(2000ms);
  EXPECT_FALSE((*client)->done().done());
  // The answer to the first probe may still be on its way.
  ASSERT_TRUE(testing::settle(**client));
  target.signalConnections("STOP");
  (*client)->check(2000ms);
  // Asked without a wait: check itself must have closed the client before it returned.
  EXPECT_TRUE((*client)->done().done());
  target.signalConnections("CONT");
}

}  // namespace
}  // namespace norvo::sshc
