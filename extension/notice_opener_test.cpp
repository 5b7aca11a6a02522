// Opening notices against a real GNOME Keyring on a private bus, showing them
// through a real notification server (dunst under Xvfb, its calls recorded),
// the delivery's watchdog, the channel's sender check, and the program
// itself: two at once, the channel's hand-over between app and service, and
// a real keeper's notice, posted to a relay stand-in and handed on to it.
#include "extension/notice_opener.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/base64.h"
#include "base/log.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "engine/host/push/push.h"
#include "engine/host/push/testing/sender_rig.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/keeper/keeper_test_support.h"
#include "engine/host/pushwire/pushwire.h"
#include "extension/channel_notice.h"
#include "extension/channel_turn.h"
#include "extension/desktop_notices.h"
#include "extension/notification_service.h"
#include "extension/testing/desktop_session.h"
#include "platform/testing/keyring_session.h"
#include "push/push_secrets.h"

extern char** environ;

namespace norvo::extension {
namespace {

using testing::DesktopSession;
using testing::eventually;
using testing::readFile;

constexpr std::int64_t T = 1'800'000'000;
const std::string kHostSeed(32, '\x07');  // the host's signing key for this device

// This device as a test sees it: the keyring's push items, a seal key and
// one registered host, and a folder for the shown-marks lock.
struct Device {
  base::testing::TempDir dir{"opener"};
  std::shared_ptr<platform::SecretStore> store;
  std::unique_ptr<push::PushKeychain> secrets;
  push::X25519PrivateKey seal = push::X25519PrivateKey::generate().value();
  std::string keyID = pushwire::keyId(pushwire::crypto::ed25519Public(kHostSeed).value());
  push::PushHost host{"HOST-REF-STORED", "build box", pushwire::crypto::ed25519Public(kHostSeed).value(), true};
  OpenerOptions options{shownLockPath(dir.str())};

  Device() {
    auto& keyring = platform::testing::KeyringSession::shared();
    if (!keyring.running()) return;
    store = platform::makeSecretServiceStore().value();
    secrets = std::make_unique<push::PushKeychain>(store, std::nullopt, std::string(kTovrelPushGroup));
    for (const char* account : {"last-shown", "last-shown-record", "seal"})
      (void)store->remove({push::pushService(), account});
    EXPECT_TRUE(store->addMarked({push::pushService(), "seal"}, "seal", seal.raw(), false));
    EXPECT_TRUE(secrets->setHost(host, keyID));
  }

  std::string sealed(const pushwire::Notification& n, std::string_view forKey = {}) const {
    return pushwire::seal(seal.publicKey(), forKey.empty() ? keyID : forKey, n).value();
  }
  NoticeContent arriving(std::string_view sealedBytes, std::string_view k = {}) const {
    NoticeContent c;
    c.title = "Norvo";
    c.body = "A shell needs you";
    c.userInfo = {{"k", std::string(k.empty() ? keyID : k)}, {"s", base::encodeBase64(sealedBytes)}};
    return c;
  }
  std::optional<NoticeContent> open(const NoticeContent& c, std::int64_t now = T) {
    return openNotice(c, *secrets, options, now);
  }
};

pushwire::Notification notice(std::string keeper, std::int64_t at, std::string state = "blocked") {
  pushwire::Notification n;
  n.hostRef = "HOST-REF-SEALED";
  n.keeper = std::move(keeper);
  n.shell = "build";
  n.program = "claude";
  n.state = std::move(state);
  n.kind = "permission";
  n.text = "Allow rm -rf build?";
  n.at = at;
  return n;
}

#define NEEDS_KEYRING()                                                                   \
  do {                                                                                    \
    if (!platform::testing::KeyringSession::shared().running()) GTEST_FAIL() << "no keyring"; \
  } while (0)

TEST(NoticeOpenerIntegration, TheEdgeCases) {
  NEEDS_KEYRING();
  Device d;
  struct Case {
    const char* name;
    std::function<void(Device&)> before;  // marks already there
    std::function<NoticeContent(Device&)> arriving;
    bool shown;
  };
  const auto plain = [](std::string keeper, std::int64_t at) {
    return [=](Device& d) { return d.arriving(d.sealed(notice(keeper, at))); };
  };
  const Case cases[] = {
      {"s with a line break", {},
       [](Device& d) {
         NoticeContent c = d.arriving(d.sealed(notice("k1", T)));
         std::string s = c.userInfo["s"];
         c.userInfo["s"] = s.substr(0, 76) + "\n" + s.substr(76);
         return c;
       },
       false},
      {"an hour old", {}, plain("k1", T - 3600), true},
      {"five minutes ahead", {}, plain("k1", T + 300), true},
      {"a second more than an hour old", {}, plain("k1", T - 3601), false},
      {"a second more than five minutes ahead", {}, plain("k1", T + 301), false},
      {"equal to the keeper's mark", [](Device& d) { d.secrets->setLastShown(T - 10, "k1"); }, plain("k1", T - 10),
       true},
      {"a second older than the mark", [](Device& d) { d.secrets->setLastShown(T - 10, "k1"); }, plain("k1", T - 11),
       false},
      {"another keeper, by its own mark", [](Device& d) { d.secrets->setLastShown(T - 10, "k1"); },
       plain("k2", T - 11), true},
      {"an unknown key id", {},
       [](Device& d) {
         const std::string other = "00112233445566778899aabbccddeeff";
         return d.arriving(d.sealed(notice("k1", T), other), other);
       },
       false},
      {"another device's seal key", {},
       [](Device& d) {
         auto otherDevice = push::X25519PrivateKey::generate().value();
         return d.arriving(pushwire::seal(otherDevice.publicKey(), d.keyID, notice("k1", T)).value());
       },
       false},
      {"k in capitals", {},
       [](Device& d) {
         std::string upper = d.keyID;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         // Registered under exactly that name: still never looked up.
         EXPECT_TRUE(d.secrets->setHost(d.host, upper));
         return d.arriving(d.sealed(notice("k1", T), upper), upper);
       },
       false},
      {"k with a path in it", {}, [](Device& d) { return d.arriving(d.sealed(notice("k1", T)), "../../seal"); },
       false},
      {"k not text", {},
       [](Device& d) {
         NoticeContent c = d.arriving(d.sealed(notice("k1", T)));
         c.userInfo["k"] = 7;
         return c;
       },
       false},
      {"no s", {},
       [](Device& d) {
         NoticeContent c = d.arriving(d.sealed(notice("k1", T)));
         c.userInfo.erase("s");
         return c;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* account : {"last-shown", "last-shown-record"}) (void)d.store->remove({push::pushService(), account});
    if (c.before) c.before(d);
    const NoticeContent in = c.arriving(d);
    EXPECT_EQ(d.open(in).has_value(), c.shown);
  }
}

TEST(NoticeOpenerIntegration, WhatIsDeliveredAndWhatIsKept) {
  NEEDS_KEYRING();
  Device d;
  // Marks of other keepers: one a day older than the new notice, one a second younger than that.
  d.secrets->setLastShown(T - 86400, "old");
  d.secrets->setLastShown(T - 86399, "recent");
  const std::string sealed = d.sealed(notice("keeper-a", T));
  NoticeContent in = d.arriving(sealed);
  in.threadIdentifier = "relay-thread";
  const auto out = d.open(in);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->title, "build box · build");
  EXPECT_EQ(out->body, "Claude Code: Needs your permission\n\u201cAllow rm -rf build?\u201d");
  EXPECT_EQ(out->threadIdentifier, "HOST-REF-STORED");
  EXPECT_EQ(out->targetContentIdentifier, "keeper-a");
  EXPECT_EQ(out->userInfo, (base::Json{{"hostRef", "HOST-REF-STORED"}, {"keeper", "keeper-a"}, {"state", "blocked"}}));
  EXPECT_EQ(d.secrets->lastShown("keeper-a"), T);
  EXPECT_EQ(d.secrets->lastShown("old"), std::nullopt);
  EXPECT_EQ(d.secrets->lastShown("recent"), T - 86399);

  // The same record again passes the time rule but is a replay; another
  // record of the same second shows, and of another shell of the host, in
  // the same thread.
  EXPECT_FALSE(d.open(in));
  const auto again = d.open(d.arriving(d.sealed(notice("keeper-a", T, "done"))));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "Claude Code: Finished\n\u201cAllow rm -rf build?\u201d");
  const auto other = d.open(d.arriving(d.sealed(notice("keeper-b", T))));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->threadIdentifier, out->threadIdentifier);
  EXPECT_EQ(other->targetContentIdentifier, "keeper-b");
}

TEST(NoticeOpenerIntegration, NoticesSealedByASecondImplementation) {
  NEEDS_KEYRING();
  Device d;
  const auto fixture = base::parseJson(readFile(NORVO_SOURCE_DIR "/push/testdata/sealed.json")).value();
  const std::string keyID = fixture["key_id"];
  (void)d.store->remove({push::pushService(), "seal"});
  ASSERT_TRUE(d.store->addMarked({push::pushService(), "seal"}, "seal",
                                 base::decodeBase64(fixture["private_key"].get<std::string>()).value(), false));
  ASSERT_TRUE(d.secrets->setHost(d.host, keyID));
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, std::string>> shown;  // title, body
  };
  const Case cases[] = {
      {"full", std::pair{"build box · build", "Claude Code: Needs your permission\n\u201cAllow rm -rf build?\u201d"}},
      {"no optionals", std::pair{"build box", "Is waiting for you"}},
      {"null optionals", std::pair{"build box", "Is waiting for you"}},
      {"unknown key", std::pair{"build box · build", "Claude Code: Needs your permission\n\u201cAllow rm -rf build?\u201d"}},
      {"trailing zero byte", std::nullopt},
      {"no keeper", std::nullopt},
      {"at as a string", std::nullopt},
      {"another key id", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* account : {"last-shown", "last-shown-record"}) (void)d.store->remove({push::pushService(), account});
    NoticeContent in;
    in.userInfo = {{"k", keyID}, {"s", fixture["cases"][c.name]}};
    const auto out = openNotice(in, *d.secrets, d.options, 1'700'000'000);
    ASSERT_EQ(out.has_value(), c.shown.has_value());
    if (!out) continue;
    EXPECT_EQ(out->title, c.shown->first);
    EXPECT_EQ(out->body, c.shown->second);
    EXPECT_EQ(out->userInfo["hostRef"], "HOST-REF-STORED");  // not the sealed host_ref
  }
}

TEST(NotificationService, DeliversExactlyOnce) {
  NoticeContent arrived;
  arrived.title = "as it came";
  NoticeContent opened;
  opened.title = "opened";

  // The work first: the opened content, and the watchdog stays quiet.
  std::vector<NoticeContent> delivered;
  NotificationService quick([&](const NoticeContent&) { return std::optional(opened); });
  quick.didReceive(arrived, [&](const NoticeContent& c) { delivered.push_back(c); });
  quick.timeWillExpire();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], opened);

  // The watchdog first: it delivers the content as it came while the work
  // still runs, and the work's own delivery that follows goes nowhere.
  std::mutex lock;
  std::vector<NoticeContent> late;
  std::atomic<int> count = 0;
  NotificationService slow(
      [&](const NoticeContent&) {
        while (count.load() == 0) std::this_thread::yield();
        return std::optional(opened);
      },
      std::chrono::milliseconds(0));
  slow.didReceive(arrived, [&](const NoticeContent& c) {
    std::lock_guard hold(lock);
    late.push_back(c);
    ++count;
  });
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0], arrived);
}

// A channel message as the relay delivers a host's post.
std::string channelMessage(const std::string& sealedBytes, const std::string& keyID, bool sign,
                           std::string alertTitle = "Norvo") {
  const std::string body = pushwire::toJson(pushwire::pushRequest(keyID, std::string(64, 'a'), "blocked", sealedBytes));
  const std::string time = "1800000000", nonce = base::encodeBase64(std::string(16, '\x05'));
  std::string signature = pushwire::sign(kHostSeed, body, "POST", "/v1/push", time, nonce).value();
  if (!sign) signature = std::string(64, '\0');
  return base::dumpLine(base::Json{
      {"alert", {{"title", alertTitle}, {"body", "A shell needs you"}}},
      {"post", {{"body", body}, {"time", time}, {"nonce", nonce}, {"signature", base::encodeBase64(signature)}}}});
}

TEST(NoticeOpenerIntegration, OnlySignedPostsReachTheOpener) {
  NEEDS_KEYRING();
  Device d;
  const std::string sealed = d.sealed(notice("signed", T));
  const auto good = noticeFromChannel(channelMessage(sealed, d.keyID, true), *d.secrets);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->userInfo["k"], d.keyID);
  ASSERT_TRUE(d.open(*good));

  // Sealed correctly for this device, but not signed by the host: the relay's alert alone.
  const auto forged = noticeFromChannel(channelMessage(d.sealed(notice("forged", T)), d.keyID, false), *d.secrets);
  ASSERT_TRUE(forged);
  EXPECT_EQ(forged->title, "Norvo");
  EXPECT_TRUE(forged->userInfo.empty());
  EXPECT_FALSE(d.open(*forged));
  EXPECT_FALSE(noticeFromChannel("not json", *d.secrets));
  EXPECT_FALSE(noticeFromChannel(R"({"challenge":"abc"})", *d.secrets));
}

TEST(DesktopNoticesIntegration, ShownByTheNotificationServer) {
  NEEDS_KEYRING();
  auto& desktop = DesktopSession::shared();
  ASSERT_TRUE(desktop.running());
  base::testing::TempDir dir("notices");
  DesktopNotices notices(dir.str() + "/notices.json");
  NoticeContent c;
  c.title = "build box · build";
  c.body = "Claude Code: Needs your permission\n\u201c<b>x</b> & y\u201d";
  c.threadIdentifier = "HOST";
  c.targetContentIdentifier = "keeper-x";
  c.userInfo = {{"hostRef", "HOST"}, {"keeper", "keeper-x"}, {"state", "blocked"}};
  const std::size_t before = desktop.calls().size();
  ASSERT_TRUE(notices.deliver(c));
  c.body = "Claude Code: Finished";
  c.userInfo["state"] = "done";
  ASSERT_TRUE(notices.deliver(c));
  ASSERT_TRUE(eventually([&] { return desktop.calls().size() >= before + 2; }));
  const auto calls = desktop.calls();
  EXPECT_NE(calls[before].find("string \"build box · build\""), std::string::npos) << calls[before];
  EXPECT_NE(calls[before].find("&lt;b&gt;x&lt;/b&gt; &amp; y"), std::string::npos) << calls[before];
  // The second replaces the first: same identifier, the server's number of the first.
  const auto listed = notices.delivered();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].identifier, "keeper-x");
  EXPECT_EQ(listed[0].userInfo["state"], "done");
  EXPECT_NE(calls[before + 1].find("uint32 " + std::to_string(listed[0].serverID)), std::string::npos)
      << calls[before + 1];
}

// Runs the program with `args`, its standard input from `input` (a pipe's
// read end), in the test's environment plus the data folder.
pid_t runProgram(const std::vector<std::string>& args, int input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, 0);
  std::vector<char*> argv{const_cast<char*>(NORVO_NOTIFICATIONS_PROGRAM)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn(&pid, NORVO_NOTIFICATIONS_PROGRAM, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void write(const std::string& s) const { ASSERT_EQ(::write(fds[1], s.data(), s.size()), ssize_t(s.size())); }
  void closeRead() {
    if (fds[0] >= 0) ::close(fds[0]);
    fds[0] = -1;
  }
  void closeWrite() {
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
  }
};

int waitExit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program finds its store and lock through the data folder, its list through the runtime folder.
struct ProgramFolders {
  base::testing::TempDir dir{"program"};
  base::testing::ScopedEnv data{"XDG_DATA_HOME", dir.str() + "/data"};
  base::testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.str() + "/run"};
  ProgramFolders() {
    std::filesystem::create_directories(dir.str() + "/run");
    std::filesystem::permissions(dir.str() + "/run", std::filesystem::perms::owner_all);
  }
  std::string list() const { return dir.str() + "/run/norvo/notices.json"; }
};

TEST(TovrelNotificationsIntegration, TwoAtOnceKeepBothMarks) {
  NEEDS_KEYRING();
  ASSERT_TRUE(DesktopSession::shared().running());
  ProgramFolders folders;
  Device d;
  Pipe a, b;
  a.write(channelMessage(d.sealed(notice("first", T)), d.keyID, true));
  b.write(channelMessage(d.sealed(notice("second", T)), d.keyID, true));
  a.closeWrite();
  b.closeWrite();
  // The notices' `at` is T; the program's clock is now.
  (void)d.store->remove({push::pushService(), "last-shown"});
  const pid_t first = runProgram({"open"}, a.fds[0]);
  const pid_t second = runProgram({"open"}, b.fds[0]);
  EXPECT_EQ(waitExit(first), 0);
  EXPECT_EQ(waitExit(second), 0);
  // Sealed at T, which is not now: delivered as they came, no mark.
  EXPECT_EQ(d.secrets->lastShown("first"), std::nullopt);

  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int round = 0; round < 5; ++round) {
    Pipe x, y;
    const std::string kx = "x" + std::to_string(round), ky = "y" + std::to_string(round);
    x.write(channelMessage(d.sealed(notice(kx, now)), d.keyID, true));
    y.write(channelMessage(d.sealed(notice(ky, now)), d.keyID, true));
    x.closeWrite();
    y.closeWrite();
    const pid_t px = runProgram({"open"}, x.fds[0]);
    const pid_t py = runProgram({"open"}, y.fds[0]);
    EXPECT_EQ(waitExit(px), 0);
    EXPECT_EQ(waitExit(py), 0);
    EXPECT_EQ(d.secrets->lastShown(kx), now) << round;
    EXPECT_EQ(d.secrets->lastShown(ky), now) << round;
  }
  const auto listed = DesktopNotices(folders.list()).delivered();
  EXPECT_EQ(listed.size(), 12u);  // two as they came, ten opened
}

TEST(TovrelNotificationsIntegration, TheAppTakesTheChannelAndGivesItBack) {
  NEEDS_KEYRING();
  ASSERT_TRUE(DesktopSession::shared().running());
  ProgramFolders folders;
  Device d;
  const std::string folder = turnFolder().value();
  Pipe channel;
  const pid_t service = runProgram({"serve"}, channel.fds[0]);
  channel.closeRead();
  const DesktopNotices notices(folders.list());
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const auto shown = [&](const std::string& keeper) {
    int n = 0;
    for (const auto& e : notices.delivered()) n += e.identifier == keeper;
    return n;
  };

  // Two messages in one read.
  channel.write(channelMessage(d.sealed(notice("while-closed", now)), d.keyID, true) + "\n" +
                channelMessage(d.sealed(notice("while-closed-2", now)), d.keyID, true) + "\n");
  ASSERT_TRUE(eventually([&] { return shown("while-closed") == 1 && shown("while-closed-2") == 1; }));

  {
    // Returns only once the service has let the channel go.
    auto app = AppTurn::take(folder);
    ASSERT_TRUE(app);
    // What reaches the service's channel now waits, as the relay would keep it.
    channel.write(channelMessage(d.sealed(notice("while-open", now)), d.keyID, true) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(shown("while-open"), 0);
  }
  // The app quit: the service takes the channel again and shows what waited, once.
  ASSERT_TRUE(eventually([&] { return shown("while-open") == 1; }));
  EXPECT_EQ(shown("while-closed"), 1);
  ::kill(service, SIGTERM);
  channel.closeWrite();
  EXPECT_EQ(waitExit(service), 0);
}

TEST(TovrelNotificationsIntegration, ARealKeepersNoticeIsShown) {
  NEEDS_KEYRING();
  ASSERT_TRUE(DesktopSession::shared().running());
  ProgramFolders folders;
  Device d;
  push::testing::SenderRig rig;  // the relay stand-in and a push folder for the keeper
  base::testing::ScopedEnv roots("SSL_CERT_FILE", rig.relay().caFile());
  base::testing::ScopedEnv noRootFolder("SSL_CERT_DIR", std::nullopt);
  push::Events events = push::testing::allEvents();
  events.done = false;
  events.commandSeconds = 0;
  const auto added = push::add({"phone-0001", rig.relay().address("good"), base::encodeBase64(d.seal.publicKey()),
                                "host-7", {}, events, false})
                         .value();
  rig.relay().script({{"status", 202},
                      {"headers", base::Json::object()},
                      {"keys", {{added.keyId, {{"public", added.publicKey}, {"device", pushwire::crypto::hex(d.seal.raw())}}}}}});
  push::PushHost host = d.host;
  host.signPublic = base::decodeBase64(added.publicKey).value();
  ASSERT_TRUE(d.secrets->setHost(host, added.keyId));

  Pipe channel;
  const pid_t service = runProgram({"serve"}, channel.fds[0]);
  channel.closeRead();
  keeper::test_support::Kept k;
  k.holder.type("printf '\\033]7501;state=blocked:kind=question:app=agent\\007'\n");
  ASSERT_TRUE(eventually([&] { return !rig.posts().empty(); }));
  // As the relay hands a post on.
  channel.write(base::dumpLine(base::Json{{"alert", {{"title", "Norvo"}, {"body", "A shell needs you"}}},
                                          {"post", rig.posts().front()["raw"]}}) +
                "\n");
  const DesktopNotices notices(folders.list());
  ASSERT_TRUE(eventually([&] { return !notices.delivered().empty(); }));
  const DeliveredNotice shown = notices.delivered().front();
  EXPECT_EQ(shown.identifier, keeper::test_support::kId);
  EXPECT_TRUE(shown.title.starts_with("build box")) << shown.title;
  EXPECT_EQ(shown.body, "agent: Has a question for you");
  EXPECT_EQ(shown.userInfo, (base::Json{{"hostRef", "HOST-REF-STORED"}, {"keeper", keeper::test_support::kId},
                                        {"state", "blocked"}}));
  ::kill(service, SIGTERM);
  channel.closeWrite();
  EXPECT_EQ(waitExit(service), 0);
}

TEST(NoticeOpenerIntegration, NothingReachesTheLog) {
  NEEDS_KEYRING();
  std::vector<std::string> lines;
  base::LogSink previous = base::setLogSink([&](base::LogLevel, std::string_view c, std::string_view m) {
    lines.push_back(std::string(c) + ": " + std::string(m));
  });
  Device d;
  const auto message = channelMessage(d.sealed(notice("quiet", T)), d.keyID, true);
  const auto in = noticeFromChannel(message, *d.secrets);
  ASSERT_TRUE(in);
  EXPECT_TRUE(d.open(*in));
  EXPECT_FALSE(d.open(*in));
  base::setLogSink(std::move(previous));
  EXPECT_TRUE(lines.empty()) << lines.front();
}

}  // namespace
}  // namespace norvo::extension
