// The polkit back end against a private bus standing in for the system bus,
// with a small service on it answering CheckAuthorization as polkit's
// authority would; polkitd itself needs the machine's real system bus and a
// login session, which test machines lack.
#include "platform/polkit_owner_check.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "base/private_file.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/private_bus.h"

namespace norvo::platform {
namespace {

using namespace std::chrono_literals;

// Answers as polkit's authority would, in the way a test tells it to.
class PolkitStandIn {
 public:
  enum class Says { authorized, challenge, dismissed, denied, notRegistered, failed, silent, otherShape };

  PolkitStandIn(const std::string& address, Says says) : says_(says) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    int r = sd_bus_start(bus_);
    if (r >= 0)
      r = sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                   "org.freedesktop.PolicyKit1.Authority", kVtable, this);
    if (r >= 0) r = sd_bus_request_name(bus_, "org.freedesktop.PolicyKit1", 0);
    ready_ = r >= 0;
    if (!ready_) why_ = std::strerror(-r);
    thread_ = std::jthread([this](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (sd_bus_process(bus_, nullptr) > 0) continue;
        sd_bus_wait(bus_, 50'000);  // looks at the stop request between waits
      }
    });
  }
  ~PolkitStandIn() {
    thread_.request_stop();
    thread_.join();
    for (auto* m : held_) sd_bus_message_unref(m);
    sd_bus_flush_close_unref(bus_);
  }

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  struct Asked {
    std::string subjectKind, action, cancellation;
    std::uint32_t flags = 0;
    bool namedACaller = false;
  };
  Asked asked() const {
    std::lock_guard lock(mu_);
    return asked_;
  }
  std::string cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

 private:
  static int check(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<PolkitStandIn*>(data);
    const char *kind = nullptr, *action = nullptr, *cancellation = nullptr, *key = nullptr, *name = nullptr;
    std::uint32_t flags = 0;
    bool named = false;
    sd_bus_message_enter_container(m, 'r', "sa{sv}");
    sd_bus_message_read(m, "s", &kind);
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      sd_bus_message_read(m, "s", &key);
      if (std::string(key) == "name" && sd_bus_message_read(m, "v", "s", &name) >= 0) named = name[0] == ':';
      else sd_bus_message_skip(m, "v");
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    sd_bus_message_exit_container(m);
    sd_bus_message_read(m, "s", &action);
    sd_bus_message_skip(m, "a{ss}");
    sd_bus_message_read(m, "us", &flags, &cancellation);
    {
      std::lock_guard lock(self->mu_);
      self->asked_ = {kind, action, cancellation, flags, named};
    }
    switch (self->says_) {
      case Says::authorized: return sd_bus_reply_method_return(m, "(bba{ss})", 1, 0, 0);
      case Says::challenge: return sd_bus_reply_method_return(m, "(bba{ss})", 0, 1, 0);
      case Says::dismissed: return sd_bus_reply_method_return(m, "(bba{ss})", 0, 0, 1, "polkit.dismissed", "true");
      case Says::denied: return sd_bus_reply_method_return(m, "(bba{ss})", 0, 0, 0);
      case Says::notRegistered:
        return sd_bus_reply_method_errorf(m, "org.freedesktop.PolicyKit1.Error.Failed", "Action %s is not registered",
                                          action);
      case Says::failed: return sd_bus_reply_method_errorf(m, "org.freedesktop.PolicyKit1.Error.Failed", "it broke");
      case Says::otherShape: return sd_bus_reply_method_return(m, "s", "yes");
      case Says::silent:
        self->held_.push_back(sd_bus_message_ref(m));
        return 1;
    }
    return 1;
  }
  static int cancel(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<PolkitStandIn*>(data);
    const char* id = nullptr;
    sd_bus_message_read(m, "s", &id);
    {
      std::lock_guard lock(self->mu_);
      self->cancelled_ = id;
    }
    return sd_bus_reply_method_return(m, "");
  }
  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("CheckAuthorization", "(sa{sv})sa{ss}us", "(bba{ss})", check, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("CancelCheckAuthorization", "s", "", cancel, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  const Says says_;
  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  std::string why_;
  std::vector<sd_bus_message*> held_;  // the stand-in's thread only
  mutable std::mutex mu_;
  Asked asked_;            // mu_
  std::string cancelled_;  // mu_
  std::jthread thread_;
};

// The outcome of one approval through `check`, waited for as an event.
base::Status outcomeOf(OwnerCheck& check) {
  auto promise = std::make_shared<std::promise<base::Status>>();
  auto future = promise->get_future();
  check.approve("connect to me@far", [promise](base::Status s) { promise->set_value(std::move(s)); });
  if (future.wait_for(120s) != std::future_status::ready) return base::fail("no answer at all");
  return future.get();
}

enum class Outcome { approved, cancelled, declined, cannotAsk };

Outcome kindOf(const base::Status& s) {
  if (s) return Outcome::approved;
  if (isOwnerCancelled(s.error())) return Outcome::cancelled;
  return isCannotAsk(s.error()) ? Outcome::cannotAsk : Outcome::declined;
}

TEST(PolkitOwnerCheck, EachAnswerOfTheAuthorityDecidesAndOnlyCannotAskFallsBack) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  base::testing::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", bus.address());
  using Says = PolkitStandIn::Says;
  struct Row {
    std::string name;
    Says says;
    Outcome outcome;
    std::string why;
  };
  const std::vector<Row> rows = {
      {"authorized", Says::authorized, Outcome::approved, ""},
      {"a challenge no agent took", Says::challenge, Outcome::cannotAsk, "no polkit authentication agent answered"},
      {"dismissed at the agent", Says::dismissed, Outcome::cancelled, "the owner said no"},
      {"refused by the policy", Says::denied, Outcome::declined, "the system's policy does not allow it"},
      {"the action is not installed", Says::notRegistered, Outcome::cannotAsk, "the polkit action is not installed"},
      {"another failure", Says::failed, Outcome::declined, "polkit failed: it broke"},
      {"an answer of another shape", Says::otherShape, Outcome::declined, "polkit"},
      {"no answer in time", Says::silent, Outcome::declined, "no answer came in time"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PolkitStandIn authority(bus.address(), row.says);
    ASSERT_TRUE(authority.ready()) << authority.why();
    PolkitOwnerCheck check({.answerWait = row.says == Says::silent ? 500ms : 60s});
    EXPECT_TRUE(check.canAsk());
    const base::Status outcome = outcomeOf(check);
    EXPECT_EQ(kindOf(outcome), row.outcome) << (outcome ? "approved" : outcome.error().text());
    if (!outcome) {
      EXPECT_NE(outcome.error().text().find(row.why), std::string::npos) << outcome.error().text();
    }
    const auto asked = authority.asked();
    EXPECT_EQ(asked.subjectKind, "system-bus-name");
    EXPECT_TRUE(asked.namedACaller) << "the subject is this connection's unique name";
    EXPECT_EQ(asked.action, kPolkitAction);
    EXPECT_EQ(asked.flags, 1u) << "the agent may ask";
    if (row.says == Says::silent) {
      EXPECT_EQ(authority.cancelled(), asked.cancellation) << "a check given up on is cancelled";
      EXPECT_FALSE(asked.cancellation.empty());
    }

    // Behind the fallback, only "cannot ask" reaches the in-app confirmation.
    auto dialog = std::make_shared<ScriptedOwnerCheck>();
    dialog->answer(true);
    FallbackOwnerCheck fallback(std::make_shared<PolkitOwnerCheck>(PolkitOwnerCheck::Options{.answerWait = 500ms}),
                                dialog);
    EXPECT_EQ(kindOf(outcomeOf(fallback)), row.outcome == Outcome::cannotAsk ? Outcome::approved : row.outcome);
    EXPECT_EQ(dialog->reasons().size(), row.outcome == Outcome::cannotAsk ? 1u : 0u);
  }
}

TEST(PolkitOwnerCheck, WithoutABusOrAnAuthorityItCannotAskAndTheDialogServes) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.running());
  for (const std::string& address : {std::string("unix:path=/nonexistent/bus"), bus.address()}) {
    SCOPED_TRACE(address);
    base::testing::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", address);
    PolkitOwnerCheck check;
    const base::Status outcome = outcomeOf(check);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(isCannotAsk(outcome.error())) << outcome.error().text();
    auto dialog = std::make_shared<ScriptedOwnerCheck>();
    dialog->answer(false);
    FallbackOwnerCheck fallback(std::make_shared<PolkitOwnerCheck>(), dialog);
    EXPECT_EQ(kindOf(outcomeOf(fallback)), Outcome::cancelled) << "the dialog's own no stands";
    EXPECT_EQ(dialog->reasons(), std::vector<std::string>{"connect to me@far"});
  }
}

TEST(PolkitOwnerCheck, TheInstalledActionIsTheOneAskedForAndAsksForTheUsersOwnPassword) {
  const std::string policy = base::readFile(NORVO_POLKIT_POLICY).value_or("");
  EXPECT_NE(policy.find("<action id=\"" + std::string(kPolkitAction) + "\">"), std::string::npos);
  for (const char* when : {"allow_any", "allow_inactive", "allow_active"})
    EXPECT_NE(policy.find(std::string("<") + when + ">auth_self</" + when + ">"), std::string::npos) << when;
}

// polkitd reads actions from /usr/share alone: an install under /usr/local
// by root puts the action there too.
TEST(PolkitOwnerCheck, AnInstallUnderAnotherPrefixPutsTheActionWherePolkitReadsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root's install may write /usr/share";
  base::testing::TempDir stage("nv-polkit-stage");
  const std::string command = "DESTDIR=" + stage.str() +
                              " cmake -DCMAKE_INSTALL_PREFIX=/usr/local -DCMAKE_INSTALL_COMPONENT=polkit -P " +
                              NORVO_BINARY_DIR "/cmake_install.cmake >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const std::string action = std::string(kPolkitAction) + ".policy";
  EXPECT_TRUE(std::filesystem::exists(stage.path() / "usr/share/polkit-1/actions" / action));
  EXPECT_TRUE(std::filesystem::exists(stage.path() / "usr/local/share/polkit-1/actions" / action));
}

}  // namespace
}  // namespace norvo::platform
