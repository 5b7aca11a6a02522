// Tests only: what a session test does around a loopback sshd host: the
// host's login key put in this test's ~/.ssh, a shell opened there as the
// desks open one, and the keepers the test left on the host ended.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "core/sshc/testing/host.h"
#include "session/terminal_session.h"

namespace norvo::session::testing {

// Answers `session`'s host-key questions yes and every other question no.
inline void trustHostKeys(TerminalSession& session) {
  session.onQuestion = [&session](const cv1::Question& q, TerminalHandle*) {
    session.answer(q.id(), [yes = q.has_host_key()](cv1::Answer& a) {
      if (yes) a.set_yes(true);
      else a.set_cancel(true);
    });
  };
}

// Starts `session`, trusting its host keys as trustHostKeys does, and waits
// through `until` for the core's ready message.
inline bool startTrustingHostKeys(TerminalSession& session,
                                  const std::function<bool(const std::function<bool()>&)>& until) {
  trustHostKeys(session);
  bool ready = false;
  session.onReady = [&](const auto&, const auto&) { ready = true; };
  session.start();
  const bool started = until([&] { return ready; });
  session.onReady = nullptr;  // it holds this call's `ready`
  return started;
}

// Puts the host's login key in `home`/.ssh, where the core finds it.
inline void giveLoginKey(const sshc::testing::TestHost& host, const std::string& home) {
  const std::string ssh = home + "/.ssh";
  std::filesystem::create_directories(ssh);
  std::filesystem::copy_file(host.keyFile(), ssh + "/id_ed25519");
  std::filesystem::copy_file(host.keyFile() + ".pub", ssh + "/id_ed25519.pub");
}

// Writes the server's key into the known_hosts of the app's support folder
// `support`, owner-only as the app keeps it (the core keeps files only in a
// folder no one else may open), so the core asks nothing about it.
inline void knowHostKey(const sshc::testing::Sshd& sshd, const std::filesystem::path& support) {
  namespace fs = std::filesystem;
  fs::create_directories(support);
  fs::permissions(support, fs::perms::owner_all);
  std::ofstream(support / "known_hosts") << "[127.0.0.1]:" << sshd.port() << " " << sshd.publicKey();
  fs::permissions(support / "known_hosts", fs::perms::owner_read | fs::perms::owner_write);
}

// Opens a shell on `destination` as the desks do: the handle filed, then the request.
inline std::shared_ptr<TerminalHandle> openOnHost(TerminalSession& session, const cv1::Destination& destination) {
  const std::uint64_t id = session.takeTerminalID();
  auto handle = session.makeHandle(id, destination);
  session.terminals()[id] = handle;
  cv1::AppToCore m;
  auto* o = m.mutable_open_host();
  o->mutable_terminal()->set_terminal_id(id);
  o->mutable_terminal()->set_columns(80);
  o->mutable_terminal()->set_rows(24);
  *o->mutable_destination() = destination;
  session.send(m);
  return handle;
}

// Ends every keeper the test user's keepers folder names, waiting for each.
inline void endHostKeepers(const sshc::testing::TestHost& host) {
  sshc::testing::run("for f in " + host.home() +
                     "/.local/state/tovrel/keepers/*.json; do [ -f \"$f\" ] || continue; "
                     "p=$(sed -n 's/.*\"keeper_pid\":\\([0-9]*\\).*/\\1/p' \"$f\"); [ -n \"$p\" ] && kill $p && i=0; "
                     "while kill -0 $p 2>/dev/null && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; done");
}

// A fixture on `Base` (a test of its own home, such as the local core's) with
// one loopback sshd for the whole suite, since starting one is slow. Each test
// finds it running and reset, logging in with the key in the test's ~/.ssh;
// the keepers a test left on it end after the test. A fixture that does more
// in SetUp checks HasFatalFailure() after this one's.
template <class Base>
class OnLoopbackHost : public Base {
 protected:
  static void SetUpTestSuite() { host_ = new sshc::testing::TestHost(); }
  static void TearDownTestSuite() { delete std::exchange(host_, nullptr); }
  void SetUp() override {
    Base::SetUp();
    ASSERT_TRUE(host_->running()) << host_->sshd().log();
    host_->reset();
    giveLoginKey(*host_, std::getenv("HOME"));
  }
  void TearDown() override {
    Base::TearDown();
    endHostKeepers(*host_);
    host_->reset();
  }

  inline static sshc::testing::TestHost* host_ = nullptr;
};

}  // namespace norvo::session::testing
