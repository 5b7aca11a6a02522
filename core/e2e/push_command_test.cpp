// Push commands through norvocore_send: the real keeper program's `push`
// run on this computer (the keeper the app carries, with a push folder of
// the test's own) and on a loopback sshd (the keeper build the core puts
// there). Every request is answered once, under its own id.
#include <gtest/gtest.h>

#include <map>

#include "base/json.h"
#include "core/e2e/host_fixture.h"
#include "engine/host/push/testing/push_folder.h"

namespace norvo::e2e {
namespace {

const std::string kPushKeeper = NORVO_BINARY_DIR "/engine/cmd/tovrel-keeper/tovrel-keeper";

// An add request as the app writes one.
std::string pushAddRequest(const std::string& tag, const std::string& relay) {
  const base::Json events{{"blocked", true}, {"command_seconds", 30}, {"done", true}, {"notify", false},
                          {"when_looking", "hold"}};
  return base::Json{{"device_tag", tag},
                    {"events", events},
                    {"host_ref", "6B1E3F6A-0000-4000-8000-00000000AB12"},
                    {"owners", base::Json::array({"me"})},
                    {"relay", relay},
                    {"seal_key", std::string(44, 'A').replace(43, 1, "=")}}
      .dump();
}

class PushCommandIntegration : public HostFixture {
 protected:
  void moreStart(core::v1::Start& s) override { s.set_keeper_path(keeper_); }

  core::v1::PushCommandDone push(std::uint64_t id, bool here, const std::string& command,
                                 const std::vector<std::string>& args = {}, const std::string& input = {}) {
    AppToCore m;
    auto* p = m.mutable_push_command();
    p->set_request_id(id);
    p->set_here(here);
    if (!here) *p->mutable_destination() = destination();
    p->set_command(command);
    for (const auto& a : args) p->add_args(a);
    p->set_input(input);
    const std::size_t from = app_->count();
    send(m);
    return app_
        ->waitFor([id](const CoreToApp& r) { return r.has_push_command_done() && r.push_command_done().request_id() == id; },
                  "push command " + std::to_string(id), from)
        .push_command_done();
  }
  // How many answers each request id got.
  std::map<std::uint64_t, int> answersByID() {
    std::map<std::uint64_t, int> n;
    for (const CoreToApp& r : app_->state().messages)
      if (r.has_push_command_done()) ++n[r.push_command_done().request_id()];
    return n;
  }
  static std::string keyIDOf(const core::v1::PushCommandDone& done) {
    auto answer = base::parseJson(done.output());
    return answer && answer->is_object() ? answer->value("key_id", "") : "";
  }

  std::string keeper_ = kPushKeeper;
  push::testing::PushFolder folder_;
};

TEST_F(PushCommandIntegration, HereTheCarriedKeeperRunsWithTheInputAndItsFailureIsItsTrimmedError) {
  start();
  const auto added = push(1, true, "add", {}, pushAddRequest("phone-0001", "https://relay.example"));
  EXPECT_EQ(added.error(), "");
  const std::string keyID = keyIDOf(added);
  EXPECT_EQ(keyID.size(), 32u) << added.output();
  const auto listed = push(2, true, "list");
  EXPECT_NE(listed.output().find(keyID), std::string::npos) << listed.output();

  // Refused before anything runs: the word is exact.
  EXPECT_EQ(push(3, true, "List").error(), "no such push command");
  const auto refused = push(4, true, "remove", {"x"});
  EXPECT_EQ(refused.error(), "push: device tag");
  EXPECT_EQ(refused.output(), "");
  const auto notHTTPS = push(5, true, "add", {}, pushAddRequest("phone-0002", "http://relay.example"));
  EXPECT_NE(notHTTPS.error(), "");
  EXPECT_EQ(notHTTPS.output(), "");

  const auto removed = push(6, true, "remove", {"phone-0001"});
  EXPECT_EQ(removed.error(), "");
  EXPECT_EQ(keyIDOf(removed), keyID);
  EXPECT_EQ(answersByID(), (std::map<std::uint64_t, int>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}));
}

TEST_F(PushCommandIntegration, OnAHostTheInstalledBuildRunsIt) {
  trustHost();
  start();
  const auto added = push(1, false, "add", {}, pushAddRequest("laptop-01", "https://relay.example"));
  ASSERT_EQ(added.error(), "");
  const std::string keyID = keyIDOf(added);
  EXPECT_EQ(keyID.size(), 32u) << added.output();
  // The registration is the host's, not this computer's.
  EXPECT_EQ(push(2, true, "list").output(), "[]\n");
  EXPECT_NE(push(3, false, "list").output().find(keyID), std::string::npos);
  EXPECT_EQ(push(4, false, "remove", {"x"}).error(), "push: device tag");
  EXPECT_EQ(keyIDOf(push(5, false, "remove", {"laptop-01"})), keyID);
  EXPECT_EQ(answersByID().size(), 5u);
}

// A keeper program that cannot run here is a failure with its reason.
TEST_F(PushCommandIntegration, AKeeperThatCannotRunHereFails) {
  keeper_ = dir_.str() + "/no-keeper";
  start();
  const auto failed = push(1, true, "list");
  EXPECT_NE(failed.error(), "");
  EXPECT_EQ(failed.output(), "");
}

}  // namespace
}  // namespace norvo::e2e
