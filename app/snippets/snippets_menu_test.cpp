// The Snippets menu over the real core: a local bash and shells on a
// loopback sshd (two saved hosts on it), a window model as the desks make
// it, and stand-ins for the key window: a main window with the menu in its
// menu bar, and any other window, as the settings window is.
#include "app/snippets/snippets_menu.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "desks/testing/local_shells_fixture.h"
#include "session/testing/loopback_host.h"

namespace norvo::app_snippets {
namespace {

namespace fs = std::filesystem;
namespace cv1 = ::norvo::core::v1;
using session::TerminalHandle;
using snippets::Snippet;
using snippets::SnippetHost;

Snippet menuSnippet(int n, std::string name, std::string text, std::vector<SnippetHost> hosts = {}, bool enter = true) {
  Snippet s;
  s.id = *hosts::Uuid::parse("00000000-0000-0000-0000-0000000000" + std::to_string(10 + n));
  s.name = std::move(name);
  s.text = std::move(text);
  s.pressReturn = enter;
  s.hosts = std::move(hosts);
  s.order = n;
  return s;
}

class SnippetsMenuIntegration : public session::testing::OnLoopbackHost<desks::testing::LocalShellsTest> {
 protected:
  void SetUp() override {
    OnLoopbackHost::SetUp();
    if (HasFatalFailure()) return;
    host_->setShell("/bin/bash");
    startAs(desks::testing::kThisDevice);
    app_.terminalSession->onQuestion = [this](const cv1::Question& q, TerminalHandle*) {
      app_.terminalSession->answer(q.id(), [yes = q.has_host_key()](cv1::Answer& a) {
        if (yes) a.set_yes(true);
        else a.set_cancel(true);
      });
    };
    // Two saved hosts on the one sshd: A by its address, B by an alias of
    // ~/.ssh/config, so the two destinations differ.
    hostA_ = savedHost("Host A", "127.0.0.1", sshc::testing::kTestUser, host_->sshd().port());
    hostB_ = savedHost("Host B", "box-b", "", 0);
    std::ofstream(fs::path(std::getenv("HOME")) / ".ssh" / "config")
        << "Host box-b\n  HostName 127.0.0.1\n  Port " << host_->sshd().port() << "\n  User "
        << sshc::testing::kTestUser << "\n";
    hosts::HostBook book;
    book.hosts = {hostA_, hostB_};
    app_.connectModel.replaceBook(book);
    snippets_ = std::make_unique<snippets::SnippetsModel>((files_.path() / "snippets.json").string());
    menu_ = std::make_unique<SnippetsMenu>(SnippetsMenu::Services{
        *snippets_, app_.connectModel, app_.terminalSession, [this] { ++libraryShown_; },
        [this](QWindow* w) { return w == terminalWindow_.windowHandle() ? window_ : nullptr; }, queue_});
    terminalWindow_.setMenuBar(new QMenuBar);
    terminalWindow_.menuBar()->addMenu(menu_->menu());
    terminalWindow_.resize(400, 300);
    otherWindow_.resize(300, 200);
  }
  void TearDown() override {
    menu_.reset();
    OnLoopbackHost::TearDown();
  }

  static hosts::SavedHost savedHost(std::string label, std::string address, std::string user, std::int64_t port) {
    hosts::SavedHost h;
    h.id = hosts::Uuid::random();
    h.label = std::move(label);
    h.address = std::move(address);
    h.user = std::move(user);
    h.port = port;
    return h;
  }
  // Makes `window` the key window, as the user's click does.
  static bool makeKey(QWidget& window) {
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window.windowHandle(); }, 5000);
  }
  // A new desk on a saved host, once its shell runs.
  std::shared_ptr<TerminalHandle> openOn(const hosts::SavedHost& host) {
    cv1::Destination d = app_.connectModel.destination(host);
    d.set_keeper(false);
    window_->openHostInNewDesk(d, host.id.text());
    auto handle = newest();
    EXPECT_TRUE(until([&] { return std::holds_alternative<TerminalHandle::Running>(handle->state()); }))
        << host_->sshd().log();
    return handle;
  }
  std::shared_ptr<TerminalHandle> openHere() {
    window_->newDesk();
    auto handle = newest();
    EXPECT_TRUE(prompted(*handle));
    return handle;
  }
  // The menu's items as "title|key|enabled", separators as "-".
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    for (QAction* a : menu_->menu()->actions()) {
      if (a->isSeparator()) {
        out.push_back("-");
        continue;
      }
      out.push_back(a->text().toStdString() + "|" + a->shortcut().toString().toStdString() + "|" +
                    (a->isEnabled() ? "on" : "off"));
    }
    return out;
  }
  QAction* item(const QString& title) const {
    for (QAction* a : menu_->menu()->actions())
      if (a->text() == title) return a;
    return nullptr;
  }
  std::size_t writes() const { return sent_->of(cv1::AppToCore::kWrite).size(); }
  // Lets posted rebuilds run.
  void settle() { queue_->runPending(); }

  base::testing::TempDir files_{"nv-snippets-menu"};
  hosts::SavedHost hostA_, hostB_;
  std::unique_ptr<snippets::SnippetsModel> snippets_;
  std::unique_ptr<SnippetsMenu> menu_;
  QMainWindow terminalWindow_;
  QWidget otherWindow_;
  int libraryShown_ = 0;
};

TEST_F(SnippetsMenuIntegration, AnEmptyBookGivesEditSnippetsAlone) {
  EXPECT_EQ(menu_->menu()->title(), "Snippets");
  EXPECT_EQ(items(), (std::vector<std::string>{"Edit Snippets…||on"}));
  item("Edit Snippets…")->trigger();
  EXPECT_EQ(libraryShown_, 1);
}

// Another window in front (the settings window): the snippets for every
// host show, disabled, with nothing to send them to.
TEST_F(SnippetsMenuIntegration, AnotherKeyWindowGivesDisabledAllHostsItems) {
  snippets_->put(menuSnippet(1, "uptime", "uptime"));
  snippets_->put(menuSnippet(2, "on A", "hostname", {SnippetHost::saved(hostA_.id)}));
  openHere();
  ASSERT_TRUE(makeKey(terminalWindow_));
  settle();
  EXPECT_EQ(items(), (std::vector<std::string>{"uptime|Ctrl+Alt+1|on", "-", "Edit Snippets…||on"}));
  ASSERT_TRUE(makeKey(otherWindow_));
  settle();
  EXPECT_EQ(items(), (std::vector<std::string>{"uptime|Ctrl+Alt+1|off", "-", "Edit Snippets…||on"}));
  EXPECT_EQ(menu_->frontTerminal(), nullptr);
}

// Twelve snippets: keys on the first nine only; a blank name is titled by
// the first line with text; "&" and a tab show as written.
TEST_F(SnippetsMenuIntegration, TitlesAndKeys) {
  std::vector<Snippet> twelve;
  for (int n = 1; n <= 12; ++n) twelve.push_back(menuSnippet(n, fmt::format("s{}", n), "true"));
  twelve[9] = menuSnippet(10, " \t", "\n  ls -la\n");
  twelve[10] = menuSnippet(11, "Tom & Jerry", "true");
  twelve[11] = menuSnippet(12, "a\tb", "true");
  snippets_->applySynced(twelve, {});
  settle();
  const auto actions = menu_->menu()->actions();
  ASSERT_EQ(actions.size(), 14);  // twelve, a separator and "Edit Snippets…"
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const QKeySequence expected = i < 9 ? QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key(Qt::Key_1 + i)) : QKeySequence();
    EXPECT_EQ(actions[i]->shortcut(), expected);
  }
  EXPECT_EQ(actions[9]->text(), "ls -la");
  EXPECT_EQ(actions[9]->toolTip(), "\n  ls -la\n");
  EXPECT_EQ(actions[10]->text(), "Tom && Jerry") << "a literal &, no mnemonic";
  EXPECT_EQ(actions[11]->text(), "a b") << "no shortcut split";
  EXPECT_TRUE(actions[12]->isSeparator());
}

// Snippets follow the terminal in front: a switch from host A's desk to
// host B's in one window rebuilds with B's, without a key-window change; a
// burst of synced changes in one turn rebuilds once.
TEST_F(SnippetsMenuIntegration, TheMenuFollowsTheFrontTerminalAndRebuildsOncePerTurn) {
  snippets_->applySynced({menuSnippet(1, "all", "true"), menuSnippet(2, "on A", "true", {SnippetHost::saved(hostA_.id)}),
                          menuSnippet(3, "on B", "true", {SnippetHost::saved(hostB_.id)}),
                          menuSnippet(4, "by name", "true", {SnippetHost::named("box-b")})},
                         {});
  ASSERT_TRUE(makeKey(terminalWindow_));
  openOn(hostA_);
  openOn(hostB_);
  window_->setSelected(0);
  settle();
  EXPECT_EQ(items(), (std::vector<std::string>{"all|Ctrl+Alt+1|on", "on A|Ctrl+Alt+2|on", "-", "Edit Snippets…||on"}));
  window_->setSelected(1);
  settle();
  EXPECT_EQ(items(), (std::vector<std::string>{"all|Ctrl+Alt+1|on", "on B|Ctrl+Alt+2|on", "-", "Edit Snippets…||on"}))
      << "a saved host never matches by name";

  const int before = menu_->rebuilds();
  snippets_->applySynced({menuSnippet(5, "five", "true"), menuSnippet(6, "six", "true")}, {menuSnippet(1, "", "").id});
  snippets_->put(menuSnippet(7, "seven", "true"));
  EXPECT_EQ(menu_->rebuilds(), before) << "not at once";
  settle();
  EXPECT_EQ(menu_->rebuilds(), before + 1);
  EXPECT_NE(item("seven"), nullptr);
}

// Chosen or by its key, a snippet goes to the shell in front: with Return it
// runs, without it waits on the command line; once the window shows a
// sidebar page, or once the snippet left the book, nothing is sent.
TEST_F(SnippetsMenuIntegration, ASnippetRunsInTheShellInFront) {
  const fs::path ran = files_.path() / "ran";
  snippets_->applySynced({menuSnippet(1, "run", "touch " + ran.string() + "-1"),
                          menuSnippet(2, "key", "touch " + ran.string() + "-2"),
                          menuSnippet(3, "wait", "echo wai''ting", {}, false)},
                         {});
  auto shell = openHere();
  ASSERT_TRUE(makeKey(terminalWindow_));
  settle();
  item("run")->trigger();
  EXPECT_TRUE(until([&] { return fs::exists(ran.string() + "-1"); })) << screen(*shell);
  auto sent = sent_->of(cv1::AppToCore::kWrite);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].write().paste());
  EXPECT_EQ(sent[1].write().data(), "\r");
  EXPECT_FALSE(sent[1].write().paste());

  QTest::keyClick(&terminalWindow_, Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(until([&] { return fs::exists(ran.string() + "-2"); })) << screen(*shell);

  item("wait")->trigger();
  EXPECT_TRUE(until([&] { return screen(*shell).find("echo wai''ting") != std::string::npos; }));
  EXPECT_EQ(screen(*shell).find("\nwaiting"), std::string::npos) << "not run";

  const std::size_t before = writes();
  QAction* gone = item("run");
  snippets_->remove(menuSnippet(1, "", "").id);
  gone->trigger();  // before the rebuild: the item still shows
  EXPECT_EQ(writes(), before);

  settle();
  window_->setShowsHosts(true);
  item("key")->trigger();
  EXPECT_EQ(writes(), before);
  settle();
  EXPECT_FALSE(item("key")->isEnabled());
}

}  // namespace
}  // namespace norvo::app_snippets
