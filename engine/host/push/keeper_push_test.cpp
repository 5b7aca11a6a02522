// The real keeper program with the push sender `keep` gives it: what a kept
// shell's agent and programs do reaches the relay stand-in as sealed notices.
#include <gtest/gtest.h>

#include "engine/host/push/testing/sender_rig.h"
#include "engine/keeper/keeper_test_support.h"

namespace norvo::push {
namespace {

using namespace std::chrono_literals;
using keeper::test_support::Kept;

// The keeper finds the test CA as a host's keeper finds its roots: through SSL_CERT_FILE.
class KeeperPushIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"})
      if (const char* v = ::getenv(name)) saved_.emplace_back(name, v);
    ::unsetenv("SSL_CERT_DIR");
    ::unsetenv("SSL_CERT_FILE");
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(KeeperPushIntegration, AKeptShellsAgentAndProgramsReachTheRelay) {
  testing::SenderRig device;  // for its push folder, its registration and the stand-in's script
  ::setenv("SSL_CERT_FILE", device.relay().caFile().c_str(), 1);
  Events events = testing::allEvents();
  events.done = false;
  events.commandSeconds = 0;
  device.add("phone-0001", device.relay().address("good"), events);

  Kept k;
  EXPECT_TRUE(k.first.hello.push) << "the first frame says pushes are on";
  EXPECT_FALSE(keeper::test_support::hasThread(k.keeper.pid, "push")) << "no thread before the first notice";
  // The agent (a child shell) stays in front while it waits for an answer:
  // once the shell is back in front the keeper ends a blocked status as
  // stale, and a blocked notice not yet sent then goes unsent.
  k.holder.type(
      "sh -c \"printf '\\033]7501;state=working:app=agent\\007\\033]777;notify;Build;all green\\007"
      "\\033]7501;state=blocked:kind=question:app=agent\\007'; head -n 1 >/dev/null\"\n");
  // A post that a loaded machine's relay answers too late is tried again after
  // the sender's backoff: the wait leaves room for that one retry.
  ASSERT_TRUE(keeper::test_support::eventually([&] { return device.posts().size() >= 2; },
                                               kExchangeLimit + kBackoff + 20s))
      << "the relay heard: " << base::Json(device.relay().log()).dump();
  k.holder.type("answered\n");
  k.holder.type("printf '\\033]7501;state=done:app=agent\\007'; printf 'fin%sed\\n' ish\n");
  k.waitShown("finished");

  const auto all = device.posts();
  ASSERT_EQ(all.size(), 2u) << "a done is not wanted";
  EXPECT_TRUE(keeper::test_support::eventually([&] { return !keeper::test_support::hasThread(k.keeper.pid, "push"); }))
      << "the sender rests once nothing is held";
  for (const auto& p : all) {
    EXPECT_TRUE(p["signature_ok"].get<bool>()) << p.dump();
    EXPECT_TRUE(p["user_agent"].get<std::string>().starts_with("tovrel-keeper/")) << p["user_agent"];
    EXPECT_EQ(p["notification"]["keeper"], keeper::test_support::kId);
    EXPECT_EQ(p["notification"]["host_ref"], "host-7");
    EXPECT_EQ(p["notification"]["program"], "agent");
  }
  EXPECT_EQ(all[0]["notification"]["state"], "notify");
  EXPECT_EQ(all[0]["notification"]["text"], "Build: all green");
  EXPECT_EQ(all[1]["notification"]["state"], "blocked");
  EXPECT_EQ(all[1]["notification"]["kind"], "question");
  EXPECT_EQ(all[1]["request"]["interruption"], "time-sensitive");
}

TEST_F(KeeperPushIntegration, AStuckRelayNeverHoldsUpTheShell) {
  testing::LoopbackSocket silent(true);
  testing::SenderRig device(false);
  device.add("phone-0001", silent.relay(), testing::allEvents());

  Kept k;
  k.holder.type(
      "i=0; while [ $i -lt 200 ]; do printf '\\033]777;notify;n;%s\\007' $i; i=$((i+1)); done; printf 'fin%sed\\n' ish\n");
  k.waitShown("finished");
}

}  // namespace
}  // namespace norvo::push
