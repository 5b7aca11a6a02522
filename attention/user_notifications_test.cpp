// The tracker's notifications against a real notification server: dunst on
// an X server and a session bus of the test's own.
#include <gtest/gtest.h>

#include "attention/attention.h"
#include "platform/secret_store.h"
#include "platform/system_log.h"
#include "platform/testing/notification_server.h"

namespace norvo::attention {
namespace {

using namespace std::chrono_literals;
using platform::Notifications;
using platform::testing::NotificationServer;

constexpr const char* kNoticesHost = "0A1B2C3D-0000-4000-8000-00000000000A";

class UserNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSink_ = platform::setSystemLogSink(
        [this](platform::SystemLogLevel, std::string_view, std::string_view, std::string_view text) {
          logs_ += std::string(text) + "\n";
        });
  }
  void TearDown() override {
    tracker_.reset();
    centre_.reset();
    platform::setSystemLogSink(std::move(previousSink_));
  }

  // A tracker whose centre talks to `server`'s bus.
  void start(const NotificationServer& server) {
    centre_ = std::make_shared<Notifications>(Notifications::Options{server.address(), queue_, {}});
    Attention::Options options;
    options.queue = queue_;
    options.notifications = centre_;
    options.now = [q = queue_] {
      return TimePoint(std::chrono::hours(24 * 365 * 56)) + std::chrono::duration_cast<Clock::duration>(q->now());
    };
    tracker_ = std::make_shared<Attention>(std::move(options));
    tracker_->isInView = [this](const TerminalHandle& h) { return inView_ == h.id(); };
    tracker_->handles = [this] { return handles_; };
    tracker_->show = [this](TerminalHandle& h) { shown_.push_back(h.id()); };
    tracker_->openKept = [this](const std::string& host, const std::string& keeper) {
      opened_.push_back(host + "/" + keeper);
    };
  }
  std::shared_ptr<TerminalHandle> pane(const std::string& keeper, const std::string& state = "") {
    auto h = std::make_shared<TerminalHandle>(++lastID_, std::nullopt, queue_);
    h->setKeeperID(keeper);
    PaneAttention a;
    a.status.set_state(state);
    h->setAttention(a);
    handles_.push_back(h);
    return h;
  }
  static Notifications::Request push(const std::string& id, const std::string& keeper, const std::string& state) {
    return {id, "web-1 \u00B7 build", "Waiting for you",
            {{"hostRef", kNoticesHost}, {"keeper", keeper}, {"state", state}}};
  }
  // What the centre holds once every earlier call is done.
  std::vector<std::string> delivered(bool posted = true) {
    // Posts wait for the run's one question first.
    if (posted) queue_->runUntil([&] { return tracker_->allowed() != Attention::Allowed::notAsked; }, 5s);
    std::optional<std::vector<std::string>> ids;
    centre_->delivered([&](std::vector<Notifications::Delivered> list) {
      ids.emplace();
      for (const auto& d : list) ids->push_back(d.request.identifier);
    });
    EXPECT_TRUE(queue_->runUntil([&] { return ids.has_value(); }, 5s));
    return ids.value_or(std::vector<std::string>{});
  }
  std::string displayed(const NotificationServer& server) {
    std::string count = server.dunstctl({"count", "displayed"});
    return count.substr(0, count.find('\n'));
  }
  // Clicks the notification dunst shows first and lets the click arrive.
  // dunst keeps a clicked notification on screen: it is closed after.
  void click(const NotificationServer& server, const std::function<bool()>& arrived) {
    server.dunstctl({"action", "0"});
    EXPECT_TRUE(queue_->runUntil(arrived, 5s));
    server.dunstctl({"close-all"});
    EXPECT_TRUE(NotificationServer::waitFor([&] { return delivered().empty(); }));
  }

  std::shared_ptr<platform::ManualMainQueue> queue_ = std::make_shared<platform::ManualMainQueue>();
  std::shared_ptr<Notifications> centre_;
  std::shared_ptr<Attention> tracker_;
  std::vector<std::shared_ptr<TerminalHandle>> handles_;
  std::uint64_t lastID_ = 0;
  std::uint64_t inView_ = 0;
  std::vector<std::uint64_t> shown_;
  std::vector<std::string> opened_;
  std::string logs_;
  platform::SystemLogSink previousSink_;
};

// A kept shell keeps one notification on the server; a shell without keeper
// gets a new one each time; neither title nor body reaches the log.
TEST_F(UserNotificationsTest, AKeptShellsPostsReplaceEachOther) {
  NotificationServer server;
  ASSERT_TRUE(server.ready()) << "needs dunst, Xvfb and dbus-daemon (make deps)";
  start(server);
  auto kept = pane("k-1", "blocked");
  auto plain = pane("");
  tracker_->post("Secret title one", "secret body one", *kept);
  tracker_->post("Secret title two", "secret body two", *kept);
  tracker_->post("Loose title", "loose body", *plain);
  tracker_->post("Loose title", "loose body", *plain);
  const auto ids = delivered();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], "keeper-k-1");
  EXPECT_NE(ids[1], ids[2]);
  EXPECT_EQ(ids[1].size(), 36u);
  EXPECT_EQ(tracker_->allowed(), Attention::Allowed::yes);
  EXPECT_EQ(displayed(server), "3");
  // Four posts: the second of the kept shell names the first one's server id.
  const auto posts = [&](const std::string& replaces) {
    const std::string calls = server.monitorText(), call = "member=Notify\n   string \"norvo\"\n   uint32 " + replaces;
    std::size_t n = 0;
    for (auto at = calls.find(call); at != std::string::npos; at = calls.find(call, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(NotificationServer::waitFor([&] { return posts("") == 4; })) << server.monitorText();
  EXPECT_EQ(posts("0"), 3u);
  const std::string calls = server.monitorText();
  EXPECT_NE(calls.find("member=GetServerInformation"), std::string::npos);
  EXPECT_EQ(calls.find("member=GetServerInformation"), calls.rfind("member=GetServerInformation")) << "asked once";
  EXPECT_NE(calls.find("string \"desktop-entry\""), std::string::npos);
  EXPECT_NE(calls.find("string \"default\""), std::string::npos);
  for (const char* secret : {"Secret", "secret", "Loose", "loose"}) EXPECT_EQ(logs_.find(secret), std::string::npos);
}

// onlyWaiting closes the shell's "blocked" notifications and leaves its
// "done" one; without it all of them go. A push becomes one notice however
// often it is met, and a withdrawal marks the keeper's notices read even
// when the server holds none of its notifications.
TEST_F(UserNotificationsTest, WithdrawingClosesTheShellsNotificationsAndTakesPushesInOnce) {
  NotificationServer server;
  ASSERT_TRUE(server.ready()) << "needs dunst, Xvfb and dbus-daemon (make deps)";
  start(server);
  auto shell = pane("k-1", "blocked");
  tracker_->post("Waiting", "", *shell);
  tracker_->present(push("push-blocked", "k-1", "blocked"));
  tracker_->present(push("push-done", "k-1", "done"));
  tracker_->present(push("push-other", "k-2", "blocked"));
  EXPECT_EQ(delivered().size(), 4u);
  EXPECT_EQ(tracker_->notices().items().size(), 3u);
  tracker_->refresh();
  tracker_->withdraw("k-1", true);
  delivered();  // the withdrawal has its list; its closing comes next
  EXPECT_EQ(delivered(), (std::vector<std::string>{"push-done", "push-other"}));
  EXPECT_TRUE(NotificationServer::waitFor([&] { return displayed(server) == "2"; }));
  tracker_->withdraw("k-1", false);
  delivered();
  EXPECT_EQ(delivered(), (std::vector<std::string>{"push-other"}));
  EXPECT_EQ(tracker_->notices().items().size(), 3u);
  for (const Notice& n : tracker_->notices().items()) EXPECT_EQ(n.read, n.keeper == "k-1") << n.title;

  tracker_->notices().add(Notice::Kind::finished, "Done", "", "here", 0, "k-9", Clock::now());
  tracker_->withdraw("k-9", false);
  EXPECT_TRUE(queue_->runUntil([&] { return tracker_->notices().items().front().read; }, 5s));
  EXPECT_EQ(delivered(), (std::vector<std::string>{"push-other"}));
}

// A push for a shell in view is not shown, becomes a notice and marks that
// shell's notices read.
TEST_F(UserNotificationsTest, APushForAShellInViewIsNotShown) {
  NotificationServer server;
  ASSERT_TRUE(server.ready()) << "needs dunst, Xvfb and dbus-daemon (make deps)";
  start(server);
  auto shell = pane("k-1");
  inView_ = shell->id();
  tracker_->present(push("push-1", "k-1", "blocked"));
  EXPECT_TRUE(delivered(false).empty());
  EXPECT_EQ(tracker_->allowed(), Attention::Allowed::notAsked);
  ASSERT_EQ(tracker_->notices().items().size(), 1u);
  EXPECT_TRUE(tracker_->notices().items()[0].read);
  EXPECT_EQ(tracker_->notices().items()[0].kind, Notice::Kind::waiting);
}

// dunst's own clicks: a push of a shell open here shows its pane, one of a
// shell not open opens it from its host, a local one whose terminal closed
// shows the pane that shows its kept shell, and one without pane or host
// does nothing.
TEST_F(UserNotificationsTest, ClicksShowThePaneOrOpenTheKeptShell) {
  NotificationServer server;
  ASSERT_TRUE(server.ready()) << "needs dunst, Xvfb and dbus-daemon (make deps)";
  start(server);
  auto open = pane("k-1");
  tracker_->present(push("push-open", "k-1", "done"));
  ASSERT_EQ(delivered().size(), 1u);
  click(server, [&] { return !shown_.empty(); });
  EXPECT_EQ(shown_, std::vector<std::uint64_t>{open->id()});
  EXPECT_EQ(tracker_->notices().items().size(), 1u);

  tracker_->present(push("push-closed", "k-7", "blocked"));
  ASSERT_EQ(delivered().back(), "push-closed");
  click(server, [&] { return !opened_.empty(); });
  EXPECT_EQ(opened_, std::vector<std::string>{std::string(kNoticesHost) + "/k-7"});

  auto closing = pane("k-3");
  tracker_->post("Finished", "", *closing);
  ASSERT_EQ(delivered().back(), "keeper-k-3");
  handles_.erase(std::find(handles_.begin(), handles_.end(), closing));
  auto elsewhere = pane("k-3");
  click(server, [&] { return shown_.size() == 2; });
  EXPECT_EQ(shown_.back(), elsewhere->id());

  auto gone = pane("");
  tracker_->post("Bell", "", *gone);
  handles_.pop_back();
  ASSERT_EQ(delivered().size(), 1u);
  server.dunstctl({"action", "0"});
  EXPECT_TRUE(NotificationServer::waitFor([&] {
    const std::string calls = server.monitorText();
    std::size_t clicks = 0;
    for (auto at = calls.find("member=ActionInvoked"); at != std::string::npos;
         at = calls.find("member=ActionInvoked", at + 1))
      ++clicks;
    return clicks == 4;
  }));
  delivered();
  delivered();
  EXPECT_EQ(shown_.size(), 2u);
  EXPECT_EQ(opened_.size(), 1u);
  EXPECT_EQ(tracker_->notices().items().size(), 2u);
}

// Without a notification server nothing is posted for the rest of the run,
// the question is not asked again, and notices and marks stay as they were.
TEST_F(UserNotificationsTest, WithoutAServerNothingIsPostedForTheRun) {
  NotificationServer bus(false);
  ASSERT_TRUE(bus.ready()) << "needs dbus-daemon (make deps)";
  start(bus);
  tracker_->rules = [] {
    auto r = hosts::PushRules::defaults();
    r.commandSeconds = 1;
    return r;
  };
  auto shell = pane("k-1");
  tv1::TerminalCommandFinished finished;
  finished.set_command("make");
  finished.set_exit_code(0);
  tracker_->commandFinished(finished, *shell);
  EXPECT_TRUE(queue_->runUntil([&] { return tracker_->allowed() == Attention::Allowed::no; }, 5s));
  queue_->advance(11s);
  finished.set_command("make test");
  tracker_->commandFinished(finished, *shell);
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(tracker_->notices().items().size(), 2u);
  EXPECT_TRUE(shell->attention().unread);
  const std::string calls = bus.monitorText();
  EXPECT_EQ(calls.find("member=GetServerInformation"), calls.rfind("member=GetServerInformation"));
  EXPECT_EQ(calls.find("member=Notify"), std::string::npos);
}

}  // namespace
}  // namespace norvo::attention
