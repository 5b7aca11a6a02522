// The core when the system refuses it threads: each request that needs one
// fails on its own with a clear text, and the core goes on.
//
// The core runs in a child process, this test binary run again as a user
// of no account. Once its shell and forward are up, the child lowers its
// own process limit below the threads it has (the limit counts every task
// of the user, and the child's are all there are), tries an SSH open, a
// connection check and a forwarded connection, and raises the limit again
// to show the same core still working.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/testing/without_threads.h"
#include "core/e2e/host_fixture.h"
#include "core/sshc/testing/loopback_tcp.h"

namespace norvo::e2e {
namespace {

using ::testing::HasSubstr;

constexpr const char* kChildDir = "NORVO_LIMITED_DIR";
constexpr const char* kChildPort = "NORVO_LIMITED_PORT";
constexpr const char* kChildBuild = "NORVO_LIMITED_BUILD";
constexpr const char* kCannot = "cannot start a thread: ";

class ThreadLimitIntegration : public HostFixture {};

TEST_F(ThreadLimitIntegration, AnOpenACheckAndAForwardedConnectionFailCleanly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the core as another user";
  trustHost();
  // A uid of no account: nothing else of this machine counts against its limit.
  const uid_t user = base::testing::unusedUid();
  ASSERT_EQ(sshc::testing::run(fmt::format("chown -R {0}:{0} {1}", user, dir_.str())).status, 0);
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  const std::string home = dir_.str();
  auto ran = sshc::testing::run(fmt::format(
      "cd / && setpriv --reuid={0} --regid={0} --clear-groups env HOME={1} XDG_STATE_HOME={1}/state "
      "XDG_DATA_HOME={1}/data XDG_CONFIG_HOME={1}/config XDG_CACHE_HOME={1}/cache {2}={1} {3}={4} {5}={6} "
      "{7} --gtest_filter=ThreadLimitIntegrationChild.*",
      user, home, kChildDir, kChildPort, host_->sshd().port(), kChildBuild, build_, exe));
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_THAT(ran.output, HasSubstr("[  PASSED  ] 1 test")) << ran.output;
}

// The child's side; skipped when ctest runs it on its own.
TEST(ThreadLimitIntegrationChild, RefusedThreadsFailOnlyTheirRequests) {
  const char* dir = std::getenv(kChildDir);
  if (dir == nullptr) GTEST_SKIP() << "run by ThreadLimitIntegration as another user";
  const int port = std::atoi(std::getenv(kChildPort));
  App app;
  {
    AppToCore m;
    auto* s = m.mutable_start();
    s->set_app_name("Norvo");
    s->set_app_version("1.0");
    s->set_known_hosts(std::string(dir) + "/known_hosts");
    s->set_ssh_dir(std::string(dir) + "/ssh");
    s->set_host_keepers(NORVO_HOST_KEEPERS);
    s->set_build(std::getenv(kChildBuild));
    s->add_environment(std::string("HOME=") + dir);
    s->add_environment("PATH=/usr/bin:/bin");
    send(m);
    app.waitFor([](const CoreToApp& r) { return r.has_ready(); }, "ready");
  }
  auto open = [&](std::uint64_t id) {
    AppToCore m;
    auto* o = m.mutable_open_host();
    o->mutable_terminal()->set_terminal_id(id);
    o->mutable_terminal()->set_columns(80);
    o->mutable_terminal()->set_rows(24);
    o->mutable_destination()->set_host("127.0.0.1");
    o->mutable_destination()->set_user(sshc::testing::kTestUser);
    o->mutable_destination()->set_port(port);
    send(m);
  };
  auto opened = [](std::uint64_t id) {
    return [id](const CoreToApp& r) { return r.has_opened() && r.opened().terminal_id() == id; };
  };
  auto type = [](std::uint64_t id, const std::string& line) {
    AppToCore m;
    m.mutable_input()->set_terminal_id(id);
    m.mutable_input()->set_text(line + "\r");
    send(m);
  };
  open(1);
  app.waitFor(opened(1), "opened 1");
  const int local = sshc::testing::freePort();
  {
    AppToCore m;
    m.mutable_start_forward()->set_forward_id(7);
    m.mutable_start_forward()->mutable_destination()->set_host("127.0.0.1");
    m.mutable_start_forward()->mutable_destination()->set_user(sshc::testing::kTestUser);
    m.mutable_start_forward()->mutable_destination()->set_port(port);
    m.mutable_start_forward()->set_remote_port(static_cast<std::uint32_t>(port));
    m.mutable_start_forward()->set_local_port(static_cast<std::uint32_t>(local));
    send(m);
    app.waitFor([](const CoreToApp& r) { return r.has_forward() && r.forward().state() == core::v1::Forward::STATE_RUNNING; },
                "forward running");
  }

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &saved), 0);
  const rlimit none{1, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &none), 0);
  std::size_t from = app.count();

  open(2);
  auto failed = app.waitFor([](const CoreToApp& r) { return r.has_event() && r.event().terminal_id() == 2 &&
                                                            r.event().has_open_failed(); },
                            "open failure");
  EXPECT_THAT(failed.event().open_failed(), HasSubstr(kCannot));

  AppToCore check;
  check.mutable_check_connections();
  send(check);
  app.waitFor([](const CoreToApp& r) { return r.has_log() && r.log().message().find(kCannot) != std::string::npos &&
                                              r.log().message().starts_with("check_connections"); },
              "the check's refusal", from);

  const int conn = sshc::testing::connectLoopback(local);
  ASSERT_GE(conn, 0);
  char byte = 0;
  EXPECT_EQ(::recv(conn, &byte, 1, 0), 0) << "the forwarded connection was not closed";
  ::close(conn);
  auto refused = app.waitFor([](const CoreToApp& r) { return r.has_forward() && !r.forward().error().empty(); },
                             "the forward's refusal", from);
  EXPECT_THAT(refused.forward().error(), HasSubstr(kCannot));

  // The same core goes on once threads are to be had again.
  ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &saved), 0);
  type(1, "echo after-$((6*7))");
  EXPECT_TRUE(app.waitForScreen(1, "after-42"));
  open(3);
  app.waitFor(opened(3), "opened 3");
}

}  // namespace
}  // namespace norvo::e2e
