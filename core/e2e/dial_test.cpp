// A login through the core as the app sees it: a stand-in request dials a
// real sshd with the core's dialer and a terminal's asker, and the test
// answers the host-key and password questions through the entry points.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/handlers.h"
#include "core/e2e/app_harness.h"
#include "core/sshc/testing/sshd.h"

namespace norvo::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// At namespace scope so that the handler below, a lambda without captures, can read it from the
// core's side. The test fills it in before installing the handler and leaves it unchanged after
// that.
sshc::Hop target;

class DialThroughCoreIntegration : public ::testing::Test {
 protected:
  // Runs after the test body's locals are gone, also when an ASSERT ends the body early, so App
  // has already stopped the core when the handlers are cleared.
  void TearDown() override { bus::clearTestHandlers(); }
};

TEST_F(DialThroughCoreIntegration, QuestionsAnsweredByTheAppLogIn) {
  sshc::testing::Sshd sshd("PasswordAuthentication yes", "ed25519", true);
  ASSERT_TRUE(sshd.running()) << sshd.log();
  target = {};
  target.name = target.host = "127.0.0.1";
  target.port = sshd.port();
  target.user = sshc::testing::kTestUser;
  target.knownHostsName = sshc::knownHostsName(target.host, target.port);
  target.knownHostsAddress = target.host + ":" + std::to_string(target.port);
  // The check-connections message serves here only as the trigger for a dial. It runs as a task
  // because the dial waits for answers that reach the core as later messages.
  bus::setTestHandler(AppToCore::kCheckConnections, bus::Runs::kTask, [](bus::Core& core, const AppToCore&) {
    auto dialer = core.dialer(*core.startSettings());
    core.sendLog(core::v1::Log::LEVEL_INFO, "version " + dialer.clientVersion);
    // 7 is the terminal id that the questions carry back to the app, checked below.
    bus::Asker asker(core.shared_from_this(), 7);
    auto client = dialer.dial(base::Context::background(), {target}, asker);
    if (client)
      core.sendLog(core::v1::Log::LEVEL_INFO, "logged in " + (*client)->login()->how());
    else
      asker.failed(client.error());
  });

  // Declared before app and so destroyed after it: the core stops before the directory holding
  // known_hosts goes.
  base::testing::TempDir dir("dialcore");
  App app;
  AppToCore start;
  start.mutable_start()->set_known_hosts(dir.str() + "/known_hosts");
  start.mutable_start()->set_app_name("Norvo");
  // The spaces matter: "1.0 beta 2" has to show up as "1.0beta2" in the SSH version string checked
  // at the end.
  start.mutable_start()->set_app_version("1.0 beta 2");
  send(start);
  // The handler dereferences the start settings, so the dial is triggered only once the core is
  // ready.
  app.waitFor([](const CoreToApp& m) { return m.has_ready(); }, "ready");
  AppToCore run;
  // The call alone selects the message's case; it has no fields to fill in.
  run.mutable_check_connections();
  send(run);

  auto hostKey = app.waitFor([](const CoreToApp& m) { return m.has_question() && m.question().has_host_key(); }, "host key");
  EXPECT_EQ(hostKey.question().terminal_id(), 7u);
  AppToCore yes;
  yes.mutable_answer()->set_id(hostKey.question().id());
  yes.mutable_answer()->set_yes(true);
  send(yes);
  auto password = app.waitFor([](const CoreToApp& m) { return m.has_question() && m.question().has_secret(); }, "password");
  EXPECT_EQ(password.question().secret().kind(), core::v1::SecretQuestion::KIND_PASSWORD);
  // Consecutive ids show that nothing else was asked between the two questions.
  EXPECT_EQ(password.question().id(), hostKey.question().id() + 1);
  AppToCore typed;
  typed.mutable_answer()->set_id(password.question().id());
  typed.mutable_answer()->set_text(sshc::testing::kTestPassword);
  send(typed);
  app.waitFor([](const CoreToApp& m) { return m.has_log() && m.log().message().starts_with("logged in"); }, "login");

  std::vector<std::string> logs, lines;
  bool trustedSent = false;
  for (const auto& m : app.state().messages) {
    // Searches the whole serialized message, so the typed password is caught in whichever text
    // field it might turn up, logs and progress lines included.
    EXPECT_THAT(m.SerializeAsString(), ::testing::Not(HasSubstr(sshc::testing::kTestPassword)));
    if (m.has_log()) logs.push_back(m.log().message());
    if (m.has_connect_progress()) lines.push_back(m.connect_progress().line());
    if (m.has_trusted_host_keys() && m.trusted_host_keys().keys_size() == 1) trustedSent = true;
  }
  EXPECT_THAT(logs, Contains("version SSH-2.0-Norvo_1.0beta2"));
  EXPECT_THAT(logs, Contains("logged in with what was typed"));
  EXPECT_THAT(lines, Contains("Logged in to " + target.label() + " with what was typed"));
  EXPECT_TRUE(trustedSent);  // the key the user trusted reached the app's list
}

}  // namespace
}  // namespace norvo::e2e
