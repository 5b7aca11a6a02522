// The app's presence over a logind stand-in on a private bus: a lock makes
// the session tell the core the user is away; the idle limit is the host
// book's.
#include "app/windows/app_presence.h"

#include <gtest/gtest.h>

#include "platform/testing/presence_stand_ins.h"
#include "session/testing/session_fixture.h"

namespace norvo::app_windows {
namespace {

using namespace std::chrono_literals;

class AppPresenceTest : public session::testing::SessionTest {
 protected:
  // What the session sent of set_front, in order.
  std::vector<bool> fronts() const {
    std::vector<bool> out;
    for (const auto& m : sent_->of(::norvo::core::v1::AppToCore::kSetFront)) out.push_back(m.set_front().front());
    return out;
  }
};

TEST_F(AppPresenceTest, ALockedSessionTellsTheCoreTheUserIsAway) {
  platform::testing::PrivateBus system;
  ASSERT_TRUE(system.running());
  platform::testing::Client client(system.address());
  auto logind = platform::testing::startLogind(system.address(), client);
  ASSERT_TRUE(logind);
  ::norvo::connect::ConnectModel connect;
  platform::PresenceWatch::Options options;
  options.systemBus = system.address();
  options.sessionBus = "unix:path=/nonexistent/session";
  options.sessionID = "c1";
  options.x11 = false;
  AppPresence presence(session_, connect, queue_, options);
  bool found = false;
  presence.onSourcesFound = [&found] { found = true; };
  sent_->clear();
  presence.start();
  EXPECT_EQ(fronts(), std::vector<bool>{true});
  // The session's signals are followed once its sources are found.
  ASSERT_TRUE(queue_->runUntil([&] { return found; }, 20s));
  ASSERT_TRUE(platform::testing::callSession(client, "Lock"));
  ASSERT_TRUE(queue_->runUntil([&] { return fronts().size() == 2; }, 20s));
  EXPECT_EQ(fronts(), (std::vector<bool>{true, false}));
  presence.stop();
}

TEST(AppPresenceLimit, TheIdleLimitIsTheRulesAwayMinutesAndNoneForZero) {
  hosts::HostBook book;
  EXPECT_EQ(AppPresence::idleLimit(book), std::optional(15 * 60.0));
  for (const auto& [minutes, want] : std::vector<std::pair<std::int64_t, std::optional<double>>>{
           {5, 300.0}, {0, std::nullopt}}) {
    hosts::PushRules rules = hosts::PushRules::defaults();
    rules.macAwayMinutes = minutes;
    book.pushRules = rules;
    EXPECT_EQ(AppPresence::idleLimit(book), want) << minutes;
  }
}

}  // namespace
}  // namespace norvo::app_windows
