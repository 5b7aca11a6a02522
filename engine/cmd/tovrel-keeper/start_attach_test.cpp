// `start`, `attach` and `join` with real keepers in a private folder: shells
// started from requests, and keeper frames carried over the relay's pipes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include "engine/cmd/tovrel-keeper/command_line.h"
#include "engine/cmd/tovrel-keeper/test_support.h"
#include "engine/keeper/agent_pointer.h"
#include "engine/keeper/state_files.h"

namespace norvo::tovrelkeeper {
namespace {

using namespace testing;
using ::testing::HasSubstr;

// A relay run by the program, seen from the client's side of its pipes.
struct Relay {
  Child child;
  std::unique_ptr<Watch> watch;

  static Relay open(const KeepersFolder& folder, std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), kProgram);
    env.push_back(folder.env());
    Relay r{Child::spawn(std::move(args), env), nullptr};
    auto conn = keeper::newConn(std::make_unique<PipeStream>(r.child.out, r.child.in));
    r.child.out = r.child.in = -1;  // the stream owns them now
    if (conn) r.watch = std::make_unique<Watch>(std::move(*conn));
    else ADD_FAILURE() << conn.error().text();
    return r;
  }
  // Ends the relay's input and waits for its exit status.
  std::optional<int> end() {
    watch.reset();
    return child.wait();
  }
};

std::string procLink(std::int64_t pid, const char* what) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/" + what, ec).string();
}

TEST(StartIntegration, EmptyRequestStartsTheLoginShellInTheHomeFolder) {
  KeepersFolder folder;
  const std::string id = folder.start("{}");
  ASSERT_THAT(id, ::testing::MatchesRegex("[0-9a-f]{16}"));
  base::Json d = folder.description(id);
  EXPECT_EQ(d["keeper_id"], id);
  EXPECT_EQ(d["build"], std::string(buildName()));
  const auto pid = base::valueOr<std::int64_t>(d, "pid", 0);
  ASSERT_GT(pid, 0);
  // The static program reads the account file itself; the answer must match the C library's.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  EXPECT_EQ(procLink(pid, "cwd"), fs::canonical(account->pw_dir).string());
  EXPECT_EQ(procLink(pid, "exe"), fs::canonical(account->pw_shell).string());
  auto cmdline = base::readFile("/proc/" + std::to_string(pid) + "/cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_EQ(cmdline->front(), '-') << *cmdline;  // a login shell
  // Each start names a new keeper.
  EXPECT_NE(folder.start("{}"), id);
}

// The request's own variables cannot rename the keeper or point the agent elsewhere.
TEST(StartIntegration, KeeperIdAndAgentLinkOutrankTheRequest) {
  KeepersFolder folder;
  const std::string id = folder.start(R"({"argv":["sh","-c","echo \"[$TOVREL_KEEPER_ID|$SSH_AUTH_SOCK|$FOO|$TOVREL_RUNTIME_DIR]\"; exec cat"],
       "env":{"TOVREL_KEEPER_ID":"ffffffffffffffff","SSH_AUTH_SOCK":"/elsewhere","FOO":"bar"},
       "agent":true,"columns":91,"rows":27,"meta":{"owner":"test","title":"t"}})");
  ASSERT_FALSE(id.empty());
  auto conn = keeper::dial(folder.at(id + ".sock"));
  ASSERT_TRUE(conn) << conn.error().text();
  EXPECT_EQ((*conn)->hello().keeperId, id);
  EXPECT_EQ((*conn)->hello().columns, 91);
  EXPECT_EQ((*conn)->hello().rows, 27);
  EXPECT_EQ((*conn)->hello().meta.owner, "test");
  Watch watch(std::move(*conn));
  EXPECT_TRUE(watch.waitFor("[" + id + "|" + folder.at(id + ".agent") + "|bar|" + folder.path() + "]"))
      << watch.replay() << watch.live();
}

TEST(StartIntegration, ProgramNamedTovrelKeeperRunsThisProgram) {
  KeepersFolder folder;
  const std::string id = folder.start(R"({"argv":["tovrel-keeper","version"]})");
  ASSERT_FALSE(id.empty());
  auto conn = keeper::dial(folder.at(id + ".sock"));
  ASSERT_TRUE(conn) << conn.error().text();
  Watch watch(std::move(*conn));
  EXPECT_TRUE(watch.waitFor("tovrel-keeper " + std::string(buildName()))) << watch.replay() << watch.live();
}

// Hello, the replay and live output come through the relay; when the
// client's side ends, the relay ends with 0 and the keeper stays.
TEST(AttachIntegration, RelayCarriesTheKeepersFrames) {
  KeepersFolder folder;
  const std::string id = folder.start(R"({"argv":["sh","-c","echo early-$((40+2)); exec cat"]})");
  ASSERT_FALSE(id.empty());
  {
    auto first = keeper::dial(folder.at(id + ".sock"));
    ASSERT_TRUE(first);
    Watch watch(std::move(*first));
    ASSERT_TRUE(watch.waitFor("early-42"));
  }
  for (const std::string sub : {"attach", "join"}) {
    Relay relay = Relay::open(folder, {sub, id});
    ASSERT_TRUE(relay.watch);
    EXPECT_EQ(relay.watch->conn().hello().keeperId, id);
    ASSERT_TRUE(relay.watch->waitReplayed());
    EXPECT_THAT(relay.watch->replay(), HasSubstr("early-42"));
    if (sub == "attach") {
      ASSERT_TRUE(relay.watch->conn().input("typed-line\n"));
      EXPECT_TRUE(relay.watch->waitFor("typed-line"));
    }
    EXPECT_EQ(relay.end(), 0);
  }
  EXPECT_TRUE(fs::exists(folder.at(id + ".sock")));
}

TEST(AttachIntegration, EndOfInputEndsTheRelayAtOnceThoughOutputWaits) {
  KeepersFolder folder;
  const std::string id = folder.start(R"({"argv":["sh","-c","while :; do echo flood flood flood; done"]})");
  ASSERT_FALSE(id.empty());
  Ran r = run({"attach", id}, "", {folder.env()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(AttachIntegration, AgentLinkFollowsTheAttachThatMadeIt) {
  KeepersFolder folder;
  const std::string id = folder.start(R"({"argv":["sh","-c","exec cat"],"agent":true})");
  ASSERT_FALSE(id.empty());
  const std::string socket = folder.at(id + ".sock");
  const std::string link = keeper::agentPath(socket);
  auto linked = [&] {
    std::error_code ec;
    return fs::read_symlink(link, ec).string();
  };

  // Without an agent of its own, "--agent" leaves someone else's link alone.
  ASSERT_TRUE(keeper::pointAgent(socket, "/run/agent-c"));
  for (const std::string env : {"SSH_AUTH_SOCK", "SSH_AUTH_SOCK="}) {
    Relay plain = Relay::open(folder, {"attach", id, "--agent"}, {env});
    ASSERT_TRUE(plain.watch);
    EXPECT_EQ(plain.end(), 0);
    EXPECT_EQ(linked(), "/run/agent-c");
  }

  // The Hello comes after the link is made, so reading it is enough to know.
  Relay a = Relay::open(folder, {"attach", id, "--agent"}, {"SSH_AUTH_SOCK=/run/agent-a"});
  ASSERT_TRUE(a.watch);
  EXPECT_EQ(linked(), "/run/agent-a");
  Relay b = Relay::open(folder, {"attach", id, "--agent"}, {"SSH_AUTH_SOCK=/run/agent-b"});
  ASSERT_TRUE(b.watch);
  EXPECT_EQ(linked(), "/run/agent-b");
  EXPECT_EQ(a.end(), 0);  // b took the shell over; a's end leaves b's link alone
  EXPECT_EQ(linked(), "/run/agent-b");
  EXPECT_EQ(b.end(), 0);
  EXPECT_EQ(linked(), "");
}

}  // namespace
}  // namespace norvo::tovrelkeeper
