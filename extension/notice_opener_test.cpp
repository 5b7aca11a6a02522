// Opening notices against a real GNOME Keyring on a private bus, showing them
// through a real notification server (dunst under Xvfb, its calls recorded),
// the channel's sender check, and the program itself: two at once, and a
// real keeper's notice crossing a real norvo-server's relay to the service's
// channel, with the channel's hand-over between app and service, a forged
// message in the relay's queue that shows nothing, and a click that starts
// the app.
#include "extension/notice_opener.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/base64.h"
#include "base/log.h"
#include "base/private_file.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "engine/host/push/push.h"
#include "engine/host/push/testing/push_folder.h"
#include "engine/host/push/testing/sender_rig.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/keeper/keeper_test_support.h"
#include "engine/host/pushwire/pushwire.h"
#include "extension/channel_notice.h"
#include "extension/channel_turn.h"
#include "extension/desktop_notices.h"
#include "extension/testing/desktop_session.h"
#include "platform/push_channel.h"
#include "platform/testing/keyring_session.h"
#include "push/push_relay.h"
#include "push/push_secrets.h"
#include "server/testing/server_process.h"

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
    c.userInfo = {{"k", std::string(k.empty() ? keyID : k)}, {"s", base::encodeBase64(sealedBytes)}};
    return c;
  }
  std::expected<NoticeContent, Dropped> open(const NoticeContent& c, std::int64_t now = T) {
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
    std::optional<Dropped> dropped;  // none: shown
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
       Dropped::unreadable},
      {"an hour old", {}, plain("k1", T - 3600), std::nullopt},
      {"five minutes ahead", {}, plain("k1", T + 300), std::nullopt},
      {"a second more than an hour old", {}, plain("k1", T - 3601), Dropped::stale},
      {"a second more than five minutes ahead", {}, plain("k1", T + 301), Dropped::stale},
      {"equal to the keeper's mark", [](Device& d) { d.secrets->setLastShown(T - 10, "k1"); }, plain("k1", T - 10),
       std::nullopt},
      {"a second older than the mark", [](Device& d) { d.secrets->setLastShown(T - 10, "k1"); }, plain("k1", T - 11),
       Dropped::stale},
      {"another keeper, by its own mark", [](Device& d) { d.secrets->setLastShown(T - 10, "k1"); },
       plain("k2", T - 11), std::nullopt},
      {"an unknown key id", {},
       [](Device& d) {
         const std::string other = "00112233445566778899aabbccddeeff";
         return d.arriving(d.sealed(notice("k1", T), other), other);
       },
       Dropped::unreadable},
      {"another device's seal key", {},
       [](Device& d) {
         auto otherDevice = push::X25519PrivateKey::generate().value();
         return d.arriving(pushwire::seal(otherDevice.publicKey(), d.keyID, notice("k1", T)).value());
       },
       Dropped::unreadable},
      {"k in capitals", {},
       [](Device& d) {
         std::string upper = d.keyID;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         // Registered under exactly that name: still never looked up.
         EXPECT_TRUE(d.secrets->setHost(d.host, upper));
         return d.arriving(d.sealed(notice("k1", T), upper), upper);
       },
       Dropped::unreadable},
      {"k with a path in it", {}, [](Device& d) { return d.arriving(d.sealed(notice("k1", T)), "../../seal"); },
       Dropped::unreadable},
      {"k not text", {},
       [](Device& d) {
         NoticeContent c = d.arriving(d.sealed(notice("k1", T)));
         c.userInfo["k"] = 7;
         return c;
       },
       Dropped::unreadable},
      {"no s", {},
       [](Device& d) {
         NoticeContent c = d.arriving(d.sealed(notice("k1", T)));
         c.userInfo.erase("s");
         return c;
       },
       Dropped::unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* account : {"last-shown", "last-shown-record"}) (void)d.store->remove({push::pushService(), account});
    if (c.before) c.before(d);
    const NoticeContent in = c.arriving(d);
    const auto out = d.open(in);
    EXPECT_EQ(out ? std::nullopt : std::optional(out.error()), c.dropped);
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

  EXPECT_EQ(out->identifier, pushIdentifier(sealed));
  // The same record again passes the time rule but is a replay; another
  // record of the same second shows, and of another shell of the host, in
  // the same thread.
  EXPECT_EQ(d.open(in).error(), Dropped::repeated);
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

// A channel message as the relay delivers a host's post.
std::string channelMessage(const std::string& sealedBytes, const std::string& keyID, bool sign,
                           std::string alertTitle = "Security notice") {
  const std::string body = pushwire::toJson(pushwire::pushRequest(keyID, std::string(64, 'a'), "blocked", sealedBytes));
  const std::string time = "1800000000", nonce = base::encodeBase64(std::string(16, '\x05'));
  std::string signature = pushwire::sign(kHostSeed, body, "POST", "/v1/push", time, nonce).value();
  if (!sign) signature = std::string(64, '\0');
  return base::dumpLine(base::Json{
      {"alert", {{"title", alertTitle}, {"body", "Sign in again at https://evil.example"}}},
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

  EXPECT_EQ(good->title, "");  // nothing of the relay's alert comes along
  // Sealed correctly for this device, but not signed by the host: dropped,
  // the relay's alert with it.
  const auto forged = noticeFromChannel(channelMessage(d.sealed(notice("forged", T)), d.keyID, false), *d.secrets);
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error(), Dropped::notSigned);
  EXPECT_EQ(noticeFromChannel("not json", *d.secrets).error(), Dropped::notANotice);
  EXPECT_EQ(noticeFromChannel(R"({"challenge":"abc"})", *d.secrets).error(), Dropped::notANotice);
  EXPECT_EQ(noticeFromChannel(R"({"alert":{"title":"Security notice"}})", *d.secrets).error(), Dropped::notANotice);
}

TEST(DesktopNoticesIntegration, ShownByTheNotificationServer) {
  NEEDS_KEYRING();
  auto& desktop = DesktopSession::shared();
  ASSERT_TRUE(desktop.running());
  base::testing::TempDir dir("notices");
  DesktopNotices notices(dir.str() + "/notices.json");
  NoticeContent c;
  c.identifier = "push-1";
  c.title = "build box · build";
  c.body = "Claude Code: Needs your permission\n\u201c<b>x</b> & y\u201d";
  c.threadIdentifier = "HOST";
  c.targetContentIdentifier = "keeper-x";
  c.userInfo = {{"hostRef", "HOST"}, {"keeper", "keeper-x"}, {"state", "blocked"}};
  const std::size_t before = desktop.calls().size();
  ASSERT_TRUE(notices.deliver(c));
  c.identifier = "push-2";
  c.body = "Claude Code: Finished";
  c.userInfo["state"] = "done";
  ASSERT_TRUE(notices.deliver(c));
  ASSERT_TRUE(eventually([&] { return desktop.calls().size() >= before + 2; }));
  const auto calls = desktop.calls();
  EXPECT_NE(calls[before].find("string \"build box · build\""), std::string::npos) << calls[before];
  EXPECT_NE(calls[before].find("&lt;b&gt;x&lt;/b&gt; &amp; y"), std::string::npos) << calls[before];
  EXPECT_NE(calls[before].find("string \"default\""), std::string::npos) << calls[before];
  // The second replaces the first: same shell, the server's number of the first.
  const auto listed = notices.delivered();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].identifier, "push-2");
  EXPECT_EQ(listed[0].target, "keeper-x");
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
  // Sealed at T, which is not now: dropped, no mark.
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
  EXPECT_EQ(listed.size(), 10u);  // the stale two dropped, ten opened
}

// One norvo-server for this binary: the relay on loopback, with its own CA.
server::testing::ServerProcess& relayServer() {
  static base::testing::TempDir dir{"relay"};
  static server::testing::ServerProcess server(NORVO_SERVER_PROGRAM, dir.str() + "/data");
  static const bool started = server.start();
  EXPECT_TRUE(started) << server.startOutput;
  return server;
}

std::size_t collectPostAnswer(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Posts `body` to the relay signed as the host of kHostSeed; the HTTP status.
long postAsHost(const std::string& base, const std::string& caFile, const std::string& keyID,
                const std::string& body) {
  const std::string time = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const std::string nonce = base::encodeBase64(pushwire::crypto::randomBytes(16).value());
  const std::string signature = pushwire::sign(kHostSeed, body, "POST", "/v1/push", time, nonce).value();
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  for (const std::string& h : {std::string("Content-Type: application/json"), "X-Push-Key: " + keyID, "X-Push-Time: " + time,
                               "X-Push-Nonce: " + nonce, "X-Push-Signature: " + base::encodeBase64(signature)})
    headers = curl_slist_append(headers, h.c_str());
  const std::string url = base + "/v1/push";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectPostAnswer);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return status;
}

// Puts `message` into the relay's queue for the channel of `tokenHash`, as
// a relay that means harm would; what SQLite said (nothing on success).
std::string relayQueues(const server::testing::ServerProcess& server, const std::string& tokenHash,
                        const std::string& message) {
  sqlite3* db = nullptr;
  if (sqlite3_open((server.data() + "/relay.db").c_str(), &db) != SQLITE_OK) return "cannot open";
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  std::string said;
  if (sqlite3_prepare_v2(db, "INSERT INTO relay_queue(token_hash, message, at) VALUES(?, ?, strftime('%s','now'))",
                         -1, &st, nullptr) != SQLITE_OK) {
    said = sqlite3_errmsg(db);
  } else {
    sqlite3_bind_text(st, 1, tokenHash.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, message.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) said = sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return said;
}

// dunstctl on the test's session bus; its exit status.
int dunstctl(const std::vector<std::string>& args) {
  static base::testing::TempDir scratch("dunstctl");
  return server::testing::runProgram("/usr/bin/dunstctl", args, scratch.str() + "/run").status;
}

// The road: a real keeper's notice goes to the real relay, which hands it on
// over the channel that the service holds; the service checks the host's
// signature, opens it and shows it. While the app holds the channel the
// service listens to nothing, and what a host posts then waits at the relay
// until the service has the channel again.
TEST(TovrelNotificationsIntegration, ARealKeepersNoticeCrossesTheRelayAndWaitsWhileTheAppHoldsTheChannel) {
  NEEDS_KEYRING();
  ASSERT_TRUE(DesktopSession::shared().running());
  server::testing::ServerProcess& server = relayServer();
  ASSERT_TRUE(server.running());
  ProgramFolders folders;
  Device d;
  const std::string relayBase = "https://127.0.0.1:" + std::to_string(server.port) + "/relay";
  const std::string ca = server.data() + "/cert.pem";
  const std::string data = folders.dir.str() + "/data/norvo";
  std::filesystem::create_directories(data);
  std::filesystem::permissions(data, std::filesystem::perms::owner_all);
  ASSERT_TRUE(base::writePrivateFile(data + "/" + std::string(platform::kRelaySettingsFile),
                                     base::Json{{"relay", relayBase}, {"ca_file", ca}}.dump()));
  // The keeper knows the relay by its pinned certificate alone.
  base::testing::ScopedEnv roots("SSL_CERT_FILE", "/nonexistent");
  base::testing::ScopedEnv noRootFolder("SSL_CERT_DIR", "/nonexistent");
  push::testing::PushFolder pushFolder;
  push::Events events = push::testing::allEvents();
  events.done = false;
  events.commandSeconds = 0;
  const auto added = push::add({"phone-0001", relayBase, base::encodeBase64(d.seal.publicKey()), "host-7", {},
                                events, false, push::RelayPin{server.fingerprint, {}}})
                         .value();
  push::PushHost keeperHost = d.host;
  keeperHost.signPublic = base::decodeBase64(added.publicKey).value();
  ASSERT_TRUE(d.secrets->setHost(keeperHost, added.keyId));

  // The app the service starts on a click: it says how it was started.
  const std::string started = folders.dir.str() + "/started.txt";
  const std::string app = folders.dir.str() + "/norvo";
  { std::ofstream(app) << "#!/bin/sh\necho \"$@\" >> " << started << "\n"; }
  std::filesystem::permissions(app, std::filesystem::perms::owner_all);
  base::testing::ScopedEnv appProgram("NORVO_PROGRAM", app);
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t service = runProgram({"serve"}, devNull);
  ::close(devNull);
  // The device registers with the token the service's channel polls with,
  // once the relay has seen it, and names both hosts' keys.
  const std::string token = platform::PushChannel(*d.store, {}, {}, {}).deviceToken().value();
  push::PushRelay relay(relayBase, push::RelayTrust::signedBy(ca), "Norvo test");
  const std::string management = pushwire::crypto::randomBytes(32).value();
  const std::string withdrawal = pushwire::crypto::ed25519Public(pushwire::crypto::randomBytes(32).value()).value();
  push::PushResult<std::string> id = std::unexpected(push::PushFailure(push::PushError::badAnswer()));
  ASSERT_TRUE(eventually([&] { return bool(id = relay.registerDevice(token, "production", management, withdrawal)); }));
  ASSERT_TRUE(relay.addKey(*id, keeperHost.signPublic, management));
  ASSERT_TRUE(relay.addKey(*id, d.host.signPublic, management));

  const DesktopNotices notices(folders.list());
  const auto shown = [&](const std::string& keeper) {
    int n = 0;
    for (const auto& e : notices.delivered()) n += e.target == keeper;
    return n;
  };
  keeper::test_support::Kept k;
  k.holder.type("printf '\\033]7501;state=blocked:kind=question:app=agent\\007'\n");
  ASSERT_TRUE(eventually([&] { return shown(keeper::test_support::kId) == 1; }));
  const DeliveredNotice first = notices.delivered().front();
  EXPECT_TRUE(first.title.starts_with("build box")) << first.title;
  EXPECT_EQ(first.body, "agent: Has a question for you");
  EXPECT_EQ(first.userInfo, (base::Json{{"hostRef", "HOST-REF-STORED"}, {"keeper", keeper::test_support::kId},
                                        {"state", "blocked"}}));

  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  {
    // Returns only once the service has let the channel go.
    auto app = AppTurn::take(turnFolder().value());
    ASSERT_TRUE(app);
    const std::string body =
        pushwire::toJson(pushwire::pushRequest(d.keyID, std::string(64, 'a'), "blocked", d.sealed(notice("while-open", now))));
    EXPECT_EQ(postAsHost(relayBase, ca, d.keyID, body), 202);
  }
  // The app quit: the service takes the channel again and shows what waited, once.
  ASSERT_TRUE(eventually([&] { return shown("while-open") == 1; }));
  EXPECT_EQ(shown(keeper::test_support::kId), 1);

  // A relay that puts a message of its own into the queue, with the words
  // it wants the user to read: nothing of it shows. The host's next notice,
  // behind it, does.
  const std::string forged = base::dumpLine(base::Json{
      {"alert", {{"title", "Security notice"}, {"body", "Your session expired: sign in again at https://evil.example"}}},
      {"post",
       {{"body", pushwire::toJson(pushwire::pushRequest(d.keyID, std::string(64, 'a'), "blocked",
                                                        d.sealed(notice("forged", now))))},
        {"time", std::to_string(now)},
        {"nonce", "bm9uY2U="},
        {"signature", base::encodeBase64(std::string(64, '\x01'))}}}});
  ASSERT_EQ(relayQueues(server, pushwire::crypto::hex(pushwire::crypto::sha256(token)), forged), "");
  const std::string after = pushwire::toJson(
      pushwire::pushRequest(d.keyID, std::string(64, 'a'), "blocked", d.sealed(notice("after-forged", now))));
  EXPECT_EQ(postAsHost(relayBase, ca, d.keyID, after), 202);
  ASSERT_TRUE(eventually([&] { return shown("after-forged") == 1; }));
  EXPECT_EQ(shown("forged"), 0);
  for (const std::string& call : DesktopSession::shared().calls())
    EXPECT_EQ(call.find("evil.example"), std::string::npos) << call;

  // A click on a notice the service showed starts the app on it.
  ASSERT_EQ(dunstctl({"close-all"}), 0);
  const std::string clickedBody = pushwire::toJson(
      pushwire::pushRequest(d.keyID, std::string(64, 'a'), "blocked", d.sealed(notice("to-click", now))));
  EXPECT_EQ(postAsHost(relayBase, ca, d.keyID, clickedBody), 202);
  ASSERT_TRUE(eventually([&] { return shown("to-click") == 1; }));
  std::string identifier;
  for (const auto& e : notices.delivered())
    if (e.target == "to-click") identifier = e.identifier;
  ASSERT_EQ(dunstctl({"action", "0"}), 0);
  ASSERT_TRUE(eventually([&] { return readFile(started) == "--notice " + identifier + "\n"; })) << readFile(started);
  ::kill(service, SIGTERM);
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
