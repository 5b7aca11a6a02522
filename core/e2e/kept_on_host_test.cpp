// Kept shells and serial ports of a host, asked for through norvocore_send:
// ListKept and RemoveKept against the real keeper put on a loopback sshd,
// ListSerialPorts with the real keeper and with a stand-in keeper build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/e2e/host_fixture.h"

namespace norvo::e2e {
namespace {

using ::testing::HasSubstr;

// The host also takes typed passwords, for the tests that log in without a key.
class KeptOnHostIntegration : public HostFixture {
 protected:
  static void SetUpTestSuite() {
    host_ = new sshc::testing::TestHost("PasswordAuthentication yes\nKbdInteractiveAuthentication yes\n");
  }

  core::v1::KeptOnHost listKept(std::uint64_t request, bool quiet = false) {
    AppToCore m;
    m.mutable_list_kept()->set_request_id(request);
    *m.mutable_list_kept()->mutable_destination() = destination();
    m.mutable_list_kept()->set_quiet(quiet);
    const std::size_t from = app_->count();
    send(m);
    return app_->waitFor([&](const CoreToApp& r) { return r.has_kept_on_host() && r.kept_on_host().request_id() == request; },
                         "kept on host " + std::to_string(request), from)
        .kept_on_host();
  }
  std::string removeKept(std::uint64_t request, const std::string& keeperID) {
    AppToCore m;
    m.mutable_remove_kept()->set_request_id(request);
    *m.mutable_remove_kept()->mutable_destination() = destination();
    m.mutable_remove_kept()->set_keeper_id(keeperID);
    const std::size_t from = app_->count();
    send(m);
    return app_->waitFor([&](const CoreToApp& r) { return r.has_kept_removed() && r.kept_removed().request_id() == request; },
                         "kept removed " + std::to_string(request), from)
        .kept_removed()
        .error();
  }
  core::v1::SerialPorts serialPorts(std::uint64_t request) {
    AppToCore m;
    m.mutable_list_serial_ports()->set_request_id(request);
    *m.mutable_list_serial_ports()->mutable_destination() = destination();
    const std::size_t from = app_->count();
    send(m);
    return app_->waitFor([&](const CoreToApp& r) { return r.has_serial_ports() && r.serial_ports().request_id() == request; },
                         "serial ports " + std::to_string(request), from)
        .serial_ports();
  }
  static std::vector<std::string> keeperIDs(const core::v1::KeptOnHost& listed) {
    std::vector<std::string> ids;
    for (const auto& k : listed.kept()) ids.push_back(k.keeper_id());
    return ids;
  }
  int logins() const {
    const std::string log = host_->sshd().log();
    int n = 0;
    for (auto at = log.find("Accepted "); at != std::string::npos; at = log.find("Accepted ", at + 1)) ++n;
    return n;
  }
  // Takes this test's key away: the host then wants a password.
  void forgetKey() {
    fs::remove(dir_.str() + "/ssh/id_ed25519");
    fs::remove(dir_.str() + "/ssh/id_ed25519.pub");
  }
  bool askedAnything() { return app_->state().find([](const CoreToApp& r) { return r.has_question(); }) != nullptr; }
};

TEST_F(KeptOnHostIntegration, ListsOldestFirstAndRemovesOnlyEndedShells) {
  trustHost();
  start();
  // A bad id is refused before anything reaches the host.
  const int before = logins();
  EXPECT_EQ(removeKept(1, "0123456789abcde"), "no such shell");
  EXPECT_EQ(logins(), before);

  send(openHost(1, true));
  const auto first = waitOpened(1);
  // Start times are whole seconds, and keepers of the same second come in
  // the host's listing order: the second keeper starts a second later.
  const auto now = std::chrono::system_clock::now();
  std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now) + std::chrono::milliseconds(50));
  send(openHost(2, true));
  const auto second = waitOpened(2);

  auto listed = listKept(2);
  EXPECT_EQ(listed.error(), "");
  EXPECT_EQ(listed.host_boot(), first.host_boot());
  EXPECT_EQ(listed.host_home(), host_->home());
  EXPECT_EQ(keeperIDs(listed), (std::vector<std::string>{first.keeper_id(), second.keeper_id()}));
  ASSERT_EQ(listed.kept_size(), 2);
  EXPECT_LE(listed.kept(0).started(), listed.kept(1).started());

  EXPECT_EQ(removeKept(3, second.keeper_id()), "the shell still runs");
  EXPECT_EQ(removeKept(4, "00000000deadbeef"), "the shell is no longer there");
  type(2, "exit 4");
  waitExit(2);
  EXPECT_EQ(removeKept(5, second.keeper_id()), "");
  // The removal is answered once the keeper was told to end; it leaves the
  // host's listing when it has ended, a moment later.
  const std::vector<std::string> left{first.keeper_id()};
  std::vector<std::string> listedNow = keeperIDs(listKept(6));
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  for (std::uint64_t request = 7; listedNow != left && std::chrono::steady_clock::now() < deadline; ++request) {
    std::this_thread::sleep_for(200ms);
    listedNow = keeperIDs(listKept(request));
  }
  EXPECT_EQ(listedNow, left);
  // The running shell was left alone.
  type(1, "echo still-$((20+1))");
  EXPECT_TRUE(app_->waitForScreen(1, "still-21"));
}

// A quiet list with nothing pooled logs in by itself (without a listing
// key it falls back to the quiet dial) and never asks: a host that wants a
// password fails instead.
TEST_F(KeptOnHostIntegration, QuietListsNeverAsk) {
  trustHost();
  start();
  auto listed = listKept(1, true);
  EXPECT_EQ(listed.error(), "");
  EXPECT_FALSE(listed.host_boot().empty());

  forgetKey();
  app_.reset();  // a new core: nothing pooled
  app_ = std::make_unique<App>();
  start();
  auto refused = listKept(2, true);
  EXPECT_EQ(refused.error(), "the login was cancelled");
  EXPECT_EQ(refused.kept_size(), 0);
  EXPECT_FALSE(askedAnything());
}

TEST_F(KeptOnHostIntegration, SerialPortsFromTheRealAndAStandInKeeper) {
  trustHost();
  start();
  // This machine's ports as the keeper's own command lists them.
  auto local = sshc::testing::run(NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper serial-ports");
  auto real = serialPorts(1);
  EXPECT_EQ(real.error(), "");
  for (const auto& p : real.ports()) EXPECT_THAT(local.output, HasSubstr("\"" + p.path() + "\""));
  EXPECT_EQ(local.output.find("\"path\"") == std::string::npos, real.ports().empty()) << local.output;

  // A stand-in build lists ports in its own order, which the answer keeps.
  const std::string dir = host_->home() + "/.local/share/tovrel/stand-in";
  fs::create_directories(dir);
  std::ofstream(dir + "/.complete");
  std::ofstream(dir + "/tovrel-keeper")
      << "#!/bin/sh\ncase \"$1\" in\n"
         "version) echo 'tovrel-keeper stand-in';;\n"
         "list) echo '{\"boot\":\"b1\",\"keepers\":[]}';;\n"
         "serial-ports) echo '{\"ports\":[{\"path\":\"/dev/ttyUSB1\",\"name\":\"usb-FTDI_1\"},"
         "{\"path\":\"/dev/ttyACM0\"},{\"path\":\"/dev/ttyS4\",\"name\":\"\"}]}';;\n"
         "*) echo 'not here' >&2; exit 1;;\nesac\n";
  fs::permissions(dir + "/tovrel-keeper", fs::perms::owner_all);
  sshc::testing::run("chown -R 4242:4242 " + host_->home());
  app_.reset();
  app_ = std::make_unique<App>();
  build_ = "stand-in";
  start();
  auto stood = serialPorts(2);
  EXPECT_EQ(stood.error(), "");
  ASSERT_EQ(stood.ports_size(), 3);
  EXPECT_EQ(stood.ports(0).path(), "/dev/ttyUSB1");
  EXPECT_EQ(stood.ports(0).name(), "usb-FTDI_1");
  EXPECT_EQ(stood.ports(1).path(), "/dev/ttyACM0");
  EXPECT_EQ(stood.ports(1).name(), "");
  EXPECT_EQ(stood.ports(2).path(), "/dev/ttyS4");
}

TEST_F(KeptOnHostIntegration, SerialPortsOfAHostThatWantsAPasswordAskWithoutATerminal) {
  trustHost();
  forgetKey();
  start();
  AppToCore m;
  m.mutable_list_serial_ports()->set_request_id(7);
  *m.mutable_list_serial_ports()->mutable_destination() = destination();
  send(m);
  auto question = app_->waitFor([](const CoreToApp& r) { return r.has_question() && r.question().has_secret(); },
                                "password question");
  EXPECT_EQ(question.question().terminal_id(), 0u);
  AppToCore no;
  no.mutable_answer()->set_id(question.question().id());
  no.mutable_answer()->set_cancel(true);
  send(no);
  auto answer = app_->waitFor([](const CoreToApp& r) { return r.has_serial_ports(); }, "serial ports").serial_ports();
  EXPECT_EQ(answer.request_id(), 7u);
  EXPECT_EQ(answer.error(), "the login was cancelled");
  EXPECT_EQ(answer.ports_size(), 0);
}

}  // namespace
}  // namespace norvo::e2e
