// One-time codes through norvocore_send: a loopback sshd whose PAM stack is
// pam_oath alone asks for a TOTP code by keyboard-interactive; the app sees
// the server's own prompt in the core's question and answers it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "core/e2e/host_fixture.h"

namespace norvo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The key of RFC 6238's test vectors ("12345678901234567890"), in hex.
constexpr const char* kSecret = "3132333435363738393031323334353637383930";
// Steps either side of now that the server takes.
constexpr int kWindow = 2;

class OneTimeCodeIntegration : public HostFixture {
 protected:
  static void SetUpTestSuite() {
    // pam_oath keeps the users file up to date (the last code used), so it
    // lies in a folder of the test's own.
    users_ = new base::testing::TempDir("oath");
    const std::string file = users_->write("users.oath", std::string("HOTP/T30/6 ") + sshc::testing::kTestUser +
                                                             " - " + kSecret + "\n");
    const std::string pam = "auth required pam_oath.so usersfile=" + file + " window=" + std::to_string(kWindow) +
                            " digits=6\naccount required pam_permit.so\nsession required pam_permit.so\n"
                            "password required pam_deny.so\n";
    host_ = new sshc::testing::TestHost(
        "UsePAM yes\nKbdInteractiveAuthentication yes\nAuthenticationMethods keyboard-interactive\n", pam);
  }
  static void TearDownTestSuite() {
    HostFixture::TearDownTestSuite();
    delete std::exchange(users_, nullptr);
  }
  // The codes the server takes now: those of the steps in its window.
  static std::set<std::string> codesNow() {
    std::set<std::string> codes;
    std::string said = sshc::testing::run("oathtool --totp -d 6 -w " + std::to_string(2 * kWindow) + " -N \"now - " +
                                          std::to_string(30 * kWindow) + " seconds\" " + kSecret)
                           .output;
    for (std::size_t at = 0; at + 6 <= said.size(); at = said.find('\n', at) + 1) {
      codes.insert(said.substr(at, 6));
      if (said.find('\n', at) == std::string::npos) break;
    }
    return codes;
  }
  core::v1::Question waitQuestion(std::size_t from) {
    return app_->waitFor([](const CoreToApp& r) { return r.has_question() && r.question().has_secret(); }, "question",
                         from)
        .question();
  }
  static void answerText(std::uint64_t id, const std::string& text) {
    AppToCore m;
    m.mutable_answer()->set_id(id);
    m.mutable_answer()->set_text(text);
    send(m);
  }

  inline static base::testing::TempDir* users_ = nullptr;
};

TEST_F(OneTimeCodeIntegration, TheServersPromptIsAskedAndARightCodeLogsIn) {
  trustHost();
  start();
  send(openHost(1, false));
  auto asked = waitQuestion(0);
  EXPECT_EQ(asked.terminal_id(), 1u);
  EXPECT_EQ(asked.secret().kind(), core::v1::SecretQuestion::KIND_PROMPT);
  EXPECT_THAT(asked.secret().prompt(), StartsWith("One-time password (OATH) for `norvo'"));
  EXPECT_FALSE(asked.secret().echo());
  // The code of the current step: the middle one of the window's.
  const std::string said = sshc::testing::run(std::string("oathtool --totp -d 6 ") + kSecret).output;
  answerText(asked.id(), said.substr(0, 6));
  waitOpened(1);
  type(1, "echo coded-$((3*4))");
  EXPECT_TRUE(app_->waitForScreen(1, "coded-12"));
}

TEST_F(OneTimeCodeIntegration, AWrongCodeGetsTheServersRefusal) {
  trustHost();
  start();
  // A code no step of the window has.
  const auto right = codesNow();
  int wrong = 123456;
  while (right.contains(std::to_string(wrong))) ++wrong;
  send(openHost(1, false));
  std::size_t from = 0;
  std::size_t asked = 0;
  // Each attempt the core makes is asked of the app, and refused by the server.
  for (;;) {
    app_->waitUntil(
        [&](const App::State& s) {
          return s.find([](const CoreToApp& r) { return r.has_question(); }, from) != nullptr ||
                 s.find([](const CoreToApp& r) { return r.has_event() && r.event().has_open_failed(); }) != nullptr;
        },
        "a question or the failure");
    const App::State state = app_->state();
    const CoreToApp* q = state.find([](const CoreToApp& r) { return r.has_question(); }, from);
    if (q == nullptr) break;
    ++asked;
    from = static_cast<std::size_t>(q - state.messages.data()) + 1;
    answerText(q->question().id(), std::to_string(wrong));
  }
  EXPECT_GE(asked, 1u);
  EXPECT_THAT(openFailure(1), HasSubstr("did not let this device log in"));
  EXPECT_THAT(host_->sshd().log(), HasSubstr("PAM: Authentication failure for norvo"));
}

}  // namespace
}  // namespace norvo::e2e
