// Page commands of coding agents, end to end: a program in a kept shell asks
// as an agent's tool does (pages_ask), the core hands the request to the app
// as PageCommand, and this test answers as the app with PageReply. Shells
// here reach the core on this computer's device socket; shells on the
// loopback sshd reach it through `pages-relay` on the host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/bus/core.h"
#include "core/e2e/host_fixture.h"
#include "engine/host/pages/pages.h"
#include "engine/keeper/testing/end_keepers.h"

namespace norvo::e2e {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

const std::string kAskProgram = NORVO_BINARY_DIR "/engine/host/pages/pages_ask";
constexpr const char* kDeviceID = "device-1";

// Polls for what another process makes, where no event tells of it.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = kDeadline) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

std::string slurp(const std::string& path) {
  std::stringstream all;
  all << std::ifstream(path).rdbuf();
  return all.str();
}

// The app's answers: text, picture and page by the command's word, an error
// for "fail", nothing for "silent"; every command is recorded.
class PageDesk {
 public:
  std::optional<core::v1::PageReply> answer(const core::v1::PageCommand& c) {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(c);
    }
    core::v1::PageReply r;
    r.set_id(c.id());
    if (c.command() == "silent") return std::nullopt;
    if (c.command() == "fail") r.set_error("no page beside this shell");
    else if (c.command() == "image") r.set_image(std::string("\x89PNG\0", 5));
    else if (c.command() == "page") {
      r.mutable_page()->set_port(3000);
      r.mutable_page()->set_path("/docs");
      r.mutable_page()->set_title("Docs");
      r.mutable_page()->set_host("h");
    } else if (c.command() == "twice") {
      // The first answer counts; the second with the same id is dropped.
      AppToCore first;
      first.mutable_page_reply()->set_id(c.id());
      first.mutable_page_reply()->set_text("first");
      send(first);
      r.set_text("second");
    } else {
      r.set_text("did " + c.command());
    }
    return r;
  }
  std::vector<core::v1::PageCommand> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<core::v1::PageCommand> seen_;
};

// ---- Shells on this computer ----

class PagesHereIntegration : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    app_->answerPages([this](const core::v1::PageCommand& c) { return desk_.answer(c); });
    keepers_ = dir_.str() + "/keepers";
  }
  void TearDown() override {
    bus::setPageWait(bus::kPageWait);
    app_.reset();
    keeper::testing::endKeepersIn(keepers_);
    HostFixture::TearDown();
  }
  // A start that runs local shells in this test's keepers folder.
  // Local shells run in this test's keepers folder.
  void moreStart(core::v1::Start& s) override {
    s.set_keeper_path(NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper");
    s.set_keepers_folder("tovrel");
    s.set_keepers_override("TOVREL_RUNTIME_DIR");
    s.add_environment("TOVREL_RUNTIME_DIR=" + keepers_);
  }
  std::string deviceSocket() const { return keepers_ + "/pages/" + pages::deviceName(kDeviceID) + ".sock"; }
  void openHere(std::uint64_t id) {
    AppToCore m;
    auto* o = m.mutable_open_local();
    o->set_terminal_id(id);
    o->add_argv("/bin/sh");
    (*o->mutable_environment())["PS1"] = "nv$ ";
    o->set_columns(160);
    o->set_rows(40);
    send(m);
    waitOpened(id);
    app_->waitForScreen(id, "nv$");
  }
  // Runs the asking program in terminal `id`; its answer lands in `file`.
  void askIn(std::uint64_t id, const std::string& args, const std::string& file) {
    type(id, kAskProgram + " " + args + " > " + dir_.str() + "/" + file + " 2>&1");
  }
  std::string answerIn(const std::string& file) {
    const std::string path = dir_.str() + "/" + file;
    eventually([&] { return slurp(path).ends_with("\n"); });
    return slurp(path);
  }

  PageDesk desk_;
  std::string keepers_;
};

TEST_F(PagesHereIntegration, ARequestReachesTheAppAndItsAnswerComesBackWhole) {
  start();
  openHere(1);
  struct stat st;
  ASSERT_EQ(::stat(deviceSocket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  askIn(1, "click -5 '{\"target\":{\"ref\":\"e12\"}}'", "click");
  EXPECT_EQ(answerIn("click"), "answer: {\"text\":\"did click\"}\n");
  auto seen = desk_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].terminal_id(), 1u);
  EXPECT_EQ(seen[0].command(), "click");
  EXPECT_EQ(seen[0].port(), 0u) << "a negative port arrives as 0";
  EXPECT_EQ(seen[0].args(), "{\"target\":{\"ref\":\"e12\"}}");

  askIn(1, "page 3000", "page");
  EXPECT_EQ(answerIn("page"), "answer: {\"page\":{\"host\":\"h\",\"path\":\"/docs\",\"port\":3000,\"title\":\"Docs\"}}\n");
  askIn(1, "image", "image");
  EXPECT_EQ(answerIn("image"), "answer: {\"image\":\"iVBORwA=\"}\n");
  askIn(1, "fail", "fail");
  EXPECT_EQ(answerIn("fail"), "failed: no page beside this shell\n");
  askIn(1, "twice", "twice");
  EXPECT_EQ(answerIn("twice"), "answer: {\"text\":\"first\"}\n");
  seen = desk_.seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[1].port(), 3000u);
  EXPECT_EQ(seen[1].args(), "");
  EXPECT_LT(seen[3].id(), seen[4].id());
}

TEST_F(PagesHereIntegration, NoAnswerInTimeAndACoreThatQuits) {
  bus::setPageWait(300ms);
  start();
  openHere(1);
  askIn(1, "silent", "late");
  EXPECT_EQ(answerIn("late"), "failed: Tovrel did not answer.\n");

  bus::setPageWait(bus::kPageWait);
  askIn(1, "silent", "quit");
  app_->waitFor([](const CoreToApp& m) { return m.has_page_command() && m.page_command().id() == 2; },
                "the second page command");
  app_.reset();  // norvocore_stop
  EXPECT_EQ(answerIn("quit"), "failed: Tovrel quit.\n");
  EXPECT_FALSE(std::filesystem::exists(deviceSocket())) << "the core's stop closes its socket";
}

TEST_F(PagesHereIntegration, APagesFolderThatCannotBeMadeIsLoggedAndNothingElseBreaks) {
  std::filesystem::create_directories(keepers_);
  ::chmod(keepers_.c_str(), 0700);
  std::ofstream(keepers_ + "/pages") << "in the way";
  start();
  auto log = app_->waitFor([](const CoreToApp& m) { return m.has_log() && m.log().level() == core::v1::Log::LEVEL_ERROR; },
                           "the log line");
  EXPECT_THAT(log.log().message(), ::testing::StartsWith("agents in this computer's shells cannot use pages: keeper: "));
  openHere(1);
  type(1, "echo still-$((40+2))");
  EXPECT_TRUE(app_->waitForScreen(1, "still-42"));
}

// ---- Shells on a host ----

class PagesOnHostIntegration : public PagesHereIntegration {
 protected:
  std::string hostSocket() const {
    return host_->home() + "/.local/state/tovrel/keepers/pages/" + pages::deviceName(kDeviceID) + ".sock";
  }
  ino_t hostSocketInode() const {
    struct stat st;
    return ::lstat(hostSocket().c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // The asking program in the test user's home, where the host's shells run it.
  std::string askerOnHost() {
    const std::string path = host_->home() + "/pages_ask";
    if (!std::filesystem::exists(path)) {
      std::filesystem::copy_file(kAskProgram, path);
      ::chmod(path.c_str(), 0755);
      ::chown(path.c_str(), sshc::testing::kTestUid, sshc::testing::kTestUid);
    }
    return path;
  }
  void askOnHost(std::uint64_t id, const std::string& args, const std::string& file) {
    type(id, askerOnHost() + " " + args + " > " + host_->home() + "/" + file + " 2>&1");
  }
  std::string answerOnHost(const std::string& file) {
    const std::string path = host_->home() + "/" + file;
    eventually([&] { return slurp(path).ends_with("\n"); });
    return slurp(path);
  }
  void openOnHost(std::uint64_t id, const AppToCore& m) {
    send(m);
    waitOpened(id);
    app_->waitForScreen(id, "$");
  }
};

TEST_F(PagesOnHostIntegration, AHostsShellAsksThroughTheRelay) {
  trustHost();
  start();
  openOnHost(1, openHost(1, true, 160, 40));
  ASSERT_TRUE(eventually([&] { return hostSocketInode() != 0; })) << "the relay listens on the host";

  askOnHost(1, "click -5 '{\"target\":{\"ref\":\"e12\"}}'", "click");
  EXPECT_EQ(answerOnHost("click"), "answer: {\"text\":\"did click\"}\n");
  auto seen = desk_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].terminal_id(), 1u);
  EXPECT_EQ(seen[0].port(), 0u);
  EXPECT_EQ(seen[0].args(), "{\"target\":{\"ref\":\"e12\"}}");
  askOnHost(1, "image", "image");
  EXPECT_EQ(answerOnHost("image"), "answer: {\"image\":\"iVBORwA=\"}\n");

  // This computer's socket answers only for shells of this computer.
  const std::string keeperID = waitOpened(1).keeper_id();
  pages::Request r;
  r.keeper = keeperID;
  r.command = "reload";
  auto here = pages::ask(deviceSocket(), 10s, r);
  ASSERT_TRUE(here) << here.error().text();
  EXPECT_EQ(here->error, "Tovrel has this shell open no more.");

  // Fifty at once, each to its own answer.
  type(1, "(for i in $(seq 50); do " + askerOnHost() + " c$i > ~/many$i 2>&1 & done; wait); echo all-$((25*2))-done");
  EXPECT_TRUE(app_->waitForScreen(1, "all-50-done"));
  for (int i = 1; i <= 50; ++i)
    EXPECT_EQ(slurp(host_->home() + "/many" + std::to_string(i)), "answer: {\"text\":\"did c" + std::to_string(i) + "\"}\n");
}

TEST_F(PagesOnHostIntegration, AnotherConnectionToTheSameMachineAnswersForItsShells) {
  trustHost();
  // The second connection goes through a proxy command: another route to the same sshd.
  std::ofstream(dir_.str() + "/ssh/config") << "Host proxied\n  HostName 127.0.0.1\n  Port " << host_->sshd().port()
                                            << "\n  User " << sshc::testing::kTestUser
                                            << "\n  ProxyCommand socat - TCP:%h:%p\n";
  start();
  openOnHost(1, openHost(1, true, 160, 40));
  const auto opened = waitOpened(1);
  ASSERT_FALSE(opened.host_machine().empty()) << "the host tells its machine";
  ASSERT_TRUE(eventually([&] { return hostSocketInode() != 0; }));
  const ino_t first = hostSocketInode();

  AppToCore second = openHost(2, true, 160, 40);
  second.mutable_open_host()->mutable_destination()->set_host("proxied");
  second.mutable_open_host()->mutable_destination()->clear_user();
  second.mutable_open_host()->mutable_destination()->set_port(0);
  openOnHost(2, second);
  // The second connection's relay took the socket over.
  ASSERT_TRUE(eventually([&] { return hostSocketInode() != first && hostSocketInode() != 0; }));

  askOnHost(1, "reload", "first");
  EXPECT_EQ(answerOnHost("first"), "answer: {\"text\":\"did reload\"}\n");
  auto seen = desk_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].terminal_id(), 1u);
}

}  // namespace
}  // namespace norvo::e2e
