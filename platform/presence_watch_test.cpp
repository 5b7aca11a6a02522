// The presence sources against stand-ins on private buses (python3-dbusmock's
// logind and GNOME screen saver templates) and a real X server (Xvfb), whose
// idle time is checked against xprintidle after xdotool input.
#include "platform/presence_watch.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/testing/presence_stand_ins.h"
#include "platform/testing/xvfb.h"

namespace norvo::platform {
namespace {

using testing::Child;
using testing::Client;

using namespace std::chrono_literals;
using Reason = UserPresence::Reason;

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSession = "/org/freedesktop/login1/session/c1";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

class PresenceWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(system_.running() && session_.running());
    UserPresence::Sources sources;
    sources.tell = [this](bool here) { told_.push_back(here); };
    sources.idle = [this] { return watch_->idle(); };
    sources.idleLimit = [] { return std::optional(15 * 60.0); };
    presence_ = std::make_unique<UserPresence>(queue_, std::move(sources));
  }
  void TearDown() override {
    if (watch_) watch_->stop();
  }
  void startMocks() {
    logind_ = testing::startLogind(system_.address(), systemClient_);
    ASSERT_TRUE(logind_);
    saver_ = std::make_unique<Child>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--template", "gnome_screensaver"},
        std::vector<std::pair<std::string, std::string>>{{"DBUS_SESSION_BUS_ADDRESS", session_.address()}});
    ASSERT_TRUE(sessionClient_.waitFor("org.gnome.ScreenSaver"));
  }
  // The watch over the two private buses and the stand-in's session.
  void makeWatch() {
    PresenceWatch::Options options;
    options.systemBus = system_.address();
    options.sessionBus = session_.address();
    options.sessionID = "c1";
    options.x11 = false;
    watch_ = std::make_unique<PresenceWatch>(*presence_, queue_, options);
  }
  void startWatch() {
    makeWatch();
    presence_->start();
    watch_->start();
  }
  bool awayFor(Reason reason, bool away) {
    return queue_->runUntil([&] { return presence_->away().count(reason) == (away ? 1u : 0u); }, 20s);
  }
  // The session locked before the watch starts.
  void lockSession() {
    ASSERT_GE(sd_bus_call_method(systemClient_.get(), kLogind, kSession, "org.freedesktop.login1.Session",
                                 "SetLockedHint", nullptr, nullptr, "b", 1),
              0);
  }
  void callSession(const char* method) { ASSERT_TRUE(testing::callSession(systemClient_, method)); }
  void prepareForSleep(bool sleeping) {
    ASSERT_GE(sd_bus_call_method(systemClient_.get(), kLogind, "/org/freedesktop/login1", kMock, "EmitSignal", nullptr,
                                 nullptr, "sssav", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", 1, "b",
                                 sleeping ? 1 : 0),
              0);
  }

  testing::PrivateBus system_;
  testing::PrivateBus session_;
  Client systemClient_{system_.address()};
  Client sessionClient_{session_.address()};
  std::unique_ptr<Child> logind_;
  std::unique_ptr<Child> saver_;
  std::shared_ptr<ManualMainQueue> queue_ = std::make_shared<ManualMainQueue>();
  std::vector<bool> told_;
  std::unique_ptr<UserPresence> presence_;
  std::unique_ptr<PresenceWatch> watch_;
};

// Started while the session is locked: away from the start. Then the
// session's signals, the manager's sleep and the screen saver each make the
// user away while they last.
TEST_F(PresenceWatchTest, LogindAndTheScreenSaverMakeTheUserAway) {
  startMocks();
  lockSession();
  startWatch();
  ASSERT_TRUE(awayFor(Reason::kLocked, true));
  EXPECT_EQ(told_, (std::vector<bool>{true, false}));

  callSession("Unlock");
  ASSERT_TRUE(awayFor(Reason::kLocked, false));
  callSession("Lock");
  ASSERT_TRUE(awayFor(Reason::kLocked, true));
  callSession("Unlock");
  ASSERT_TRUE(awayFor(Reason::kLocked, false));

  prepareForSleep(true);
  ASSERT_TRUE(awayFor(Reason::kSleep, true));
  prepareForSleep(false);
  ASSERT_TRUE(awayFor(Reason::kSleep, false));

  ASSERT_GE(sd_bus_call_method(sessionClient_.get(), "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                               "org.gnome.ScreenSaver", "SetActive", nullptr, nullptr, "b", 1),
            0);
  ASSERT_TRUE(awayFor(Reason::kScreenSaver, true));
  EXPECT_FALSE(presence_->isHere());

  // Without X and Mutter, logind's idle hint is the idle source: not idle.
  const auto sources = watch_->sources();
  for (const char* want : {"logind", "screen saver", "logind idle"})
    EXPECT_NE(std::find(sources.begin(), sources.end(), want), sources.end()) << want;
  EXPECT_EQ(watch_->idle(), std::optional(0.0));
}

// Started without waiting, as the app starts it: a session locked at start
// is told before the sources are, so the first check sees it; a watch
// stopped before its sources are told never tells them.
TEST_F(PresenceWatchTest, StartedInTheBackgroundALockAtStartComesBeforeTheSources) {
  startMocks();
  lockSession();
  makeWatch();
  presence_->start();
  std::optional<bool> awayWhenFound;
  watch_->startInBackground([&] { awayWhenFound = presence_->away().contains(Reason::kLocked); });
  ASSERT_TRUE(queue_->runUntil([&] { return awayWhenFound.has_value(); }, 20s));
  EXPECT_TRUE(*awayWhenFound);
  const auto sources = watch_->sources();
  EXPECT_NE(std::find(sources.begin(), sources.end(), "logind"), sources.end());

  watch_->stop();
  bool foundAfterStop = false;
  watch_->startInBackground([&] { foundAfterStop = true; });
  watch_->stop();
  queue_->runPending();
  EXPECT_FALSE(foundAfterStop);
}

// No bus answers and no X server: no source, no idle time, and the user stays here.
TEST_F(PresenceWatchTest, WithNoSourceThereIsNoIdleTime) {
  PresenceWatch::Options options;
  options.systemBus = "unix:path=/nonexistent/system";
  options.sessionBus = "unix:path=/nonexistent/session";
  options.x11 = false;
  watch_ = std::make_unique<PresenceWatch>(*presence_, queue_, options);
  presence_->start();
  watch_->start();
  EXPECT_TRUE(watch_->sources().empty());
  EXPECT_EQ(watch_->idle(), std::nullopt);
  queue_->runPending();
  EXPECT_TRUE(presence_->isHere());
}

// A real X server: the idle time follows xprintidle's after xdotool input,
// and a display the X server puts to sleep makes the user away.
class PresenceWatchX11 : public PresenceWatchTest {
 protected:
  void SetUp() override {
    PresenceWatchTest::SetUp();
    xvfb_ = std::make_unique<testing::Xvfb>();
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    display_ = xvfb_->display();
    const char* old = std::getenv("DISPLAY");
    oldDisplay_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("DISPLAY", display_.c_str(), 1);
  }
  void TearDown() override {
    PresenceWatchTest::TearDown();
    if (oldDisplay_) {
      ::setenv("DISPLAY", oldDisplay_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }
  // xprintidle's idle time, in seconds.
  static std::optional<double> xprintidle() {
    FILE* p = ::popen("xprintidle", "r");
    if (p == nullptr) return std::nullopt;
    long ms = -1;
    const int read = std::fscanf(p, "%ld", &ms);
    ::pclose(p);
    return read == 1 && ms >= 0 ? std::optional(ms / 1000.0) : std::nullopt;
  }

  std::unique_ptr<testing::Xvfb> xvfb_;
  std::string display_;
  std::optional<std::string> oldDisplay_;
};

TEST_F(PresenceWatchX11, TheIdleTimeIsTheXServersAndDisplaySleepMakesTheUserAway) {
  PresenceWatch::Options options;
  options.systemBus = "unix:path=/nonexistent/system";
  options.sessionBus = "unix:path=/nonexistent/session";
  watch_ = std::make_unique<PresenceWatch>(*presence_, queue_, options);
  presence_->start();
  watch_->start();
  const auto sources = watch_->sources();
  ASSERT_NE(std::find(sources.begin(), sources.end(), "xss idle"), sources.end());

  // Idle for a while, then input: the watch's next reading drops, and
  // agrees with xprintidle's within the thread's reading interval and the
  // machine's load. The queue has nothing to run, so the test polls.
  auto waitFor = [&](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return watch_->idle().value_or(0) >= 2.0; }));
  const double before = *watch_->idle();
  ASSERT_EQ(std::system("xdotool mousemove 10 10 && xdotool mousemove 200 120"), 0);
  const auto reference = xprintidle();
  ASSERT_TRUE(reference);
  EXPECT_LT(*reference, before);
  ASSERT_TRUE(waitFor([&] { return watch_->idle().value_or(99) < before; }));
  EXPECT_NEAR(*watch_->idle(), *xprintidle(), 3.0);

  // Xvfb has no DPMS to speak of; an X server with it is checked as well.
  if (std::find(sources.begin(), sources.end(), "dpms") == sources.end()) return;
  Display* x = XOpenDisplay(display_.c_str());
  ASSERT_NE(x, nullptr);
  DPMSEnable(x);
  DPMSForceLevel(x, DPMSModeOff);
  XSync(x, False);
  EXPECT_TRUE(awayFor(Reason::kDisplaySleep, true));
  DPMSForceLevel(x, DPMSModeOn);
  XSync(x, False);
  EXPECT_TRUE(awayFor(Reason::kDisplaySleep, false));
  XCloseDisplay(x);
}

}  // namespace
}  // namespace norvo::platform
