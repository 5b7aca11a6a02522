// norvo itself under Xvfb with the real core and keepers, driven as a user
// drives it: the terminal side panel opened from View ▸ Show Side Panel, its
// key and the strip's button; a snippet run and pasted into the shell from
// its segment, a command of its history run again, a listening port of the
// shell opened in the browser (a stand-in xdg-open) or forwarded from a
// shell on an SSH host; "↵ Run" on the Snippets page with and without a
// shell; the Help key under a US and a German keyboard.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QPoint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "app/windows/testing/norvo_run.h"
#include "core/sshc/testing/host.h"
#include "session/testing/loopback_host.h"

namespace norvo::app_windows {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

class NorvoPanelIntegration : public testing::NorvoIntegration {
 protected:
  // The snippets of the person's book: the first runs with Return, the
  // second only pastes.
  void writeSnippets() {
    const fs::path folder = person_ / "data" / "norvo";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    std::ofstream(folder / "snippets.json") << R"json({"snippets": [
      {"id": "00000000-0000-4000-8000-000000000001", "name": "Answer", "text": "echo RUN-$((6*7))",
       "pressReturn": true, "order": 1, "hosts": []},
      {"id": "00000000-0000-4000-8000-000000000002", "name": "Pasted", "text": "echo PASTED-$((5*5))",
       "pressReturn": false, "order": 2, "hosts": []}]})json";
  }
  // The controls of the front window named `name`, as the dump gives them.
  QJsonArray controls(const std::string& name) const {
    return state()["controls"].toObject()[QString::fromStdString(name)].toArray();
  }
  bool shows(const std::string& name) const { return !controls(name).isEmpty(); }
  // The first control named `name`, once there is one (else an empty object).
  QJsonObject control(const std::string& name) const {
    EXPECT_TRUE(eventually([&] { return shows(name); })) << name << "\n" << dumped();
    return controls(name).at(0).toObject();
  }
  QString textOf(const std::string& name) const { return control(name)["text"].toString(); }
  // A synced move to where the pointer already is waits for a motion that
  // never comes: the pointer leaves first.
  void click(const QJsonObject& at) {
    const QPoint point(at["x"].toInt(), at["y"].toInt());
    if (point == lastClick_) keys({"mousemove", std::to_string(point.x() + 5), std::to_string(point.y())});
    clickAt(at);
    lastClick_ = point;
  }
  // Waits for the control and clicks it.
  void press(const std::string& name) {
    const QJsonObject at = control(name);
    ASSERT_FALSE(at.isEmpty()) << name;
    click(at);
  }
  QPoint lastClick_{-1, -1};
  // Opens a menu of the bar and clicks its item.
  void menuItem(const std::string& menu, const std::string& item) {
    ASSERT_TRUE(eventually([&] { return state()["menus"].toObject().contains(QString::fromStdString(menu)); }));
    click(state()["menus"].toObject()[QString::fromStdString(menu)].toObject());
    const QString title = QString::fromStdString(item);
    ASSERT_TRUE(eventually([&] {
      const auto items = state()["openMenu"].toObject();
      return items.contains(title) && items[title].toObject()["enabled"].toBool();
    })) << item << "\n" << dumped();
    click(state()["openMenu"].toObject()[title].toObject());
  }
  std::string windowTitle() const {
    const auto windows = state()["windows"].toArray();
    return windows.isEmpty() ? std::string() : windows[0].toObject()["title"].toString().toStdString();
  }
  std::string screen() const {
    const auto now = desks();
    return now.empty() || now[0].empty() ? std::string() : now[0][0].screen;
  }
  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }
  // Starts a web server in the shell, in the background, serving a file
  // that reads MARK-42; gives its port.
  int serveInShell() {
    type("cd \"$(mktemp -d)\" && echo MARK-$((6*7)) > m.txt && python3 -m http.server 0 --bind 127.0.0.1 &");
    std::smatch found;
    int port = 0;
    EXPECT_TRUE(eventually([&] {
      const std::string now = screen();
      if (!std::regex_search(now, found, std::regex("Serving HTTP on 127\\.0\\.0\\.1 port (\\d+)"))) return false;
      port = std::stoi(found[1]);
      return true;
    })) << dumped();
    return port;
  }
  // The second snippet's text stands at the prompt, not run.
  void expectPastedNotRun() {
    ASSERT_TRUE(eventually([&] { return screen().find("nv$ echo PASTED-$((5*5))") != std::string::npos; })) << dumped();
    EXPECT_EQ(screen().find("PASTED-25"), std::string::npos) << screen();
  }
  std::string dumped() const { return QJsonDocument(state()).toJson().toStdString() + errors(); }
};

TEST_F(NorvoPanelIntegration, ThePanelOpensAndItsSegmentsActOnTheShell) {
  writeSnippets();
  // The desktop's opener of addresses, as the app finds it on the PATH.
  const fs::path bin = root_.path() / "bin";
  fs::create_directories(bin);
  const fs::path opened = root_.path() / "opened.txt";
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  pathFront_ = bin.string() + ":";
  start();
  focusWindow();
  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); })) << dumped();
  const int port = serveInShell();
  ASSERT_NE(port, 0);

  // View ▸ Show Side Panel, then its key twice, then the strip's button twice.
  EXPECT_FALSE(shows("panel"));
  menuItem("View", "Show Side Panel");
  ASSERT_TRUE(eventually([&] { return shows("panel"); })) << dumped();
  keys({"key", "ctrl+alt+i"});
  ASSERT_TRUE(eventually([&] { return !shows("panel"); })) << dumped();
  keys({"key", "ctrl+alt+i"});
  ASSERT_TRUE(eventually([&] { return shows("panel"); })) << dumped();
  press("tab.panel");
  ASSERT_TRUE(eventually([&] { return !shows("panel"); })) << dumped();
  press("tab.panel");
  ASSERT_TRUE(eventually([&] { return shows("panel"); })) << dumped();

  // Snippets: the card opens, and Run sends the text and a Return.
  press("panel.snippet.Answer");
  press("panel.run");
  ASSERT_TRUE(eventually([&] { return screen().find("RUN-42\nnv$") != std::string::npos; })) << dumped();

  // History: the command that ended is there; Run Again runs it once more.
  press("panel.segment.history");
  press("history.echo RUN-$((6*7))");
  press("history.runAgain");
  ASSERT_TRUE(eventually([&] { return count(screen(), "RUN-42\n") == 2; })) << dumped();
  EXPECT_TRUE(eventually([&] { return !shows("history.runAgain"); })) << dumped();

  // Info: the server's port, opened in the browser.
  press("panel.segment.info");
  ASSERT_TRUE(eventually([&] { return shows("info.port." + std::to_string(port)); })) << dumped();
  ASSERT_EQ(textOf("info.open"), "Open");
  press("info.open");
  ASSERT_TRUE(eventually([&] {
    std::ifstream in(opened);
    std::string line;
    return std::getline(in, line) && line == "http://localhost:" + std::to_string(port);
  })) << dumped();

  // Paste: the text reaches the prompt and is not run.
  press("panel.segment.snippets");
  press("panel.snippet.Pasted");
  press("panel.paste");
  expectPastedNotRun();
}

// The row's "↵ Run" with no shell in use says so; with one, it runs the
// snippet there and shows the shell.
TEST_F(NorvoPanelIntegration, RunOnTheSnippetsPageRunsInTheShellInUse) {
  writeSnippets();
  start();
  focusWindow();
  press("sidebar.snippets");
  ASSERT_EQ(textOf("snippets.run.Answer"), QString::fromUtf8("↵ Run"));
  press("snippets.run.Answer");
  ASSERT_TRUE(eventually([&] { return asks("No shell to run it in"); })) << dumped();
  ASSERT_TRUE(eventually([&] { return state()["dialogButtons"].toObject().contains("OK"); }));
  click(state()["dialogButtons"].toObject()["OK"].toObject());
  ASSERT_TRUE(eventually([&] { return !asks("No shell to run it in"); })) << dumped();
  // Without a window manager nobody gives the window the keyboard back.
  focusWindow();

  keys({"key", "ctrl+alt+shift+t"});
  ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}); })) << dumped();
  press("sidebar.snippets");
  ASSERT_TRUE(eventually([&] { return windowTitle() == "Snippets"; })) << dumped();
  press("snippets.run.Answer");
  ASSERT_TRUE(eventually([&] { return screen().find("RUN-42\nnv$") != std::string::npos; })) << dumped();
  EXPECT_TRUE(eventually([&] { return windowTitle() != "Snippets"; })) << dumped();
  // "Paste only" pastes and leaves the line to the user.
  press("sidebar.snippets");
  ASSERT_EQ(textOf("snippets.run.Pasted"), "Paste only");
  press("snippets.run.Pasted");
  expectPastedNotRun();
}

// Ctrl+Shift+? opens help from the hosts page and from a shell, whose line
// it never reaches, with the US layout and with the German one, where "?"
// is Shift with the key right of 0.
TEST_F(NorvoPanelIntegration, TheHelpKeyOpensHelpWithAUSAndAGermanKeyboard) {
  start();
  focusWindow();
  ASSERT_TRUE(eventually([&] { return windowTitle() == "Hosts"; })) << dumped();
  for (const char* layout : {"us", "de"}) {
    SCOPED_TRACE(layout);
    {
      testing::Child set({"setxkbmap", layout}, environment());
      ASSERT_EQ(set.wait(), 0);
    }
    keys({"key", "ctrl+shift+question"});
    ASSERT_TRUE(eventually([&] { return windowTitle() == "Help"; })) << dumped();
    // Back to a shell, which then has the keyboard.
    if (desks().empty()) {
      keys({"key", "ctrl+alt+shift+t"});
    } else {
      press("tab.0");
    }
    ASSERT_TRUE(eventually([&] { return screensShow({{"nv$"}}) && state()["focus"].toString().endsWith("TerminalView"); }))
        << dumped();
    keys({"key", "ctrl+shift+question"});
    ASSERT_TRUE(eventually([&] { return windowTitle() == "Help"; })) << dumped();
    EXPECT_EQ(screen().find('?'), std::string::npos) << screen();
    press("tab.0");
    ASSERT_TRUE(eventually([&] { return windowTitle() != "Help"; })) << dumped();
  }
  testing::Child back({"setxkbmap", "us"}, environment());
  back.wait();
}

// A kept shell on an SSH host offers Forward for its listening port: the
// forward starts, the window shows Port Forwarding, and the forward carries
// a request to the host's server.
TEST_F(NorvoPanelIntegration, ForwardOfAPortOfAShellOnAnSSHHost) {
  sshc::testing::TestHost host;
  ASSERT_TRUE(host.running()) << host.sshd().log();
  host.setShell("/bin/bash");
  session::testing::giveLoginKey(host, (person_ / "home").string());
  const std::string sshPort = std::to_string(host.sshd().port());
  const fs::path support = person_ / "data" / "norvo";
  fs::create_directories(support);
  fs::permissions(support, fs::perms::owner_all);
  std::ofstream(support / "known_hosts") << "[127.0.0.1]:" << sshPort << " " << host.sshd().publicKey();
  fs::permissions(support / "known_hosts", fs::perms::owner_read | fs::perms::owner_write);
  start();
  focusWindow();
  ASSERT_TRUE(eventually([&] { return state()["hostsSearch"].isObject(); })) << errors();
  click(state()["hostsSearch"].toObject());
  type(std::string(sshc::testing::kTestUser) + "@127.0.0.1:" + sshPort);
  ASSERT_TRUE(eventually([&] { return asks("Keep shells running on 127.0.0.1?"); })) << dumped();
  keys({"key", "Return"});
  ASSERT_TRUE(eventually([&] { return desks().size() == 1 && desks()[0].size() == 1 && !desks()[0][0].keeper.empty(); }))
      << dumped() << host.sshd().log();
  ASSERT_TRUE(eventually([&] { return state()["focus"].toString().endsWith("TerminalView"); })) << dumped();
  const int port = serveInShell();
  ASSERT_NE(port, 0);

  keys({"key", "ctrl+alt+i"});
  press("panel.segment.info");
  ASSERT_TRUE(eventually([&] { return shows("info.port." + std::to_string(port)); })) << dumped();
  ASSERT_EQ(textOf("info.open"), "Forward");
  press("info.open");
  ASSERT_TRUE(eventually([&] { return windowTitle() == "Port Forwarding" && shows("forward.open"); })) << dumped();
  // The row names the local port ("→ localhost:…"); a request there reaches
  // the host's server.
  std::string local;
  for (const auto& text : control("forward.running")["texts"].toArray()) {
    std::smatch found;
    const std::string line = text.toString().toStdString();
    if (std::regex_search(line, found, std::regex("localhost:(\\d+)"))) local = found[1];
  }
  ASSERT_FALSE(local.empty()) << dumped();
  const auto fetched = sshc::testing::run("curl -s --max-time 20 http://127.0.0.1:" + local + "/m.txt");
  EXPECT_EQ(fetched.output, "MARK-42\n") << dumped();
  norvo_.reset();
  session::testing::endHostKeepers(host);
}

}  // namespace
}  // namespace norvo::app_windows
