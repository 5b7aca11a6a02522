#include "core/sshc/forwarded_agent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "base/quote.h"
#include "core/sshc/dialer.h"
#include "core/sshc/testing/app.h"
#include "core/sshc/testing/sshd.h"
#include "core/sshc/wire.h"

namespace norvo::sshc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::App;
using testing::DeviceKey;
using testing::UserAgent;

std::string strings(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) wire::putString(out, p);
  return out;
}

std::string sshsig(std::string_view ns) { return "SSHSIG" + strings({ns, "", "sha512", "digest"}); }

std::string loginData(std::string_view method, bool hostbound) {
  std::string out;
  wire::putString(out, "session id");
  out += static_cast<char>(50);
  out += strings({"alice", "ssh-connection", method});
  out += static_cast<char>(1);
  out += strings({"ssh-ed25519", "key blob"});
  if (hostbound) wire::putString(out, "host key blob");
  return out;
}

TEST(SignPurpose, NamesWhatTheSignatureIsFor) {
  struct Case {
    std::string data, purpose;
  };
  const Case cases[] = {
      {sshsig("git"), "sign a git commit or tag"},
      {sshsig("file"), "sign a file"},
      {sshsig("backup@example.com"), "sign data for backup@example.com"},
      {sshsig(""), "sign data"},
      {sshsig("git") + "x", "sign data"},  // more than four strings
      {"SSHSIG", "sign data"},
      {loginData("publickey", false), "log in as alice on another host"},
      {loginData("publickey-hostbound-v00@openssh.com", true), "log in as alice on another host"},
      {loginData("publickey-hostbound-v00@openssh.com", false), "sign data"},
      {loginData("password", false), "sign data"},
      {loginData("publickey", false) + "x", "sign data"},
      {"", "sign data"},
  };
  for (const auto& c : cases) EXPECT_EQ(signPurpose(c.data), c.purpose) << base::quote(c.data);
}

// The agent's answers to requests no well-behaved host sends.
TEST(ForwardedAgentAnswers, RefusesChangesAndBadRequests) {
  DeviceKey device(true);
  auto app = std::make_shared<App>();
  ForwardedAgent agent(nullptr, device.pub, "root@host", app, base::Context::background());
  const std::string failure(1, static_cast<char>(kAgentFailure));
  for (std::string request : {std::string("\x11"), std::string("\x12"), std::string("\x13"), std::string("\x16"),
                              std::string("\x17"), std::string("\x1b") + strings({"session-bind@openssh.com"}),
                              std::string("\x0d\x00\x00"), std::string("\x63")})
    EXPECT_EQ(agent.answer(request), failure) << base::quote(request);
  // Listing still works: the device key alone, with its comment.
  std::string list = agent.answer(std::string(1, static_cast<char>(kAgentRequestIdentities)));
  EXPECT_EQ(list, std::string(1, static_cast<char>(kAgentIdentitiesAnswer)) + std::string("\0\0\0\1", 4) +
                      strings({device.pub.blob, kDeviceKeyComment}));
  // A key that is not there.
  auto other = agent.sign("not a key", "data", 0);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text(), "no such key");
}

// A host reached with agent forwarding: the user's agent holds one key, and
// the device key is there too.
class ForwardedAgentIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = dir_.str() + "/id";
    ASSERT_EQ(testing::run("ssh-keygen -q -t ed25519 -N '' -C agentkey -f " + key_).status, 0);
    ASSERT_GT(agent_.pid, 0);
    agent_.add(key_);
    sshd_ = std::make_unique<testing::Sshd>("LogLevel VERBOSE");
    ASSERT_TRUE(sshd_->running()) << sshd_->log();
    std::ofstream(sshd_->authorizedKeys()) << testing::run("cat " + key_ + ".pub").output;
    dialer_.knownHosts = std::make_shared<KnownHosts>(dir_.str() + "/known_hosts");
    dialer_.keys.device = device_.pub;
    std::ofstream(dir_.str() + "/device.pub") << device_.pub.authorized() << " device\n";
    app_->forwarded = [this](std::string_view data) -> base::Result<std::string> { return device_.sign(data); };
  }
  Hop hop(const testing::Sshd& sshd) const {
    Hop h;
    h.name = h.host = "127.0.0.1";
    h.port = sshd.port();
    h.user = "root";
    h.agent = agent_.socket;
    h.knownHostsName = knownHostsName(h.host, h.port);
    h.knownHostsAddress = h.host + ":" + std::to_string(h.port);
    return h;
  }
  std::shared_ptr<Client> dial() {
    auto client = dialer_.dial(base::Context::background(), {hop(*sshd_)}, app_);
    EXPECT_TRUE(client) << client.error().text();
    return client ? *client : nullptr;
  }
  // Runs `command` on the host with the agent forwarded: its output and exit code.
  std::pair<std::string, int> run(Client& client, const std::string& command) {
    auto channel = client.newSession();
    EXPECT_TRUE(channel) << channel.error().text();
    if (!channel) return {"", -1};
    auto forwarded = client.forwardAgentTo(**channel);
    EXPECT_TRUE(forwarded) << forwarded.error().text();
    EXPECT_TRUE((*channel)->requestExec("cd " + dir_.str() + " && (" + command + ") 2>&1"));
    EXPECT_TRUE((*channel)->closeWrite());
    std::string out;
    char buf[4096];
    for (;;) {
      auto n = (*channel)->read(buf, sizeof buf);
      if (!n || *n == 0) break;
      out.append(buf, *n);
    }
    return {out, (*channel)->wait().status.value_or(-1)};
  }
  std::size_t questions() {
    std::lock_guard lock(app_->mu);
    return app_->purposes.size();
  }

  base::testing::TempDir dir_{"fwd"};
  std::string key_;
  UserAgent agent_{dir_.str()};
  DeviceKey device_{true};
  std::unique_ptr<testing::Sshd> sshd_;
  Dialer dialer_;
  std::shared_ptr<App> app_ = std::make_shared<App>();
};

TEST_F(ForwardedAgentIntegration, ListsTheKeysAndRefusesToChangeThem) {
  auto client = dial();
  ASSERT_TRUE(client);
  auto [listed, status] = run(*client, "ssh-add -L");
  EXPECT_EQ(status, 0) << listed;
  std::string agentKey = testing::run("cut -d' ' -f1,2 " + key_ + ".pub").output;
  agentKey.pop_back();
  EXPECT_EQ(listed, agentKey + " agentkey\n" + device_.pub.authorized() + " " + kDeviceKeyComment + "\n");

  EXPECT_NE(run(*client, "ssh-add -d " + key_ + ".pub").second, 0);
  EXPECT_NE(run(*client, "ssh-add -D").second, 0);
  auto local = testing::run("SSH_AUTH_SOCK=" + agent_.socket + " ssh-add -L");
  EXPECT_THAT(local.output, HasSubstr(agentKey));
  EXPECT_EQ(questions(), 0u);
}

TEST_F(ForwardedAgentIntegration, AGitSignatureIsAskedAboutAndVerifies) {
  auto client = dial();
  ASSERT_TRUE(client);
  auto [signedOut, status] = run(*client, "echo commit > msg && ssh-keygen -Y sign -n git -f device.pub msg");
  ASSERT_EQ(status, 0) << signedOut;
  ASSERT_EQ(questions(), 1u);
  EXPECT_EQ(app_->purposes[0], "sign a git commit or tag");
  auto [verified, ok] =
      run(*client, "echo \"me $(cat device.pub)\" > allowed && ssh-keygen -Y verify -f allowed -I me -n git -s msg.sig < msg");
  EXPECT_EQ(ok, 0) << verified;
}

TEST_F(ForwardedAgentIntegration, ANestedLoginIsAskedAboutAsOne) {
  testing::Sshd other("LogLevel VERBOSE");
  ASSERT_TRUE(other.running());
  std::ofstream(other.authorizedKeys()) << device_.pub.authorized() << "\n";
  auto client = dial();
  ASSERT_TRUE(client);
  auto [out, status] = run(*client, "ssh -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -p " +
                                        std::to_string(other.port()) + " root@127.0.0.1 echo nested");
  EXPECT_EQ(status, 0) << out;
  EXPECT_THAT(out, HasSubstr("nested"));
  ASSERT_EQ(questions(), 1u);
  EXPECT_EQ(app_->purposes[0], "log in as root on another host");
  EXPECT_TRUE(other.waitLog("Accepted publickey for root"));
}

TEST_F(ForwardedAgentIntegration, AfterOneDeclineTheDeviceKeyIsGone) {
  app_->forwarded = nullptr;  // the user declines
  auto client = dial();
  ASSERT_TRUE(client);
  auto [declined, status] = run(*client, "echo x > msg && ssh-keygen -Y sign -n file -f device.pub msg");
  EXPECT_NE(status, 0) << declined;
  ASSERT_EQ(questions(), 1u);
  EXPECT_EQ(app_->purposes[0], "sign a file");
  auto [listed, ok] = run(*client, "ssh-add -L");
  EXPECT_EQ(ok, 0);
  EXPECT_THAT(listed, Not(HasSubstr(kDeviceKeyComment)));
  EXPECT_THAT(listed, HasSubstr("agentkey"));
  // Its requests fail at once, without a question; the agent's keys still sign.
  EXPECT_NE(run(*client, "ssh-keygen -Y sign -n file -f device.pub msg").second, 0);
  EXPECT_EQ(run(*client, "rm -f msg.sig && ssh-keygen -Y sign -n file -f id.pub msg").second, 0);
  EXPECT_EQ(questions(), 1u);
}

TEST_F(ForwardedAgentIntegration, AMalformedRequestGetsAFailureAndTheAgentLivesOn) {
  auto client = dial();
  ASSERT_TRUE(client);
  // A sign request cut short, then a listing on the same connection.
  auto [out, status] = run(*client, R"(python3 -c '
import os, socket, struct
s = socket.socket(socket.AF_UNIX); s.connect(os.environ["SSH_AUTH_SOCK"])
def ask(body):
    s.sendall(struct.pack(">I", len(body)) + body)
    n = struct.unpack(">I", s.recv(4, socket.MSG_WAITALL))[0]
    return s.recv(n, socket.MSG_WAITALL)
print(ask(b"\x0d\x00\x00")[0], ask(b"\x0b")[0])
')");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "5 12\n");
}

TEST_F(ForwardedAgentIntegration, NoAgentAndNoDeviceKeyHaveNothingToForward) {
  dialer_.keys.device.reset();
  Hop h = hop(*sshd_);
  h.agent.clear();
  h.identityFiles = {key_};
  auto client = dialer_.dial(base::Context::background(), {h}, app_);
  ASSERT_TRUE(client) << client.error().text();
  auto forwarded = (*client)->forwardAgent();
  ASSERT_FALSE(forwarded);
  EXPECT_EQ(forwarded.error().text(), kNoAgentToForward);
  auto channel = (*client)->newSession();
  ASSERT_TRUE(channel);
  auto to = (*client)->forwardAgentTo(**channel);
  ASSERT_FALSE(to);
  EXPECT_EQ(to.error().text(), kNoAgentToForward);
}

}  // namespace
}  // namespace norvo::sshc
