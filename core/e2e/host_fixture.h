// Tests only: the core driven through its C entry points against one loopback
// sshd with a test user of its own, onto which the core puts the real
// keeper build. A test's app, SSH folder and known hosts are its own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/e2e/app_harness.h"
#include "core/sshc/testing/host.h"

namespace norvo::e2e {

namespace fs = std::filesystem;

inline std::string keeperBuild() {
  auto said = sshc::testing::run(NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper version").output;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return said.substr(said.find(' ') + 1);
}

inline std::string osRelease() {
  std::ifstream in("/etc/os-release");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("ID=")) {
      std::string id = line.substr(3);
      std::erase(id, '"');
      return id;
    }
  return "linux";
}

inline bool isProgress(const CoreToApp& m, std::uint64_t id, const std::string& line) {
  return m.has_connect_progress() && m.connect_progress().terminal_id() == id && m.connect_progress().line() == line;
}

class HostFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { host_ = new sshc::testing::TestHost("AcceptEnv LANG COLORTERM TERM_PROGRAM\n"); }
  static void TearDownTestSuite() { delete std::exchange(host_, nullptr); }
  void SetUp() override {
    ASSERT_TRUE(host_->running()) << host_->sshd().log();
    host_->reset();
    fs::create_directories(dir_.str() + "/ssh");
    fs::copy_file(host_->keyFile(), dir_.str() + "/ssh/id_ed25519");
    fs::copy_file(host_->keyFile() + ".pub", dir_.str() + "/ssh/id_ed25519.pub");
    sshdLogFrom_ = host_->sshd().log().size();
    app_ = std::make_unique<App>();
  }
  void TearDown() override {
    app_.reset();
    // The server's side of a failure: refused sessions, lost connections.
    if (HasFailure()) std::cerr << "sshd's log during this test:\n" << host_->sshd().log().substr(sshdLogFrom_);
    // The keepers this test started end with it.
    sshc::testing::run("for f in " + host_->home() +
                       "/.local/state/tovrel/keepers/*.json; do [ -f \"$f\" ] || continue; "
                       "p=$(sed -n 's/.*\"keeper_pid\":\\([0-9]*\\).*/\\1/p' \"$f\"); [ -n \"$p\" ] && kill $p && i=0; while kill -0 $p 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; done");
    host_->reset();
  }
  // What a suite adds to the start message.
  virtual void moreStart(core::v1::Start&) {}
  // Trusts the host's key without a question.
  void trustHost() {
    std::string key = host_->sshd().publicKey();
    std::ofstream(dir_.str() + "/known_hosts") << "[127.0.0.1]:" << host_->sshd().port() << " " << key;
  }
  void start() {
    const AppToCore m = startMessage();
    const std::size_t from = app_->count();
    send(m);
    app_->waitFor([](const CoreToApp& r) { return r.has_ready(); }, "ready", from);
  }
  // The start message start() sends.
  AppToCore startMessage() {
    AppToCore m;
    auto* s = m.mutable_start();
    s->set_app_name("Norvo");
    s->set_app_version("1.0");
    s->add_preferred_languages("en-US");
    s->set_known_hosts(dir_.str() + "/known_hosts");
    s->set_ssh_dir(dir_.str() + "/ssh");
    s->set_host_keepers(NORVO_HOST_KEEPERS);
    s->set_build(build_);
    s->set_device_name("test laptop");
    s->set_device_id("device-1");
    s->add_environment("HOME=" + dir_.str());
    s->add_environment("PATH=/usr/bin:/bin");
    moreStart(*s);
    return m;
  }
  // The test host as the app names it.
  static core::v1::Destination destination() {
    core::v1::Destination d;
    d.set_host("127.0.0.1");
    d.set_user(sshc::testing::kTestUser);
    d.set_port(host_->sshd().port());
    return d;
  }
  static AppToCore openHost(std::uint64_t id, bool keeper, int columns = 80, int rows = 24,
                            const std::string& adopt = "", bool join = false) {
    AppToCore m;
    auto* o = m.mutable_open_host();
    o->mutable_terminal()->set_terminal_id(id);
    o->mutable_terminal()->set_columns(columns);
    o->mutable_terminal()->set_rows(rows);
    o->mutable_terminal()->set_adopt(adopt);
    o->mutable_terminal()->set_join(join);
    *o->mutable_destination() = destination();
    o->mutable_destination()->set_keeper(keeper);
    return m;
  }
  core::v1::Opened waitOpened(std::uint64_t id, std::size_t from = 0) {
    return app_
        ->waitFor([id](const CoreToApp& r) { return r.has_opened() && r.opened().terminal_id() == id; },
                  "opened " + std::to_string(id), from)
        .opened();
  }
  std::string openFailure(std::uint64_t id) {
    return app_
        ->waitFor([id](const CoreToApp& r) { return r.has_event() && r.event().terminal_id() == id &&
                                                    r.event().has_open_failed(); },
                  "open failure " + std::to_string(id))
        .event()
        .open_failed();
  }
  static void type(std::uint64_t id, const std::string& line) {
    AppToCore text;
    text.mutable_input()->set_terminal_id(id);
    text.mutable_input()->set_text(line + "\r");
    send(text);
  }
  static void end(std::uint64_t id, bool hangUp) {
    AppToCore m;
    if (hangUp) m.mutable_close()->set_terminal_id(id);
    else m.mutable_detach()->set_terminal_id(id);
    send(m);
  }
  CoreToApp waitExit(std::uint64_t id) {
    return app_->waitFor([id](const CoreToApp& r) { return r.has_event() && r.event().terminal_id() == id &&
                                                           r.event().has_exited(); },
                         "exit of " + std::to_string(id));
  }

  // The end record the keeper left on the host, once it is there.
  std::string endRecord(const std::string& keeperID) {
    const std::string path = host_->home() + "/.local/state/tovrel/keepers/" + keeperID + ".end";
    // The keeper writes it by rename, so a record that is there is whole.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    std::stringstream all;
    all << std::ifstream(path).rdbuf();
    if (all.str().empty()) {
      // What the keeper heard and did, from its event log, says why.
      std::stringstream log;
      log << std::ifstream(host_->home() + "/.local/state/tovrel/keepers/" + keeperID + ".log").rdbuf();
      ADD_FAILURE() << "no end record of " << keeperID << "; its event log:\n" << log.str();
    }
    return all.str();
  }

  inline static sshc::testing::TestHost* host_ = nullptr;
  base::testing::TempDir dir_{"hostshell"};
  std::unique_ptr<App> app_;
  std::string build_ = keeperBuild();
  std::size_t sshdLogFrom_ = 0;
};

}  // namespace norvo::e2e
