// The push road as a user meets it, with every program real: norvo under its
// own Xvfb on a private session bus with a keyring and a notification server
// (dunst), norvo-server on loopback with its own self-signed certificate, a
// kept shell on a loopback sshd whose program says it is blocked, and
// TovrelNotifications while the app is closed. Notifications are switched on
// from Settings through the window: the relay's address typed, its
// certificate trusted as first met, the switch clicked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/windows/testing/norvo_run.h"
#include "hosts/host_book_store.h"
#include "platform/testing/keyring_session.h"
#include "server/testing/server_process.h"
#include "session/testing/loopback_host.h"

namespace norvo::app_windows {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// dunst on the keyring's bus and the app's display. Notices stay until
// closed, and a pushed one (its title names the host, " · ", the shell) is
// sorted first, so that "dunstctl action 0" is a click on it.
class Dunst {
 public:
  Dunst(const fs::path& folder, const std::string& display, const std::string& bus) {
    const fs::path rc = folder / "dunstrc";
    std::ofstream(rc) << "[global]\n  stack_duplicates = false\n  notification_limit = 0\n  sort = yes\n"
                         "[urgency_low]\n  timeout = 0\n[urgency_normal]\n  timeout = 0\n"
                         "[urgency_critical]\n  timeout = 0\n"
                         "[pushed]\n  summary = \"*·*\"\n  urgency = critical\n";
    env_ = {"DISPLAY=" + display, "DBUS_SESSION_BUS_ADDRESS=" + bus, "PATH=/usr/bin:/bin",
            "HOME=" + folder.string()};
    dunst_ = std::make_unique<Child>(std::vector<std::string>{"dunst", "-config", rc.string()}, env_);
    ready_ = eventually([this] { return displayed() == 0; });
  }
  bool ready() const { return ready_; }
  // How many notices are on screen; -1 when dunst does not answer.
  int displayed() const {
    const std::string out = run({"count", "displayed"});
    return out.empty() || !std::isdigit(static_cast<unsigned char>(out[0])) ? -1 : std::stoi(out);
  }
  // The default action of the notice on top: a click.
  void clickTop() const { run({"action", "0"}); }

 private:
  std::string run(std::vector<std::string> args) const {
    args.insert(args.begin(), "dunstctl");
    const fs::path out = fs::temp_directory_path() / ("norvo-dunstctl-" + std::to_string(::getpid()));
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Child c(args, env_, fd);
    if (fd >= 0) ::close(fd);
    c.wait();
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    fs::remove(out);
    return text;
  }
  std::vector<std::string> env_;
  std::unique_ptr<Child> dunst_;
  bool ready_ = false;
};

class PushRoadIntegration : public NorvoIntegration {
 protected:
  // Where the dump says the widget named `name` is, once it shows.
  QJsonObject named(const std::string& name) const {
    return state()["named"].toObject()[QString::fromStdString(name)].toObject();
  }
  bool shows(const std::string& name) const { return !named(name).isEmpty(); }
  void click(const std::string& name) {
    ASSERT_TRUE(eventually([&] { return shows(name); })) << name << "\n" << dumped();
    ASSERT_TRUE(clickWhenStill([&] { return named(name); })) << name << "\n" << dumped();
  }
  void clickButton(const std::string& title) {
    ASSERT_TRUE(eventually([&] { return state()["dialogButtons"].toObject().contains(QString::fromStdString(title)); }))
        << title << "\n" << dumped();
    clickAt(state()["dialogButtons"].toObject()[QString::fromStdString(title)].toObject());
  }
  std::string dumped() const { return QJsonDocument(state()).toJson().toStdString() + errors(); }
  // The notices the bell lists: pushed ones carry their host.
  std::vector<QJsonObject> notices(bool pushed) const {
    std::vector<QJsonObject> out;
    for (const auto& n : state()["notices"].toArray())
      if (n.toObject()["hostRef"].toString().isEmpty() != pushed) out.push_back(n.toObject());
    return out;
  }
  int unread() const {
    int n = 0;
    for (const auto& notice : state()["notices"].toArray()) n += !notice.toObject()["read"].toBool();
    return n;
  }
  // The registration norvo wrote on the host, as the host's keeper keeps it.
  std::optional<base::Json> registration(const sshc::testing::TestHost& host) const {
    const fs::path folder = fs::path(host.home()) / ".local/share/tovrel-push";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.path().extension() == ".json") {
        std::ifstream in(entry.path());
        if (auto j = base::parseJson(std::string((std::istreambuf_iterator<char>(in)), {}))) return *j;
      }
    return std::nullopt;
  }
  // The shell on the host goes on to the next status once the test writes here.
  static void release(const sshc::testing::TestHost& host) { std::ofstream(host.home() + "/go") << "go\n"; }
  // How many host keys the relay holds for devices.
  static int relayKeys(const server::testing::ServerProcess& relay) {
    sqlite3* db = nullptr;
    int n = -1;
    if (sqlite3_open_v2((relay.data() + "/relay.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM relay_keys", -1, &st, nullptr) == SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
  }
  // Ends the norvo that another program started for this test's person.
  void stopStartedNorvo() const {
    const std::string mine = "NORVO_TEST_DUMP=" + dump().string();
    std::error_code ec;
    for (const auto& proc : fs::directory_iterator("/proc", ec)) {
      std::ifstream in(proc.path() / "environ");
      const std::string env((std::istreambuf_iterator<char>(in)), {});
      if (env.find(mine + '\0') == std::string::npos) continue;
      if (fs::read_symlink(proc.path() / "exe", ec).filename() != "norvo") continue;
      ::kill(std::stoi(proc.path().filename().string()), SIGTERM);
    }
  }
};

TEST_F(PushRoadIntegration, SwitchedOnFromSettingsAPushFromAKeptShellIsANoticeClickedOpenAndShownWhileClosed) {
  auto& keyring = platform::testing::KeyringSession::shared();
  ASSERT_TRUE(keyring.running());
  Dunst dunst(root_.path(), display_, keyring.address());
  ASSERT_TRUE(dunst.ready());
  server::testing::ServerProcess relay(NORVO_SERVER_PROGRAM, (root_.path() / "relay").string());
  ASSERT_TRUE(relay.start()) << relay.startOutput;
  const std::string origin = "https://127.0.0.1:" + std::to_string(relay.port);

  sshc::testing::TestHost host;
  ASSERT_TRUE(host.running()) << host.sshd().log();
  host.setShell("/bin/bash");
  session::testing::giveLoginKey(host, (person_ / "home").string());
  const fs::path support = person_ / "data" / "norvo";
  session::testing::knowHostKey(host.sshd(), support);
  hosts::SavedHost box;
  box.id = hosts::Uuid::random();
  box.label = "push box";
  box.address = "127.0.0.1";
  box.port = host.sshd().port();
  box.user = sshc::testing::kTestUser;
  hosts::HostBook book;
  book.hosts = {box};
  ASSERT_TRUE(hosts::HostBookStore((support / "hosts.json").string()).save(book));
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS=" + keyring.address();
  start({bus});
  ASSERT_TRUE(eventually([&] { return state()["menus"].toObject().contains("Norvo"); })) << dumped();
  focusWindow();

  // Settings ▸ Notifications: the relay typed, its certificate trusted by the
  // fingerprint norvo-server printed, the switch on; "Notify Anyway", so that
  // the host pushes while the app is in use too.
  clickAt(state()["menus"].toObject()["Norvo"].toObject());
  // Where the open menu shows the item, once it has stood still. A copy: a
  // reference into the dump would outlive the dump.
  const auto settingsItem = [&]() -> QJsonObject { return state()["openMenu"].toObject()["Settings…"].toObject(); };
  ASSERT_TRUE(clickWhenStill(settingsItem)) << dumped();
  click("settings.tab.notifications");
  click("notifications.relay");
  type(origin);
  ASSERT_TRUE(eventually([&] { return asks("Trust This Relay?"); })) << dumped();
  clickButton("Trust");
  ASSERT_TRUE(eventually([&] { return named("notifications.relay")["text"].toString().toStdString() == origin + "/relay"; }))
      << dumped();
  click("notifications.notify");
  ASSERT_TRUE(eventually([&] { return named("notifications.notify")["checked"].toBool() && !shows("notifications.waiting"); }))
      << dumped();
  click("notifications.hold");
  keys({"key", "Down", "Return"});
  ASSERT_TRUE(eventually([&] { return named("notifications.hold")["text"].toString() == "Notify Anyway"; })) << dumped();
  keys({"search", "--name", "Settings", "windowclose"});
  focusWindow();

  // A kept shell on the host: the registration written there names the relay
  // by its certificate's fingerprint.
  ASSERT_TRUE(eventually([&] { return state()["hostCards"].toObject().contains("push box"); })) << dumped();
  clickAt(state()["hostCards"].toObject()["push box"].toObject());
  ASSERT_TRUE(eventually([&] { return asks("Keep shells running on push box?"); })) << dumped();
  keys({"key", "Return"});
  // The keeper is put on the host first, which takes a while on a loaded machine.
  ASSERT_TRUE(eventually([&] { return desks().size() == 1 && !desks()[0].empty() && !desks()[0][0].keeper.empty(); },
                         std::chrono::seconds(180)))
      << dumped() << host.sshd().log();
  ASSERT_TRUE(eventually([&] { return registration(host).has_value(); })) << dumped();
  EXPECT_EQ(registration(host)->value("relay", ""), origin + "/relay");
  EXPECT_EQ(registration(host)->value("relay_pin", ""), relay.fingerprint);
  ASSERT_TRUE(eventually([&] { return relayKeys(relay) == 1; })) << "the relay never took the host's key";

  // In view, the shell's program says it is blocked: the push comes in as a
  // notice, read, and nothing is shown.
  type("mkfifo ~/go; printf '\\033]7501;state=blocked:kind=question:app=agent\\007'; cat ~/go; "
       "printf '\\033]7501;state=working\\007\\033]7501;state=blocked:kind=permission:app=claude\\007'; cat ~/go; "
       "printf '\\033]7501;state=working\\007\\033]7501;state=blocked:kind=question:app=agent\\007'; cat");
  ASSERT_TRUE(eventually([&] { return notices(true).size() == 1; })) << dumped();
  EXPECT_TRUE(notices(true)[0]["read"].toBool());
  EXPECT_EQ(dunst.displayed(), 0);

  // On another desk: the bell counts the push, a notification shows it, and
  // a click on it brings the shell back, which withdraws it.
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return desks().size() == 2 && state()["windows"].toArray()[0].toObject()["selected"].toInt() == 1; }))
      << dumped();
  release(host);
  ASSERT_TRUE(eventually([&] { return notices(true).size() == 2 && !notices(true)[0]["read"].toBool(); })) << dumped();
  EXPECT_TRUE(notices(true)[0]["title"].toString().startsWith("push box · ")) << dumped();
  EXPECT_GE(unread(), 1);
  ASSERT_TRUE(eventually([&] { return dunst.displayed() >= 1; }));
  dunst.clickTop();
  ASSERT_TRUE(eventually([&] { return state()["windows"].toArray()[0].toObject()["selected"].toInt() == 0; }))
      << dumped();
  EXPECT_TRUE(eventually([&] { return unread() == 0 && dunst.displayed() == 0; })) << dumped();

  // Closed, the app leaves the channel to the notification service, which
  // shows the next push; a click on it starts the app on that shell, and the
  // app finds the notice among its own.
  keys({"key", "ctrl+shift+q"});
  ASSERT_TRUE(eventually([&] { return !state()["alerts"].toArray().isEmpty(); })) << dumped();
  keys({"key", "Return"});
  ASSERT_EQ(norvo_->wait(), 0) << errors();
  auto env = environment();
  env.push_back(bus);
  env.push_back(std::string("NORVO_PROGRAM=") + NORVO_BINARY_DIR "/bin/norvo");
  fs::remove(dump());
  const int serviceErrors = ::open((root_.path() / "service.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Child service({NORVO_NOTIFICATIONS_PROGRAM, "serve"}, env, -1, serviceErrors);
  if (serviceErrors >= 0) ::close(serviceErrors);
  const fs::path list = person_ / "state" / "norvo" / "notices.json";
  const auto listed = [&] {
    std::ifstream in(list);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  release(host);
  ASSERT_TRUE(eventually([&] { return listed().find("push box · ") != std::string::npos && dunst.displayed() == 1; }))
      << listed();
  dunst.clickTop();
  ASSERT_TRUE(eventually([&] { return desks().size() == 2 && state()["windows"].toArray()[0].toObject()["selected"].toInt() == 0; }))
      << dumped();
  ASSERT_TRUE(eventually([&] { return !notices(true).empty(); })) << dumped();
  EXPECT_TRUE(notices(true)[0]["title"].toString().startsWith("push box · ")) << dumped();
  EXPECT_TRUE(eventually([&] { return listed() == "[]" && dunst.displayed() == 0; })) << listed();

  stopStartedNorvo();
  service.kill(SIGTERM);
  service.wait();
  session::testing::endHostKeepers(host);
}

}  // namespace
}  // namespace norvo::app_windows
