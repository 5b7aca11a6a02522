#include "core/sshc/remote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/sshc/testing/host.h"

namespace norvo::sshc {
namespace {

using ::testing::HasSubstr;

class RemoteIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host_ = new testing::TestHost(); }
  static void TearDownTestSuite() { delete std::exchange(host_, nullptr); }
  void SetUp() override {
    ASSERT_TRUE(host_->running()) << host_->sshd().log();
    auto client = host_->dial();
    ASSERT_TRUE(client) << client.error().text();
    client_ = *client;
    runner_ = std::make_unique<ClientRunner>(client_);
  }
  void TearDown() override {
    host_->setShell("/bin/sh");
    if (client_) client_->close();
  }
  static testing::TestHost* host_;
  std::shared_ptr<Client> client_;
  std::unique_ptr<ClientRunner> runner_;
};
testing::TestHost* RemoteIntegration::host_ = nullptr;

// Whatever the user's login shell, the script reaches /bin/sh intact (quotes,
// dollars, semicolons) and the data after it arrives unread by the shells.
TEST_F(RemoteIntegration, ScriptsAndTheirDataPassEveryLoginShell) {
  const std::string data = "first line\nsecond \"line\" $HOME\n" + std::string(200000, 'x') + "\nend";
  for (const char* shell : {"/bin/dash", "/bin/bash", "/usr/bin/zsh", "/usr/bin/fish", "/usr/bin/tcsh"}) {
    SCOPED_TRACE(shell);
    host_->setShell(shell);
    auto ran = runScript(*runner_, "set -e; x=\"a b\"; printf \"%s|%s\\n\" \"$x\" \"$0\"; wc -c; echo oops >&2; exit 4",
                         data);
    ASSERT_TRUE(ran) << ran.error().text();
    EXPECT_EQ(ran->out, "a b|/bin/sh\n" + std::to_string(data.size()) + "\n");
    EXPECT_EQ(ran->err, "oops\n");
    EXPECT_EQ(ran->exit.code, 4);
    ASSERT_TRUE(ran->failure);
    EXPECT_EQ(ran->failure->text(), "the command exited with status 4");
  }
}

// More output than the session holds makes the host wait, and none of it is lost.
TEST_F(RemoteIntegration, LargeOutputArrivesWholeAndInOrder) {
  auto ran = runScript(*runner_, "seq 1 2000000");
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_FALSE(ran->failure);
  ASSERT_GT(ran->out.size(), 4 * kOutputWindow);
  std::string expected;
  for (int i = 1; i <= 2000000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_TRUE(ran->out == expected);
}

// A large write (a keeper's upload is one) reaches the command whole and in
// order, while libssh takes it a window at a time.
TEST_F(RemoteIntegration, LargeInputArrivesWholeAndInOrder) {
  std::string data;
  for (int i = 1; i <= 2000000; ++i) data += std::to_string(i) + "\n";
  ASSERT_GT(data.size(), 4 * kOutputWindow);
  auto ran = runScript(*runner_, "awk 'NR != $0 { print \"line \" NR \" reads \" $0; exit 1 } END { print NR }'", data);
  ASSERT_TRUE(ran) << ran.error().text();
  EXPECT_EQ(ran->out, "2000000\n");
  EXPECT_FALSE(ran->failure);
}

TEST_F(RemoteIntegration, SignalsAndClosedConnections) {
  auto session = startScript(*runner_, "kill -KILL $$");
  ASSERT_TRUE(session) << session.error().text();
  auto exit = (*session)->wait();
  EXPECT_TRUE(exit.known);
  EXPECT_EQ(exit.code, -1);
  EXPECT_EQ(exit.signal, "KILL");

  // A connection that goes away ends a read and a wait in progress.
  auto waiting = startScript(*runner_, "exec cat");
  ASSERT_TRUE(waiting) << waiting.error().text();
  std::thread closer([&] { client_->close(); });
  char buf[16];
  EXPECT_EQ((*waiting)->read(buf, sizeof buf).value_or(99), 0u);
  EXPECT_FALSE((*waiting)->wait().known);
  closer.join();
  (*waiting)->close();
  EXPECT_FALSE(runner_->newSession());
}

}  // namespace
}  // namespace norvo::sshc
